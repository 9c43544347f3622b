// The named places beside each map: the reader keeps good lines and says
// which bad ones it skipped; every compiled zone's file reads cleanly.
#include "sim/map_places.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/asset_path.h"
#include "sim/zones.h"

namespace {

// Each case gives how many lines must be kept and the name of the first kept one. A place line is
// a column, a row and a name, and may end in a '#' comment. Coordinates must be plain non-negative
// numbers no larger than 4095. A name must be present, short enough and free of control bytes.
// CRLF endings and a missing final newline are accepted.
TEST(MapPlaces, GoodLinesAreKeptAndBadOnesSkipped) {
    struct Case {
        const char* what;
        const char* text;
        int kept;
        const char* first_name;  // of the first kept place
    } cases[] = {
        {"two places and a comment", "# header\n4 5 Showers\n21 8 Cell block   # the corridor\n", 2, "Showers"},
        {"no row", "4 Showers\n7 7 Yard\n", 1, "Yard"},
        {"not numbers", "x 5 Showers\n4 y Yard\n", 0, nullptr},
        {"a negative column", "-1 5 Showers\n", 0, nullptr},
        {"beyond 4095", "4096 0 Far\n0 4095 Edge\n", 1, "Edge"},
        {"no name", "4 5\n4 5    \n", 0, nullptr},
        {"a name too long", "1 1 This name is far too long to fit on the map\n", 0, nullptr},
        {"a control byte in the name", "1 1 Bad\x01name\n", 0, nullptr},
        {"glued digits", "12a 3 Shed\n", 0, nullptr},
        {"CRLF line ends", "1 2 Shed\r\n3 4 Barn\r\n", 2, "Shed"},
        {"no final newline", "1 2 Shed", 1, "Shed"},
        {"empty", "", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ktr_map_places_t places{};
        // The return value and places.count must agree in every case.
        EXPECT_EQ(ktr_map_places_parse(c.text, "test", &places), c.kept);
        EXPECT_EQ(places.count, c.kept);
        if (c.first_name) {
            EXPECT_STREQ(places.places[0].name.data(), c.first_name);
        }
    }
}

TEST(MapPlaces, OnlySixtyFourAreKept) {
    std::string text;
    // Seventy lines with columns 0 to 69, all of them valid.
    for (int i = 0; i < 70; ++i) text += std::to_string(i) + " 1 Place " + std::to_string(i) + "\n";
    ktr_map_places_t places{};
    // Only the first KTR_MAP_PLACES_MAX lines are kept. The last kept name, "Place 63", shows that
    // the later lines are dropped and do not overwrite earlier ones.
    EXPECT_EQ(ktr_map_places_parse(text, "test", &places), KTR_MAP_PLACES_MAX);
    EXPECT_STREQ(places.places[KTR_MAP_PLACES_MAX - 1].name.data(), "Place 63");
}

TEST(MapPlaces, EveryZoneHasItsFileAndThePrisonNamesItsRooms) {
    // KTR_BUILD_DIR is supplied when the test is compiled and points at the built asset tree.
    ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
    for (int zone = 0; zone < KTR_ZONE_COUNT; ++zone) {
        std::array<char, 1024> path{};
        // The path is written into the 1024-byte array and must name a ".places" file.
        ASSERT_EQ(ktr_map_places_file(ktr_asset_path_root(), zone, path), 0);
        EXPECT_NE(std::string(path.data()).find(".places"), std::string::npos);
        ktr_map_places_t places{};
        ktr_map_places_load(ktr_asset_path_root(), zone, &places);
        if (zone == KTR_ZONE_PRISON) {
            EXPECT_GE(places.count, 6);
            bool workshop = false;
            for (int i = 0; i < places.count; ++i)
                workshop = workshop || std::string(places.places[static_cast<size_t>(i)].name.data()) == "Workshop";
            EXPECT_TRUE(workshop) << "Cutter's workshop is on the map";
        }
    }
    ktr_map_places_t none{};
    // An invalid zone loads nothing and returns 0.
    EXPECT_EQ(ktr_map_places_load(ktr_asset_path_root(), 99, &none), 0);
}

}  // namespace

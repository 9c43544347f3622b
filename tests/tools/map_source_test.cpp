// The asset tool's map stage: sources compile into what the game's loader
// reads, and every broken source is refused with its file and line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "maps.h"
#include "sim/map.h"
#include "sim/map_tiles.h"

namespace {

class MapSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing X's in place, so the template sits in a mutable string
        // passed through data(), and dir_ takes the rewritten name.
        std::string tmpl = (std::filesystem::temp_directory_path() / "ktr_mapsrc_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    // compile always writes under the name test.map, so each call overwrites the last source. That
    // fixed name is the path that the expected diagnostics are prefixed with.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        files_.push_back(path);
        return path;
    }
    // Parses and checks a source; returns the diagnostics printed.
    std::string compile(const std::string& text, bool* ok, assetgen::MapSource* out = nullptr) {
        // This is the fallback when the caller passes no out, so a test that only needs ok and the
        // diagnostics can omit the parsed result.
        assetgen::MapSource local;
        assetgen::MapSource* src = out ? out : &local;
        const std::string path = write("test.map", text);
        ::testing::internal::CaptureStderr();
        *ok = assetgen::parse_map_source(path, src) && assetgen::check_map_source(*src);
        // Both stages print to the captured stderr. Because of the &&, check_map_source runs only
        // after parse_map_source succeeds, so a source that fails to parse shows only parse
        // errors.
        return ::testing::internal::GetCapturedStderr();
    }
    std::string dir_;
    std::vector<std::string> files_;
};

// The '#' and '.' tiles come from shared.legend, and '+' is defined here as a door. Marks put S, N
// and E on grass, and one object is placed by pixel position. The comment after the name must be
// stripped.
const char* k_good =
    "zone 2\n"
    "name Test Yard   # trailing comment\n"
    "legend shared.legend\n"
    "tile + door_closed solid door cell_key\n"
    "mark S . spawn\n"
    "mark N . npc 31\n"
    "mark E . exit 3\n"
    "object 40 20 item rope\n"
    "grid\n"
    "########\n"
    "#S..N.E#\n"
    "###+####\n"
    "end\n";

TEST_F(MapSourceTest, CompilesIntoWhatTheLoaderReads) {
    // This must exist before compile runs, since the source's legend line names it. Its first tile
    // line uses '#' as the legend character and then a second '#' that starts a comment.
    write("shared.legend", "tile # log_wall solid   # '#' is a character here, then a comment\ntile . grass open\n");
    bool ok = false;
    assetgen::MapSource src;
    const std::string diag = compile(k_good, &ok, &src);
    ASSERT_TRUE(ok) << diag;
    EXPECT_EQ(src.zone, 2);
    std::vector<uint8_t> bytes;
    // The map goes through the encoder and the game's loader, so the checks below read what the
    // game would load rather than the source struct.
    ASSERT_EQ(ktr_kmap_encode(&src.map, &bytes), 0);
    ktr_kmap_t map;
    ASSERT_EQ(ktr_kmap_load_alloc(bytes.data(), bytes.size(), &map), 0);
    EXPECT_STREQ(map.name.get(), "Test Yard");
    EXPECT_EQ(map.width, 8);
    EXPECT_EQ(map.height, 3);
    EXPECT_EQ(ktr_kmap_tile_at(&map, 0, 0), ktr_tile_id_by_name(KTR_SHEET_FOREST, "log_wall"));
    EXPECT_TRUE(ktr_kmap_is_solid(&map, 0, 0));
    EXPECT_EQ(ktr_kmap_tile_at(&map, 1, 1), 1);  // a mark keeps its base tile: grass
    EXPECT_FALSE(ktr_kmap_is_solid(&map, 1, 1));
    EXPECT_EQ(ktr_kmap_tile_at(&map, 3, 2), KTR_TILE_DOOR);
    // The order is S (row 1, column 1), N (column 4), E (column 6), the '+' door (row 2, column
    // 3), then the rope placed at (40, 20).
    ASSERT_EQ(map.object_count, 5u);  // grid objects in reading order, then the placed ones
    EXPECT_EQ(map.objects[0].kind, KTR_MAPOBJ_PLAYER_SPAWN);
    // S is at column 1, row 1, and 24 = 1 * 16 + 8 is the centre of a 16-pixel tile.
    EXPECT_EQ(map.objects[0].x, 24);  // the tile's centre
    EXPECT_EQ(map.objects[0].y, 24);
    EXPECT_EQ(map.objects[1].kind, KTR_MAPOBJ_NPC);
    EXPECT_EQ(map.objects[1].param, 31);
    EXPECT_EQ(map.objects[2].param, 3);
    EXPECT_EQ(map.objects[3].kind, KTR_MAPOBJ_DOOR);
    EXPECT_EQ(map.objects[3].param, 6);  // cell_key
    EXPECT_EQ(map.objects[4].kind, KTR_MAPOBJ_ITEM);
    EXPECT_EQ(map.objects[4].param, 14);  // rope
    EXPECT_EQ(map.objects[4].x, 40);
}

TEST_F(MapSourceTest, RefusesBrokenSourcesWithFileAndLine) {
    struct Case {
        const char* what;
        std::string text;
        const char* diagnostic;  // expected after "<path>:" (a grid object names its grid row)
    };
    const std::string head = "zone 2\ntile # log_wall solid\ntile . grass open\n";
    const Case cases[] = {
        {"character not in the legend", head + "grid\n#.Q#\nend\n", "5: error: column 3: 'Q' is not in the legend"},
        {"ragged row", head + "grid\n####\n#..\nend\n", "6: error: row is 3 characters wide, the first is 4"},
        {"grid without end", head + "grid\n####\n", "5: error: the grid has no 'end'"},
        {"unknown tile", head + "tile Q lava solid\ngrid\n#\nend\n", "4: error: unknown tile 'lava'"},
        {"a prison tile on a forest map", head + "tile Q cell_bars solid\ngrid\n#\nend\n", "4: error: unknown tile 'cell_bars'"},
        {"an id beyond the sheet", head + "tile Q 51 solid\ngrid\n#\nend\n", "4: error: unknown tile '51' (the forest sheet has ids 0 to 50)"},
        {"tiles before the zone", "tile # log_wall solid\nzone 2\n", "1: error: tiles come after 'zone <id>'"},
        {"bad solidity", head + "tile Q log_wall hard\ngrid\n#\nend\n", "4: error: solidity must be 'open' or 'solid'"},
        {"legend character twice", head + "tile . sand open\ngrid\n#\nend\n", "4: error: '.' is already in the legend"},
        {"unknown item", head + "mark i . item laser\ngrid\n#i#\nend\n", "4: error: unknown item 'laser'"},
        {"NPC without dialogue", head + "mark n . npc 16\ngrid\n#n#\nend\n", "4: error: NPC type '16' has no dialogue"},
        {"zone out of range", "zone 10\n", "1: error: '10' is not a zone id"},
        {"exit to no zone", head + "mark e . exit 12\ngrid\n#e#\nend\n", "4: error: '12' is not a zone id"},
        {"unknown line", head + "teleport 3\n", "4: error: unknown line 'teleport 3'"},
        {"door on a wall tile", head + "mark d # door\ngrid\n#d#\nend\n", "6: error: a door must sit on a solid door tile"},
        {"spawn in a wall", head + "mark s # spawn\ngrid\n#s#\nend\n", "6: error: this object stands on a solid tile"},
        {"object off the map", head + "object 100 4 zombie\ngrid\n#.#\nend\n", "4: error: object at (100, 4) lies outside"},
        {"a place off the map", head + "place 4 1 Shed\ngrid\n#.#\nend\n", "4: error: the place 'Shed' lies outside the map"},
        {"a place counted from 0", head + "place 0 1 Shed\ngrid\n#.#\nend\n", "4: error: expected: place <column> <row> <name>"},
        {"a place's name too long", head + "place 1 1 A name far too long for the map's labels\ngrid\n#.#\nend\n",
         "4: error: a place's name has at most 31 bytes"},
        {"hay bales away from the river", head + "tile H hay_bale solid\ngrid\n#H#\nend\n",
         "1: error: hay bales (tile 19) at column 2, row 1"},
    };
    // Every case reuses the same fixture and file. ok starts true, so the check relies on compile
    // writing false.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = true;
        const std::string diag = compile(c.text, &ok);
        EXPECT_FALSE(ok);
        // This is a substring search, so other diagnostics may also be printed as long as this
        // one, with the full path and line, appears.
        EXPECT_NE(diag.find(dir_ + "/test.map:" + c.diagnostic), std::string::npos) << diag;
    }
}

// "place 2 1" is written counting from 1 and is kept as column 1, row 0. That is why "place 0 1"
// is refused in the case list.
TEST_F(MapSourceTest, PlacesAreNamedFromOneAndKeptFromZero) {
    bool ok = false;
    assetgen::MapSource src;
    const std::string diag = compile("zone 2\ntile # log_wall solid\ntile . grass open\nplace 2 1 Ranger hut   # a comment\n"
                                     "grid\n#.#\nend\n",
                                     &ok, &src);
    ASSERT_TRUE(ok) << diag;
    ASSERT_EQ(src.places.size(), 1u);
    EXPECT_EQ(src.places[0].column, 1);
    EXPECT_EQ(src.places[0].row, 0);
    // The trailing comment and the spaces before it are not part of the name.
    EXPECT_EQ(src.places[0].name, "Ranger hut");
}

TEST_F(MapSourceTest, HayBalesAreAcceptedByTheRiver) {
    bool ok = false;
    // This is the same hay_bale tile that the zone 2 case refuses.
    const std::string diag = compile("zone 4\ntile H hay_bale solid\ntile . road open\ngrid\n.HH.\nend\n", &ok);
    EXPECT_TRUE(ok) << diag;
}

}  // namespace

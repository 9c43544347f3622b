// The .kmap loader over crafted byte images, the file loader's refusals, the
// writer's round trip, and the object queries.
#include "sim/map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "sim/zones.h"

namespace {

// A map image assembled field by field, so each test can break one field.
struct Image {
    // Fields are declared in the order they are written. The defaults make a valid version 2
    // image: 3x2 tiles, the name "yard" and two objects.
    uint32_t magic = KTR_KMAP_MAGIC;
    uint32_t version = 2;
    uint16_t width = 3;
    uint16_t height = 2;
    // The loader keeps this word as read, and map.reserved gives it back.
    uint16_t reserved = 0xBEEF;
    // This is the 16-bit word at offset 14, after magic (4), version (4), width, height and
    // reserved (2 each). It must be 0.
    uint16_t zero = 0;
    // Lets a test declare a name length that disagrees with the bytes that follow.
    uint16_t name_len_override = 0xFFFF;  // 0xFFFF: the real length
    std::string name = "yard";
    // Only 1 is accepted here: both 0 and 2 are refused.
    uint8_t marker = 1;
    uint8_t spare = 0x7F;
    // The layers are stored row by row, so cell (x, y) is at y * width + x. For example, (1, 1) is
    // index 4, which holds 5.
    std::vector<uint16_t> tiles = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> solid = {0, 0, 1, 0, 1, 0};
    uint32_t count_override = 0xFFFFFFFF;  // 0xFFFFFFFF: the real count
    // Each object takes 16 bytes on the wire: kind and param (2 bytes each), then x, y and
    // reserved (4 bytes each).
    std::vector<ktr_kmap_object_t> objects = {{KTR_MAPOBJ_PLAYER_SPAWN, 0, 8, 8, 0},
                                              {KTR_MAPOBJ_ZONE_EXIT, 1, 40, 24, 0xAABBCCDD}};

    // All multi-byte fields are written low byte first.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> b;
        auto u16 = [&](uint16_t v) {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        };
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        u32(magic);
        u32(version);
        u16(width);
        u16(height);
        u16(reserved);
        u16(zero);
        u16(name_len_override != 0xFFFF ? name_len_override : static_cast<uint16_t>(name.size()));
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(marker);
        b.push_back(spare);
        for (uint16_t t : tiles) u16(t);
        b.insert(b.end(), solid.begin(), solid.end());
        // Only version 2 has an object section, so a version 1 image ends after the solidity
        // layer. The default image is 18 + 4 + 2 + 12 + 6 + 4 + 32 = 78 bytes.
        if (version == 2) {
            u32(count_override != 0xFFFFFFFF ? count_override : static_cast<uint32_t>(objects.size()));
            for (const auto& o : objects) {
                u16(o.kind);
                u16(o.param);
                // A negative coordinate is written as its two's-complement bits.
                u32(static_cast<uint32_t>(o.x));
                u32(static_cast<uint32_t>(o.y));
                u32(o.reserved);
            }
        }
        return b;
    }
};

int load(const std::vector<uint8_t>& bytes, ktr_kmap_t* out) {
    // Copy into a buffer of exactly the image's size so that ASan sees any
    // read past its end.
    const std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    // An empty vector's data() may be null, so a zero-length literal's address is passed instead.
    // The loader then has to refuse the image on its size alone.
    return ktr_kmap_load_alloc(exact.empty() ? reinterpret_cast<const uint8_t*>("") : exact.data(), exact.size(),
                               out);
}

ktr_kmap_object_t obj(uint16_t kind, uint16_t param, int32_t x, int32_t y) { return {kind, param, x, y, 0}; }

// A 4x4 map carrying only the given objects, used by the locator tests.
ktr_kmap_t map_with(std::vector<ktr_kmap_object_t> objects) {
    ktr_kmap_t map;
    EXPECT_EQ(ktr_kmap_create(&map, 4, 4, "fixture"), 0);
    EXPECT_EQ(ktr_kmap_set_objects(&map, objects), 0);
    return map;
}

TEST(KmapLoad, LoadsEveryFieldOfAVersion2Image) {
    ktr_kmap_t map;
    ASSERT_EQ(load(Image{}.bytes(), &map), 0);
    EXPECT_EQ(map.magic, KTR_KMAP_MAGIC);
    EXPECT_EQ(map.version, 2u);
    EXPECT_EQ(map.width, 3);
    EXPECT_EQ(map.height, 2);
    EXPECT_EQ(map.reserved, 0xBEEF);
    EXPECT_STREQ(map.name.get(), "yard");
    EXPECT_EQ(map.tiles[5], 6);
    EXPECT_EQ(map.solid[2], 1);
    ASSERT_EQ(map.object_count, 2u);
    EXPECT_EQ(map.objects[1].kind, KTR_MAPOBJ_ZONE_EXIT);
    EXPECT_EQ(map.objects[1].x, 40);
    EXPECT_EQ(map.objects[1].reserved, 0xAABBCCDDu);
}

// The trailing bytes would read as a huge object count if the loader looked past the solidity
// layer. With no objects, the spawn pick returns 0 without a draw, and the other locators return 0
// too.
TEST(KmapLoad, Version1HasNoObjectsAndIgnoresWhatFollows) {
    Image img;
    img.version = 1;
    auto bytes = img.bytes();
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 9, 9});  // trailing junk
    ktr_kmap_t map;
    ASSERT_EQ(load(bytes, &map), 0);
    EXPECT_EQ(map.object_count, 0u);
    EXPECT_EQ(map.objects, nullptr);
    ktr_rng_t rng{};
    ktr_rng_seed(&rng, 5);
    const ktr_rng_t before = rng;
    ktr_vec2_t p{};
    EXPECT_EQ(ktr_player_spawn_pick(&map, &rng, &p), 0);
    EXPECT_EQ(rng.state, before.state);  // nothing drawn
    EXPECT_EQ(ktr_zone_transition_locate(&map, &p, nullptr), 0);
    EXPECT_EQ(ktr_player_spawn_pick_from(&map, nullptr, 3, &p), 0);
}

// Width 0 with height 7 gives zero cells, so no layers are allocated. Every query then falls
// outside the map and reports solid.
TEST(KmapLoad, EmptyMapHasNoLayersAndEverythingIsSolid) {
    Image img;
    img.width = 0;
    img.height = 7;
    img.tiles.clear();
    img.solid.clear();
    img.objects.clear();
    ktr_kmap_t map;
    ASSERT_EQ(load(img.bytes(), &map), 0);
    EXPECT_EQ(map.tiles, nullptr);
    EXPECT_EQ(map.solid, nullptr);
    EXPECT_EQ(map.objects, nullptr);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 0, 0), 1);
}

// Each rejection rule, and the boundary that is still accepted beside it.
struct Case {
    // Names the rule under test for SCOPED_TRACE.
    const char* what;
    bool accepted;
    // Applied to a default Image before encoding, so each case breaks exactly one field.
    void (*edit)(Image*);
};

// Rules sit beside their accepted edges: versions 0 and 3 are refused while 1 passes, and a
// 255-byte name passes while 256 is refused. A count of 0x100001 is refused at once, but 0x100000
// passes the count check and fails only for lack of records. The short-layer cases switch to
// version 1 so that no object bytes follow to fill the gap.
const Case k_cases[] = {
    {"wrong magic", false, [](Image* i) { i->magic = 0x4B4D4151; }},
    {"magic byte-swapped", false, [](Image* i) { i->magic = 0x50414D4B; }},
    {"version 0", false, [](Image* i) { i->version = 0; }},
    {"version 3", false, [](Image* i) { i->version = 3; }},
    {"version 1", true, [](Image* i) { i->version = 1; }},
    {"non-zero word at 14", false, [](Image* i) { i->zero = 1; }},
    {"marker 0", false, [](Image* i) { i->marker = 0; }},
    {"marker 2", false, [](Image* i) { i->marker = 2; }},
    {"name of 255 bytes", true, [](Image* i) { i->name.assign(255, 'n'); }},
    {"name length 256 with the bytes present", false, [](Image* i) { i->name.assign(256, 'n'); }},
    {"name length beyond the image", false, [](Image* i) { i->name_len_override = 200; }},
    {"empty name", true, [](Image* i) { i->name.clear(); }},
    {"tile layer short", false, [](Image* i) { i->tiles.pop_back(); i->solid.clear(); i->version = 1; }},
    {"solidity layer short", false, [](Image* i) { i->solid.pop_back(); i->version = 1; }},
    {"object count 0", true, [](Image* i) { i->objects.clear(); }},
    {"object count above the records", false, [](Image* i) { i->count_override = 3; }},
    {"object count 0x100001", false, [](Image* i) { i->count_override = 0x100001; }},
    {"object count 0x100000 without records", false, [](Image* i) { i->count_override = 0x100000; }},
    {"4097 x 4096 tiles", false, [](Image* i) { i->width = 4097; i->height = 4096; }},
    {"65535 x 65535 tiles", false, [](Image* i) { i->width = 65535; i->height = 65535; }},
};

TEST(KmapLoad, AppliesEachRejectionRule) {
    for (const Case& c : k_cases) {
        SCOPED_TRACE(c.what);
        Image img;
        c.edit(&img);
        ktr_kmap_t map;
        ASSERT_EQ(load(img.bytes(), &map), c.accepted ? 0 : -1);
        if (!c.accepted) {
            // A refused load leaves the output as it was constructed, with magic 0.
            EXPECT_EQ(map.magic, 0u);  // untouched
        }
    }
}

TEST(KmapLoad, RejectsEveryTruncationOfAValidImage) {
    const auto full = Image{}.bytes();
    // Every prefix from 0 to 77 bytes must be refused. The buffer has the exact size, so any read
    // past the prefix would show under ASan.
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        ktr_kmap_t map;
        EXPECT_EQ(load(std::vector<uint8_t>(full.begin(), full.begin() + n), &map), -1);
    }
    ktr_kmap_t map;
    EXPECT_EQ(load(full, &map), 0);
}

TEST(KmapLoad, LargestMapPassesTheSizeTest) {
    // 4096 x 4096 is exactly 0x1000000 cells: it passes, and is then refused
    // only because the layers are missing.
    Image img;
    img.width = 4096;
    img.height = 4096;
    img.version = 1;
    img.tiles.clear();
    img.solid.clear();
    auto bytes = img.bytes();
    ktr_kmap_t map;
    EXPECT_EQ(load(bytes, &map), -1);
    // Each cell takes 3 bytes, a 2-byte tile and a 1-byte solid flag, so 4096 * 4096 * 3 zero
    // bytes complete both layers.
    bytes.resize(bytes.size() + 3u * 4096u * 4096u, 0);
    ASSERT_EQ(load(bytes, &map), 0);
    EXPECT_EQ(map.width, 4096);
    // The zeroed flag leaves the far corner open, while x = 4096 falls outside the map and counts
    // as solid.
    EXPECT_EQ(ktr_kmap_is_solid(&map, 4095, 4095), 0);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 4096, 0), 1);
}

TEST(KmapLoad, NullArgumentsAreRejections) {
    const auto bytes = Image{}.bytes();
    ktr_kmap_t map;
    // Null data with a non-zero size, a null output and a null path each give -1, and
    // ktr_kmap_free(nullptr) must simply return.
    EXPECT_EQ(ktr_kmap_load_alloc(nullptr, bytes.size(), &map), -1);
    EXPECT_EQ(ktr_kmap_load_alloc(bytes.data(), bytes.size(), nullptr), -1);
    EXPECT_EQ(ktr_kmap_load_file(nullptr, &map), -1);
    ktr_kmap_free(nullptr);
}

TEST(KmapLoad, LoadingOverALoadedMapReplacesIt) {
    ktr_kmap_t map;
    ASSERT_EQ(load(Image{}.bytes(), &map), 0);
    Image other;
    other.name = "second";
    // The second load releases the first map's storage and takes its place.
    ASSERT_EQ(load(other.bytes(), &map), 0);
    EXPECT_STREQ(map.name.get(), "second");
    ktr_kmap_free(&map);
    // Free resets the record, with the name pointer null and width 0, which is what makes the
    // second free below a no-op.
    EXPECT_EQ(map.name, nullptr);
    EXPECT_EQ(map.width, 0);
    ktr_kmap_free(&map);  // harmless on an empty record
}

TEST(KmapEncode, RoundTripsThroughTheLoader) {
    ktr_kmap_t src;
    ASSERT_EQ(load(Image{}.bytes(), &src), 0);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ktr_kmap_encode(&src, &bytes), 0);
    // Re-encoding gives the same 78 bytes as the hand-built image.
    EXPECT_EQ(bytes.size(), Image{}.bytes().size());
    ktr_kmap_t back;
    ASSERT_EQ(load(bytes, &back), 0);
    EXPECT_EQ(back.reserved, src.reserved);
    // The compared lengths are 6 tiles of 2 bytes, 6 solid bytes and two 16-byte objects.
    EXPECT_EQ(std::memcmp(back.tiles.get(), src.tiles.get(), 12), 0);
    EXPECT_EQ(std::memcmp(back.solid.get(), src.solid.get(), 6), 0);
    EXPECT_EQ(std::memcmp(back.objects.get(), src.objects.get(), 32), 0);
}

// --- the file loader ----------------------------------------------------------

class KmapFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place inside tmpl's buffer, which gives each test its own
        // new directory.
        std::string tmpl = (std::filesystem::temp_directory_path() / "ktr_kmap_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // Every created file, link and FIFO is unlinked first, because rmdir only removes an empty
        // directory.
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string write(const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        // An empty vector still leaves an empty file behind, because fopen created it.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(KmapFile, LoadsAValidFileAndRefusesBadOnes) {
    const auto good = Image{}.bytes();
    ktr_kmap_t map;
    // Only good.kmap holds a valid image. Each later call uses a separate record so that the test
    // can check it stays at magic 0.
    EXPECT_EQ(ktr_kmap_load_file(write("good.kmap", good).c_str(), &map), 0);
    EXPECT_EQ(map.object_count, 2u);

    Image wrong;
    wrong.magic = 0x12345678;
    ktr_kmap_t other;
    EXPECT_EQ(ktr_kmap_load_file(write("magic.kmap", wrong.bytes()).c_str(), &other), -1);
    EXPECT_EQ(ktr_kmap_load_file(write("short.kmap", {good.begin(), good.end() - 1}).c_str(), &other), -1);
    EXPECT_EQ(ktr_kmap_load_file(write("empty.kmap", {}).c_str(), &other), -1);
    EXPECT_EQ(ktr_kmap_load_file((dir_ + "/missing.kmap").c_str(), &other), -1);
    EXPECT_EQ(ktr_kmap_load_file(dir_.c_str(), &other), -1);  // a directory
    EXPECT_EQ(other.magic, 0u);
}

TEST_F(KmapFile, RefusesASymbolicLinkToAValidMap) {
    const std::string target = write("real.kmap", Image{}.bytes());
    const std::string link = dir_ + "/link.kmap";
    // The link is recorded in files_ so TearDown removes it.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    files_.push_back(link);
    ktr_kmap_t map;
    // A path that is itself a symbolic link is refused, even though its target loads.
    EXPECT_EQ(ktr_kmap_load_file(link.c_str(), &map), -1);
    EXPECT_EQ(ktr_kmap_load_file(target.c_str(), &map), 0);
}

TEST_F(KmapFile, RefusesAFifoWithoutWaitingForAWriter) {
    const std::string fifo = dir_ + "/pipe.kmap";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    files_.push_back(fifo);
    ktr_kmap_t map;
    // Nothing ever opens the pipe for writing, so the call must return -1 rather than wait.
    EXPECT_EQ(ktr_kmap_load_file(fifo.c_str(), &map), -1);
}

TEST_F(KmapFile, RefusesAFileLargerThanAnyMapWithoutReadingIt) {
    const std::string path = write("huge.kmap", Image{}.bytes());
    // Extends the file sparsely to one byte over KTR_KMAP_MAX_FILE_BYTES, and the loader refuses
    // it on size.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(KTR_KMAP_MAX_FILE_BYTES + 1)), 0);  // sparse
    ktr_kmap_t map;
    EXPECT_EQ(ktr_kmap_load_file(path.c_str(), &map), -1);
    // Shrinking keeps the 78-byte image followed by 100 zero bytes.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(Image{}.bytes().size() + 100)), 0);
    EXPECT_EQ(ktr_kmap_load_file(path.c_str(), &map), 0);  // trailing bytes are ignored
}

TEST_F(KmapFile, ReportedLoadNamesThePath) {
    const std::string path = dir_ + "/nothing.kmap";
    ktr_kmap_t map;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_kmap_load_reported(path.c_str(), &map), -1);
    // A failed reported load prints one stderr line that ends with the path it was given.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tile] failed to load kmap: " + path + "\n");
}

// --- tiles -------------------------------------------------------------------

TEST(KmapTiles, SolidityRule) {
    ktr_kmap_t map;
    ASSERT_EQ(load(Image{}.bytes(), &map), 0);
    EXPECT_EQ(ktr_kmap_is_solid(nullptr, 0, 0), 1);
    // With the default layers {0, 0, 1, 0, 1, 0}, cell (2, 0) is solid. A null map and every
    // out-of-range cell also count as solid.
    EXPECT_EQ(ktr_kmap_is_solid(&map, 0, 0), 0);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 2, 0), 1);
    EXPECT_EQ(ktr_kmap_is_solid(&map, -1, 0), 1);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 0, -1), 1);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 3, 0), 1);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 0, 2), 1);
    EXPECT_EQ(ktr_kmap_tile_at(&map, 1, 1), 5);
    // Outside the map, tile_at gives 0 instead of refusing.
    EXPECT_EQ(ktr_kmap_tile_at(&map, 9, 9), 0);
}

TEST(KmapTiles, BurnedBalesStopBlocking) {
    ktr_kmap_t map;
    ASSERT_EQ(ktr_kmap_create(&map, 4, 1, "bridge"), 0);
    // A wall tile 5 at x = 0 and tile 19 in the other three cells, all of them marked solid.
    for (int x = 0; x < 4; ++x) ASSERT_EQ(ktr_kmap_set_tile(&map, x, 0, x == 0 ? 5 : 19, 1), 0);
    // Returns how many cells it changed from solid to open. That is why the repeat call returns 0:
    // no cell with tile 19 is still solid.
    EXPECT_EQ(ktr_kmap_clear_solid_by_tile(&map, 19), 3);
    EXPECT_EQ(ktr_kmap_is_solid(&map, 0, 0), 1);  // the wall stays
    for (int x = 1; x < 4; ++x) EXPECT_EQ(ktr_kmap_is_solid(&map, x, 0), 0);
    EXPECT_EQ(ktr_kmap_tile_at(&map, 1, 0), 19);  // hiding them is the renderer's job
    EXPECT_EQ(ktr_kmap_clear_solid_by_tile(&map, 19), 0);
    // x = 4 is one past a width of 4, so the call is refused.
    EXPECT_EQ(ktr_kmap_set_tile(&map, 4, 0, 1, 0), -1);
}

// --- spawns and locators ------------------------------------------------------

TEST(KmapSpawns, PicksTheSpawnByGeneratorValueModCount) {
    // The three player spawns have x = 10, 20 and 30, and the NPC between them is not counted.
    auto map = map_with({obj(KTR_MAPOBJ_PLAYER_SPAWN, 0, 10, 10), obj(KTR_MAPOBJ_NPC, 1, 0, 0),
                         obj(KTR_MAPOBJ_PLAYER_SPAWN, 0, 20, 20), obj(KTR_MAPOBJ_PLAYER_SPAWN, 0, 30, 30)});
    // Whatever the generator gives, value v picks the (v mod 3)-th spawn.
    for (uint64_t seed = 0; seed < 6; ++seed) {
        ktr_rng_t a{}, b{};
        ktr_rng_seed(&a, seed);
        ktr_rng_seed(&b, seed);
        // b replays the single draw that a will make. For example, v = 7 picks spawn 7 mod 3 = 1,
        // the second one, at x = 20.
        const uint32_t v = ktr_rng_next_u32(&b);
        ktr_vec2_t p{};
        ASSERT_EQ(ktr_player_spawn_pick(&map, &a, &p), 1);
        EXPECT_EQ(p.x, 10.0f * static_cast<float>(v % 3 + 1));
    }
}

TEST(KmapSpawns, ArrivalsAndTheFallbacks) {
    auto map = map_with({obj(KTR_MAPOBJ_ARRIVAL, 0, 1, 1), obj(KTR_MAPOBJ_PLAYER_SPAWN, 0, 5, 6),
                         obj(KTR_MAPOBJ_ARRIVAL, 3, 7, 8), obj(KTR_MAPOBJ_ARRIVAL, 3, 9, 9)});
    ktr_vec2_t p{};
    // The param of an arrival names the zone the player came from.
    EXPECT_EQ(ktr_arrival_spawn_for(&map, 0, &p), 0);  // never from the prison
    ASSERT_EQ(ktr_arrival_spawn_for(&map, 3, &p), 1);
    EXPECT_EQ(p.x, 7.0f);  // the first in file order
    EXPECT_EQ(ktr_arrival_spawn_for(&map, 4, &p), 0);
    // pick_from uses the matching arrival when there is one. Zone 4 has none, so it falls back to
    // the map's single player spawn, and so does zone 0.
    ASSERT_EQ(ktr_player_spawn_pick_from(&map, nullptr, 3, &p), 1);
    EXPECT_EQ(p.y, 8.0f);
    ASSERT_EQ(ktr_player_spawn_pick_from(&map, nullptr, 4, &p), 1);
    EXPECT_EQ(p.x, 5.0f);
    ktr_rng_t rng{};
    ASSERT_EQ(ktr_player_spawn_pick_from(&map, &rng, 0, &p), 1);
    EXPECT_EQ(p.x, 5.0f);
}

TEST(KmapLocators, FirstInFileOrder) {
    auto map = map_with({obj(KTR_MAPOBJ_CLIMB_POINT, 0x0201, 1, 2), obj(KTR_MAPOBJ_CLIMB_POINT, 5, 3, 4),
                         obj(KTR_MAPOBJ_ZONE_EXIT, 9, 5, 6), obj(KTR_MAPOBJ_RESCUE_SHIP, 0, -7, 8)});
    ktr_vec2_t p{};
    uint8_t zone = 0;
    // The climb target takes the first climb point and its zone from the low byte of its param.
    // Exit params are zone numbers. The rescue ship keeps its negative x.
    ASSERT_EQ(ktr_climb_point_locate_target(&map, &p, &zone), 1);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(zone, 1);  // the low byte
    int32_t exit_zone = 0;
    ASSERT_EQ(ktr_zone_transition_locate(&map, &p, &exit_zone), 1);
    EXPECT_EQ(exit_zone, 9);
    ASSERT_EQ(ktr_rescue_ship_locate(&map, &p), 1);
    EXPECT_EQ(p.x, -7.0f);
    EXPECT_EQ(ktr_climb_point_locate(nullptr, &p), 0);
}

TEST(KmapLocators, DinghiesUpToMax) {
    std::vector<ktr_kmap_object_t> objects;
    for (int i = 0; i < 10; ++i) objects.push_back(obj(KTR_MAPOBJ_DINGHY, static_cast<uint16_t>(i), i, 0));
    auto map = map_with(objects);
    ktr_vec2_t pos[8];
    uint16_t param[8];
    // Ten dinghies and a limit of 8: exactly 8 are returned in file order. A limit of 0 or -1
    // returns 0.
    ASSERT_EQ(ktr_dinghy_locate_all(&map, pos, param, 8), 8);
    EXPECT_EQ(param[7], 7);
    EXPECT_EQ(ktr_dinghy_locate_all(&map, pos, param, 0), 0);
    EXPECT_EQ(ktr_dinghy_locate_all(&map, pos, param, -1), 0);
}

TEST(KmapLocators, NearestWithinReachAndTies) {
    auto map = map_with({obj(KTR_MAPOBJ_DOOR, 11, 100, 132), obj(KTR_MAPOBJ_DOOR, 22, 100, 68),
                         obj(KTR_MAPOBJ_DOOR, 33, 132, 100)});
    ktr_vec2_t p{};
    uint16_t key = 0;
    // Doors 1 and 2 are both 32 px away (squared 1024): the earlier wins.
    ASSERT_EQ(ktr_door_locate_nearest(&map, &p, &key, {100, 100}), 1);
    EXPECT_EQ(key, 11);
    auto far = map_with({obj(KTR_MAPOBJ_DOOR, 1, 32, 1)});
    // Door (32, 1) is at a squared distance of 1025 from (0, 0) and 1024 from (0, 1), so the reach
    // test is "squared distance <= 1024".
    EXPECT_EQ(ktr_door_locate_nearest(&far, nullptr, nullptr, {0, 0}), 0);  // 1024 + 1
    EXPECT_EQ(ktr_door_locate_nearest(&far, nullptr, nullptr, {0, 1}), 1);  // 1024 exactly

    auto mixed = map_with({obj(KTR_MAPOBJ_LOCKED_DOOR, 0x0A0B, 10, 10), obj(KTR_MAPOBJ_BUILDING_DOOR, 0x0109, 12, 10)});
    uint8_t high = 0, low = 0, zone = 0;
    // A locked door's param is split into high and low bytes. The building door's zone is the low
    // byte of 0x0109.
    ASSERT_EQ(ktr_locked_door_locate_nearest(&mixed, nullptr, &high, &low, {0, 0}), 1);
    EXPECT_EQ(high, 0x0A);
    EXPECT_EQ(low, 0x0B);
    ASSERT_EQ(ktr_building_door_locate_nearest(&mixed, &p, &zone, {0, 0}), 1);
    EXPECT_EQ(zone, 9);
}

TEST(KmapLocators, DoorIndicesCountDifferently) {
    auto map = map_with({obj(KTR_MAPOBJ_ITEM, 1, 0, 0), obj(KTR_MAPOBJ_DOOR, 0, 16, 16),
                         obj(KTR_MAPOBJ_LOCKED_DOOR, 0, 16, 16), obj(KTR_MAPOBJ_DOOR, 0, 48, 16)});
    // The query is truncated to integers: 48.9 becomes 48 and hits the door at (48, 16), which is
    // second among the DOOR objects only. 47.9 becomes 47, which misses.
    EXPECT_EQ(ktr_door_object_index(&map, {48.9f, 16.2f}), 1);  // rank among doors, truncated
    EXPECT_EQ(ktr_door_object_index(&map, {47.9f, 16.0f}), -1);
    EXPECT_EQ(ktr_locked_door_object_index(&map, {16, 16}), 2);  // place in the whole array
    // A coordinate far outside the range of int matches nothing.
    EXPECT_EQ(ktr_door_object_index(&map, {1e30f, 0}), -1);
    EXPECT_EQ(ktr_door_object_index(nullptr, {0, 0}), -1);
}

TEST(Zones, TableAndValidity) {
    // Valid zones run from 0 to 9, and every table lookup outside that range returns null.
    EXPECT_TRUE(ktr_zone_is_valid(0));
    EXPECT_TRUE(ktr_zone_is_valid(9));
    EXPECT_FALSE(ktr_zone_is_valid(10));
    EXPECT_FALSE(ktr_zone_is_valid(-1));
    EXPECT_EQ(ktr_zone_map_path(10), nullptr);
    EXPECT_EQ(ktr_zone_tilesheet_path(-1), nullptr);
    EXPECT_EQ(ktr_zone_short_label(10), nullptr);
    EXPECT_STREQ(ktr_zone_tilesheet_path(9), "assets/tiles/prison.png");
    EXPECT_STREQ(ktr_zone_map_path(4), "assets/maps/forest_zone4.kmap");
    EXPECT_STREQ(ktr_zone_short_label(2), "LOGGING ROAD");
}

}  // namespace

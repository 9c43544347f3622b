// The real zone maps, as compiled into the build's asset tree and read by the
// game's loader: each zone can be crossed from every spawn to its way out on
// foot (doors opened with keys found on the way), and the supplies the solo
// escape needs lie where a player can reach them before they are needed.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/item_keys.h"
#include "sim/map.h"
#include "sim/map_tiles.h"
#include "sim/npc_types.h"
#include "sim/zones.h"

namespace {

std::string asset_path(int zone) {
    // The table names "assets/<relative>"; the compiled tree is <build>/assets.
    return std::string(KTR_BUILD_DIR) + "/" + ktr_zone_map_path(zone);
}

struct Zone {
    int id = -1;
    ktr_kmap_t map;
};

const std::array<Zone, KTR_ZONE_COUNT>& zones() {
    static std::array<Zone, KTR_ZONE_COUNT> z = [] {
        std::array<Zone, KTR_ZONE_COUNT> all;
        for (int i = 0; i < KTR_ZONE_COUNT; ++i) {
            all[i].id = i;
            if (ktr_kmap_load_file(asset_path(i).c_str(), &all[i].map) != 0) all[i].id = -1;
        }
        return all;
    }();
    return z;
}

ktr_vec2_t pos(const ktr_kmap_object_t& o) { return {static_cast<float>(o.x), static_cast<float>(o.y)}; }

float dist_sq(ktr_vec2_t a, ktr_vec2_t b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

std::vector<ktr_kmap_object_t> objects_of(const ktr_kmap_t& map, uint16_t kind) {
    std::vector<ktr_kmap_object_t> out;
    for (const auto& o : ktr_kmap_objects(&map))
        if (o.kind == kind) out.push_back(o);
    return out;
}

// Where a player on foot can get to from one point: tiles joined edge to edge
// through open tiles and through doors whose key (if any) has been picked up
// somewhere already reachable. Keys are gathered until nothing new opens.
struct Walk {
    const ktr_kmap_t* map;
    std::vector<uint8_t> reached;
    std::set<uint16_t> held;

    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < map->width && y < map->height && reached[y * map->width + x];
    }
    // Some reached tile's centre lies within squared distance `reach` of p.
    bool near(ktr_vec2_t p, float reach = KTR_REACH_SQ) const {
        const int tx = static_cast<int>(p.x) / KTR_TILE_SIZE, ty = static_cast<int>(p.y) / KTR_TILE_SIZE;
        for (int y = ty - 3; y <= ty + 3; ++y)
            for (int x = tx - 3; x <= tx + 3; ++x)
                if (at(x, y) && dist_sq(p, {x * 16.0f + 8, y * 16.0f + 8}) <= reach) return true;
        return false;
    }
};

Walk walk_from(const ktr_kmap_t& map, ktr_vec2_t start, std::set<uint16_t> held = {}) {
    Walk w{&map, std::vector<uint8_t>(size_t{map.width} * map.height, 0), std::move(held)};
    std::map<int, uint16_t> door_key;  // tile index -> key id
    for (const auto& d : objects_of(map, KTR_MAPOBJ_DOOR)) door_key[(d.y / 16) * map.width + d.x / 16] = d.param;
    const auto items = objects_of(map, KTR_MAPOBJ_ITEM);
    for (;;) {
        std::deque<int> queue;
        const int s = static_cast<int>(start.y) / 16 * map.width + static_cast<int>(start.x) / 16;
        std::fill(w.reached.begin(), w.reached.end(), 0);
        w.reached[s] = 1;
        queue.push_back(s);
        while (!queue.empty()) {
            const int i = queue.front();
            queue.pop_front();
            const int x = i % map.width, y = i / map.width;
            const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= map.width || ny[k] >= map.height) continue;
                const int j = ny[k] * map.width + nx[k];
                if (w.reached[j]) continue;
                bool pass = !ktr_kmap_is_solid(&map, nx[k], ny[k]);
                if (const auto d = door_key.find(j); d != door_key.end())
                    pass = d->second == 0 || w.held.count(d->second);
                if (!pass) continue;
                w.reached[j] = 1;
                queue.push_back(j);
            }
        }
        const size_t before = w.held.size();
        for (const auto& it : items)
            if (w.at(it.x / 16, it.y / 16)) w.held.insert(it.param);
        if (w.held.size() == before) return w;
    }
}

// The ways out of a zone a player walks to: the exit, the climb point, a
// launchable dinghy, the ship.
std::vector<ktr_kmap_object_t> ways_out(const ktr_kmap_t& map, int zone) {
    if (zone == KTR_ZONE_BEACH) {
        std::vector<ktr_kmap_object_t> launchable;
        for (const auto& d : objects_of(map, KTR_MAPOBJ_DINGHY))
            if (d.param == 0) launchable.push_back(d);
        return launchable;
    }
    if (zone == KTR_ZONE_OPEN_WATER) return objects_of(map, KTR_MAPOBJ_RESCUE_SHIP);
    if (zone == KTR_ZONE_PRISON) return objects_of(map, KTR_MAPOBJ_CLIMB_POINT);
    return objects_of(map, KTR_MAPOBJ_ZONE_EXIT);
}

bool reaches_any(const Walk& w, const std::vector<ktr_kmap_object_t>& targets) {
    for (const auto& t : targets)
        if (w.near(pos(t))) return true;
    return false;
}

class ZoneMaps : public ::testing::TestWithParam<int> {
protected:
    const ktr_kmap_t& map() const { return zones()[GetParam()].map; }
};

TEST_P(ZoneMaps, LoadsWithTheGamesLoaderAndIsLargerThanAScreen) {
    const int zone = GetParam();
    ASSERT_EQ(zones()[zone].id, zone) << asset_path(zone);
    EXPECT_GT(map().width * 16, 480);
    EXPECT_GT(map().height * 16, 270);
    EXPECT_EQ(map().version, 2u);
    EXPECT_GT(std::strlen(map().name.get()), 0u);
}

TEST_P(ZoneMaps, EverySpawnReachesTheWayOut) {
    const int zone = GetParam();
    ASSERT_EQ(zones()[zone].id, zone);
    auto spawns = objects_of(map(), KTR_MAPOBJ_PLAYER_SPAWN);
    ASSERT_FALSE(spawns.empty());
    // Arrivals are where multiplayer puts a player coming in from a zone:
    // they must work as spawns too.
    for (const auto& a : objects_of(map(), KTR_MAPOBJ_ARRIVAL)) spawns.push_back(a);
    const auto out = ways_out(map(), zone);
    ASSERT_FALSE(out.empty());
    for (const auto& s : spawns) {
        SCOPED_TRACE(testing::Message() << "spawn at " << s.x << "," << s.y);
        EXPECT_FALSE(ktr_kmap_is_solid(&map(), s.x / 16, s.y / 16));
        for (const auto& o : out) EXPECT_GT(dist_sq(pos(s), pos(o)), 32.0f * 32.0f);
        if (zone == KTR_ZONE_RIVER) {
            // The bales close the road: the far side is out of reach until
            // they burn, and they can be set alight from this side.
            const Walk before = walk_from(map(), pos(s));
            EXPECT_FALSE(reaches_any(before, out)) << "the river can be crossed without burning the bales";
            bool burnable = false;
            for (int y = 0; y < map().height; ++y)
                for (int x = 0; x < map().width; ++x)
                    if (ktr_kmap_tile_at(&map(), x, y) == KTR_TILE_HAY_BALES &&
                        before.near({x * 16.0f + 8, y * 16.0f + 8}, 31.9f * 31.9f))
                        burnable = true;
            EXPECT_TRUE(burnable);
            ktr_kmap_t burned;
            std::vector<uint8_t> bytes;
            ASSERT_EQ(ktr_kmap_encode(&map(), &bytes), 0);
            ASSERT_EQ(ktr_kmap_load_alloc(bytes.data(), bytes.size(), &burned), 0);
            EXPECT_GT(ktr_kmap_clear_solid_by_tile(&burned, KTR_TILE_HAY_BALES), 0);
            EXPECT_TRUE(reaches_any(walk_from(burned, pos(s)), out));
        } else {
            EXPECT_TRUE(reaches_any(walk_from(map(), pos(s)), out));
        }
    }
}

TEST_P(ZoneMaps, ObjectsSitWhereTheyWork) {
    const int zone = GetParam();
    ASSERT_EQ(zones()[zone].id, zone);
    const auto& m = map();
    for (const auto& o : ktr_kmap_objects(&m)) {
        SCOPED_TRACE(testing::Message() << "kind " << o.kind << " at " << o.x << "," << o.y);
        ASSERT_TRUE(o.x >= 0 && o.y >= 0 && o.x < m.width * 16 && o.y < m.height * 16);
        const int tx = o.x / 16, ty = o.y / 16;
        switch (o.kind) {
        case KTR_MAPOBJ_DOOR:
            EXPECT_EQ(ktr_kmap_tile_at(&m, tx, ty), KTR_TILE_DOOR);
            EXPECT_TRUE(ktr_kmap_is_solid(&m, tx, ty));
            break;
        case KTR_MAPOBJ_NPC:
            EXPECT_NE(ktr_npc_type_lookup(o.param), nullptr) << "NPC type " << o.param << " has no dialogue";
            EXPECT_FALSE(ktr_kmap_is_solid(&m, tx, ty));
            break;
        case KTR_MAPOBJ_ITEM:
            EXPECT_FALSE(ktr_item_id_to_key(o.param).empty());
            EXPECT_FALSE(ktr_kmap_is_solid(&m, tx, ty));
            break;
        case KTR_MAPOBJ_ZONE_EXIT:
        case KTR_MAPOBJ_BUILDING_DOOR:
        case KTR_MAPOBJ_ARRIVAL:
            EXPECT_TRUE(ktr_zone_is_valid(o.param & 0xFF));
            break;
        default:
            break;
        }
    }
    // One exit per zone is all the game reads.
    EXPECT_LE(objects_of(m, KTR_MAPOBJ_ZONE_EXIT).size(), 1u);
    EXPECT_LE(objects_of(m, KTR_MAPOBJ_DOOR).size(), size_t{64});
    EXPECT_LE(objects_of(m, KTR_MAPOBJ_DINGHY).size(), size_t{8});
}

TEST_P(ZoneMaps, EveryItemAndNpcCanBeReached) {
    const int zone = GetParam();
    ASSERT_EQ(zones()[zone].id, zone);
    // On the river, with the bales burned: the far bank is part of the zone.
    ktr_kmap_t burned;
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ktr_kmap_encode(&map(), &bytes), 0);
    ASSERT_EQ(ktr_kmap_load_alloc(bytes.data(), bytes.size(), &burned), 0);
    ktr_kmap_clear_solid_by_tile(&burned, KTR_TILE_HAY_BALES);
    const auto spawns = objects_of(burned, KTR_MAPOBJ_PLAYER_SPAWN);
    ASSERT_FALSE(spawns.empty());
    const Walk w = walk_from(burned, pos(spawns[0]));
    for (const auto& o : ktr_kmap_objects(&burned)) {
        if (o.kind != KTR_MAPOBJ_ITEM && o.kind != KTR_MAPOBJ_NPC) continue;
        EXPECT_TRUE(w.near(pos(o))) << "kind " << o.kind << " (" << o.param << ") at " << o.x << "," << o.y;
    }
}

TEST_P(ZoneMaps, EveryTileIsOnTheZonesSheet) {
    const int zone = GetParam();
    ASSERT_EQ(zones()[zone].id, zone);
    const size_t cells = ktr_tile_names(ktr_tile_sheet_of_zone(zone)).size();
    for (int y = 0; y < map().height; ++y)
        for (int x = 0; x < map().width; ++x) {
            const uint16_t id = ktr_kmap_tile_at(&map(), x, y);
            ASSERT_TRUE(id >= 1 && id <= cells) << "tile " << id << " at " << x << "," << y;
        }
}

TEST_P(ZoneMaps, HayBalesOnlyByTheRiver) {
    const int zone = GetParam();
    ASSERT_EQ(zones()[zone].id, zone);
    int bales = 0;
    for (int y = 0; y < map().height; ++y)
        for (int x = 0; x < map().width; ++x) bales += ktr_kmap_tile_at(&map(), x, y) == KTR_TILE_HAY_BALES;
    if (zone == KTR_ZONE_RIVER) {
        EXPECT_GT(bales, 0);
    } else {
        EXPECT_EQ(bales, 0);
    }
}

std::string zone_name(const ::testing::TestParamInfo<int>& p) { return "Zone" + std::to_string(p.param); }

INSTANTIATE_TEST_SUITE_P(AllZones, ZoneMaps, ::testing::Range(0, KTR_ZONE_COUNT), zone_name);

TEST(ZoneChain, LeadsFromThePrisonToTheShip) {
    const auto& z = zones();
    for (const auto& zone : z) ASSERT_GE(zone.id, 0);
    // The prison: a climb into the tree line and a door into the watchtower.
    uint8_t target = 0;
    ASSERT_TRUE(ktr_climb_point_locate_target(&z[0].map, nullptr, &target));
    EXPECT_EQ(target, KTR_ZONE_TREELINE);
    const auto tower = objects_of(z[0].map, KTR_MAPOBJ_BUILDING_DOOR);
    ASSERT_EQ(tower.size(), 1u);
    EXPECT_EQ(tower[0].param & 0xFF, KTR_ZONE_WATCHTOWER);
    const auto spawn0 = objects_of(z[0].map, KTR_MAPOBJ_PLAYER_SPAWN);
    EXPECT_TRUE(walk_from(z[0].map, pos(spawn0[0])).near(pos(tower[0])));
    // Each forest zone's exit leads to the next; the tower leads back out.
    for (int zone = 1; zone <= 6; ++zone) {
        int32_t next = -1;
        ASSERT_TRUE(ktr_zone_transition_locate(&z[zone].map, nullptr, &next)) << zone;
        EXPECT_EQ(next, zone + 1);
    }
    // Whoever comes in from the previous zone has an arrival point.
    for (int zone = 2; zone <= 8; ++zone) {
        ktr_vec2_t p{};
        EXPECT_TRUE(ktr_arrival_spawn_for(&z[zone].map, static_cast<uint8_t>(zone - 1), &p)) << zone;
    }
    ktr_vec2_t out_of_tower{};
    ASSERT_TRUE(ktr_arrival_spawn_for(&z[0].map, KTR_ZONE_WATCHTOWER, &out_of_tower));
    EXPECT_LE(dist_sq(out_of_tower, pos(tower[0])), 1024.0f);
    int32_t back = -1;
    ASSERT_TRUE(ktr_zone_transition_locate(&z[9].map, nullptr, &back));
    EXPECT_EQ(back, KTR_ZONE_PRISON);
    // The beach has dinghies to launch, open water a ship far from where the
    // boat comes in.
    ktr_vec2_t dinghies[8];
    uint16_t params[8];
    EXPECT_GT(ktr_dinghy_locate_all(&z[7].map, dinghies, params, 8), 0);
    ktr_vec2_t ship{};
    ASSERT_TRUE(ktr_rescue_ship_locate(&z[8].map, &ship));
    for (const auto& s : objects_of(z[8].map, KTR_MAPOBJ_PLAYER_SPAWN)) EXPECT_GT(dist_sq(pos(s), ship), 128.0f * 128.0f);
    EXPECT_EQ(objects_of(z[8].map, KTR_MAPOBJ_RESCUE_SHIP).size(), 1u);
}

// What a solo player can pick up in a zone on foot from its first spawn
// (for the river, only on the near side of the bales).
std::set<uint16_t> reachable_items(int zone) {
    const auto& m = zones()[zone].map;
    const auto spawns = objects_of(m, KTR_MAPOBJ_PLAYER_SPAWN);
    std::set<uint16_t> found;
    if (spawns.empty()) return found;
    const Walk w = walk_from(m, pos(spawns[0]));
    for (const auto& it : objects_of(m, KTR_MAPOBJ_ITEM))
        if (w.at(it.x / 16, it.y / 16)) found.insert(it.param);
    return found;
}

std::set<uint16_t> reachable_npcs(int zone) {
    const auto& m = zones()[zone].map;
    const auto spawns = objects_of(m, KTR_MAPOBJ_PLAYER_SPAWN);
    std::set<uint16_t> found;
    if (spawns.empty()) return found;
    const Walk w = walk_from(m, pos(spawns[0]));
    for (const auto& n : objects_of(m, KTR_MAPOBJ_NPC))
        if (w.at(n.x / 16, n.y / 16)) found.insert(n.param);
    return found;
}

TEST(ZoneChain, TheSoloEscapeHasWhatItNeeds) {
    for (const auto& zone : zones()) ASSERT_GE(zone.id, 0);
    auto found_in = [](std::initializer_list<int> zone_list, const char* key) {
        const uint16_t id = ktr_item_key_to_id(key);
        for (int zone : zone_list)
            if (reachable_items(zone).count(id)) return true;
        return false;
    };
    // A rope before the prison wall: in the prison or its watchtower.
    EXPECT_TRUE(found_in({0, 9}, "rope"));
    // Fuel and matches before the bales.
    EXPECT_TRUE(found_in({1, 2, 3, 4}, "fuel_can"));
    EXPECT_TRUE(found_in({0, 1, 2, 3, 4}, "matches"));
    // Oars before the beach's dinghies.
    EXPECT_TRUE(found_in({5, 6, 7}, "oars"));
    // The three parts of the cure somewhere along the way.
    for (const char* part : {"antiseptic", "antibiotic", "bandage"})
        EXPECT_TRUE(found_in({0, 1, 2, 3, 4, 5, 6, 7, 9}, part)) << part;
    // The other way to a rope: bedding for Cutter in the prison yard.
    EXPECT_TRUE(found_in({0}, "bedding"));
    EXPECT_TRUE(reachable_npcs(0).count(31));
}

}  // namespace

// The world's life cycle, its zones and its players, and the order of one
// step. The players' own actions are world_actions.cpp; open water is
// world_sea.cpp.
#include "sim/world.h"

#include <algorithm>
#include <array>
#include <utility>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/asset_path.h"
#include "sim/hunger.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/map_spawn.h"
#include "sim/map_tiles.h"
#include "sim/move.h"
#include "sim/npc.h"
#include "sim/world_internal.h"
#include "sim/zones.h"

namespace {

// The start position used when no position is given and pick_join_spawn finds nothing, such as a
// world without a map or a map without player spawns.
constexpr ktr_vec2_t kFallbackSpawn{40.0f, 104.0f};
constexpr int kTile = KTR_TILE_SIZE;

// Empties the three arenas; each map load calls this so that nothing from the previous zone
// survives.
void empty_pools(ktr_world_t* w) {
    ktr_npc_arena_init(&w->npcs);
    ktr_zombie_arena_init(&w->zombies);
    ktr_item_entity_arena_init(&w->items);
}

// Marks the exit, climb point, dinghies and rescue ship as unknown until locate_objects finds them
// in a new map.
void forget_objects(ktr_world_t* w) {
    w->exit_known = 0;
    w->climb_known = 0;
    w->dinghy_count = 0;
    w->ship_known = 0;
}

// Reads the loaded map's special objects into the world, so it must run after the map is loaded.
// An exit whose target zone is invalid is treated as no exit at all.
void locate_objects(ktr_world_t* w) {
    const ktr_kmap_t* map = &w->map;
    w->climb_known = static_cast<uint8_t>(ktr_climb_point_locate(map, &w->climb_pos) ? 1 : 0);
    int32_t target = 0;
    w->exit_known = static_cast<uint8_t>(ktr_zone_transition_locate(map, &w->exit_pos, &target) ? 1 : 0);
    w->exit_target = target;
    if (w->exit_known && !ktr_zone_is_valid(target)) w->exit_known = 0;
    std::array<ktr_vec2_t, KTR_WORLD_MAX_DINGHIES> pos{};
    std::array<uint16_t, KTR_WORLD_MAX_DINGHIES> param{};
    // At most KTR_WORLD_MAX_DINGHIES are kept, and the count returned sizes the copy below.
    w->dinghy_count = ktr_dinghy_locate_all(map, pos.data(), param.data(), KTR_WORLD_MAX_DINGHIES);
    for (int i = 0; i < w->dinghy_count; ++i)
        w->dinghies[static_cast<size_t>(i)] = {pos[static_cast<size_t>(i)], param[static_cast<size_t>(i)]};
    w->ship_known = static_cast<uint8_t>(ktr_rescue_ship_locate(map, &w->ship_pos) ? 1 : 0);
}

// The map's NPCs belong to the zone they stand in: behaviour and panic only
// run for the zone's own NPCs.
void spawn_from_map(ktr_world_t* w) {
    ktr_npc_spawn_from_map(&w->npcs, &w->map);
    ktr_npc_iter_t it;
    ktr_npc_iter_init(&it, &w->npcs);
    while (ktr_npc_t* n = ktr_npc_iter_next(&it)) n->zone = static_cast<uint8_t>(w->zone);
    ktr_item_entity_spawn_from_map(&w->items, &w->map);
    // Zombie spawning draws from the world generator, so moving this call changes every later draw
    // of the run.
    ktr_zombie_spawn_from_map(&w->zombies, &w->map, w->zone, &w->rng);
}

// Hidden tiles form a 256-bit set, one bit per tile id: id 13 sits in byte 1, bit 5. Ids outside
// 0..255 are ignored.
void set_hidden(ktr_world_t* w, int id, bool hidden) {
    if (id < 0 || id > 255) return;
    const uint8_t bit = static_cast<uint8_t>(1u << (id % 8));
    uint8_t& byte = w->hidden_tiles[static_cast<size_t>(id / 8)];
    byte = hidden ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

// The bales of the loaded map, for the fire and its scene.
void find_bales(ktr_world_t* w) {
    w->bale_count = 0;
    float sx = 0.0f, sy = 0.0f;
    // Scans row by row, so bales are recorded in reading order. Nothing is found without a map,
    // and no bale is added beyond KTR_WORLD_MAX_BALES.
    for (int y = 0; w->map_loaded && y < w->map.height; ++y)
        for (int x = 0; x < w->map.width && w->bale_count < KTR_WORLD_MAX_BALES; ++x) {
            if (ktr_kmap_tile_at(&w->map, x, y) != KTR_TILE_HAY_BALES) continue;
            w->bales[static_cast<size_t>(w->bale_count++)] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
            // Sums the tile centres in pixels; two bales at tile x 2 and 4 average to a centre at
            // tile x 3.5 times kTile.
            sx += (static_cast<float>(x) + 0.5f) * kTile;
            sy += (static_cast<float>(y) + 0.5f) * kTile;
        }
    // With no bales the previous centre is left as it was.
    if (w->bale_count > 0)
        w->bales_centre = {sx / static_cast<float>(w->bale_count), sy / static_cast<float>(w->bale_count)};
}

// Places a player who arrives in the zone at a spawn chosen for the zone it came from (an invalid
// one counts as 0), or leaves its position unchanged if there is none. It clears any pending leave
// or talk. At sea the player also gets a boat at its position and starts rowing out if its escape
// never started.
void place_player(ktr_world_t* w, ktr_world_player_t* p, int from_zone) {
    ktr_vec2_t spawn{};
    // The spawn pick takes its randomness from the world generator, so placing players also
    // consumes draws.
    if (w->map_loaded &&
        ktr_player_spawn_pick_from(&w->map, &w->rng, static_cast<uint8_t>(ktr_zone_is_valid(from_zone) ? from_zone : 0),
                                   &spawn))
        p->body.pos = spawn;
    p->leaving_to = -1;
    p->leave_way = KTR_LEAVE_NONE;
    p->talking_to = KTR_HANDLE_NONE;
    p->was_sprinting = 0;
    if (w->zone == KTR_ZONE_OPEN_WATER) {
        ktr_boat_init(&p->boat, p->body.pos);
        p->body.on_boat = 1;
        p->aiming = 0;  // no aiming from the boat
        if (p->escape.state == KTR_ESCAPE_NOT_STARTED) ktr_escape_enter_row_out(&p->escape);
    }
}

// FNV-1a over raw bytes: xor each byte into the hash, then multiply by the 64-bit FNV prime.
uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Hashes an object's bytes as stored, so float bit patterns and any padding bytes count as well.
template <typename T>
uint64_t fnv_value(uint64_t h, const T& v) {
    return fnv(h, &v, sizeof v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Events.
// ---------------------------------------------------------------------------

ktr_world_event_t* ktr_world_emit(ktr_world_t* w, uint8_t kind, int slot) {
    // Events fill a fixed buffer in order. Once the buffer is full, each new event only raises
    // events_dropped and the caller gets null, so callers that fill fields test the pointer first.
    if (w->event_count >= KTR_WORLD_EVENT_CAPACITY) {
        ++w->events_dropped;
        return nullptr;
    }
    ktr_world_event_t& e = w->events[static_cast<size_t>(w->event_count++)];
    // Each event starts zeroed with no handle, and then the caller sets its own fields.
    e = ktr_world_event_t{};
    e.kind = kind;
    e.player = static_cast<int8_t>(slot);
    e.handle = KTR_HANDLE_NONE;
    return &e;
}

void ktr_world_toast(ktr_world_t* w, int slot, const char* text) {
    // snprintf cuts the text to fit the event's buffer and terminates it; null text becomes an
    // empty toast.
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_TOAST, slot))
        std::snprintf(e->text.data(), e->text.size(), "%s", text ? text : "");
}

// Resets both the list and its drop count.
void ktr_world_clear_events(ktr_world_t* world) {
    if (!world) return;
    world->event_count = 0;
    world->events_dropped = 0;
}

// ---------------------------------------------------------------------------
// Life cycle.
// ---------------------------------------------------------------------------

void ktr_world_init(ktr_world_t* world, uint64_t seed) {
    // Brings the world to an empty state: no map, zone -1, empty arenas, a freshly seeded
    // generator, a reset clock and no players. Loading a zone is left to ktr_world_new_run or a
    // load call.
    if (!world) return;
    // Any map from before is freed first.
    ktr_world_unload(world);
    world->zone = -1;
    empty_pools(world);
    ktr_sound_event_ring_init(&world->sounds);
    ktr_world_time_init(&world->clock);
    world->clock_accum = 0.0f;
    ktr_rng_seed(&world->rng, seed);
    world->tick = 0;
    world->open_doors = 0;
    // No tile id is hidden.
    world->hidden_tiles = {};
    world->bales_burned = 0;
    ktr_burn_reset(&world->burn);
    world->burn_by = -1;
    world->bale_count = 0;
    forget_objects(world);
    for (ktr_world_player_t& p : world->players) p = ktr_world_player_t{};
    ktr_world_clear_events(world);
}

void ktr_world_unload(ktr_world_t* world) {
    if (!world) return;
    ktr_kmap_free(&world->map);
    world->map_loaded = 0;
}

// Starts a run on an existing world. It reseeds the generator, clears the players, the burn and
// the burned bales, and then reloads the prison. Unlike init, it keeps the clock.
int ktr_world_new_run(ktr_world_t* world, uint64_t seed) {
    if (!world) return -1;
    ktr_rng_seed(&world->rng, seed);
    world->tick = 0;
    ktr_sound_event_ring_init(&world->sounds);
    world->bales_burned = 0;
    // Bales show again, and bales_burned is already cleared, so the load below does not collapse
    // them.
    set_hidden(world, KTR_TILE_HAY_BALES, false);
    ktr_burn_reset(&world->burn);
    world->burn_by = -1;
    // Players are cleared before the load, so place_player finds none active; the caller adds
    // players afterwards.
    for (ktr_world_player_t& p : world->players) p = ktr_world_player_t{};
    // The prison afresh, even when it is loaded: the doors the last run opened
    // start closed.
    return ktr_world_load_zone(world, KTR_ZONE_PRISON, KTR_ZONE_PRISON);
}

// Everything from the old zone goes first, even if the load then fails: the map, the arenas, the
// located objects, doors, bales and a burn in progress. Players who come off open water lose their
// boat and escape, and every climb resets. On failure no map is loaded and zone keeps its old
// value; on success bales, spawns, objects and players are set up in that order.
int ktr_world_load_map_file(ktr_world_t* world, int zone, const char* path, int from_zone) {
    if (!world) return -1;
    const int previous = world->zone;
    ktr_world_unload(world);
    empty_pools(world);
    forget_objects(world);
    world->open_doors = 0;
    world->bale_count = 0;
    if (world->burn.state != KTR_SEQUENCE_INACTIVE) {
        // A fire left behind burns out unseen.
        ktr_burn_reset(&world->burn);
        world->burn_by = -1;
    }
    for (ktr_world_player_t& p : world->players) {
        if (!p.active) continue;
        if (previous == KTR_ZONE_OPEN_WATER && zone != KTR_ZONE_OPEN_WATER) {
            p.body.on_boat = 0;
            ktr_escape_reset(&p.escape);
            p.escape_moments = 0;
        }
        ktr_climb_reset(&p.climb);
    }
    if (!ktr_zone_is_valid(zone)) {
        std::fprintf(stderr, "[app_state] invalid zone id %d\n", zone);
        return -1;
    }
    if (!path || ktr_kmap_load_file(path, &world->map) != 0) {
        std::fprintf(stderr, "[app_state] failed to load zone %d (%s)\n", zone, path ? path : "");
        return -1;
    }
    world->map_loaded = 1;
    world->zone = zone;
    find_bales(world);
    // Once a run has burned the bales, every later load of a map with bales shows them collapsed.
    if (world->bales_burned && world->bale_count > 0) ktr_world_collapse_bales(world);
    // Spawning comes after zone is set, because NPCs and zombies are tagged with it.
    spawn_from_map(world);
    locate_objects(world);
    // Players are placed last, in slot order, each taking its own spawn draw.
    for (ktr_world_player_t& p : world->players)
        if (p.active) place_player(world, &p, from_zone);
    return 0;
}

int ktr_world_load_zone(ktr_world_t* world, int zone, int from_zone) {
    if (!world) return -1;
    // An invalid zone takes the same path, which clears the world and then reports the bad id.
    if (!ktr_zone_is_valid(zone)) return ktr_world_load_map_file(world, zone, nullptr, from_zone);
    // The resolver hands back a static buffer: keep a copy.
    char path[KTR_ASSET_PATH_MAX];
    std::snprintf(path, sizeof path, "%s", ktr_asset_path(ktr_zone_map_path(zone)));
    return ktr_world_load_map_file(world, zone, path, from_zone);
}

namespace {

// Where a new player starts: the random player spawn of the map (one draw, as
// ktr_player_spawn_pick makes it), moved on in file order past spawns where
// another player already stands, so that players joining together do not
// start on top of each other. With every spawn taken, the drawn one.
bool pick_join_spawn(ktr_world_t* w, ktr_vec2_t* out) {
    if (!w->map_loaded || !ktr_player_spawn_pick(&w->map, &w->rng, out)) return false;
    // Only the first 64 player spawns are considered; if the drawn spawn is not among them, it is
    // returned as drawn.
    std::array<ktr_vec2_t, 64> spawns{};
    size_t count = 0;
    size_t drawn = spawns.size();
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&w->map)) {
        if (o.kind != KTR_MAPOBJ_PLAYER_SPAWN || count == spawns.size()) continue;
        const ktr_vec2_t at{static_cast<float>(o.x), static_cast<float>(o.y)};
        // The first spawn at the drawn position marks where the search starts.
        if (drawn == spawns.size() && at.x == out->x && at.y == out->y) drawn = count;
        spawns[count++] = at;
    }
    if (drawn == spawns.size()) return true;
    constexpr float kTaken = 12.0f;  // px: someone stands on it
    const auto taken = [w](ktr_vec2_t at) {
        for (const ktr_world_player_t& p : w->players) {
            if (!p.active) continue;
            const float dx = p.body.pos.x - at.x, dy = p.body.pos.y - at.y;
            if (dx * dx + dy * dy < kTaken * kTaken) return true;
        }
        return false;
    };
    // With four spawns and the drawn one at index 2 taken, the loop tries 3, then wraps to 0 and
    // then 1.
    for (size_t k = 0; k < count; ++k) {
        const ktr_vec2_t at = spawns[(drawn + k) % count];
        if (!taken(at)) {
            *out = at;
            return true;
        }
    }
    // When every spawn is taken, out still holds the drawn one.
    return true;
}

}  // namespace

// Takes the lowest inactive slot and returns it, or -1 when every slot is full. A given position
// wins over a map spawn, and the fallback covers the case where no spawn is found.
int ktr_world_add_player(ktr_world_t* world, uint32_t id, const ktr_vec2_t* at) {
    if (!world) return -1;
    for (size_t i = 0; i < world->players.size(); ++i) {
        ktr_world_player_t& p = world->players[i];
        if (p.active) continue;
        p = ktr_world_player_t{};
        ktr_vec2_t pos = kFallbackSpawn;
        if (at)
            pos = *at;
        else if (!pick_join_spawn(world, &pos))
            pos = kFallbackSpawn;
        ktr_player_init(&p.body, pos);
        // Every new player gets an infection tracker; bites and infection steps test this pointer
        // before doing anything.
        p.body.infection = ktr_infection_tracker_create();
        ktr_firearm_init_from_def(&p.firearm, nullptr);
        p.active = 1;
        p.id = id;
        p.talking_to = KTR_HANDLE_NONE;
        p.leaving_to = -1;
        // A player who joins at sea is put in a boat as if it had come from the beach.
        if (world->zone == KTR_ZONE_OPEN_WATER) place_player(world, &p, KTR_ZONE_BEACH);
        return static_cast<int>(i);
    }
    return -1;
}

// Moves a player record into the lowest free slot of another world and clears the source slot.
// Returns -1 when the source slot is empty, the worlds are the same, or the target is full; in
// those cases the source is left untouched.
int ktr_world_take_player(ktr_world_t* to, ktr_world_t* from, int from_slot, int from_zone) {
    ktr_world_player_t* src = ktr_world_player(from, from_slot);
    if (!to || !src || to == from) return -1;
    for (size_t i = 0; i < to->players.size(); ++i) {
        ktr_world_player_t& p = to->players[i];
        if (p.active) continue;
        // The conversation is ended in the old world's NPC arena, since that is where the handle
        // belongs.
        if (src->talking_to != KTR_HANDLE_NONE) ktr_npc_set_talking(&from->npcs, src->talking_to, 0);
        p = std::move(*src);
        *src = ktr_world_player_t{};
        ktr_climb_reset(&p.climb);
        if (from_zone == KTR_ZONE_OPEN_WATER && to->zone != KTR_ZONE_OPEN_WATER) {
            p.body.on_boat = 0;
            ktr_escape_reset(&p.escape);
            p.escape_moments = 0;
        }
        // place_player then picks a spawn according to the zone the player came from and resets
        // its leave state.
        place_player(to, &p, from_zone);
        return static_cast<int>(i);
    }
    return -1;
}

// Doors are numbered by their order among the map's door objects, so index 2 is the third door.
// The tile is swapped and the bit is kept in open_doors, which the checksum hashes. Returns false
// with no map, an index of 64 or more, or fewer doors than index + 1.
bool ktr_world_set_door(ktr_world_t* world, uint32_t index, bool open) {
    if (!world || !world->map_loaded || index >= KTR_MAX_OPERABLE_DOORS) return false;
    uint32_t rank = 0;
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&world->map)) {
        if (o.kind != KTR_MAPOBJ_DOOR) continue;
        if (rank++ != index) continue;
        const int tx = o.x / kTile, ty = o.y / kTile;
        (void)ktr_kmap_set_tile(&world->map, tx, ty, open ? KTR_TILE_DOOR_OPEN : KTR_TILE_DOOR, open ? 0 : 1);
        const uint64_t bit = uint64_t{1} << index;
        world->open_doors = open ? (world->open_doors | bit) : (world->open_doors & ~bit);
        return true;
    }
    return false;
}

// Marks the bales as burned for the rest of the run without any fire: a burn in progress is
// cancelled, and a loaded map's bales collapse at once.
void ktr_world_set_bales_burned(ktr_world_t* world) {
    if (!world) return;
    world->bales_burned = 1;
    ktr_burn_reset(&world->burn);
    world->burn_by = -1;
    if (world->map_loaded && world->bale_count > 0) ktr_world_collapse_bales(world);
}

// Moves a record into the lowest free slot and leaves the source empty. Unlike take_player it does
// not place the player again, so position, boat and escape stay as they were; only talk and leave
// state are cleared.
int ktr_world_insert_player(ktr_world_t* world, ktr_world_player_t* record) {
    if (!world || !record || !record->active) return -1;
    for (size_t i = 0; i < world->players.size(); ++i) {
        ktr_world_player_t& p = world->players[i];
        if (p.active) continue;
        p = std::move(*record);
        *record = ktr_world_player_t{};
        p.talking_to = KTR_HANDLE_NONE;
        p.leaving_to = -1;
        p.leave_way = KTR_LEAVE_NONE;
        return static_cast<int>(i);
    }
    return -1;
}

// Frees the slot and releases any NPC the player was talking to; an empty or out-of-range slot is
// ignored.
void ktr_world_remove_player(ktr_world_t* world, int slot) {
    ktr_world_player_t* p = ktr_world_player(world, slot);
    if (!p) return;
    if (p->talking_to != KTR_HANDLE_NONE) ktr_npc_set_talking(&world->npcs, p->talking_to, 0);
    *p = ktr_world_player_t{};
}

// Returns null for an out-of-range or inactive slot, so callers can test the result instead of the
// slot.
ktr_world_player_t* ktr_world_player(ktr_world_t* world, int slot) {
    if (!world || slot < 0 || slot >= KTR_WORLD_MAX_PLAYERS) return nullptr;
    ktr_world_player_t* p = &world->players[static_cast<size_t>(slot)];
    return p->active ? p : nullptr;
}

// ---------------------------------------------------------------------------
// Tiles.
// ---------------------------------------------------------------------------

int ktr_world_is_solid(const void* world, int tile_x, int tile_y) {
    // Takes the world as void* to fit the solidity callback used by walking, AI and raycasts; with
    // no map, every tile counts as solid.
    const auto* w = static_cast<const ktr_world_t*>(world);
    if (!w || !w->map_loaded) return 1;
    return ktr_kmap_is_solid(&w->map, tile_x, tile_y);
}

// Reads bit tile_id % 8 of byte tile_id / 8, the layout that set_hidden writes.
bool ktr_world_tile_hidden(const ktr_world_t* world, int tile_id) {
    if (!world || tile_id < 0 || tile_id > 255) return false;
    return (world->hidden_tiles[static_cast<size_t>(tile_id / 8)] >> (tile_id % 8)) & 1u;
}

bool ktr_world_clear_line(const ktr_world_t* world, ktr_vec2_t from, ktr_vec2_t to) {
    // Returns false with no map, so nothing can be seen across a world that is not loaded.
    return world && world->map_loaded && !ktr_raycast_segment_blocked(ktr_world_is_solid, world, kTile, from, to);
}

void ktr_world_collapse_bales(ktr_world_t* w) {
    set_hidden(w, KTR_TILE_HAY_BALES, true);
    // Burned bales stop blocking, and the ground they stood on shows again:
    // each takes the nearest other tile of its row (left first, then right).
    ktr_kmap_t* map = &w->map;
    // Bales are rewritten in the order they were found, so a later bale can take the ground that
    // an earlier bale in its row was just given.
    for (int i = 0; i < w->bale_count; ++i) {
        const int x = w->bales[static_cast<size_t>(i)][0], y = w->bales[static_cast<size_t>(i)][1];
        uint16_t ground = 0;
        // The search widens one column at a time and checks left before right at each distance,
        // skipping id 0 and other bales. With bales at x 4, 5 and 6 and grass at x 3, the bale at
        // 5 finds grass at distance 2. If nothing else is in the row, the bale tile stays, though
        // it is hidden.
        for (int dx = 1; dx < map->width && ground == 0; ++dx) {
            const uint16_t left = ktr_kmap_tile_at(map, x - dx, y), right = ktr_kmap_tile_at(map, x + dx, y);
            if (left != 0 && left != KTR_TILE_HAY_BALES)
                ground = left;
            else if (right != 0 && right != KTR_TILE_HAY_BALES)
                ground = right;
        }
        (void)ktr_kmap_set_tile(map, x, y, ground != 0 ? ground : KTR_TILE_HAY_BALES, 0);
    }
}

// ---------------------------------------------------------------------------
// The step.
// ---------------------------------------------------------------------------

namespace {

// The burn: the stack falls in at its time, the machine resets at its end.
void tick_burn(ktr_world_t* w, float dt) {
    // Only a running burn advances. The collapse fires when the burn time crosses
    // KTR_BURN_COLLAPSE_AT during this tick, so it happens once even with a large dt.
    if (w->burn.state != KTR_SEQUENCE_RUNNING) return;
    const float a = w->burn.time;
    ktr_burn_tick(&w->burn, dt);
    const float b = w->burn.time;
    if (a < KTR_BURN_COLLAPSE_AT && b >= KTR_BURN_COLLAPSE_AT) {
        ktr_world_collapse_bales(w);
        ktr_world_emit(w, KTR_EV_BALES_COLLAPSED, w->burn_by);
    }
    // A finished burn goes back to inactive at once, and who lit it is cleared.
    if (w->burn.state == KTR_SEQUENCE_FINISHED) {
        ktr_burn_reset(&w->burn);
        w->burn_by = -1;
    }
}

// The shove-off: the hull breaks the surf, then the boat rows out to open
// water, which this zone leaves for.
void tick_escape_on_land(ktr_world_t* w, int slot, ktr_world_player_t* p, float dt) {
    // Acts only during the shove-off. The surf moment fires once, kept in escape_moments, either
    // at KTR_SURF_AT or when the shove-off ends within a single tick before reaching that time.
    if (p->escape.state != KTR_ESCAPE_SHOVE_OFF) return;
    ktr_escape_tick_shove_off(&p->escape, dt);
    const bool left = p->escape.state != KTR_ESCAPE_SHOVE_OFF;
    if (!(p->escape_moments & KTR_ESCAPE_MOMENT_SURF) && (left || p->escape.state_time >= KTR_SURF_AT)) {
        p->escape_moments |= KTR_ESCAPE_MOMENT_SURF;
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_ESCAPE_MOMENT, slot)) {
            e->value = KTR_ESCAPE_MOMENT_SURF;
            e->pos = p->escape_at;
        }
    }
}

// Only records where the player is headed; the world itself does not change zone, so its owner
// loads the zone (as ktr_solo_step does). The event carries the zone in value and the way in def.
void leave(ktr_world_t* w, int slot, ktr_world_player_t* p, int zone, uint8_t way) {
    p->leaving_to = static_cast<int8_t>(zone);
    p->leave_way = way;
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_LEAVING, slot)) {
        e->value = zone;
        e->def = way;
    }
}

// A player takes part in a step only while it is active, still playing, not already leaving and
// alive.
bool can_act(const ktr_world_player_t& p) {
    return p.active && p.ended == KTR_PLAYER_PLAYING && p.leaving_to < 0 && p.body.health > 0;
}

void move_player(ktr_world_t* w, int slot, ktr_world_player_t* p, const ktr_player_command_t& cmd, float dt) {
    ktr_player_t& body = p->body;
    // The walk resolves collisions through the world's solidity callback and returns the new
    // position, the direction, and whether the player moved and sprinted.
    const ktr_player_walk_t walk = ktr_player_walk(body.pos, body.speed, body.stamina, cmd, dt, ktr_world_is_solid, w);
    body.pos = walk.pos;
    const bool moving = walk.moving != 0, sprinting = walk.sprinting != 0;
    const ktr_vec2_t v = walk.direction;
    // Animation, and the noise of breaking into a sprint.
    const bool attacking = body.anim_state == KTR_ANIM_ATTACKING && body.attack_cooldown > 0.0f;
    if (moving) {
        ktr_player_update_facing_from_vec(&body, v);
        if (!attacking) body.anim_state = KTR_ANIM_WALKING;
        body.anim_time += dt;
        // The sprint noise sounds only on the step a sprint begins, judged against was_sprinting
        // from the step before.
        if (sprinting && !p->was_sprinting) {
            ktr_sound_event_publish(&w->sounds, ktr_sound_event_pack(4, KTR_SOUND_SPRINT, w->tick), body.pos);
            ktr_world_emit(w, KTR_EV_SPRINT_NOISE, slot);
        }
    } else if (attacking) {
        body.anim_time += dt;
    } else {
        body.anim_state = KTR_ANIM_IDLE;
    }
    // Hunger, stamina and the attack cooldown.
    p->was_sprinting = sprinting ? 1 : 0;
    // Hunger runs for every free player, moving or not, with movement and sprinting raising the
    // cost.
    ktr_sim_hunger_tick(&body, moving ? 1 : 0, sprinting ? 1 : 0, dt);
    // Infection.
    const uint32_t before = ktr_infection_state_get(body.infection.get());
    ktr_infection_step(body.infection.get(), dt);
    // Only the change into incubating emits the event, not every step spent there.
    if (before != KTR_INFECTION_INCUBATING &&
        ktr_infection_state_get(body.infection.get()) == KTR_INFECTION_INCUBATING)
        ktr_world_emit(w, KTR_EV_INFECTION_INCUBATING, slot);
    // The firearm's timers; a finished reload takes rounds from the pack.
    if (ktr_firearm_tick(&p->firearm, dt) && ktr_firearm_reload(&p->firearm, &body.inventory))
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_RELOADED, slot)) e->value = p->firearm.kind;
}

// One bite. A single generator draw decides exposure, then damage and the stats follow, and the
// exposed event fires only when the state leaves clean. A player without a tracker is not bitten
// and takes no draw.
void bite(ktr_world_t* w, int slot, ktr_world_player_t* p, ktr_vec2_t from) {
    if (!p->body.infection) return;
    const bool exposed = ktr_rng_next_unit(&w->rng) < KTR_BITE_EXPOSURE_CHANCE;
    const uint32_t before = ktr_infection_state_get(p->body.infection.get());
    if (exposed) ktr_infection_expose(p->body.infection.get());
    ktr_combat_apply_damage(&p->body.health, KTR_BITE_DAMAGE);
    ktr_run_stats_count_bite(&p->stats);
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_BITE, slot)) {
        e->value = exposed ? 1 : 0;
        e->pos = from;
    }
    if (before == KTR_INFECTION_CLEAN && ktr_infection_state_get(p->body.infection.get()) != KTR_INFECTION_CLEAN)
        ktr_world_emit(w, KTR_EV_INFECTION_EXPOSED, slot);
}

// Runs after the AI has acted: dead NPCs go at once, and dead zombies only once their loot is
// gone.
void remove_the_dead(ktr_world_t* w) {
    // A zombie corpse stays while it still has something on it to find.
    ktr_zombie_iter_t zit;
    ktr_zombie_iter_init(&zit, &w->zombies);
    while (ktr_zombie_t* z = ktr_zombie_iter_next(&zit))
        if (z->state == KTR_ZOMBIE_DEAD && z->loot_item == 0) ktr_zombie_despawn(&w->zombies, z->header.handle);
    ktr_npc_iter_t nit;
    ktr_npc_iter_init(&nit, &w->npcs);
    while (ktr_npc_t* n = ktr_npc_iter_next(&nit))
        if (n->state == KTR_NPC_DEAD) ktr_npc_despawn(&w->npcs, n->header.handle);
}

// A turned player who is still alive becomes a zombie at its position, in this zone and with loot
// rolled for it, and then dies. Any player at 0 health ends its run and releases its NPC; a value
// of 1 on the event means it turned.
void turn_or_die(ktr_world_t* w, int slot, ktr_world_player_t* p) {
    ktr_player_t& body = p->body;
    bool turned = false;
    if (ktr_infection_state_get(body.infection.get()) == KTR_INFECTION_TURNED && body.health > 0) {
        if (ktr_zombie_t* z = ktr_zombie_get(&w->zombies, ktr_zombie_spawn(&w->zombies, body.pos))) {
            z->zone = static_cast<uint8_t>(w->zone);
            z->loot_item = ktr_loot_roll_for_zombie_in_zone(w->zone, &w->rng);
        }
        body.health = 0;
        turned = true;
    }
    if (body.health == 0) {
        p->ended = KTR_PLAYER_DIED;  // out of the game until its owner says otherwise
        if (p->talking_to != KTR_HANDLE_NONE) {
            ktr_npc_set_talking(&w->npcs, p->talking_to, 0);
            p->talking_to = KTR_HANDLE_NONE;
        }
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_PLAYER_DIED, slot)) e->value = turned ? 1 : 0;
    }
}

// A player with no command in the span acts on an empty one.
ktr_player_command_t command_of(std::span<const ktr_player_command_t> commands, size_t slot) {
    return slot < commands.size() ? commands[slot] : ktr_player_command_t{};
}

}  // namespace

// One step of a land zone in a fixed order: play time, actions, climbs, the burn and shove-offs,
// then, only if someone is free, the clock, movement, NPCs and zombies, sounds, exits, the dead
// and deaths. Open water has its own step after play time. A negative or NaN dt does nothing.
void ktr_world_step(ktr_world_t* world, std::span<const ktr_player_command_t> commands, float dt) {
    if (!world || !(dt >= 0.0f)) return;
    // Every step of a run in progress is play time, whatever the player does.
    for (ktr_world_player_t& p : world->players) {
        if (!p.active || p.ended != KTR_PLAYER_PLAYING) continue;
        p.play_time_s += dt;
        // The running total keeps fractions of a second so they add up over steps; the counter
        // holds whole seconds, capped at the u32 maximum.
        p.stats.total_play_time_sec = static_cast<uint32_t>(std::min(p.play_time_s, 4294967295.0));
    }
    if (world->zone == KTR_ZONE_OPEN_WATER) {
        ktr_world_step_sea(world, commands, dt);
        return;
    }
    ktr_world_t* w = world;
    const size_t n = w->players.size();

    // What each player does: interact, craft, aim, attack.
    for (size_t i = 0; i < n; ++i) {
        ktr_world_player_t& p = w->players[i];
        // Climbers and players who are shoving off skip their actions.
        if (!can_act(p) || p.climb.state == KTR_SEQUENCE_RUNNING || p.escape.state == KTR_ESCAPE_SHOVE_OFF) continue;
        ktr_world_player_actions(w, static_cast<int>(i), command_of(commands, i));
    }

    // Climbing over the wall takes the climber's whole step; at its end the
    // climber is over, in the zone beyond.
    std::array<bool, KTR_WORLD_MAX_PLAYERS> held{};
    // held marks players whose step is taken up by this phase; a finished climb sends the player
    // toward the treeline on this very step.
    for (size_t i = 0; i < n; ++i) {
        ktr_world_player_t& p = w->players[i];
        if (!can_act(p)) continue;
        if (p.climb.state == KTR_SEQUENCE_RUNNING) {
            ktr_climb_tick(&p.climb, dt);
            held[i] = true;
        } else if (p.climb.state == KTR_SEQUENCE_FINISHED) {
            ktr_climb_reset(&p.climb);
            leave(w, static_cast<int>(i), &p, KTR_ZONE_TREELINE, KTR_LEAVE_CLIMB);
            held[i] = true;
        }
    }

    // The burn, and the scripted shove-off, which holds the player and rows
    // out to open water at its end.
    tick_burn(w, dt);
    for (size_t i = 0; i < n; ++i) {
        ktr_world_player_t& p = w->players[i];
        if (!can_act(p) || held[i]) continue;
        tick_escape_on_land(w, static_cast<int>(i), &p, dt);
        // A shove-off that ended this tick turns into leaving for open water.
        if (p.escape.state == KTR_ESCAPE_ROW_OUT) {
            leave(w, static_cast<int>(i), &p, KTR_ZONE_OPEN_WATER, KTR_LEAVE_ROW_OUT);
            held[i] = true;
        } else if (p.escape.state == KTR_ESCAPE_SHOVE_OFF) {
            held[i] = true;
        }
    }
    bool anyone_free = false;
    for (size_t i = 0; i < n; ++i) anyone_free = anyone_free || (can_act(w->players[i]) && !held[i]);
    // When every player is held, absent or no longer playing, the world stands still: no clock,
    // tick, AI, sound ageing, exits or deaths on this step.
    if (!anyone_free) return;

    // The clock, the step counter, and the jump between day and night.
    ktr_world_time_tick(&w->clock, &w->clock_accum, dt);
    ++w->tick;
    for (size_t i = 0; i < n; ++i) {
        // The first player holding KTR_CMD_FLIP_TIME moves the clock about half a day: a phase
        // before 0.5 jumps to 0.55, and any other to 0.05 (0.3 becomes 0.55). The clock flips at
        // most once per step.
        if (!can_act(w->players[i]) || !(command_of(commands, i).buttons & KTR_CMD_FLIP_TIME)) continue;
        const float phase = ktr_world_time_phase(&w->clock);
        ktr_world_time_debug_set_phase(&w->clock, phase < 0.5f ? 0.55f : 0.05f);
        break;
    }

    // Movement, needs, infection and the firearm of everyone free to move.
    for (size_t i = 0; i < n; ++i)
        if (can_act(w->players[i]) && !held[i])
            move_player(w, static_cast<int>(i), &w->players[i], command_of(commands, i), dt);

    // NPCs, then the zombies hunting whoever is in the zone; bites.
    if (w->map_loaded) {
        // NPCs act before zombies, and both draw from the world generator in this order.
        ktr_npc_ai_tick(&w->npcs, w->zone, &w->rng, ktr_world_is_solid, w, kTile, dt, w->map.width, w->map.height);
        std::array<ktr_zombie_target_t, KTR_WORLD_MAX_PLAYERS> targets{};
        std::array<int, KTR_WORLD_MAX_PLAYERS> target_slot{};
        int count = 0;
        for (size_t i = 0; i < n; ++i) {
            const ktr_world_player_t& p = w->players[i];
            if (!can_act(p)) continue;
            const uint32_t infection = ktr_infection_state_get(p.body.infection.get());
            // The flag is set when the player is anything but clean or below 50 health.
            targets[static_cast<size_t>(count)] = {
                p.body.pos, static_cast<uint8_t>(infection != KTR_INFECTION_CLEAN || p.body.health < 50)};
            target_slot[static_cast<size_t>(count)] = static_cast<int>(i);
            ++count;
        }
        if (count > 0) {
            std::array<uint8_t, KTR_WORLD_MAX_PLAYERS> bites{};
            std::array<ktr_vec2_t, KTR_WORLD_MAX_PLAYERS> biters{};
            int last = -1;
            ktr_zombie_ai_tick(&w->zombies, &w->npcs, w->zone, targets.data(), count, &w->rng, dt,
                               ktr_world_time_blend(&w->clock), ktr_world_is_solid, w, &w->sounds, kTile,
                               w->map.width, w->map.height, &last, bites.data(), biters.data());
            // Bites are applied after the AI, in target order, one bite() call per bite counted,
            // each with its own draw.
            for (int t = 0; t < count; ++t)
                for (int b = 0; b < bites[static_cast<size_t>(t)]; ++b) {
                    const int slot = target_slot[static_cast<size_t>(t)];
                    bite(w, slot, &w->players[static_cast<size_t>(slot)], biters[static_cast<size_t>(t)]);
                }
        }
    }

    // Old noises fade.
    ktr_sound_event_age(&w->sounds, w->tick, 2);

    // The zone's exit.
    for (size_t i = 0; i < n; ++i) {
        ktr_world_player_t& p = w->players[i];
        // Coming within KTR_REACH_SQ (a squared distance) of the exit sets out for the exit's
        // target zone; held players are skipped.
        if (!can_act(p) || held[i] || !w->exit_known) continue;
        if (ktr_vec2_dist2(p.body.pos, w->exit_pos) <= static_cast<float>(KTR_REACH_SQ))
            leave(w, static_cast<int>(i), &p, w->exit_target, KTR_LEAVE_EXIT);
    }

    remove_the_dead(w);
    // A player who set out for another zone on this step is not judged here.
    for (size_t i = 0; i < n; ++i)
        if (w->players[i].active && w->players[i].ended == KTR_PLAYER_PLAYING && w->players[i].leaving_to < 0)
            turn_or_die(w, static_cast<int>(i), &w->players[i]);
}

// ---------------------------------------------------------------------------
// Checksum.
// ---------------------------------------------------------------------------

uint64_t ktr_world_checksum(const ktr_world_t* world) {
    // Hashes the state a replay must reproduce: the world header, key fields of each active player
    // in slot order, then every live record of the three arenas. Null gives 0; the start value is
    // the FNV-1a 64-bit offset basis.
    if (!world) return 0;
    uint64_t h = 1469598103934665603ull;
    h = fnv_value(h, world->zone);
    h = fnv_value(h, world->tick);
    h = fnv_value(h, world->clock);
    // The generator state makes any difference in the number of draws show.
    h = fnv_value(h, world->rng);
    h = fnv_value(h, world->open_doors);
    h = fnv_value(h, world->bales_burned);
    h = fnv_value(h, world->burn);
    for (const ktr_world_player_t& p : world->players) {
        if (!p.active) continue;
        const ktr_player_t& b = p.body;
        h = fnv_value(h, b.pos);
        h = fnv_value(h, b.health);
        h = fnv_value(h, b.food);
        h = fnv_value(h, b.stamina);
        h = fnv_value(h, b.equipped);
        h = fnv_value(h, b.facing);
        // Inventory arrays are hashed whole, empty entries included.
        h = fnv(h, b.inventory.definitions.data(), sizeof b.inventory.definitions);
        h = fnv(h, b.inventory.counts.data(), sizeof b.inventory.counts);
        // Infection is hashed through its accessors rather than the tracker pointer, so two worlds
        // compare by state, not by address.
        h = fnv_value(h, ktr_infection_state_get(b.infection.get()));
        h = fnv_value(h, ktr_infection_seconds_remaining(b.infection.get()));
        h = fnv_value(h, p.escape);
        h = fnv_value(h, p.climb);
        h = fnv_value(h, p.firearm.rounds);
    }
    auto pool = [&h](const auto& arena) {
        for (size_t i = 0; i < arena.records.size(); ++i) {
            // An odd generation marks a free slot, which is skipped, so only live records count.
            if (arena.generations[i] & 1u) continue;  // a free slot
            const auto& r = arena.records[i];
            h = fnv_value(h, r.header.handle);
            h = fnv_value(h, r.header.position);
            h = fnv_value(h, r.header.health);
        }
    };
    pool(world->npcs);
    pool(world->zombies);
    pool(world->items);
    return h;
}

// Rises from 0 to 1 as an exposed or incubating infection counts down from 120 seconds: 30 seconds
// left gives 0.75, and more than 120 gives 0. Other states, and no tracker, give 0.
float ktr_world_infection_tint(const ktr_player_t* player) {
    if (!player || !player->infection) return 0.0f;
    const uint32_t state = ktr_infection_state_get(player->infection.get());
    if (state != KTR_INFECTION_EXPOSED && state != KTR_INFECTION_INCUBATING) return 0.0f;
    const float t = (120.0f - ktr_infection_seconds_remaining(player->infection.get())) / 120.0f;
    return std::clamp(t, 0.0f, 1.0f);
}

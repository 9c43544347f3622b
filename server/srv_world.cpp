// The server's world: one world record of the simulation per zone, with the
// same rules the solo game runs. This file keeps the books: the zones'
// worlds loaded and rebuilt, the ids the wire gives their entities, and
// which player stands in which zone (joining, leaving, resuming, crossing).
// The tick is srv_tick.cpp, what each client sees srv_snapshot.cpp, what the
// players ask srv_requests.cpp.
#include <algorithm>
#include <string>

#include "net/msg_inventory.h"
#include "server/srv_world_internal.h"
#include "sim/infection.h"
#include "sim/npc.h"

namespace {

// Snapshot positions are i16 from -2048 to 2047: maps wider than 2048 pixels
// cannot be described.
constexpr int k_max_map_tiles = 2048 / KTR_TILE_SIZE;

// Builds the zone's map path in a 1024-character buffer and returns it, or an empty string when
// ktr_zone_map_file does not return 0, so a failure shows up later as a map that does not load.
std::string map_path(const char* assets_dir, int zone) {
    std::array<char, 1024> path{};
    return ktr_zone_map_file(assets_dir, zone, path) == 0 ? std::string(path.data()) : std::string();
}

}  // namespace

// Adds the server's tick count to the start time from ktr_world_time_init, using 64 bits so the
// sum cannot wrap. The result is split into the tick within the day and the count of whole days.
// For example, a start at KTR_WORLD_TICKS_PER_DAY - 1 plus 2 server ticks gives tick 1 of day 1.
// Only the start's ticks are used, not its day.
ktr_world_time_t ktr_srv_world_clock(const ktr_srv_t* srv) {
    ktr_world_time_t start{};
    ktr_world_time_init(&start);
    const uint64_t ticks = uint64_t{start.ticks} + srv->tick;
    return {static_cast<uint32_t>(ticks % KTR_WORLD_TICKS_PER_DAY), static_cast<uint32_t>(ticks / KTR_WORLD_TICKS_PER_DAY)};
}

// ---- entity ids ---------------------------------------------------------------

namespace {

// The id of the entity in a pool slot, given when it is first seen.
uint32_t id_of(ktr_srv_t* srv, ktr_srv_zone_t& z, int slot, ktr_handle_t handle) {
    // A slot gets a new id when it has none (0) or now holds a different handle, which means its
    // pool record was reused. Ids come from one server-wide counter, so no id is given twice. The
    // look is set to all ones so that the next note differs from it and marks the slot changed,
    // unless the packed look happens to be all ones.
    const size_t i = static_cast<size_t>(slot);
    if (z.id[i] == 0 || z.handle[i] != handle) {
        z.handle[i] = handle;
        z.id[i] = srv->next_entity_id++;
        z.look[i] = ~uint64_t{0};
    }
    return z.id[i];
}

}  // namespace

// Gives every live entity its id and notes which changed on the wire.
void ktr_srv_sync_ids(ktr_srv_t* srv, uint8_t zone) {
    // Walks the NPC, zombie and item pools and skips dead slots. Each live slot's wire look is
    // packed into 64 bits, and the slot is flagged changed when that value differs from the one
    // stored last time. Slots whose entity died keep their id and look until the slot is reused.
    ktr_srv_zone_t& z = srv->zones[zone];
    ktr_world_t* w = z.world.get();
    // Bits 0-15 hold x, 16-31 y (both as raw i16 bits), 32-39 facing, 40-47 the moving flag, 48-55
    // health and 56-63 state.
    auto look = [](int16_t x, int16_t y, uint8_t facing, uint8_t anim, uint8_t health, uint8_t state) {
        return uint64_t{static_cast<uint16_t>(x)} | uint64_t{static_cast<uint16_t>(y)} << 16 |
               uint64_t{facing} << 32 | uint64_t{anim} << 40 | uint64_t{health} << 48 | uint64_t{state} << 56;
    };
    auto note = [&](int slot, uint64_t now) {
        const size_t i = static_cast<size_t>(slot);
        if (z.look[i] != now) z.changed[i] = 1;  // cleared once the snapshots are out
        z.look[i] = now;
    };
    for (size_t i = 0; i < w->npcs.records.size(); ++i) {
        if (!ktr_srv_slot_live(w->npcs, i)) continue;
        const ktr_npc_t& n = w->npcs.records[i];
        const int slot = k_npc_base + static_cast<int>(i);
        id_of(srv, z, slot, n.header.handle);
        note(slot, look(ktr_srv_wire_coord(n.header.position.x), ktr_srv_wire_coord(n.header.position.y), n.facing,
                        n.state == KTR_NPC_WALKING || n.state == KTR_NPC_FLEEING ? 1 : 0, n.header.health, n.state));
    }
    for (size_t i = 0; i < w->zombies.records.size(); ++i) {
        if (!ktr_srv_slot_live(w->zombies, i)) continue;
        const ktr_zombie_t& zb = w->zombies.records[i];
        const int slot = k_zombie_base + static_cast<int>(i);
        id_of(srv, z, slot, zb.header.handle);
        note(slot, look(ktr_srv_wire_coord(zb.header.position.x), ktr_srv_wire_coord(zb.header.position.y), zb.facing,
                        zb.state == KTR_ZOMBIE_CHASING || zb.state == KTR_ZOMBIE_INVESTIGATING ? 1 : 0,
                        zb.header.health, zb.state));
    }
    for (size_t i = 0; i < w->items.records.size(); ++i) {
        if (!ktr_srv_slot_live(w->items, i)) continue;
        const ktr_item_entity_t& it = w->items.records[i];
        const int slot = k_item_base + static_cast<int>(i);
        id_of(srv, z, slot, it.header.handle);
        // Items neither face nor move. Their health is always 100, and the state byte carries the
        // low 8 bits of the definition id.
        note(slot, look(ktr_srv_wire_coord(it.header.position.x), ktr_srv_wire_coord(it.header.position.y), 0, 0, 100,
                        static_cast<uint8_t>(it.definition_id)));
    }
}

// The pool handle an entity id stands for in the zone (none when gone).
ktr_handle_t ktr_srv_handle_of(const ktr_srv_zone_t& z, int base, int count, uint32_t id) {
    // A linear scan over the kind's slot range. Id 0 never matches, because 0 marks a slot that
    // was never given an id.
    if (id == 0) return KTR_HANDLE_NONE;
    for (int i = base; i < base + count; ++i)
        if (z.id[static_cast<size_t>(i)] == id) return z.handle[static_cast<size_t>(i)];
    return KTR_HANDLE_NONE;
}

uint32_t ktr_srv_entity_id_of(const ktr_srv_zone_t& z, int base, int count, ktr_handle_t handle) {
    // The first slot in the range that holds the handle wins. Returns 0 when no slot does.
    for (int i = base; i < base + count; ++i)
        if (z.handle[static_cast<size_t>(i)] == handle) return z.id[static_cast<size_t>(i)];
    return 0;
}

// ---- where the players are ------------------------------------------------------

void ktr_srv_world_tell_zone(ktr_srv_t* srv, ktr_srv_session_t* s) {
    // Brings a client up to date with the zone's lasting state. One door event is sent for each
    // set bit of the 64-bit open_doors mask, with the bit index as the door and 1 for open. In the
    // river zone, a burn event at the bales' centre is sent if they are already burned. Failed
    // sends are ignored.
    const ktr_world_t* w = ktr_srv_world_of(srv, s->player.zone);
    if (!w) return;
    for (uint32_t i = 0; i < 64; ++i) {
        if (!((w->open_doors >> i) & 1u)) continue;
        const ktr_event_door_state_t door{i, 1};
        (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_DOOR_STATE, door, ktr_event_door_state_encode);
    }
    if (w->zone == KTR_ZONE_RIVER && w->bales_burned) {
        const ktr_event_burn_begin_t burned{0, ktr_srv_wire_coord(w->bales_centre.x), ktr_srv_wire_coord(w->bales_centre.y), 0};
        (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_BURN_BEGIN, burned, ktr_event_burn_begin_encode);
    }
}

// The player arrives in its zone: its client forgets what it knew and
// learns the zone's state.
void ktr_srv_arrive(ktr_srv_t* srv, ktr_srv_session_t* s, bool tell_client) {
    // Clearing the known tables makes the next snapshot describe every entity and player anew.
    // Clearing empty_since_ms keeps the zone from being rebuilt while someone is in it.
    s->player.known.fill(0);
    s->player.known_players.fill(0);
    srv->zones[s->player.zone].empty_since_ms = 0;
    if (const ktr_world_player_t* p = ktr_srv_world_player(srv, s)) s->player.pos = p->body.pos;
    // Without tell_client only the server's books change. Join and resume take this path.
    if (!tell_client) return;
    const ktr_event_zone_change_t zc{s->player.zone, ktr_srv_wire_coord(s->player.pos.x), ktr_srv_wire_coord(s->player.pos.y)};
    (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_ZONE_CHANGE, zc, ktr_event_zone_change_encode);
    ktr_srv_world_tell_zone(srv, s);
}

// A zone left empty for a long while is rebuilt from its map before anybody
// walks in again: items and zombies are back.
void ktr_srv_wake_zone(ktr_srv_t* srv, uint8_t zone) {
    // The zone is rebuilt only when no player in its world is active, an empty time has been
    // noted, and at least KTR_SRV_ZONE_RESET_MS have passed since then. If the load fails, the
    // world stays as it was.
    ktr_srv_zone_t& z = srv->zones[zone];
    bool occupied = false;
    for (const ktr_world_player_t& p : z.world->players) occupied = occupied || p.active;
    if (occupied || z.empty_since_ms == 0 || srv->now_ms - z.empty_since_ms < KTR_SRV_ZONE_RESET_MS) return;
    const std::string path = map_path(srv->config.assets_dir, zone);
    if (ktr_world_load_map_file(z.world.get(), zone, path.c_str(), zone) == 0) {
        ktr_srv_log(srv, "[server] zone %u rebuilt after standing empty", zone);
        if (srv->config.peaceful) ktr_zombie_arena_init(&z.world->zombies);
        // Zeroing every id makes id_of give each entity of the rebuilt world a fresh id, whatever
        // handles the slots still hold.
        z.id.fill(0);
    }
}

// Moves a player into another zone's world. false when that world is full.
bool ktr_srv_cross(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t to_zone) {
    // Fails, leaving the session untouched, when the target zone has no world, no loaded map, or
    // no free player place.
    const uint8_t from = s->player.zone;
    ktr_world_t* dest = ktr_srv_world_of(srv, to_zone);
    if (!dest || !dest->map_loaded) return false;
    // The wake check runs before the player is moved in. Once the player is in the zone, it counts
    // as occupied and would never be rebuilt.
    ktr_srv_wake_zone(srv, to_zone);
    const int slot = ktr_world_take_player(dest, ktr_srv_world_of(srv, from), s->player.slot, from);
    if (slot < 0) return false;
    s->player.zone = to_zone;
    s->player.slot = static_cast<int8_t>(slot);
    ktr_srv_arrive(srv, s, true);
    return true;
}

// Called regularly, it keeps each zone's empty_since_ms at 0 while anyone is active there. It
// stamps the time once when the zone turns empty and leaves the first stamp in place after that.
void ktr_srv_mark_empty_zones(ktr_srv_t* srv) {
    for (uint8_t zone = 0; zone < KTR_ZONE_COUNT; ++zone) {
        ktr_srv_zone_t& z = srv->zones[zone];
        if (!z.world) continue;
        bool occupied = false;
        for (const ktr_world_player_t& p : z.world->players) occupied = occupied || p.active;
        if (occupied)
            z.empty_since_ms = 0;
        else if (z.empty_since_ms == 0)
            z.empty_since_ms = std::max<int64_t>(srv->now_ms, 1);
    }
}

// The player is out of the world (dead, at sea): its figures are kept.
void ktr_srv_take_out(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t phase) {
    if (ktr_world_player_t* p = ktr_srv_world_player(srv, s)) {
        // The figures are taken before removal, while ktr_srv_run_figures can still read the live
        // player. From here on it falls back to final_stats.
        s->player.final_stats = ktr_srv_run_figures(srv, s);
        ktr_world_remove_player(ktr_srv_world_of(srv, s->player.zone), s->player.slot);
        (void)p;
    }
    s->player.slot = -1;
    s->player.phase = phase;
    s->player.phase_ms = srv->now_ms;
    s->player.talk_started_ms = 0;
}

// ---- the world's interface to the core ------------------------------------------------

int ktr_srv_world_load(ktr_srv_t* srv, const char* assets_dir) {
    // Each zone's world gets its own seed, config seed × 31 + zone. The first zone that fails to
    // load or is too wide for the wire stops the whole load with -1. Zones loaded before it stay
    // loaded, but world_loaded stays false.
    for (int zone = 0; zone < KTR_ZONE_COUNT; ++zone) {
        ktr_srv_zone_t& z = srv->zones[static_cast<size_t>(zone)];
        z.world = std::make_unique<ktr_world_t>();
        ktr_world_init(z.world.get(), srv->config.seed * 31u + static_cast<uint64_t>(zone));
        const std::string path = map_path(assets_dir, zone);
        if (ktr_world_load_map_file(z.world.get(), zone, path.c_str(), zone) != 0) {
            ktr_srv_log(srv, "[server] cannot load the map of zone %d: %s", zone, path.c_str());
            return -1;
        }
        const ktr_kmap_t& map = z.world->map;
        // With 16-pixel tiles the limit is 128 tiles a side.
        if (map.width > k_max_map_tiles || map.height > k_max_map_tiles) {
            ktr_srv_log(srv, "[server] the map of zone %d is %ux%u tiles; at most %dx%d fit the wire", zone, map.width,
                        map.height, k_max_map_tiles, k_max_map_tiles);
            return -1;
        }
        if (srv->config.peaceful) ktr_zombie_arena_init(&z.world->zombies);
        ktr_world_clear_events(z.world.get());
        z.empty_since_ms = 0;
    }
    srv->world_loaded = true;
    return 0;
}

ktr_world_player_t* ktr_srv_world_player(ktr_srv_t* srv, const ktr_srv_session_t* s) {
    if (!srv || !s || s->player.phase != KTR_SRV_IN_WORLD || s->player.slot < 0) return nullptr;
    ktr_world_t* w = ktr_srv_world_of(srv, s->player.zone);
    ktr_world_player_t* p = w ? ktr_world_player(w, s->player.slot) : nullptr;
    // The id check returns null when the slot now holds another player, so a stale slot number
    // never reaches someone else's record.
    return p && p->id == s->player.entity_id ? p : nullptr;
}

// The same identity back within the minute: the player it left behind.
bool resume(ktr_srv_t* srv, ktr_srv_session_t* s) {
    // Entries that have expired, or whose zone has no world, are cleared when seen, and the scan
    // goes on. If the world is full, the entry is kept, so a later join can try again until it
    // expires.
    for (ktr_srv_parked_t& k : srv->parked) {
        if (!k.used || k.identity_pk != s->identity_pk) continue;
        ktr_world_t* w = ktr_srv_world_of(srv, k.zone);
        if (srv->now_ms > k.until_ms || !w) {
            k = ktr_srv_parked_t{};
            continue;
        }
        const int slot = ktr_world_insert_player(w, &k.record);
        if (slot < 0) return false;
        ktr_srv_player_t& pl = s->player;
        pl.entity_id = k.entity_id;
        pl.zone = k.zone;
        pl.slot = static_cast<int8_t>(slot);
        pl.phase = KTR_SRV_IN_WORLD;
        pl.phase_ms = srv->now_ms;
        pl.run_started_ms = k.run_started_ms;
        k = ktr_srv_parked_t{};
        // The client is not told here. The join path that called this leaves that to its caller.
        ktr_srv_arrive(srv, s, false);
        ktr_srv_log(srv, "[server] #%u '%s' resumes in zone %u", s->conn, s->name, pl.zone);
        return true;
    }
    return false;
}

// Every new run starts in the prison zone, unless a parked player of the same identity is resumed,
// which may be in another zone. Phase and times are set before any failure, so a -1 from a full
// prison leaves the session IN_WORLD with slot -1.
int ktr_srv_world_join(ktr_srv_t* srv, ktr_srv_session_t* s) {
    ktr_srv_player_t& pl = s->player;
    pl.zone = KTR_ZONE_PRISON;
    pl.slot = -1;
    pl.phase = KTR_SRV_IN_WORLD;
    pl.phase_ms = srv->now_ms;
    pl.run_started_ms = srv->now_ms;
    pl.facing = KTR_FACING_S;
    ktr_world_t* prison = ktr_srv_world_of(srv, KTR_ZONE_PRISON);
    if (!prison) {
        // No assets: an empty place with nothing in it.
        pl.pos = {0, 0};
        return 0;
    }
    if (resume(srv, s)) return 0;
    ktr_srv_wake_zone(srv, KTR_ZONE_PRISON);
    const int slot = ktr_world_add_player(prison, pl.entity_id, nullptr);
    if (slot < 0) return -1;
    ktr_world_player(prison, slot)->body.gender = s->gender;
    pl.slot = static_cast<int8_t>(slot);
    ktr_srv_arrive(srv, s, false);
    return 0;
}

void ktr_srv_world_leave(ktr_srv_t* srv, ktr_srv_session_t* s, bool keep) {
    ktr_world_player_t* p = ktr_srv_world_player(srv, s);
    if (p && keep) {
        // Kept for a minute in case the connection was only lost; the oldest
        // kept player makes room when all places are taken.
        ktr_srv_parked_t* k = &srv->parked[0];
        // Picks the first unused place or the one already holding this identity. Failing that, it
        // picks the place that expires soonest. For example, with places expiring at 5000, 3000
        // and 4000 ms, the second is overwritten.
        for (ktr_srv_parked_t& c : srv->parked)
            if (!c.used || c.identity_pk == s->identity_pk) {
                k = &c;
                break;
            } else if (c.until_ms < k->until_ms) {
                k = &c;
            }
        *k = ktr_srv_parked_t{};
        k->used = true;
        k->identity_pk = s->identity_pk;
        k->zone = s->player.zone;
        k->entity_id = s->player.entity_id;
        k->run_started_ms = s->player.run_started_ms;
        k->until_ms = srv->now_ms + KTR_SRV_RESUME_MS;
        // Any conversation is ended first, so the NPC is not left waiting on a player who has gone
        // from the world.
        if (p->talking_to != KTR_HANDLE_NONE) ktr_npc_set_talking(&ktr_srv_world_of(srv, s->player.zone)->npcs, p->talking_to, 0);
        // The record is moved out and the world slot is reset in place, rather than removed, so
        // resume can insert the same record later.
        k->record = std::move(*p);
        *p = ktr_world_player_t{};
    } else if (p) {
        ktr_world_remove_player(ktr_srv_world_of(srv, s->player.zone), s->player.slot);
    }
    s->player.slot = -1;
}

// Returns 1 while exposed and 2 while incubating. It returns 0 for every other state, including
// turned, and when the player is not in the world.
int ktr_srv_world_resume_stage(ktr_srv_t* srv, const ktr_srv_session_t* s) {
    const ktr_world_player_t* p = ktr_srv_world_player(srv, s);
    if (!p) return 0;
    switch (ktr_infection_state_get(p->body.infection.get())) {
        case KTR_INFECTION_EXPOSED: return 1;
        case KTR_INFECTION_INCUBATING: return 2;
        default: return 0;
    }
}

ktr_run_stats_t ktr_srv_run_figures(ktr_srv_t* srv, const ktr_srv_session_t* s) {
    const ktr_world_player_t* p = ktr_srv_world_player(srv, s);
    ktr_run_stats_t st = p ? p->stats : s->player.final_stats;
    // Play time is counted from the run's start to now, for a live player and also for a dead one.
    // It is clamped at 0 so a start time after now cannot go negative. In other phases the stored
    // figure is kept.
    if (p || s->player.phase == KTR_SRV_DEAD)
        st.total_play_time_sec = static_cast<uint32_t>(std::max<int64_t>(0, srv->now_ms - s->player.run_started_ms) / 1000);
    return st;
}

int ktr_srv_send_inv_sync(ktr_srv_t* srv, ktr_srv_session_t* s) {
    ktr_msg_inv_sync_t inv{};
    inv.width = KTR_INV_COLUMNS;
    inv.height = KTR_INV_ROWS;
    // With no player in the world, the message still goes out, giving the grid size and nothing in
    // it.
    if (const ktr_world_player_t* p = ktr_srv_world_player(srv, s)) {
        const ktr_inv_t& grid = p->body.inventory;
        inv.occupancy = grid.occupancy;
        inv.definitions = grid.definitions;
        inv.counts = grid.counts;
        if (p->firearm.kind != 0) {
            inv.rounds = p->firearm.rounds;
            inv.capacity = p->firearm.capacity;
            // Seconds become milliseconds and are clamped to what fits in 16 bits; for example,
            // 1.5 s left gives 1500.
            inv.reload_ms = static_cast<uint16_t>(std::clamp(p->firearm.reload_timer * 1000.0f, 0.0f, 65535.0f));
        }
    }
    std::array<uint8_t, 110> body{};
    // The encoder must fill exactly the 110-byte body, or nothing is sent.
    if (ktr_msg_inv_sync_encode(body, &inv) != 110) return -1;
    return ktr_srv_send_authed(srv, s, KTR_MSG_INV_SYNC, 0, body);
}

int ktr_srv_test_move_to_zone(ktr_srv_t* srv, uint32_t conn, uint8_t zone) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    // Refuses an unknown session, one not in the world, a zone out of range, or the zone the
    // player is already in.
    if (!s || !ktr_srv_world_player(srv, s) || zone >= KTR_ZONE_COUNT || zone == s->player.zone) return -1;
    const uint8_t from = s->player.zone;
    if (!ktr_srv_cross(srv, s, zone)) return -1;
    // The zone left behind has its ids and change flags brought up to date at once.
    ktr_srv_sync_ids(srv, from);
    return 0;
}

// The server's world: one world record of the simulation per zone, stepped
// every 50 ms while players are in it, with the same rules the solo game
// runs. Each player's command of the tick goes into the step; what happened
// goes out as events to whom it concerns; each client is sent the part of its
// zone it can see, and only what changed, but everything at least every
// third tick so that nothing it still should hold is reaped.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "net/msg_inventory.h"
#include "server/srv_internal.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "sim/move.h"

namespace {

// Snapshot positions are i16 from -2048 to 2047: maps wider than 2048 pixels
// cannot be described.
constexpr int k_max_map_tiles = 2048 / KTR_TILE_SIZE;
// Unreliable snapshots stay within one ENet datagram.
constexpr size_t k_snapshot_budget = 1176;
constexpr float k_tick_seconds = static_cast<float>(KTR_SRV_TICK_MS) / 1000.0f;
constexpr int k_npc_base = 0;
constexpr int k_zombie_base = KTR_NPC_CAPACITY;
constexpr int k_item_base = KTR_NPC_CAPACITY + KTR_ZOMBIE_CAPACITY;
// What a client is told about: its view (480 x 270) and a margin.
constexpr float k_view_half_w = 240.0f + 64.0f;
constexpr float k_view_half_h = 135.0f + 64.0f;
// Everything a client holds is sent again at least this often (ticks); the
// client forgets what no snapshot carried for more than four.
constexpr uint32_t k_refresh_ticks = 3;
// Sounds reach players this far (pixels).
constexpr float k_earshot = 40.0f * KTR_TILE_SIZE;

int16_t wire_coord(float v) {
    return static_cast<int16_t>(std::clamp(static_cast<int>(std::lround(v)), -2048, 2047));
}

ktr_world_t* world_of(ktr_srv_t* srv, uint8_t zone) {
    return zone < KTR_ZONE_COUNT ? srv->zones[zone].world.get() : nullptr;
}

std::string map_path(const char* assets_dir, int zone) {
    std::array<char, 1024> path{};
    return ktr_zone_map_file(assets_dir, zone, path) == 0 ? std::string(path.data()) : std::string();
}

}  // namespace

ktr_world_time_t ktr_srv_world_clock(const ktr_srv_t* srv) {
    ktr_world_time_t start{};
    ktr_world_time_init(&start);
    const uint64_t ticks = uint64_t{start.ticks} + srv->tick;
    return {static_cast<uint32_t>(ticks % KTR_WORLD_TICKS_PER_DAY), static_cast<uint32_t>(ticks / KTR_WORLD_TICKS_PER_DAY)};
}

namespace {

bool in_world(const ktr_srv_session_t& s) {
    return s.state == KTR_SRV_PLAYING && s.player.phase == KTR_SRV_IN_WORLD && s.player.slot >= 0;
}

// The session whose player holds `slot` of the zone's world.
ktr_srv_session_t* session_at(ktr_srv_t* srv, uint8_t zone, int slot) {
    if (slot < 0) return nullptr;
    for (ktr_srv_session_t& s : srv->sessions)
        if (in_world(s) && s.player.zone == zone && s.player.slot == slot) return &s;
    return nullptr;
}

// ---- entity ids ---------------------------------------------------------------

template <typename Arena>
bool slot_live(const Arena& arena, size_t i) {
    return !(arena.generations[i] & 1u);
}

// The id of the entity in a pool slot, given when it is first seen.
uint32_t id_of(ktr_srv_t* srv, ktr_srv_zone_t& z, int slot, ktr_handle_t handle) {
    const size_t i = static_cast<size_t>(slot);
    if (z.id[i] == 0 || z.handle[i] != handle) {
        z.handle[i] = handle;
        z.id[i] = srv->next_entity_id++;
        z.look[i] = ~uint64_t{0};
    }
    return z.id[i];
}

// Gives every live entity its id and notes which changed on the wire.
void sync_ids(ktr_srv_t* srv, uint8_t zone) {
    ktr_srv_zone_t& z = srv->zones[zone];
    ktr_world_t* w = z.world.get();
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
        if (!slot_live(w->npcs, i)) continue;
        const ktr_npc_t& n = w->npcs.records[i];
        const int slot = k_npc_base + static_cast<int>(i);
        id_of(srv, z, slot, n.header.handle);
        note(slot, look(wire_coord(n.header.position.x), wire_coord(n.header.position.y), n.facing,
                        n.state == KTR_NPC_WALKING || n.state == KTR_NPC_FLEEING ? 1 : 0, n.header.health, n.state));
    }
    for (size_t i = 0; i < w->zombies.records.size(); ++i) {
        if (!slot_live(w->zombies, i)) continue;
        const ktr_zombie_t& zb = w->zombies.records[i];
        const int slot = k_zombie_base + static_cast<int>(i);
        id_of(srv, z, slot, zb.header.handle);
        note(slot, look(wire_coord(zb.header.position.x), wire_coord(zb.header.position.y), zb.facing,
                        zb.state == KTR_ZOMBIE_CHASING || zb.state == KTR_ZOMBIE_INVESTIGATING ? 1 : 0,
                        zb.header.health, zb.state));
    }
    for (size_t i = 0; i < w->items.records.size(); ++i) {
        if (!slot_live(w->items, i)) continue;
        const ktr_item_entity_t& it = w->items.records[i];
        const int slot = k_item_base + static_cast<int>(i);
        id_of(srv, z, slot, it.header.handle);
        note(slot, look(wire_coord(it.header.position.x), wire_coord(it.header.position.y), 0, 0, 100,
                        static_cast<uint8_t>(it.definition_id)));
    }
}

// The pool handle an entity id stands for in the zone (none when gone).
ktr_handle_t handle_of(const ktr_srv_zone_t& z, int base, int count, uint32_t id) {
    if (id == 0) return KTR_HANDLE_NONE;
    for (int i = base; i < base + count; ++i)
        if (z.id[static_cast<size_t>(i)] == id) return z.handle[static_cast<size_t>(i)];
    return KTR_HANDLE_NONE;
}

uint32_t entity_id_of(const ktr_srv_zone_t& z, int base, int count, ktr_handle_t handle) {
    for (int i = base; i < base + count; ++i)
        if (z.handle[static_cast<size_t>(i)] == handle) return z.id[static_cast<size_t>(i)];
    return 0;
}

// ---- sending ----------------------------------------------------------------------

template <typename Event, typename Encode>
void to_zone(ktr_srv_t* srv, uint8_t zone, uint8_t kind, const Event& ev, Encode encode, ktr_vec2_t at = {},
             float radius = 0.0f) {
    for (ktr_srv_session_t& s : srv->sessions) {
        if (!in_world(s) || !s.in_play || s.player.zone != zone) continue;
        if (radius > 0.0f && ktr_vec2_dist2(s.player.pos, at) > radius * radius) continue;
        (void)ktr_srv_send_event_of(srv, &s, kind, ev, encode);
    }
}

void send_deny(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t reason) {
    const ktr_event_interact_deny_t deny{reason};
    (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_INTERACT_DENY, deny, ktr_event_interact_deny_encode);
}

void sound_to_zone(ktr_srv_t* srv, uint8_t zone, uint8_t sound, ktr_vec2_t at) {
    const ktr_event_sound_t ev{sound, wire_coord(at.x), wire_coord(at.y), 255};
    to_zone(srv, zone, KTR_EVENT_SOUND, ev, ktr_event_sound_encode, at, k_earshot);
}

}  // namespace

void ktr_srv_world_tell_zone(ktr_srv_t* srv, ktr_srv_session_t* s) {
    const ktr_world_t* w = world_of(srv, s->player.zone);
    if (!w) return;
    for (uint32_t i = 0; i < 64; ++i) {
        if (!((w->open_doors >> i) & 1u)) continue;
        const ktr_event_door_state_t door{i, 1};
        (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_DOOR_STATE, door, ktr_event_door_state_encode);
    }
    if (w->zone == KTR_ZONE_RIVER && w->bales_burned) {
        const ktr_event_burn_begin_t burned{0, wire_coord(w->bales_centre.x), wire_coord(w->bales_centre.y), 0};
        (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_BURN_BEGIN, burned, ktr_event_burn_begin_encode);
    }
}

namespace {

// The player arrives in its zone: its client forgets what it knew and
// learns the zone's state.
void arrive(ktr_srv_t* srv, ktr_srv_session_t* s, bool tell_client) {
    s->player.known.fill(0);
    s->player.known_players.fill(0);
    srv->zones[s->player.zone].empty_since_ms = 0;
    if (const ktr_world_player_t* p = ktr_srv_world_player(srv, s)) s->player.pos = p->body.pos;
    if (!tell_client) return;
    const ktr_event_zone_change_t zc{s->player.zone, wire_coord(s->player.pos.x), wire_coord(s->player.pos.y)};
    (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_ZONE_CHANGE, zc, ktr_event_zone_change_encode);
    ktr_srv_world_tell_zone(srv, s);
}

// A zone left empty for a long while is rebuilt from its map before anybody
// walks in again: items and zombies are back.
void wake_zone(ktr_srv_t* srv, uint8_t zone) {
    ktr_srv_zone_t& z = srv->zones[zone];
    bool occupied = false;
    for (const ktr_world_player_t& p : z.world->players) occupied = occupied || p.active;
    if (occupied || z.empty_since_ms == 0 || srv->now_ms - z.empty_since_ms < KTR_SRV_ZONE_RESET_MS) return;
    const std::string path = map_path(srv->config.assets_dir, zone);
    if (ktr_world_load_map_file(z.world.get(), zone, path.c_str(), zone) == 0) {
        ktr_srv_log(srv, "[server] zone %u rebuilt after standing empty", zone);
        if (srv->config.peaceful) ktr_zombie_arena_init(&z.world->zombies);
        z.id.fill(0);
    }
}

// Moves a player into another zone's world. false when that world is full.
bool cross(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t to_zone) {
    const uint8_t from = s->player.zone;
    ktr_world_t* dest = world_of(srv, to_zone);
    if (!dest || !dest->map_loaded) return false;
    wake_zone(srv, to_zone);
    const int slot = ktr_world_take_player(dest, world_of(srv, from), s->player.slot, from);
    if (slot < 0) return false;
    s->player.zone = to_zone;
    s->player.slot = static_cast<int8_t>(slot);
    arrive(srv, s, true);
    return true;
}

void mark_empty_zones(ktr_srv_t* srv) {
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
void take_out(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t phase) {
    if (ktr_world_player_t* p = ktr_srv_world_player(srv, s)) {
        s->player.final_stats = ktr_srv_run_figures(srv, s);
        ktr_world_remove_player(world_of(srv, s->player.zone), s->player.slot);
        (void)p;
    }
    s->player.slot = -1;
    s->player.phase = phase;
    s->player.phase_ms = srv->now_ms;
    s->player.talk_started_ms = 0;
}

uint8_t shot_sound(int kind) { return kind == 2 ? 4 : kind == 3 ? 7 : 2; }

// The zombie nearest a point, as the source of a bite.
uint32_t zombie_near(ktr_srv_t* srv, uint8_t zone, ktr_vec2_t at) {
    const ktr_srv_zone_t& z = srv->zones[zone];
    const ktr_world_t* w = z.world.get();
    float best = 1e9f;
    uint32_t id = 0;
    for (size_t i = 0; i < w->zombies.records.size(); ++i) {
        if (!slot_live(w->zombies, i)) continue;
        const float d2 = ktr_vec2_dist2(w->zombies.records[i].header.position, at);
        if (d2 < best) {
            best = d2;
            id = z.id[static_cast<size_t>(k_zombie_base) + i];
        }
    }
    return id;
}

// What the zone's world reported, told to whom it concerns; then the
// players who left it move on.
void settle(ktr_srv_t* srv, uint8_t zone) {
    ktr_srv_zone_t& z = srv->zones[zone];
    ktr_world_t* w = z.world.get();
    sync_ids(srv, zone);
    std::array<bool, KTR_SRV_MAX_CONNECTIONS> inventory_changed{};
    std::array<ktr_vec2_t, KTR_WORLD_MAX_PLAYERS> bitten_from{};
    auto mark_inventory = [&](ktr_srv_session_t* s) {
        if (s) inventory_changed[static_cast<size_t>(s - srv->sessions.data())] = true;
    };
    for (int i = 0; i < w->event_count; ++i) {
        const ktr_world_event_t& e = w->events[static_cast<size_t>(i)];
        ktr_srv_session_t* s = session_at(srv, zone, e.player);
        const uint32_t who = s ? s->player.entity_id : 0;
        switch (e.kind) {
            case KTR_EV_BITE: {
                if (!s) break;
                bitten_from[static_cast<size_t>(e.player)] = e.pos;
                const ktr_world_player_t* p = ktr_srv_world_player(srv, s);
                const ktr_event_damage_t dmg{who, zombie_near(srv, zone, e.pos), KTR_BITE_DAMAGE,
                                             static_cast<uint8_t>(p ? p->body.health : 0), 0, 0};
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_DAMAGE, dmg, ktr_event_damage_encode);
                if (e.value == 1) {
                    const ktr_event_infection_start_t inf{who, 1};
                    (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_INFECTION_START, inf, ktr_event_infection_start_encode);
                }
                break;
            }
            case KTR_EV_PLAYER_DIED: {
                if (!s) break;
                const bool turned = e.value == 1;
                const ktr_vec2_t at = s->player.pos;
                ktr_event_death_t death{who, 0, 0};
                if (!turned) {
                    const uint32_t biter = zombie_near(srv, zone, bitten_from[static_cast<size_t>(e.player)]);
                    // A death with no bite behind it is hunger's: the player's own doing.
                    death = biter && bitten_from[static_cast<size_t>(e.player)].x != 0.0f
                                ? ktr_event_death_t{who, biter, 1}
                                : ktr_event_death_t{who, who, 2};
                }
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_DEATH, death, ktr_event_death_encode);
                take_out(srv, s, KTR_SRV_DEAD);
                ktr_srv_log(srv, "[server] #%u '%s' %s in zone %u", s->conn, s->name, turned ? "turned" : "died", zone);
                if (turned) {
                    // The zombie the player became stands where it stood.
                    const ktr_event_zombie_birth_t birth{zombie_near(srv, zone, at), who};
                    to_zone(srv, zone, KTR_EVENT_ZOMBIE_BIRTH, birth, ktr_event_zombie_birth_encode);
                }
                break;
            }
            case KTR_EV_DROPPED: {
                if (!s) break;
                const ktr_event_item_drop_t drop{who, 0, e.def};
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_ITEM_DROP, drop, ktr_event_item_drop_encode);
                mark_inventory(s);
                break;
            }
            case KTR_EV_PICKED_UP:
            case KTR_EV_USED:
            case KTR_EV_EQUIPPED:
            case KTR_EV_CURED:
            case KTR_EV_CRAFTED:
            case KTR_EV_TRADED:
            case KTR_EV_RELOADED: mark_inventory(s); break;
            case KTR_EV_RELOAD_STARTED:
                mark_inventory(s);
                if (s) {
                    const ktr_event_sound_t ev{3, wire_coord(s->player.pos.x), wire_coord(s->player.pos.y), 180};
                    (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_SOUND, ev, ktr_event_sound_encode);
                }
                break;
            case KTR_EV_DOOR_OPENED:
            case KTR_EV_DOOR_CLOSED: {
                const ktr_event_door_state_t door{static_cast<uint32_t>(e.value), e.kind == KTR_EV_DOOR_OPENED ? uint8_t{1} : uint8_t{0}};
                to_zone(srv, zone, KTR_EVENT_DOOR_STATE, door, ktr_event_door_state_encode);
                break;
            }
            case KTR_EV_TALK: {
                if (!s) break;
                const ktr_event_dialogue_open_t open{e.def};
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_DIALOGUE_OPEN, open, ktr_event_dialogue_open_encode);
                s->player.talk_started_ms = std::max<int64_t>(srv->now_ms, 1);
                break;
            }
            case KTR_EV_SEARCHED: {
                const uint32_t corpse = entity_id_of(z, k_zombie_base, KTR_ZOMBIE_CAPACITY, e.handle);
                const ktr_event_corpse_searched_t found{corpse, static_cast<int16_t>(e.def), who};
                to_zone(srv, zone, KTR_EVENT_CORPSE_SEARCHED, found, ktr_event_corpse_searched_encode);
                mark_inventory(s);
                break;
            }
            case KTR_EV_MELEE_SWING:
                if (e.value > 0 && s) sound_to_zone(srv, zone, 9, s->player.pos);
                break;
            case KTR_EV_SHOT: {
                const ktr_event_bullet_trace_t trace{wire_coord(e.pos.x), wire_coord(e.pos.y), wire_coord(e.end.x),
                                                     wire_coord(e.end.y)};
                to_zone(srv, zone, KTR_EVENT_BULLET_TRACE, trace, ktr_event_bullet_trace_encode);
                const ktr_event_bullet_impact_t impact{wire_coord(e.end.x), wire_coord(e.end.y),
                                                       e.value > 0 ? uint8_t{1} : uint8_t{0}};
                to_zone(srv, zone, KTR_EVENT_BULLET_IMPACT, impact, ktr_event_bullet_impact_encode);
                sound_to_zone(srv, zone, shot_sound(e.def), e.pos);
                mark_inventory(s);
                break;
            }
            case KTR_EV_KILLED:
                if (e.value == 1) {
                    const uint32_t victim = entity_id_of(z, k_zombie_base, KTR_ZOMBIE_CAPACITY, e.handle);
                    const ktr_event_death_t death{victim, who, 1};
                    if (victim) to_zone(srv, zone, KTR_EVENT_DEATH, death, ktr_event_death_encode);
                }
                break;
            case KTR_EV_CLIMB_BEGIN: {
                if (!s) break;
                const ktr_event_climb_begin_t climb{who, 0};
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_CLIMB_BEGIN, climb, ktr_event_climb_begin_encode);
                mark_inventory(s);
                break;
            }
            case KTR_EV_BURN_BEGIN: {
                const ktr_event_burn_begin_t burn{who, wire_coord(e.pos.x), wire_coord(e.pos.y),
                                                  static_cast<uint16_t>(KTR_BURN_SECONDS * 20.0f)};
                to_zone(srv, zone, KTR_EVENT_BURN_BEGIN, burn, ktr_event_burn_begin_encode);
                mark_inventory(s);
                break;
            }
            case KTR_EV_SHOVE_OFF: {
                // The shove-off and the rowing play on the player's own client,
                // which from now on reads nothing but its rescue's answer.
                if (!s) break;
                (void)ktr_srv_send_inv_sync(srv, s);
                ktr_vec2_t sea{0, 0};
                if (const ktr_world_t* ow = world_of(srv, KTR_ZONE_OPEN_WATER); ow && ow->map_loaded)
                    (void)ktr_player_spawn_pick_from(&ow->map, &srv->rng, KTR_ZONE_BEACH, &sea);
                take_out(srv, s, KTR_SRV_AT_SEA);
                s->player.zone = KTR_ZONE_OPEN_WATER;
                s->player.pos = sea;
                const ktr_event_zone_change_t zc{KTR_ZONE_OPEN_WATER, wire_coord(sea.x), wire_coord(sea.y)};
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_ZONE_CHANGE, zc, ktr_event_zone_change_encode);
                ktr_srv_log(srv, "[server] #%u '%s' rowed out", s->conn, s->name);
                break;
            }
            default: break;
        }
    }
    ktr_world_clear_events(w);
    for (size_t i = 0; i < inventory_changed.size(); ++i)
        if (inventory_changed[i] && srv->sessions[i].state == KTR_SRV_PLAYING)
            (void)ktr_srv_send_inv_sync(srv, &srv->sessions[i]);

    // Those who walked out, climbed over or went through a door.
    for (ktr_srv_session_t& s : srv->sessions) {
        if (!in_world(s) || s.player.zone != zone) continue;
        ktr_world_player_t* p = ktr_srv_world_player(srv, &s);
        if (!p || p->leaving_to < 0) continue;
        const int to = p->leaving_to;
        if (!ktr_zone_is_valid(to) || to == KTR_ZONE_OPEN_WATER || !cross(srv, &s, static_cast<uint8_t>(to))) {
            p->leaving_to = -1;  // nowhere to go: the player stays
            continue;
        }
        ktr_srv_log(srv, "[server] #%u '%s' crossed from zone %u to zone %d", s.conn, s.name, zone, to);
    }
    sync_ids(srv, zone);
}

// ---- snapshots ----------------------------------------------------------------------

bool in_view(ktr_vec2_t eye, ktr_vec2_t at) {
    return std::fabs(at.x - eye.x) <= k_view_half_w && std::fabs(at.y - eye.y) <= k_view_half_h;
}

uint8_t state_bits(bool removed, bool down, bool infected, uint8_t variant) {
    return static_cast<uint8_t>((removed ? 1u : 0u) | (down ? 2u : 0u) | (infected ? 4u : 0u) |
                                ((variant & 3u) << KTR_ENTITY_STATE_VARIANT_SHIFT));
}

ktr_snapshot_record_t removed_record(uint32_t id, uint8_t kind) {
    ktr_snapshot_record_t rec{};
    rec.base.entity_id = id;
    rec.base.kind = kind;
    rec.base.state = state_bits(true, false, false, 0);
    return rec;
}

void set_name(ktr_snapshot_record_t* rec, const char* name) {
    if (!name) return;
    const size_t n = std::min(std::strlen(name), size_t{KTR_SNAPSHOT_NAME_MAX});
    rec->base.ext |= KTR_EXT_NAME;
    rec->ext.name_len = static_cast<uint8_t>(n);
    std::memcpy(rec->ext.name, name, n);
    rec->ext.name[n] = '\0';
}

ktr_snapshot_record_t player_record(const ktr_srv_session_t& s, const ktr_world_player_t& p, bool own) {
    ktr_snapshot_record_t rec{};
    const uint32_t infection = ktr_infection_state_get(p.body.infection.get());
    const bool infected = infection == KTR_INFECTION_EXPOSED || infection == KTR_INFECTION_INCUBATING;
    rec.base.entity_id = s.player.entity_id;
    rec.base.kind = KTR_ENTITY_PLAYER;
    rec.base.state = state_bits(false, false, own && infected, s.gender);
    rec.base.x = wire_coord(p.body.pos.x);
    rec.base.y = wire_coord(p.body.pos.y);
    rec.base.facing = static_cast<uint16_t>((p.body.facing & 7u) * 8192u);  // the direction index, as renderers read it
    rec.base.anim = p.body.anim_state == KTR_ANIM_WALKING ? 1 : 0;
    rec.base.health = p.body.health;
    if (own) {
        rec.base.ext = KTR_EXT_HELD_ITEM | KTR_EXT_HUNGER | KTR_EXT_STAMINA;
        rec.ext.held_item = p.body.equipped;
        rec.ext.hunger = static_cast<uint8_t>(std::clamp(p.body.food, 0.0f, 100.0f));
        rec.ext.stamina = static_cast<uint8_t>(std::clamp(p.body.stamina, 0.0f, 100.0f));
        if (infected) {
            rec.base.ext |= KTR_EXT_INFECTION_TICKS;
            rec.ext.infection_ticks = static_cast<uint16_t>(
                std::clamp(ktr_infection_seconds_remaining(p.body.infection.get()) * 20.0f, 0.0f, 65535.0f));
        }
    }
    return rec;
}

size_t record_bytes(const ktr_snapshot_record_t& rec) {
    const uint8_t e = rec.base.ext;
    return KTR_SNAPSHOT_ENTITY_BYTES + ((e & KTR_EXT_NAME) ? 1u + rec.ext.name_len : 0u) + ((e & KTR_EXT_HELD_ITEM) ? 2u : 0u) +
           ((e & KTR_EXT_OPAQUE_X2) ? 1u : 0u) + ((e & KTR_EXT_OPAQUE_X3) ? 4u : 0u) +
           ((e & KTR_EXT_INFECTION_TICKS) ? 2u : 0u) + ((e & KTR_EXT_HUNGER) ? 1u : 0u) +
           ((e & KTR_EXT_STAMINA) ? 1u : 0u) + ((e & KTR_EXT_ITEM_DEF) ? 2u : 0u);
}

// Records into SNAPSHOT messages of at most 55 records and about 1176
// bytes, all with the same tick, acknowledgement and time of day.
void send_records(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const ktr_snapshot_record_t> records,
                  uint16_t players_in_zone) {
    const uint32_t ack = s->player.has_applied ? s->player.last_applied_tick : 0;
    const ktr_world_time_t clock = ktr_srv_world_clock(srv);
    size_t next = 0;
    do {
        std::array<uint8_t, k_snapshot_budget> payload{};
        size_t count = 0, bytes = KTR_SNAPSHOT_HEADER_BYTES;
        while (next + count < records.size() && count < KTR_SNAPSHOT_ENTITIES_MAX &&
               bytes + record_bytes(records[next + count]) <= payload.size())
            bytes += record_bytes(records[next + count++]);
        ktr_wire_writer_t w = ktr_wire_writer(payload);
        const ktr_snapshot_header_t h{srv->tick, ack, static_cast<uint16_t>(count), players_in_zone,
                                      static_cast<uint8_t>(clock.ticks & 0xFFu), static_cast<uint8_t>(clock.ticks >> 8)};
        bool ok = ktr_snapshot_header_encode(&w, &h) == 0;
        for (size_t i = 0; i < count && ok; ++i) {
            const ktr_snapshot_record_t& rec = records[next + i];
            ok = ktr_snapshot_entity_encode_base(&w, &rec.base) == 0 &&
                 ktr_snapshot_entity_encode_ext(&w, rec.base.ext, &rec.ext) == 0;
        }
        if (!ok) return;
        (void)ktr_srv_send_authed(srv, s, KTR_MSG_SNAPSHOT, 2, std::span(payload).first(w.pos));
        next += count;
    } while (next < records.size());
}

// One client's view of its zone for this tick.
void snapshot_for(ktr_srv_t* srv, ktr_srv_session_t* s, uint16_t players_in_zone) {
    const uint8_t zone = s->player.zone;
    ktr_srv_zone_t& z = srv->zones[zone];
    const ktr_world_t* w = z.world.get();
    const ktr_world_player_t* me = ktr_srv_world_player(srv, s);
    if (!me) return;
    const ktr_vec2_t eye = me->body.pos;
    static std::array<ktr_snapshot_record_t, 1 + KTR_SRV_MAX_CONNECTIONS * 2 + KTR_SRV_ENTITY_SLOTS * 2> records;
    size_t n = 0;
    records[n++] = player_record(*s, *me, true);

    // The other players of the zone, with their names the first time.
    for (size_t i = 0; i < srv->sessions.size(); ++i) {
        ktr_srv_session_t& o = srv->sessions[i];
        uint32_t& known = s->player.known_players[i];
        const ktr_world_player_t* op = &o != s && in_world(o) && o.player.zone == zone ? ktr_srv_world_player(srv, &o) : nullptr;
        if (op && in_view(eye, op->body.pos)) {
            ktr_snapshot_record_t rec = player_record(o, *op, false);
            if (known != o.player.entity_id || (srv->tick + o.player.entity_id) % 20 == 0) set_name(&rec, o.name);
            known = o.player.entity_id;
            records[n++] = rec;
        } else if (known != 0) {
            records[n++] = removed_record(known, KTR_ENTITY_PLAYER);
            known = 0;
        }
    }

    // NPCs, zombies and items: new ones whole, changed ones, and the rest in turn.
    auto visit = [&](int slot, bool live, ktr_vec2_t at, uint8_t kind, auto&& make) {
        const size_t i = static_cast<size_t>(slot);
        uint32_t& known = s->player.known[i];
        const uint32_t id = live ? z.id[i] : 0;
        if (known != 0 && known != id) {
            records[n++] = removed_record(known, kind);
            known = 0;
        }
        if (!live || !in_view(eye, at)) {
            known = 0;  // out of sight: the client lets it go
            return;
        }
        const bool fresh = known != id;
        if (!fresh && !z.changed[i] && (srv->tick + id) % k_refresh_ticks != 0) return;
        ktr_snapshot_record_t rec{};
        rec.base.entity_id = id;
        rec.base.kind = kind;
        rec.base.x = wire_coord(at.x);
        rec.base.y = wire_coord(at.y);
        make(&rec, fresh);
        records[n++] = rec;
        known = id;
    };
    for (size_t i = 0; i < w->npcs.records.size(); ++i) {
        const ktr_npc_t& npc = w->npcs.records[i];
        const bool live = slot_live(w->npcs, i);
        visit(k_npc_base + static_cast<int>(i), live, npc.header.position, KTR_ENTITY_NPC,
              [&](ktr_snapshot_record_t* rec, bool fresh) {
                  const ktr_dialogue_npc_t* who = ktr_dialogue_npc_by_id(npc.type_id);
                  rec->base.state = state_bits(false, npc.state == KTR_NPC_DEAD, false, who ? who->gender : 1);
                  rec->base.facing = static_cast<uint16_t>((npc.facing & 7u) * 8192u);
                  rec->base.anim = npc.state == KTR_NPC_WALKING || npc.state == KTR_NPC_FLEEING ? 1 : 0;
                  rec->base.health = std::min<uint8_t>(npc.header.health, 100);
                  if (fresh || (srv->tick / k_refresh_ticks) % 7 == 0) set_name(rec, who ? who->speaker : nullptr);
              });
    }
    for (size_t i = 0; i < w->zombies.records.size(); ++i) {
        const ktr_zombie_t& zb = w->zombies.records[i];
        visit(k_zombie_base + static_cast<int>(i), slot_live(w->zombies, i), zb.header.position, KTR_ENTITY_ZOMBIE,
              [&](ktr_snapshot_record_t* rec, bool) {
                  rec->base.state = state_bits(false, zb.state == KTR_ZOMBIE_DEAD, false, ktr_zombie_gender(&zb));
                  rec->base.facing = static_cast<uint16_t>((zb.facing & 7u) * 8192u);
                  rec->base.anim = zb.state == KTR_ZOMBIE_CHASING || zb.state == KTR_ZOMBIE_INVESTIGATING ? 1 : 0;
                  rec->base.health = std::min<uint8_t>(zb.header.health, 100);
              });
    }
    for (size_t i = 0; i < w->items.records.size(); ++i) {
        const ktr_item_entity_t& it = w->items.records[i];
        visit(k_item_base + static_cast<int>(i), slot_live(w->items, i), it.header.position, KTR_ENTITY_ITEM,
              [&](ktr_snapshot_record_t* rec, bool) {
                  rec->base.health = 100;
                  rec->base.ext = KTR_EXT_ITEM_DEF;
                  rec->ext.item_def = it.definition_id;
              });
    }
    send_records(srv, s, std::span(records).first(n), players_in_zone);
}

// ---- the tick's players ----------------------------------------------------------------

// A wire command as the world takes it.
ktr_player_command_t command_from(const ktr_input_command_t& in) {
    ktr_player_command_t cmd{};
    float mx = in.move_x / 127.0f, my = in.move_y / 127.0f;
    const float len2 = mx * mx + my * my;
    if (len2 > 1.0f) {  // an honest client stays within the unit circle
        const float len = std::sqrt(len2);
        mx /= len;
        my /= len;
    }
    cmd.move_x = mx;
    cmd.move_y = my;
    cmd.aim = static_cast<float>(in.aim) * (6.2831853f / 65536.0f);
    if (in.buttons & 3u) cmd.buttons |= KTR_CMD_ATTACK | KTR_CMD_AIM;
    if (in.flags & 8u) cmd.buttons |= KTR_CMD_SPRINT;
    return cmd;
}

// A fresh run in the prison for a player who died.
void respawn(ktr_srv_t* srv, ktr_srv_session_t* s) {
    ktr_world_t* prison = world_of(srv, KTR_ZONE_PRISON);
    wake_zone(srv, KTR_ZONE_PRISON);
    const int slot = ktr_world_add_player(prison, s->player.entity_id, nullptr);
    if (slot < 0) return;  // full: try again at the next input
    ktr_world_player_t* p = ktr_world_player(prison, slot);
    p->body.gender = s->gender;
    s->player.zone = KTR_ZONE_PRISON;
    s->player.slot = static_cast<int8_t>(slot);
    s->player.phase = KTR_SRV_IN_WORLD;
    s->player.phase_ms = srv->now_ms;
    s->player.run_started_ms = srv->now_ms;
    s->player.final_stats = {};
    arrive(srv, s, true);
    (void)ktr_srv_send_inv_sync(srv, s);
    ktr_srv_log(srv, "[server] #%u '%s' respawned in the prison", s->conn, s->name);
}

}  // namespace

// ---- the world's interface to the core ------------------------------------------------

int ktr_srv_world_load(ktr_srv_t* srv, const char* assets_dir) {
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
    ktr_world_t* w = world_of(srv, s->player.zone);
    ktr_world_player_t* p = w ? ktr_world_player(w, s->player.slot) : nullptr;
    return p && p->id == s->player.entity_id ? p : nullptr;
}

// The same identity back within the minute: the player it left behind.
bool resume(ktr_srv_t* srv, ktr_srv_session_t* s) {
    for (ktr_srv_parked_t& k : srv->parked) {
        if (!k.used || k.identity_pk != s->identity_pk) continue;
        ktr_world_t* w = world_of(srv, k.zone);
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
        arrive(srv, s, false);
        ktr_srv_log(srv, "[server] #%u '%s' resumes in zone %u", s->conn, s->name, pl.zone);
        return true;
    }
    return false;
}

int ktr_srv_world_join(ktr_srv_t* srv, ktr_srv_session_t* s) {
    ktr_srv_player_t& pl = s->player;
    pl.zone = KTR_ZONE_PRISON;
    pl.slot = -1;
    pl.phase = KTR_SRV_IN_WORLD;
    pl.phase_ms = srv->now_ms;
    pl.run_started_ms = srv->now_ms;
    pl.facing = KTR_FACING_S;
    ktr_world_t* prison = world_of(srv, KTR_ZONE_PRISON);
    if (!prison) {
        // No assets: an empty place with nothing in it.
        pl.pos = {0, 0};
        return 0;
    }
    if (resume(srv, s)) return 0;
    wake_zone(srv, KTR_ZONE_PRISON);
    const int slot = ktr_world_add_player(prison, pl.entity_id, nullptr);
    if (slot < 0) return -1;
    ktr_world_player(prison, slot)->body.gender = s->gender;
    pl.slot = static_cast<int8_t>(slot);
    arrive(srv, s, false);
    return 0;
}

void ktr_srv_world_leave(ktr_srv_t* srv, ktr_srv_session_t* s, bool keep) {
    ktr_world_player_t* p = ktr_srv_world_player(srv, s);
    if (p && keep) {
        // Kept for a minute in case the connection was only lost; the oldest
        // kept player makes room when all places are taken.
        ktr_srv_parked_t* k = &srv->parked[0];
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
        if (p->talking_to != KTR_HANDLE_NONE) ktr_npc_set_talking(&world_of(srv, s->player.zone)->npcs, p->talking_to, 0);
        k->record = std::move(*p);
        *p = ktr_world_player_t{};
    } else if (p) {
        ktr_world_remove_player(world_of(srv, s->player.zone), s->player.slot);
    }
    s->player.slot = -1;
}

int ktr_srv_world_resume_stage(ktr_srv_t* srv, const ktr_srv_session_t* s) {
    const ktr_world_player_t* p = ktr_srv_world_player(srv, s);
    if (!p) return 0;
    switch (ktr_infection_state_get(p->body.infection.get())) {
        case KTR_INFECTION_EXPOSED: return 1;
        case KTR_INFECTION_INCUBATING: return 2;
        default: return 0;
    }
}

void ktr_srv_world_tick(ktr_srv_t* srv) {
    if (!srv->world_loaded) {
        // Without a world, commands are acknowledged and nothing moves.
        for (ktr_srv_session_t& s : srv->sessions) {
            if (s.state != KTR_SRV_PLAYING || s.player.due_count == 0) continue;
            s.player.has_applied = true;
            s.player.last_applied_tick = s.player.due[s.player.due_count - 1].tick;
            s.player.commands_applied += s.player.due_count;
            s.player.due_count = 0;
        }
        return;
    }
    const ktr_world_time_t clock = ktr_srv_world_clock(srv);
    for (ktr_srv_parked_t& k : srv->parked)
        if (k.used && srv->now_ms > k.until_ms) k = ktr_srv_parked_t{};

    // The dead come back with their first input after a short wait (or a
    // longer one without any); conversations the client left open end.
    for (ktr_srv_session_t& s : srv->sessions) {
        if (s.state != KTR_SRV_PLAYING || !s.in_play) continue;
        ktr_srv_player_t& p = s.player;
        if (p.phase == KTR_SRV_DEAD) {
            const int64_t dead_for = srv->now_ms - p.phase_ms;
            if ((p.due_count > 0 && dead_for >= KTR_SRV_RESPAWN_AFTER_MS) || dead_for >= KTR_SRV_RESPAWN_LATEST_MS) {
                if (p.due_count > 0) {
                    p.has_applied = true;
                    p.last_applied_tick = p.due[p.due_count - 1].tick;
                }
                respawn(srv, &s);
            }
            p.due_count = 0;
            continue;
        }
        if (p.talk_started_ms != 0 && srv->now_ms - p.talk_started_ms >= KTR_SRV_TALK_TIMEOUT_MS) {
            const ktr_world_op_t end{KTR_OP_TALK_END, 0, 0, 0, 0, 0};
            if (ktr_world_t* w = world_of(srv, p.zone); w && p.slot >= 0) (void)ktr_world_apply_op(w, p.slot, &end);
            p.talk_started_ms = 0;
        }
        if (p.phase != KTR_SRV_IN_WORLD && p.due_count > 0) {
            // At sea or finished: keep-alives, acknowledged and nothing more.
            p.has_applied = true;
            p.last_applied_tick = p.due[p.due_count - 1].tick;
            p.commands_applied += p.due_count;
            p.due_count = 0;
        }
    }

    for (uint8_t zone = 0; zone < KTR_ZONE_COUNT; ++zone) {
        ktr_world_t* w = world_of(srv, zone);
        std::array<ktr_player_command_t, KTR_WORLD_MAX_PLAYERS> commands{};
        std::array<ktr_srv_session_t*, KTR_WORLD_MAX_PLAYERS> by_slot{};
        bool anyone = false;
        for (ktr_srv_session_t& s : srv->sessions) {
            if (!in_world(s) || s.player.zone != zone || !ktr_srv_world_player(srv, &s)) continue;
            anyone = true;
            by_slot[static_cast<size_t>(s.player.slot)] = &s;
            if (!s.in_play || s.player.due_count == 0) continue;
            const ktr_input_command_t& in = s.player.due[0];
            commands[static_cast<size_t>(s.player.slot)] = command_from(in);
            // A press strikes the way the player aims.
            if (in.buttons & 3u)
                ktr_world_player(w, s.player.slot)->body.facing =
                    static_cast<uint8_t>(ktr_facing_from_vec(std::cos(commands[static_cast<size_t>(s.player.slot)].aim),
                                                             std::sin(commands[static_cast<size_t>(s.player.slot)].aim)));
        }
        if (!anyone) continue;
        w->clock = clock;
        w->clock_accum = 0.0f;
        ktr_world_step(w, commands, k_tick_seconds);
        for (ktr_srv_session_t* s : by_slot) {
            if (!s) continue;
            ktr_srv_player_t& p = s->player;
            if (const ktr_world_player_t* wp = ktr_srv_world_player(srv, s)) {
                p.pos = wp->body.pos;
                p.facing = wp->body.facing;
                p.anim = wp->body.anim_state == KTR_ANIM_WALKING ? 1 : 0;
            }
            if (p.due_count > 0) {
                p.has_applied = true;
                p.last_applied_tick = p.due[0].tick;
                ++p.commands_applied;
                p.due_count = 0;
            }
        }
        settle(srv, zone);
    }
    mark_empty_zones(srv);
    ktr_srv_trade_watch(srv);

    // Each client's view of its zone.
    std::array<uint16_t, KTR_ZONE_COUNT> players{};
    for (const ktr_srv_session_t& s : srv->sessions)
        if (in_world(s)) players[s.player.zone] = static_cast<uint16_t>(std::min(players[s.player.zone] + 1, KTR_SRV_MAX_PLAYERS));
    for (ktr_srv_session_t& s : srv->sessions)
        if (in_world(s) && s.in_play) snapshot_for(srv, &s, players[s.player.zone]);
    for (ktr_srv_zone_t& z : srv->zones) z.changed.fill(0);
}

ktr_run_stats_t ktr_srv_run_figures(ktr_srv_t* srv, const ktr_srv_session_t* s) {
    const ktr_world_player_t* p = ktr_srv_world_player(srv, s);
    ktr_run_stats_t st = p ? p->stats : s->player.final_stats;
    if (p || s->player.phase == KTR_SRV_DEAD)
        st.total_play_time_sec = static_cast<uint32_t>(std::max<int64_t>(0, srv->now_ms - s->player.run_started_ms) / 1000);
    return st;
}

int ktr_srv_send_inv_sync(ktr_srv_t* srv, ktr_srv_session_t* s) {
    ktr_msg_inv_sync_t inv{};
    inv.width = KTR_INV_COLUMNS;
    inv.height = KTR_INV_ROWS;
    if (const ktr_world_player_t* p = ktr_srv_world_player(srv, s)) {
        const ktr_inv_t& grid = p->body.inventory;
        inv.occupancy = grid.occupancy;
        inv.definitions = grid.definitions;
        inv.counts = grid.counts;
        if (p->firearm.kind != 0) {
            inv.rounds = p->firearm.rounds;
            inv.capacity = p->firearm.capacity;
            inv.reload_ms = static_cast<uint16_t>(std::clamp(p->firearm.reload_timer * 1000.0f, 0.0f, 65535.0f));
        }
    }
    std::array<uint8_t, 110> body{};
    if (ktr_msg_inv_sync_encode(body, &inv) != 110) return -1;
    return ktr_srv_send_authed(srv, s, KTR_MSG_INV_SYNC, 0, body);
}

// ---- what players ask of the world ---------------------------------------------------------

namespace {

void interact(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_interact_t m{};
    if (ktr_msg_interact_decode(payload, &m) != 0) return;
    ktr_world_t* w = world_of(srv, s->player.zone);
    if (!w || !ktr_srv_world_player(srv, s)) return send_deny(srv, s, KTR_DENY_OTHER);
    const ktr_srv_zone_t& z = srv->zones[s->player.zone];
    ktr_handle_t target = KTR_HANDLE_NONE;
    switch (m.action) {
        case KTR_INTERACT_PICK_UP: target = handle_of(z, k_item_base, KTR_ITEM_ENTITY_CAPACITY, m.target); break;
        case KTR_INTERACT_TALK: target = handle_of(z, k_npc_base, KTR_NPC_CAPACITY, m.target); break;
        case KTR_INTERACT_SEARCH: target = handle_of(z, k_zombie_base, KTR_ZOMBIE_CAPACITY, m.target); break;
        default: break;
    }
    const int r = ktr_world_interact(w, s->player.slot, m.action, target, m.target, KTR_SRV_REACH_SLACK);
    if (r != KTR_INTERACT_DONE) {
        send_deny(srv, s, static_cast<uint8_t>(r));
        if (r == KTR_DENY_INVENTORY_FULL || r == KTR_DENY_MISSING_ITEMS) (void)ktr_srv_send_inv_sync(srv, s);
    }
    settle(srv, s->player.zone);
}

// An operation on the pack; the client has already shown it, so the pack
// is sent back whatever the world made of it.
void pack_op(ktr_srv_t* srv, ktr_srv_session_t* s, const ktr_world_op_t& op) {
    ktr_world_t* w = world_of(srv, s->player.zone);
    if (w && ktr_srv_world_player(srv, s)) (void)ktr_world_apply_op(w, s->player.slot, &op);
    const uint8_t zone = s->player.zone;
    if (w) settle(srv, zone);
    (void)ktr_srv_send_inv_sync(srv, s);
}

void inv_use(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_inv_use_t m{};
    if (ktr_msg_inv_use_decode(payload, &m) != 0) return;
    ktr_world_player_t* p = ktr_srv_world_player(srv, s);
    if (!p) return;
    if (m.use_mode == KTR_INV_USE_CRAFT) {
        if (!ktr_craft_can(&p->body.inventory, m.column)) {
            send_deny(srv, s, KTR_DENY_MISSING_ITEMS);
            (void)ktr_srv_send_inv_sync(srv, s);
            return;
        }
        return pack_op(srv, s, {KTR_OP_CRAFT, m.column, 0, 0, 0, 0});
    }
    const ktr_item_def_t* def = ktr_item_lookup(ktr_inv_get_def_at(&p->body.inventory, m.column, m.row));
    const bool consume = def && (def->category == KTR_ITEM_FOOD || def->category == KTR_ITEM_MEDICAL);
    const bool equip = def && (def->category == KTR_ITEM_MELEE || def->category == KTR_ITEM_FIREARM);
    if ((m.use_mode == 0 && !consume) || (m.use_mode == 1 && !equip) || m.use_mode > 1) {
        send_deny(srv, s, KTR_DENY_OTHER);
        (void)ktr_srv_send_inv_sync(srv, s);
        return;
    }
    pack_op(srv, s, {KTR_OP_INV_USE, m.column, m.row, 0, 0, 0});
}

void npc_trade(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const uint8_t> payload) {
    ktr_msg_npc_trade_exec_t m{};
    if (ktr_msg_npc_trade_exec_decode(payload, &m) != 0) return;
    ktr_world_t* w = world_of(srv, s->player.zone);
    ktr_world_player_t* p = ktr_srv_world_player(srv, s);
    if (!w || !p) return;
    const ktr_handle_t h = handle_of(srv->zones[s->player.zone], k_npc_base, KTR_NPC_CAPACITY, m.npc_entity_id);
    const ktr_npc_t* npc = ktr_npc_get_const(&w->npcs, h);
    const float reach = std::sqrt(KTR_TALK_REACH2) + KTR_SRV_REACH_SLACK;
    if (!npc || npc->state == KTR_NPC_DEAD || ktr_vec2_dist2(npc->header.position, p->body.pos) > reach * reach) {
        send_deny(srv, s, KTR_DENY_OTHER);
        return;
    }
    if (p->body.marked) {
        send_deny(srv, s, KTR_DENY_MARKED);
        return;
    }
    const ktr_npc_trades_t* offers = ktr_npc_trades_for(npc->type_id);
    if (!offers || m.pair_index >= offers->offer_count) {
        send_deny(srv, s, KTR_DENY_OTHER);
        return;
    }
    const uint16_t give = offers->offers[m.pair_index].give;
    if (!ktr_inv_has_def(&p->body.inventory, give)) {
        send_deny(srv, s, KTR_DENY_MISSING_ITEMS);
        (void)ktr_srv_send_inv_sync(srv, s);
        return;
    }
    if (p->talking_to != h) {
        if (p->talking_to != KTR_HANDLE_NONE) ktr_npc_set_talking(&w->npcs, p->talking_to, 0);
        p->talking_to = h;
        ktr_npc_set_talking(&w->npcs, h, 1);
    }
    const ktr_world_op_t trade{KTR_OP_NPC_TRADE, m.pair_index, 0, 0, 0, 0};
    if (!ktr_world_apply_op(w, s->player.slot, &trade))
        send_deny(srv, s, KTR_DENY_INVENTORY_FULL);
    settle(srv, s->player.zone);
    (void)ktr_srv_send_inv_sync(srv, s);
}

}  // namespace

void ktr_srv_world_message(ktr_srv_t* srv, ktr_srv_session_t* s, uint8_t type, std::span<const uint8_t> payload) {
    switch (type) {
        case KTR_MSG_INTERACT: return interact(srv, s, payload);
        case KTR_MSG_INV_USE: return inv_use(srv, s, payload);
        case KTR_MSG_INV_DROP: {
            ktr_msg_inv_drop_t m{};
            if (ktr_msg_inv_drop_decode(payload, &m) == 0) pack_op(srv, s, {KTR_OP_INV_DROP, m.column, m.row, 0, 0, 0});
            return;
        }
        case KTR_MSG_INV_MOVE: {
            ktr_msg_inv_move_t m{};
            if (ktr_msg_inv_move_decode(payload, &m) == 0)
                pack_op(srv, s, {KTR_OP_INV_MOVE, m.from_column, m.from_row, m.to_column, m.to_row, m.count});
            return;
        }
        case KTR_MSG_NPC_TRADE_EXEC: return npc_trade(srv, s, payload);
        default: return ktr_srv_world_play_message(srv, s, type, payload);
    }
}

int ktr_srv_test_move_to_zone(ktr_srv_t* srv, uint32_t conn, uint8_t zone) {
    ktr_srv_session_t* s = ktr_srv_session_mut(srv, conn);
    if (!s || !ktr_srv_world_player(srv, s) || zone >= KTR_ZONE_COUNT || zone == s->player.zone) return -1;
    const uint8_t from = s->player.zone;
    if (!cross(srv, s, zone)) return -1;
    sync_ids(srv, from);
    return 0;
}

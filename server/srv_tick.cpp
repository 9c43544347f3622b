// The server's tick: every zone with players steps its world once with each
// player's due command; what happened is told to whom it concerns, the
// players who left a zone cross to the next, the dead respawn, talks that
// timed out end; then each client is sent its snapshot.
#include <algorithm>

#include "net/wire_command.h"
#include "server/srv_world_internal.h"
#include "sim/infection.h"
#include "sim/move.h"

namespace {

// The length of one world step in seconds, from the tick period in milliseconds.
constexpr float k_tick_seconds = static_cast<float>(KTR_SRV_TICK_MS) / 1000.0f;
// Sounds reach players this far (pixels).
constexpr float k_earshot = 40.0f * KTR_TILE_SIZE;

// The session whose player holds `slot` of the zone's world.
ktr_srv_session_t* session_at(ktr_srv_t* srv, uint8_t zone, int slot) {
    // Negative slots mark events that belong to no player; they map to no session.
    if (slot < 0) return nullptr;
    for (ktr_srv_session_t& s : srv->sessions)
        if (ktr_srv_in_world(s) && s.player.zone == zone && s.player.slot == slot) return &s;
    return nullptr;
}

template <typename Event, typename Encode>
void to_zone(ktr_srv_t* srv, uint8_t zone, uint8_t kind, const Event& ev, Encode encode, ktr_vec2_t at = {},
             float radius = 0.0f) {
    for (ktr_srv_session_t& s : srv->sessions) {
        // Only sessions in play in this zone receive; with a radius, only those whose mirrored
        // position lies within it, compared by squared distance.
        if (!ktr_srv_in_world(s) || !s.in_play || s.player.zone != zone) continue;
        if (radius > 0.0f && ktr_vec2_dist2(s.player.pos, at) > radius * radius) continue;
        (void)ktr_srv_send_event_of(srv, &s, kind, ev, encode);
    }
}

void sound_to_zone(ktr_srv_t* srv, uint8_t zone, uint8_t sound, ktr_vec2_t at) {
    const ktr_event_sound_t ev{sound, ktr_srv_wire_coord(at.x), ktr_srv_wire_coord(at.y), 255};
    // Every positional sound here goes out with 255 as its last field; the earshot radius limits
    // who receives it.
    to_zone(srv, zone, KTR_EVENT_SOUND, ev, ktr_event_sound_encode, at, k_earshot);
}

// Kinds 2 and 3 get their own sound ids; every other kind shares sound 2.
uint8_t shot_sound(int kind) { return kind == 2 ? 4 : kind == 3 ? 7 : 2; }

// The zombie nearest a point, as the source of a bite.
uint32_t zombie_near(ktr_srv_t* srv, uint8_t zone, ktr_vec2_t at) {
    const ktr_srv_zone_t& z = srv->zones[zone];
    const ktr_world_t* w = z.world.get();
    // Starts above any real squared distance; with no live zombie the result stays 0, which
    // callers treat as no source.
    float best = 1e9f;
    uint32_t id = 0;
    for (size_t i = 0; i < w->zombies.records.size(); ++i) {
        if (!ktr_srv_slot_live(w->zombies, i)) continue;
        const float d2 = ktr_vec2_dist2(w->zombies.records[i].header.position, at);
        // Strict comparison keeps the lowest slot when two zombies are equally near.
        if (d2 < best) {
            best = d2;
            id = z.id[static_cast<size_t>(k_zombie_base) + i];
        }
    }
    return id;
}

}  // namespace

// What the zone's world reported, told to whom it concerns; then the
// players who left it move on.
void ktr_srv_settle(ktr_srv_t* srv, uint8_t zone) {
    ktr_srv_zone_t& z = srv->zones[zone];
    ktr_world_t* w = z.world.get();
    // Audit and id sync run before any event is read; the sync runs again at the end, after
    // crossings.
    ktr_srv_audit_after(srv, zone);
    ktr_srv_sync_ids(srv, zone);
    // Indexed by position in srv->sessions, so any number of inventory events in one tick yields a
    // single inventory sync per session at the end.
    std::array<bool, KTR_SRV_MAX_CONNECTIONS> inventory_changed{};
    // Indexed by world slot and fresh on every call, so it knows only bites reported in this same
    // settle; a zero vector stands for no bite.
    std::array<ktr_vec2_t, KTR_WORLD_MAX_PLAYERS> bitten_from{};
    auto mark_inventory = [&](ktr_srv_session_t* s) {
        if (s) inventory_changed[static_cast<size_t>(s - srv->sessions.data())] = true;
    };
    for (int i = 0; i < w->event_count; ++i) {
        const ktr_world_event_t& e = w->events[static_cast<size_t>(i)];
        // who is 0 for events without a matching session; several cases below still broadcast with
        // that 0.
        ktr_srv_session_t* s = session_at(srv, zone, e.player);
        const uint32_t who = s ? s->player.entity_id : 0;
        switch (e.kind) {
            case KTR_EV_BITE: {
                if (!s) break;
                // Remembered so that a death later in the same event list can be blamed on the
                // zombie nearest the bite.
                bitten_from[static_cast<size_t>(e.player)] = e.pos;
                const ktr_world_player_t* p = ktr_srv_world_player(srv, s);
                // The health sent is read after the step.
                const ktr_event_damage_t dmg{who, zombie_near(srv, zone, e.pos), KTR_BITE_DAMAGE,
                                             static_cast<uint8_t>(p ? p->body.health : 0), 0, 0};
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_DAMAGE, dmg, ktr_event_damage_encode);
                // A value of 1 means the bite started an infection, told only to the bitten
                // player.
                if (e.value == 1) {
                    const ktr_event_infection_start_t inf{who, 1};
                    (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_INFECTION_START, inf, ktr_event_infection_start_encode);
                }
                break;
            }
            case KTR_EV_PLAYER_DIED: {
                if (!s) break;
                const bool turned = e.value == 1;
                // Read before take_out so the zombie search below uses where the player stood when
                // it died.
                const ktr_vec2_t at = s->player.pos;
                ktr_event_death_t death{who, 0, 0};
                // A turned player's death names no killer and uses cause 0; otherwise a bite
                // earlier in this settle gives cause 1 with the nearest zombie, and no bite gives
                // cause 2 with the player as its own killer.
                if (!turned) {
                    const uint32_t biter = zombie_near(srv, zone, bitten_from[static_cast<size_t>(e.player)]);
                    // A death with no bite behind it is hunger's: the player's own doing.
                    death = biter && bitten_from[static_cast<size_t>(e.player)].x != 0.0f
                                ? ktr_event_death_t{who, biter, 1}
                                : ktr_event_death_t{who, who, 2};
                }
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_DEATH, death, ktr_event_death_encode);
                // The session leaves play as KTR_SRV_DEAD, the phase ktr_srv_world_tick checks for
                // respawn.
                ktr_srv_take_out(srv, s, KTR_SRV_DEAD);
                ktr_srv_log(srv, "[server] #%u '%s' %s in zone %u", s->conn, s->name, turned ? "turned" : "died", zone);
                if (turned) {
                    // The zombie the player became stands where it stood.
                    const ktr_event_zombie_birth_t birth{zombie_near(srv, zone, at), who};
                    // Sent to the whole zone, with no radius.
                    to_zone(srv, zone, KTR_EVENT_ZOMBIE_BIRTH, birth, ktr_event_zombie_birth_encode);
                }
                break;
            }
            case KTR_EV_DROPPED: {
                if (!s) break;
                const ktr_event_item_drop_t drop{who, 0, e.def};
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_ITEM_DROP, drop, ktr_event_item_drop_encode);
                // The inventory sync follows after all events, not here.
                mark_inventory(s);
                break;
            }
            case KTR_EV_PICKED_UP:
            case KTR_EV_USED:
            case KTR_EV_EQUIPPED:
            case KTR_EV_CURED:
            case KTR_EV_CRAFTED:
            case KTR_EV_TRADED:
            // Only the inventory needs resending for these; mark_inventory ignores a null session.
            case KTR_EV_RELOADED: mark_inventory(s); break;
            case KTR_EV_RELOAD_STARTED:
                mark_inventory(s);
                if (s) {
                    // Sound 3 at 180, told only to the reloading player.
                    const ktr_event_sound_t ev{3, ktr_srv_wire_coord(s->player.pos.x), ktr_srv_wire_coord(s->player.pos.y), 180};
                    (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_SOUND, ev, ktr_event_sound_encode);
                }
                break;
            case KTR_EV_DOOR_OPENED:
            case KTR_EV_DOOR_CLOSED: {
                // The door id travels in the event's value; 1 for open, 0 for closed.
                const ktr_event_door_state_t door{static_cast<uint32_t>(e.value), e.kind == KTR_EV_DOOR_OPENED ? uint8_t{1} : uint8_t{0}};
                to_zone(srv, zone, KTR_EVENT_DOOR_STATE, door, ktr_event_door_state_encode);
                break;
            }
            case KTR_EV_TALK: {
                if (!s) break;
                const ktr_event_dialogue_open_t open{e.def};
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_DIALOGUE_OPEN, open, ktr_event_dialogue_open_encode);
                // At least 1 because 0 means no conversation open; ktr_srv_world_tick ends the
                // talk KTR_SRV_TALK_TIMEOUT_MS after this.
                s->player.talk_started_ms = std::max<int64_t>(srv->now_ms, 1);
                break;
            }
            case KTR_EV_SEARCHED: {
                // The handle is mapped within the zombie slots, so a corpse is named by its
                // zombie's entity id.
                const uint32_t corpse = ktr_srv_entity_id_of(z, k_zombie_base, KTR_ZOMBIE_CAPACITY, e.handle);
                const ktr_event_corpse_searched_t found{corpse, static_cast<int16_t>(e.def), who};
                to_zone(srv, zone, KTR_EVENT_CORPSE_SEARCHED, found, ktr_event_corpse_searched_encode);
                mark_inventory(s);
                break;
            }
            case KTR_EV_MELEE_SWING:
                // Only swings with a positive value make a sound, placed at the player.
                if (e.value > 0 && s) sound_to_zone(srv, zone, 9, s->player.pos);
                break;
            case KTR_EV_SHOT: {
                const ktr_event_bullet_trace_t trace{ktr_srv_wire_coord(e.pos.x), ktr_srv_wire_coord(e.pos.y), ktr_srv_wire_coord(e.end.x),
                                                     ktr_srv_wire_coord(e.end.y)};
                to_zone(srv, zone, KTR_EVENT_BULLET_TRACE, trace, ktr_event_bullet_trace_encode);
                // The impact flag is 1 when the event's value was positive.
                const ktr_event_bullet_impact_t impact{ktr_srv_wire_coord(e.end.x), ktr_srv_wire_coord(e.end.y),
                                                       e.value > 0 ? uint8_t{1} : uint8_t{0}};
                to_zone(srv, zone, KTR_EVENT_BULLET_IMPACT, impact, ktr_event_bullet_impact_encode);
                // The shot's sound is placed where the shot started, not at the impact.
                sound_to_zone(srv, zone, shot_sound(e.def), e.pos);
                mark_inventory(s);
                break;
            }
            case KTR_EV_KILLED:
                // Only kills with value 1 are announced, and only when the handle still resolves
                // to a zombie id.
                if (e.value == 1) {
                    const uint32_t victim = ktr_srv_entity_id_of(z, k_zombie_base, KTR_ZOMBIE_CAPACITY, e.handle);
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
                // Burn length in twentieths of a second, the unit the snapshot uses for infection
                // ticks.
                const ktr_event_burn_begin_t burn{who, ktr_srv_wire_coord(e.pos.x), ktr_srv_wire_coord(e.pos.y),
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
                // Stays at the origin when the open-water map is not loaded or no spawn point is
                // picked.
                ktr_vec2_t sea{0, 0};
                if (const ktr_world_t* ow = ktr_srv_world_of(srv, KTR_ZONE_OPEN_WATER); ow && ow->map_loaded)
                    (void)ktr_player_spawn_pick_from(&ow->map, &srv->rng, KTR_ZONE_BEACH, &sea);
                // The inventory sync goes out before take_out; zone and position are set only
                // after it.
                ktr_srv_take_out(srv, s, KTR_SRV_AT_SEA);
                s->player.zone = KTR_ZONE_OPEN_WATER;
                s->player.pos = sea;
                const ktr_event_zone_change_t zc{KTR_ZONE_OPEN_WATER, ktr_srv_wire_coord(sea.x), ktr_srv_wire_coord(sea.y)};
                (void)ktr_srv_send_event_of(srv, s, KTR_EVENT_ZONE_CHANGE, zc, ktr_event_zone_change_encode);
                ktr_srv_log(srv, "[server] #%u '%s' rowed out", s->conn, s->name);
                break;
            }
            default: break;
        }
    }
    // Cleared after every event is handled so the next step starts with an empty list.
    ktr_world_clear_events(w);
    // Only sessions in the PLAYING state get the sync.
    for (size_t i = 0; i < inventory_changed.size(); ++i)
        if (inventory_changed[i] && srv->sessions[i].state == KTR_SRV_PLAYING)
            (void)ktr_srv_send_inv_sync(srv, &srv->sessions[i]);

    // Those who walked out, climbed over or went through a door.
    for (ktr_srv_session_t& s : srv->sessions) {
        if (!ktr_srv_in_world(s) || s.player.zone != zone) continue;
        ktr_world_player_t* p = ktr_srv_world_player(srv, &s);
        if (!p || p->leaving_to < 0) continue;
        const int to = p->leaving_to;
        // A crossing is refused for an invalid zone, for open water, which only shoving off
        // reaches, or when ktr_srv_cross fails.
        if (!ktr_zone_is_valid(to) || to == KTR_ZONE_OPEN_WATER || !ktr_srv_cross(srv, &s, static_cast<uint8_t>(to))) {
            p->leaving_to = -1;  // nowhere to go: the player stays
            continue;
        }
        ktr_srv_log(srv, "[server] #%u '%s' crossed from zone %u to zone %d", s.conn, s.name, zone, to);
    }
    // Synced again because deaths and crossings changed who holds which slot.
    ktr_srv_sync_ids(srv, zone);
}

namespace {

// ---- the tick's players ----------------------------------------------------------------

// A fresh run in the prison for a player who died.
void respawn(ktr_srv_t* srv, ktr_srv_session_t* s) {
    ktr_world_t* prison = ktr_srv_world_of(srv, KTR_ZONE_PRISON);
    // The prison is woken before the player is added to its world.
    ktr_srv_wake_zone(srv, KTR_ZONE_PRISON);
    const int slot = ktr_world_add_player(prison, s->player.entity_id, nullptr);
    // On failure the session stays DEAD with its old phase time, so the checks in
    // ktr_srv_world_tick retry on later ticks.
    if (slot < 0) return;  // full: try again at the next input
    ktr_world_player_t* p = ktr_world_player(prison, slot);
    p->body.gender = s->gender;
    s->player.zone = KTR_ZONE_PRISON;
    s->player.slot = static_cast<int8_t>(slot);
    // A new run: phase time, run time and stats are reset together.
    s->player.phase = KTR_SRV_IN_WORLD;
    s->player.phase_ms = srv->now_ms;
    s->player.run_started_ms = srv->now_ms;
    s->player.final_stats = {};
    ktr_srv_arrive(srv, s, true);
    (void)ktr_srv_send_inv_sync(srv, s);
    ktr_srv_log(srv, "[server] #%u '%s' respawned in the prison", s->conn, s->name);
}

}  // namespace

void ktr_srv_world_tick(ktr_srv_t* srv) {
    // Without a loaded world, clients still get acknowledgements, so the ack in their snapshots
    // keeps advancing.
    if (!srv->world_loaded) {
        // Without a world, commands are acknowledged and nothing moves.
        for (ktr_srv_session_t& s : srv->sessions) {
            if (s.state != KTR_SRV_PLAYING || s.player.due_count == 0) continue;
            s.player.has_applied = true;
            // The newest due command's tick is acknowledged and all of them are counted as
            // applied.
            s.player.last_applied_tick = s.player.due[s.player.due_count - 1].tick;
            s.player.commands_applied += s.player.due_count;
            s.player.due_count = 0;
        }
        return;
    }
    const ktr_world_time_t clock = ktr_srv_world_clock(srv);
    // Parked entries past their expiry are reset to empty.
    for (ktr_srv_parked_t& k : srv->parked)
        if (k.used && srv->now_ms > k.until_ms) k = ktr_srv_parked_t{};

    // The dead come back with their first input after a short wait (or a
    // longer one without any); conversations the client left open end.
    for (ktr_srv_session_t& s : srv->sessions) {
        if (s.state != KTR_SRV_PLAYING || !s.in_play) continue;
        ktr_srv_player_t& p = s.player;
        if (p.phase == KTR_SRV_DEAD) {
            const int64_t dead_for = srv->now_ms - p.phase_ms;
            // With an input waiting, a respawn comes after KTR_SRV_RESPAWN_AFTER_MS; without one,
            // only at KTR_SRV_RESPAWN_LATEST_MS.
            if ((p.due_count > 0 && dead_for >= KTR_SRV_RESPAWN_AFTER_MS) || dead_for >= KTR_SRV_RESPAWN_LATEST_MS) {
                if (p.due_count > 0) {
                    p.has_applied = true;
                    p.last_applied_tick = p.due[p.due_count - 1].tick;
                }
                respawn(srv, &s);
            }
            // Commands queued while dead are dropped every tick, respawned or not.
            p.due_count = 0;
            continue;
        }
        // A talk open past the timeout is closed in the world directly; the world's result is
        // ignored and the marker cleared.
        if (p.talk_started_ms != 0 && srv->now_ms - p.talk_started_ms >= KTR_SRV_TALK_TIMEOUT_MS) {
            const ktr_world_op_t end{KTR_OP_TALK_END, 0, 0, 0, 0, 0};
            if (ktr_world_t* w = ktr_srv_world_of(srv, p.zone); w && p.slot >= 0) (void)ktr_world_apply_op(w, p.slot, &end);
            p.talk_started_ms = 0;
        }
        // Sessions at sea or finished step no world, so their commands are acknowledged and
        // discarded.
        if (p.phase != KTR_SRV_IN_WORLD && p.due_count > 0) {
            // At sea or finished: keep-alives, acknowledged and nothing more.
            p.has_applied = true;
            p.last_applied_tick = p.due[p.due_count - 1].tick;
            p.commands_applied += p.due_count;
            p.due_count = 0;
        }
    }

    for (uint8_t zone = 0; zone < KTR_ZONE_COUNT; ++zone) {
        ktr_world_t* w = ktr_srv_world_of(srv, zone);
        std::array<ktr_player_command_t, KTR_WORLD_MAX_PLAYERS> commands{};
        // by_slot covers every player of the zone, even those sending nothing this tick, so their
        // mirrored state is refreshed after the step.
        std::array<ktr_srv_session_t*, KTR_WORLD_MAX_PLAYERS> by_slot{};
        bool anyone = false;
        for (ktr_srv_session_t& s : srv->sessions) {
            if (!ktr_srv_in_world(s) || s.player.zone != zone || !ktr_srv_world_player(srv, &s)) continue;
            anyone = true;
            // A player with no command keeps the zeroed command for its slot.
            by_slot[static_cast<size_t>(s.player.slot)] = &s;
            if (!s.in_play || s.player.due_count == 0) continue;
            // Read as a client's prediction reads it: a strike turns the
            // player to its aim inside the world's step, as in solo play.
            commands[static_cast<size_t>(s.player.slot)] = ktr_wire_command_to_world(s.player.due[0]);
        }
        // Zones with no player are neither stepped nor settled.
        if (!anyone) continue;
        // Every stepped zone takes the server's time of day and drops its own remainder, so zones
        // agree on the clock.
        w->clock = clock;
        w->clock_accum = 0.0f;
        // Paired with ktr_srv_audit_after at the start of ktr_srv_settle, around the step.
        ktr_srv_audit_before(srv, zone);
        ktr_world_step(w, commands, k_tick_seconds);
        // These session copies of position, facing and walk state are what to_zone's radius and
        // several events use.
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
                // Only due[0] went into the step; its tick is acknowledged and the count is then
                // cleared.
                p.last_applied_tick = p.due[0].tick;
                ++p.commands_applied;
                p.due_count = 0;
            }
        }
        // Events are handled zone by zone, right after that zone's step and before the next zone
        // steps.
        ktr_srv_settle(srv, zone);
    }
    ktr_srv_mark_empty_zones(srv);
    ktr_srv_trade_watch(srv);

    // Each client's view of its zone.
    std::array<uint16_t, KTR_ZONE_COUNT> players{};
    // Player counts per zone, capped at KTR_SRV_MAX_PLAYERS, go into every snapshot header.
    for (const ktr_srv_session_t& s : srv->sessions)
        if (ktr_srv_in_world(s)) players[s.player.zone] = static_cast<uint16_t>(std::min(players[s.player.zone] + 1, KTR_SRV_MAX_PLAYERS));
    for (ktr_srv_session_t& s : srv->sessions)
        if (ktr_srv_in_world(s) && s.in_play) ktr_srv_snapshot_for(srv, &s, players[s.player.zone]);
    // Change flags are cleared only after every client's snapshot, so each change reaches every
    // viewer that tick.
    for (ktr_srv_zone_t& z : srv->zones) z.changed.fill(0);
}

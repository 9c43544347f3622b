/*
 * Keeps a client-side picture of the world for an automated player and turns its autopilot's
 * decisions into client messages. Incoming messages go through ktr_bot_receive to the snapshot,
 * inventory and event handlers, which update the picture and map server entity ids to local pool
 * handles in b->entities. ktr_bot_step runs a phase machine: while playing, positions come only
 * from snapshots and the autopilot's choices become input frames and requests; at sea, the picture
 * is stepped locally; other phases send keep-alives. Every outgoing message is queued in the fixed
 * outbox through out. ktr_bot_welcome must succeed before there is a player, and ktr_bot_player
 * returns null in the lobby and dead phases, so most helpers do nothing until then.
 */
#include "bot/bot_brain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "net/msg_inventory.h"
#include "net/packet.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/move.h"
#include "sim/zones.h"

namespace {

// Each ktr_bot_step advances the picture by 0.05 s, so k_keepalive_steps of 10 is one command per
// half second.
constexpr float k_step_s = 0.05f;
// What no snapshot carried for more than this many ticks is gone.
constexpr uint32_t k_reap_ticks = 4;
// The post-game wait before the first input asks to come back.
constexpr uint32_t k_dead_steps = 60;
// At sea and waiting for the results: a command every half second keeps
// the connection.
constexpr uint32_t k_keepalive_steps = 10;

void out(ktr_bot_t* b, uint8_t type, uint8_t channel, std::span<const uint8_t> body) {
    // A full outbox or a body larger than one slot drops the message without any error.
    if (b->out_count >= KTR_BOT_OUTBOX || body.size() > b->outbox[0].body.size()) return;
    ktr_bot_msg_t& m = b->outbox[static_cast<size_t>(b->out_count++)];
    m.type = type;
    m.channel = channel;
    m.len = static_cast<uint16_t>(body.size());
    // An empty body copies nothing and leaves len at 0.
    if (!body.empty()) std::memcpy(m.body.data(), body.data(), body.size());
}

template <typename Msg, typename Encode>
void out_msg(ktr_bot_t* b, uint8_t type, const Msg& msg, Encode encode) {
    // Encodes into a 128-byte scratch buffer and always uses channel 0; a negative encoder result
    // sends nothing.
    std::array<uint8_t, 128> body{};
    const int n = encode(std::span<uint8_t>(body), &msg);
    if (n >= 0) out(b, type, 0, std::span<const uint8_t>(body).first(static_cast<size_t>(n)));
}

void send_interact(ktr_bot_t* b, uint32_t target, uint8_t action) {
    out_msg(b, KTR_MSG_INTERACT, ktr_msg_interact_t{target, action}, ktr_msg_interact_encode);
}

// ---- the picture's entities ---------------------------------------------------------

ktr_bot_entity_t* find(ktr_bot_t* b, uint32_t id) {
    // Slots with kind 0 are free, so a zero kind never matches.
    for (ktr_bot_entity_t& e : b->entities)
        if (e.kind != 0 && e.id == id) return &e;
    return nullptr;
}

// Reverse look-up from a picture handle to the server id; 0 when the handle is unmapped, so
// requests about unmapped entities carry target 0.
uint32_t id_of(const ktr_bot_t* b, ktr_handle_t handle, uint8_t kind) {
    for (const ktr_bot_entity_t& e : b->entities)
        if (e.kind == kind && e.handle == handle) return e.id;
    return 0;
}

// Despawns the entity from its picture pool, then zeroes the slot, which frees it by setting kind
// to 0.
void forget(ktr_bot_t* b, ktr_bot_entity_t* e) {
    ktr_world_t* w = b->picture.get();
    switch (e->kind) {
        case KTR_ENTITY_NPC: ktr_npc_despawn(&w->npcs, e->handle); break;
        case KTR_ENTITY_ZOMBIE: ktr_zombie_despawn(&w->zombies, e->handle); break;
        case KTR_ENTITY_ITEM: ktr_item_entity_despawn(&w->items, e->handle); break;
        default: break;
    }
    *e = ktr_bot_entity_t{};
}


// The NPC type a speaker's name stands for (0 when none does).
uint16_t npc_type_named(const char* name) {
    // A null or empty name gives 0; otherwise the first table entry whose speaker matches wins.
    if (!name || !name[0]) return 0;
    for (const ktr_dialogue_npc_t& n : ktr_dialogue_npc_table)
        if (n.speaker && std::strcmp(n.speaker, name) == 0) return n.type_id;
    return 0;
}

void see(ktr_bot_t* b, const ktr_snapshot_record_t& r, uint32_t tick) {
    ktr_world_t* w = b->picture.get();
    const ktr_snapshot_entity_t& base = r.base;
    ktr_bot_entity_t* e = find(b, base.entity_id);
    // State bit 0 marks a removal; a removal for an id the bot never mapped is ignored.
    if (base.state & 1u) {  // removed
        if (e) forget(b, e);
        return;
    }
    const ktr_vec2_t at{static_cast<float>(base.x), static_cast<float>(base.y)};
    const bool down = (base.state & 2u) != 0;
    // For a new id the first free slot is taken; with no free slot, or when the pool spawn fails,
    // the record is dropped and a later snapshot tries again.
    if (!e) {
        ktr_bot_entity_t* free_slot = nullptr;
        for (ktr_bot_entity_t& c : b->entities)
            if (c.kind == 0) {
                free_slot = &c;
                break;
            }
        if (!free_slot) return;
        ktr_handle_t h = KTR_HANDLE_NONE;
        // Only NPCs, zombies and items are spawned; any other kind leaves h as KTR_HANDLE_NONE and
        // returns below.
        if (base.kind == KTR_ENTITY_NPC)
            h = ktr_npc_spawn(&w->npcs, npc_type_named((r.ext.present & KTR_EXT_NAME) ? r.ext.name : nullptr), at);
        else if (base.kind == KTR_ENTITY_ZOMBIE)
            h = ktr_zombie_spawn(&w->zombies, at);
        else if (base.kind == KTR_ENTITY_ITEM)
            h = ktr_item_entity_spawn(&w->items, (r.ext.present & KTR_EXT_ITEM_DEF) ? r.ext.item_def : 0, 1, at);
        if (h == KTR_HANDLE_NONE) return;
        *free_slot = ktr_bot_entity_t{base.entity_id, base.kind, h, tick};
        e = free_slot;
    }
    e->seen_tick = tick;
    switch (e->kind) {
        case KTR_ENTITY_NPC:
            if (ktr_npc_t* n = ktr_npc_get(&w->npcs, e->handle)) {
                n->header.position = at;
                n->header.health = base.health;
                // Dividing by 8192 buckets the wire facing, so 20000 becomes 2.
                n->facing = static_cast<uint8_t>(base.facing / 8192u);
                if (down) n->state = KTR_NPC_DEAD;
                // An NPC first seen without a name has type 0; a later record that carries the
                // name fills it in.
                if (n->type_id == 0 && (r.ext.present & KTR_EXT_NAME)) n->type_id = npc_type_named(r.ext.name);
            }
            break;
        case KTR_ENTITY_ZOMBIE:
            if (ktr_zombie_t* z = ktr_zombie_get(&w->zombies, e->handle)) {
                z->header.position = at;
                z->header.health = base.health;
                z->facing = static_cast<uint8_t>(base.facing / 8192u);
                // Down means dead; otherwise a nonzero anim means chasing and zero means idle.
                z->state = down ? KTR_ZOMBIE_DEAD : (base.anim ? KTR_ZOMBIE_CHASING : KTR_ZOMBIE_IDLE);
            }
            break;
        case KTR_ENTITY_ITEM:
            if (ktr_item_entity_t* it = ktr_item_entity_get(&w->items, e->handle)) {
                it->header.position = at;
                if (r.ext.present & KTR_EXT_ITEM_DEF) it->definition_id = r.ext.item_def;
            }
            break;
        default: break;
    }
}

// The bot's own record: where the server has it, and its body.
void see_self(ktr_bot_t* b, const ktr_snapshot_record_t& r) {
    ktr_world_player_t* p = ktr_bot_player(b);
    if (!p) return;
    ktr_player_t& body = p->body;
    body.pos = {static_cast<float>(r.base.x), static_cast<float>(r.base.y)};
    body.health = r.base.health;
    // Extension fields overwrite the body only when their present bit is set, so absent ones keep
    // the last known value.
    if (r.ext.present & KTR_EXT_HUNGER) body.food = r.ext.hunger;
    if (r.ext.present & KTR_EXT_STAMINA) body.stamina = r.ext.stamina;
    // The firearm is re-initialised only when the held item changes, so a snapshot repeating the
    // same item leaves rounds and reload as they are.
    if ((r.ext.present & KTR_EXT_HELD_ITEM) && body.equipped != r.ext.held_item) {
        body.equipped = r.ext.held_item;
        const ktr_item_def_t* held = ktr_item_lookup(body.equipped);
        ktr_firearm_init_from_def(&p->firearm, held && held->category == KTR_ITEM_FIREARM ? held : nullptr);
    }
    ktr_infection_tracker_t* inf = body.infection.get();
    const uint32_t state = ktr_infection_state_get(inf);
    // State bit 2 is the infected flag.
    const bool infected = (r.base.state & 4u) != 0;
    if (infected && state == KTR_INFECTION_CLEAN) ktr_infection_expose(inf);
    // A cleared flag resets only the exposed and incubating states; later states stay as they are.
    if (!infected && (state == KTR_INFECTION_EXPOSED || state == KTR_INFECTION_INCUBATING)) ktr_infection_reset(inf);
    if (infected && (r.ext.present & KTR_EXT_INFECTION_TICKS))
        ktr_infection_resume(inf, ktr_infection_state_get(inf), static_cast<float>(r.ext.infection_ticks) / 20.0f);
}

// Whether a place is within the bot's sight: the server tells everything
// there.
bool in_sight(ktr_bot_t* b, ktr_vec2_t at) {
    const ktr_world_player_t* p = ktr_bot_player(b);
    // In sight means within 240 across and 135 up or down of the player, a 480 x 270 box; with no
    // player nothing is in sight.
    return p && std::fabs(at.x - p->body.pos.x) <= 240.0f && std::fabs(at.y - p->body.pos.y) <= 135.0f;
}

ktr_vec2_t position_of(ktr_bot_t* b, const ktr_bot_entity_t& e) {
    ktr_world_t* w = b->picture.get();
    const ktr_entity_header_t* h = nullptr;
    if (e.kind == KTR_ENTITY_NPC) {
        if (const ktr_npc_t* n = ktr_npc_get(&w->npcs, e.handle)) h = &n->header;
    } else if (e.kind == KTR_ENTITY_ZOMBIE) {
        if (const ktr_zombie_t* z = ktr_zombie_get(&w->zombies, e.handle)) h = &z->header;
    } else if (const ktr_item_entity_t* it = ktr_item_entity_get(&w->items, e.handle)) {
        h = &it->header;
    }
    // A dead handle yields (-1e6, -1e6), which in_sight rejects, so such entries are never reaped.
    return h ? h->position : ktr_vec2_t{-1e6f, -1e6f};
}

// What the map says lies about, kept until the bot can see for itself: the
// server names everything within sight, so what the map put there and the
// server does not name is gone.
void drop_hearsay(ktr_bot_t* b) {
    // Without a player nothing can be judged in sight, so hearsay is kept.
    if (!ktr_bot_player(b)) return;
    ktr_world_t* w = b->picture.get();
    auto in_sight = [b](ktr_vec2_t at) { return ::in_sight(b, at); };
    for (size_t i = 0; i < w->npcs.records.size(); ++i) {
        const ktr_npc_t& n = w->npcs.records[i];
        // Despawns records in slots with an even generation that have no server id and stand
        // within sight: things the map placed that the server does not name.
        if (!(w->npcs.generations[i] & 1u) && !id_of(b, n.header.handle, KTR_ENTITY_NPC) && in_sight(n.header.position))
            ktr_npc_despawn(&w->npcs, n.header.handle);
    }
    for (size_t i = 0; i < w->zombies.records.size(); ++i) {
        const ktr_zombie_t& z = w->zombies.records[i];
        if (!(w->zombies.generations[i] & 1u) && !id_of(b, z.header.handle, KTR_ENTITY_ZOMBIE) &&
            in_sight(z.header.position))
            ktr_zombie_despawn(&w->zombies, z.header.handle);
    }
    for (size_t i = 0; i < w->items.records.size(); ++i) {
        const ktr_item_entity_t& it = w->items.records[i];
        if (!(w->items.generations[i] & 1u) && !id_of(b, it.header.handle, KTR_ENTITY_ITEM) &&
            in_sight(it.header.position))
            ktr_item_entity_despawn(&w->items, it.header.handle);
    }
}

void snapshot(ktr_bot_t* b, std::span<const uint8_t> payload) {
    auto snap = std::make_unique<ktr_snapshot_t>();
    const int n = ktr_snapshot_decode(payload, snap.get());
    // A failed decode, or any phase other than playing, drops the snapshot.
    if (n < 0 || b->phase != KTR_BOT_PLAYING) return;
    const uint32_t tick = snap->header.tick;
    // max keeps snapshot_tick from going backwards when an older snapshot arrives late.
    b->snapshot_tick = std::max(b->snapshot_tick, tick);
    for (int i = 0; i < n; ++i) {
        const ktr_snapshot_record_t& r = snap->records[static_cast<size_t>(i)];
        // The bot's own record updates its body; other players' records are skipped.
        if (r.base.entity_id == b->self_id)
            see_self(b, r);
        else if (r.base.kind != KTR_ENTITY_PLAYER)
            see(b, r, tick);
    }
    // What no snapshot carried for a while is gone when it should be in
    // sight; out of sight it stays where it was last seen.
    for (ktr_bot_entity_t& e : b->entities)
        if (e.kind != 0 && b->snapshot_tick - e.seen_tick > k_reap_ticks && in_sight(b, position_of(b, e))) forget(b, &e);
    // Runs after the records are applied, so entities mapped in this snapshot are not removed as
    // hearsay.
    drop_hearsay(b);
}

void inventory(ktr_bot_t* b, std::span<const uint8_t> payload) {
    ktr_msg_inv_sync_t m{};
    ktr_world_player_t* p = ktr_bot_player(b);
    // No player or a failed decode leaves the inventory as it was.
    if (!p || ktr_msg_inv_sync_decode(payload, &m) != 0) return;
    ktr_inv_t& inv = p->body.inventory;
    inv.occupancy = m.occupancy;
    inv.definitions = m.definitions;
    inv.counts = m.counts;
    // A capacity of 0 leaves the firearm untouched; otherwise reload_ms 1500 becomes 1.5.
    if (m.capacity != 0) {
        p->firearm.rounds = m.rounds;
        p->firearm.reload_timer = static_cast<float>(m.reload_ms) / 1000.0f;
    }
}

// Loads a zone into the picture with the bot standing at (x, y).
int enter_zone(ktr_bot_t* b, int zone, ktr_vec2_t at) {
    std::array<char, 1024> path{};
    ktr_world_t* w = b->picture.get();
    const int from = w->zone;
    // When the picture has no zone yet (negative), the target zone is also passed as the zone it
    // came from.
    if (ktr_zone_map_file(b->assets_dir.c_str(), zone, path) != 0 ||
        ktr_world_load_map_file(w, zone, path.data(), from >= 0 ? from : zone) != 0)
        return -1;
    // What the map put about stays as hearsay until the bot sees the place.
    b->entities.fill(ktr_bot_entity_t{});
    ktr_world_clear_events(w);
    if (ktr_world_player_t* p = ktr_bot_player(b)) {
        p->body.pos = at;
        // Entering open water also places the boat at the arrival point.
        if (zone == KTR_ZONE_OPEN_WATER) ktr_boat_init(&p->boat, at);
    }
    // The talk target and autopilot path belong to the old zone, so both are cleared.
    b->talk_npc_id = 0;
    b->pilot.path.clear();
    return 0;
}

void event(ktr_bot_t* b, std::span<const uint8_t> payload) {
    ktr_wire_reader_t r = ktr_wire_reader(payload);
    ktr_event_record_header_t h{};
    // Each message holds one event record; a bad header drops the whole message.
    if (ktr_event_record_decode_header(&r, &h) != 0) return;
    ktr_world_t* w = b->picture.get();
    ktr_world_player_t* p = ktr_bot_player(b);
    switch (h.kind) {
        case KTR_EVENT_DOOR_STATE: {
            ktr_event_door_state_t ev{};
            if (ktr_event_door_state_decode(&r, &ev) == 0) (void)ktr_world_set_door(w, ev.door_index, ev.open != 0);
            break;
        }
        case KTR_EVENT_BURN_BEGIN: {
            ktr_event_burn_begin_t ev{};
            if (ktr_event_burn_begin_decode(&r, &ev) != 0) break;
            // A zero duration means the bales are already burned; otherwise play counts
            // burn_steps_left down and marks them burned when it reaches zero.
            if (ev.duration == 0) {
                ktr_world_set_bales_burned(w);
            } else {
                // Burning: the road opens once the fire is out.
                w->bales_burned = 1;
                ktr_burn_begin(&w->burn);
                b->burn_steps_left = ev.duration;
            }
            break;
        }
        case KTR_EVENT_ZONE_CHANGE: {
            ktr_event_zone_change_t ev{};
            if (ktr_event_zone_change_decode(&r, &ev) != 0 || !ktr_zone_is_valid(ev.zone)) break;
            const ktr_vec2_t at{static_cast<float>(ev.x), static_cast<float>(ev.y)};
            // A zone change while dead is the respawn: the old player goes, the zone loads, a new
            // player is added, and the autopilot restarts seeded with seed + deaths so each life
            // differs.
            if (b->phase == KTR_BOT_DEAD) {
                // Back in a fresh run.
                ktr_world_remove_player(w, 0);
                if (enter_zone(b, ev.zone, at) != 0) break;
                if (ktr_world_add_player(w, b->self_id, &at) != 0) break;
                ktr_world_player(w, 0)->body.gender = b->gender;
                ktr_autopilot_init(&b->pilot, b->route, b->seed + b->deaths);
                b->pilot.press_phase = b->seed * 7u;
                b->phase = KTR_BOT_PLAYING;
                b->phase_steps = 0;
            } else if (enter_zone(b, ev.zone, at) == 0 && ev.zone == KTR_ZONE_OPEN_WATER) {
                b->phase = KTR_BOT_AT_SEA;
                b->phase_steps = 0;
            }
            // Counts every decoded valid zone change, including ones whose load failed.
            ++b->zone_changes;
            break;
        }
        case KTR_EVENT_CLIMB_BEGIN:
            if (p) p->climb.state = KTR_SEQUENCE_RUNNING;  // over the wall on the server's time
            break;
        case KTR_EVENT_DIALOGUE_OPEN:
            if (p) {
                // Links the dialogue to the NPC from the bot's last talk request; with no such
                // entry nothing is linked.
                if (const ktr_bot_entity_t* e = find(b, b->talk_npc_id)) p->talking_to = e->handle;
            }
            break;
        case KTR_EVENT_INTERACT_DENY: {
            ktr_event_interact_deny_t ev{};
            if (ktr_event_interact_deny_decode(&r, &ev) == 0) b->last_denial = ev.reason;
            // Denials are counted even when the reason fails to decode.
            ++b->denials;
            break;
        }
        case KTR_EVENT_DEATH: {
            ktr_event_death_t ev{};
            // Only the bot's own death changes its phase.
            if (ktr_event_death_decode(&r, &ev) == 0 && ev.victim_id == b->self_id) {
                ++b->deaths;
                b->phase = KTR_BOT_DEAD;
                b->phase_steps = 0;
            }
            break;
        }
        default: break;
    }
}

// What the interact press would reach in the picture, asked of the server
// by its target.
void interact_press(ktr_bot_t* b, ktr_world_player_t* p) {
    ktr_world_t* w = b->picture.get();
    if (const ktr_item_entity_t* e = ktr_world_nearest_pickup(w, 0))
        return send_interact(b, id_of(b, e->header.handle, KTR_ENTITY_ITEM), KTR_INTERACT_PICK_UP);
    if (const ktr_npc_t* n = ktr_world_nearest_talk_npc(w, 0)) {
        b->talk_npc_id = id_of(b, n->header.handle, KTR_ENTITY_NPC);
        return send_interact(b, b->talk_npc_id, KTR_INTERACT_TALK);
    }
    int bx = 0, by = 0;
    if (ktr_world_nearest_bale(w, 0, &bx, &by))
        return send_interact(b, static_cast<uint32_t>(bx) << 16 | static_cast<uint32_t>(by), KTR_INTERACT_BURN);
    if (w->climb_known && ktr_vec2_dist2(p->body.pos, w->climb_pos) <= static_cast<float>(KTR_REACH_SQ))
        return send_interact(b, b->self_id, KTR_INTERACT_CLIMB);
    for (int i = 0; i < w->dinghy_count; ++i) {
        const ktr_dinghy_t& d = w->dinghies[static_cast<size_t>(i)];
        // Only dinghies with param 0 are launched.
        if (d.param == 0 && ktr_vec2_dist2(p->body.pos, d.pos) <= static_cast<float>(KTR_REACH_SQ))
            return send_interact(b, b->self_id, KTR_INTERACT_LAUNCH_DINGHY);
    }
    // With nothing else in reach, the press falls back to a door request with target 0.
    send_interact(b, 0, KTR_INTERACT_DOOR);
}

// A panel operation of the autopilot as the message a client sends.
void operation(ktr_bot_t* b, ktr_world_player_t* p, const ktr_world_op_t& op) {
    switch (op.kind) {
        case KTR_OP_INV_USE: {
            const ktr_item_def_t* d = ktr_item_lookup(ktr_inv_get_def_at(&p->body.inventory, op.a, op.b));
            // The last field is 1 for melee weapons and firearms and 0 for anything else,
            // including an empty slot.
            const bool weapon = d && (d->category == KTR_ITEM_MELEE || d->category == KTR_ITEM_FIREARM);
            out_msg(b, KTR_MSG_INV_USE, ktr_msg_inv_use_t{0, op.a, op.b, static_cast<uint8_t>(weapon ? 1 : 0)},
                    ktr_msg_inv_use_encode);
            break;
        }
        case KTR_OP_INV_DROP:
            out_msg(b, KTR_MSG_INV_DROP, ktr_msg_inv_drop_t{0, op.a, op.b}, ktr_msg_inv_drop_encode);
            break;
        case KTR_OP_INV_MOVE:
            out_msg(b, KTR_MSG_INV_MOVE, ktr_msg_inv_move_t{op.a, op.b, op.c, op.d, op.count}, ktr_msg_inv_move_encode);
            break;
        case KTR_OP_NPC_TRADE:
            out_msg(b, KTR_MSG_NPC_TRADE_EXEC, ktr_msg_npc_trade_exec_t{b->talk_npc_id, op.a},
                    ktr_msg_npc_trade_exec_encode);
            break;
        // Ending a talk only clears the picture's link; no message is sent.
        case KTR_OP_TALK_END: p->talking_to = KTR_HANDLE_NONE; break;  // the server ends talks by itself
        default: break;
    }
}

// The command into the wire's shape, sent with the three before it.
void send_command(ktr_bot_t* b, const ktr_player_command_t& cmd, uint8_t buttons, float aim, bool sprint) {
    ktr_input_command_t in{};
    in.tick = b->next_tick++;
    // Movement is clamped to [-1, 1] and scaled to a signed byte, so 0.5 becomes 63.
    in.move_x = static_cast<int8_t>(std::clamp(cmd.move_x, -1.0f, 1.0f) * 127.0f);
    in.move_y = static_cast<int8_t>(std::clamp(cmd.move_y, -1.0f, 1.0f) * 127.0f);
    float a = aim;
    // Negative angles are wrapped up by 6.2831853 before scaling into the unsigned field, so
    // -1.5708 becomes 4.7124.
    if (a < 0.0f) a += 6.2831853f;
    in.aim = static_cast<uint16_t>(a * 10430.21875f);
    in.buttons = buttons;
    in.flags = sprint ? 8 : 0;
    // When recent is full, rotating left drops the oldest command to make room for the new one.
    if (b->recent_count == b->recent.size()) {
        std::rotate(b->recent.begin(), b->recent.begin() + 1, b->recent.end());
        --b->recent_count;
    }
    b->recent[b->recent_count++] = in;
    ktr_msg_input_frame_t frame{};
    frame.count = b->recent_count;
    // Each frame carries the newest command plus those still kept in recent.
    std::copy(b->recent.begin(), b->recent.begin() + b->recent_count, frame.commands.begin());
    std::array<uint8_t, 64> body{};
    const int n = ktr_input_frame_encode(body, &frame);
    // Input frames go on channel 1; everything else out sends uses channel 0.
    if (n > 0) out(b, KTR_MSG_INPUT_FRAME, 1, std::span<const uint8_t>(body).first(static_cast<size_t>(n)));
}

// The picture is not stepped here: positions come from snapshots, and only the attack cooldown and
// the burn countdown advance locally.
void play(ktr_bot_t* b) {
    ktr_world_t* w = b->picture.get();
    ktr_world_player_t* p = ktr_bot_player(b);
    if (!p) return;
    p->body.attack_cooldown = std::max(0.0f, p->body.attack_cooldown - k_step_s);
    // When the countdown reaches zero the road out opens in the picture as well.
    if (b->burn_steps_left > 0 && --b->burn_steps_left == 0) ktr_world_set_bales_burned(w);
    ktr_world_op_t op{};
    const ktr_player_command_t cmd = ktr_autopilot_decide(&b->pilot, w, 0, k_step_s, &op);
    if (op.kind != KTR_OP_NONE) operation(b, p, op);
    if (cmd.buttons & KTR_CMD_CRAFT_CURE)
        out_msg(b, KTR_MSG_INV_USE, ktr_msg_inv_use_t{0, KTR_RECIPE_CURE, 0, KTR_INV_USE_CRAFT}, ktr_msg_inv_use_encode);
    if (cmd.buttons & KTR_CMD_INTERACT) interact_press(b, p);
    uint8_t buttons = 0;
    float aim = ktr_facing_to_radians(p->body.facing);
    if (cmd.buttons & KTR_CMD_ATTACK) {
        const ktr_item_def_t* held = ktr_item_lookup(p->body.equipped);
        // Button 2 fires a held firearm; anything else swings with button 1.
        buttons = held && held->category == KTR_ITEM_FIREARM ? 2 : 1;
        // While moving, the attack aims along the movement; standing still, it keeps the current
        // facing.
        if (cmd.move_x != 0.0f || cmd.move_y != 0.0f) aim = std::atan2(cmd.move_y, cmd.move_x);
        // The cooldown is set locally so the autopilot sees it on the following steps.
        p->body.attack_cooldown = KTR_ATTACK_COOLDOWN;
    }
    // Sprint is asked for only while stamina remains.
    send_command(b, cmd, buttons, aim, (cmd.buttons & KTR_CMD_SPRINT) && p->body.stamina > 0.0f);
}

// Open water is the client's own: the bot rows and boards in its picture and
// reports the rescue, sending only keep-alives meanwhile.
void at_sea(ktr_bot_t* b) {
    ktr_world_t* w = b->picture.get();
    ktr_world_player_t* p = ktr_bot_player(b);
    if (!p) return;
    ktr_world_op_t op{};
    const ktr_player_command_t cmd = ktr_autopilot_decide(&b->pilot, w, 0, k_step_s, &op);
    // Unlike play, the picture is stepped here, and its events are cleared at once.
    ktr_world_step(w, std::span<const ktr_player_command_t>(&cmd, 1), k_step_s);
    ktr_world_clear_events(w);
    // phase_steps was set to 0 on entering this phase and is incremented before each step, so
    // keep-alives go out at steps 10, 20 and so on.
    if (b->phase_steps % k_keepalive_steps == 0) send_command(b, {}, 0, 0.0f, false);
    if (p->ended == KTR_PLAYER_RESCUED) {
        // The rescue report has an empty body; the phase then moves to reported, which only sends
        // keep-alives.
        out(b, KTR_MSG_RESCUE_REPORT, 0, {});
        b->phase = KTR_BOT_REPORTED;
        b->phase_steps = 0;
    }
}

}  // namespace

int ktr_bot_init(ktr_bot_t* bot, const char* assets_dir, std::span<const ktr_autopilot_step_t> route, uint32_t seed) {
    // Null arguments fail with -1 before anything is set.
    if (!bot || !assets_dir) return -1;
    bot->assets_dir = assets_dir;
    bot->route = route;
    bot->seed = seed;
    bot->picture = std::make_unique<ktr_world_t>();
    ktr_world_init(bot->picture.get(), seed);
    ktr_autopilot_init(&bot->pilot, route, seed);
    // The same press phase of seed * 7 is set again on respawn.
    bot->pilot.press_phase = seed * 7u;
    return 0;
}

ktr_world_player_t* ktr_bot_player(ktr_bot_t* bot) {
    // Lobby and dead phases have no player, so the helpers that need one do nothing.
    if (!bot || !bot->picture || bot->phase == KTR_BOT_LOBBY || bot->phase == KTR_BOT_DEAD) return nullptr;
    return ktr_world_player(bot->picture.get(), 0);
}

int ktr_bot_welcome(ktr_bot_t* bot, const ktr_msg_welcome_t* welcome) {
    if (!bot || !welcome || !bot->picture) return -1;
    bot->self_id = welcome->self_entity_id;
    bot->gender = welcome->opaque_b6;
    // An invalid zone falls back to the prison.
    const int zone = ktr_zone_is_valid(welcome->zone) ? int{welcome->zone} : int{KTR_ZONE_PRISON};
    const ktr_vec2_t at{static_cast<float>(welcome->spawn_x), static_cast<float>(welcome->spawn_y)};
    ktr_world_t* w = bot->picture.get();
    // Flag bit 0 marks the bales as already burned; it is set before the zone loads.
    if (welcome->flags & 1u) w->bales_burned = 1;
    // A failed load or add returns -1 and leaves the phase unchanged.
    if (enter_zone(bot, zone, at) != 0) return -1;
    if (ktr_world_add_player(w, bot->self_id, &at) != 0) return -1;
    ktr_world_player(w, 0)->body.gender = bot->gender;
    bot->phase = KTR_BOT_PLAYING;
    bot->phase_steps = 0;
    return 0;
}

void ktr_bot_receive(ktr_bot_t* bot, uint8_t type, std::span<const uint8_t> payload) {
    if (!bot || !bot->picture) return;
    switch (type) {
        case KTR_MSG_SNAPSHOT: return snapshot(bot, payload);
        case KTR_MSG_INV_SYNC: return inventory(bot, payload);
        case KTR_MSG_EVENT: return event(bot, payload);
        // A run result finishes the bot whatever its phase was.
        case KTR_MSG_RUN_COMPLETE: {
            ktr_msg_run_complete_t m{};
            if (ktr_msg_run_complete_decode(payload, &m) != 0) return;
            bot->run_complete = true;
            bot->score = m.score;
            bot->self_listed = m.self_listed;
            bot->phase = KTR_BOT_FINISHED;
            return;
        }
        default: return;
    }
}

void ktr_bot_step(ktr_bot_t* bot) {
    if (!bot || !bot->picture) return;
    ++bot->steps;
    // Both counters rise before dispatch, so phase_steps is 1 on the first step after a phase
    // change.
    ++bot->phase_steps;
    switch (bot->phase) {
        case KTR_BOT_PLAYING: return play(bot);
        case KTR_BOT_AT_SEA: return at_sea(bot);
        case KTR_BOT_DEAD:
            // After the post-game wait, inputs ask to come back.
            if (bot->phase_steps >= k_dead_steps && bot->phase_steps % k_keepalive_steps == 0)
                send_command(bot, {}, 0, 0.0f, false);
            return;
        case KTR_BOT_REPORTED:
        case KTR_BOT_FINISHED:
            // Reported and finished bots send a keep-alive every tenth step.
            if (bot->phase_steps % k_keepalive_steps == 0) send_command(bot, {}, 0, 0.0f, false);
            return;
        default: return;
    }
}

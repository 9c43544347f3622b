// What a player does in the world: the interaction chain behind the
// interact press, crafting, aiming, the blow or the shot, and the operations
// of the panels over the game (use, drop, move, trade, end a talk).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "sim/dialogue.h"
#include "sim/hunger.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/map_tiles.h"
#include "sim/move.h"
#include "sim/npc.h"
#include "sim/world.h"
#include "sim/world_internal.h"
#include "sim/zones.h"

namespace {

// Tile size in pixels. It turns tile coordinates into pixel centres, as (x + 0.5) * kTile.
constexpr int kTile = KTR_TILE_SIZE;

// Returns the slot's player only when the world exists, the slot lies within
// 0..KTR_WORLD_MAX_PLAYERS-1 and that player is active. Every query below depends on this, so an
// empty or out-of-range slot yields null instead of reading past the array.
const ktr_world_player_t* player_at(const ktr_world_t* w, int slot) {
    if (!w || slot < 0 || slot >= KTR_WORLD_MAX_PLAYERS) return nullptr;
    const ktr_world_player_t* p = &w->players[static_cast<size_t>(slot)];
    return p->active ? p : nullptr;
}

// Reads the infection stage through the body's infection object. Callers compare the result with
// the KTR_INFECTION_* stages.
uint32_t infection_of(const ktr_world_player_t* p) { return ktr_infection_state_get(p->body.infection.get()); }

// Whether the step would take this player's presses now (the step's own test).
bool can_act_now(const ktr_world_player_t& p) {
    // A dead, ended, leaving, mid-climb or mid-shove-off player is refused. ktr_world_interact
    // keeps a near copy of this test for presses that name their own target.
    return p.active && p.ended == KTR_PLAYER_PLAYING && p.leaving_to < 0 && p.body.health > 0 &&
           p.climb.state != KTR_SEQUENCE_RUNNING && p.escape.state != KTR_ESCAPE_SHOVE_OFF;
}

bool infected(const ktr_world_player_t* p) {
    const uint32_t s = infection_of(p);
    // Exposed, incubating and turned all count as infected here, which blocks the dinghy launch.
    // The cure in use_cell only acts on the first two.
    return s == KTR_INFECTION_EXPOSED || s == KTR_INFECTION_INCUBATING || s == KTR_INFECTION_TURNED;
}

// Adapts ktr_inv_has_def to the door code's untyped callback. The holder passed alongside it must
// be a ktr_inv_t, as doors and ktr_world_plan_interact pass the player's pack.
int has_item_cb(const void* holder, uint16_t def) { return ktr_inv_has_def(static_cast<const ktr_inv_t*>(holder), def); }

// Falls back to the definition key when the name is null or empty. With no definition at all it
// uses the word "item", so toasts and labels never print a null string.
const char* display_name(const ktr_item_def_t* def) {
    if (!def) return "item";
    return def->name && def->name[0] ? def->name : def->key;
}

// The format must take exactly one %s for `arg`. Text longer than KTR_WORLD_TEXT_MAX-1 characters
// is cut off by snprintf.
void toastf(ktr_world_t* w, int slot, const char* format, const char* arg) {
    char text[KTR_WORLD_TEXT_MAX];
    std::snprintf(text, sizeof text, format, arg);
    ktr_world_toast(w, slot, text);
}

// Within `reach2` (squared pixels) widened by `slack` pixels.
bool within(ktr_vec2_t a, ktr_vec2_t b, float reach2, float slack) {
    // Slack is added to the radius, not to the squared value. For example, reach2 1024 (32 px)
    // with slack 8 gives r = 40, so dist2 up to 1600 passes. Adding 8 to 1024 would barely widen
    // it.
    const float r = std::sqrt(reach2) + slack;
    return ktr_vec2_dist2(a, b) <= r * r;
}

int pick_up(ktr_world_t* w, int slot, ktr_world_player_t* p, ktr_item_entity_t* e) {
    // Takes the whole stack as it lies. If it does not fit, nothing changes and the entity stays
    // in the world.
    const ktr_item_def_t* def = ktr_item_lookup(e->definition_id);
    if (!ktr_inv_add(&p->body.inventory, ktr_item_footprint(def), e->definition_id, e->quantity, nullptr, nullptr))
        return KTR_DENY_INVENTORY_FULL;
    if (ktr_world_event_t* ev = ktr_world_emit(w, KTR_EV_PICKED_UP, slot)) {
        ev->def = e->definition_id;
        // A quantity of 0 is reported and counted as one item, so the event and the stats never
        // record an empty pick-up.
        ev->count = std::max<uint32_t>(e->quantity, 1);
        ev->handle = e->header.handle;
    }
    ktr_run_stats_count_pick_up(&p->stats, std::max<uint32_t>(e->quantity, 1));
    toastf(w, slot, "Picked up %s", display_name(def));
    // Despawn comes after every read of `e`. Once this call returns, the handle no longer names a
    // live entity.
    ktr_item_entity_despawn(&w->items, e->header.handle);
    // The pick-up may have been ammunition, so an equipped gun tries to reload at once.
    // KTR_EV_RELOADED is emitted, with def 1, only when that reload succeeds.
    if (p->firearm.kind != 0 && ktr_firearm_reload(&p->firearm, &p->body.inventory))
        if (ktr_world_event_t* ev = ktr_world_emit(w, KTR_EV_RELOADED, slot)) {
            ev->value = p->firearm.kind;
            ev->def = 1;
        }
    return KTR_INTERACT_DONE;
}


int talk_to(ktr_world_t* w, int slot, ktr_world_player_t* p, const ktr_npc_t* npc) {
    // Refused when the NPC type has no dialogue entry or its start line is missing. This is the
    // same test ktr_world_plan_interact applies before it offers the talk, so a planned talk is
    // never refused here.
    const ktr_dialogue_npc_t* who = ktr_dialogue_npc_by_id(npc->type_id);
    if (!who || !ktr_dialogue_line_by_id(who->start_line)) return KTR_DENY_OTHER;
    // Any NPC already in a talk with this player is released first, so it is not left flagged as
    // talking.
    if (p->talking_to != KTR_HANDLE_NONE) ktr_npc_set_talking(&w->npcs, p->talking_to, 0);
    p->talking_to = npc->header.handle;
    ktr_npc_set_talking(&w->npcs, npc->header.handle, 1);
    ktr_run_stats_count_conversation(&p->stats);
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_TALK, slot)) {
        e->handle = npc->header.handle;
        e->def = npc->type_id;
    }
    return KTR_INTERACT_DONE;
}


int search(ktr_world_t* w, int slot, ktr_world_player_t* p, ktr_zombie_t* corpse) {
    // A corpse's loot is a single definition id. An id that looks up to no definition is treated
    // as no loot.
    const ktr_item_def_t* def = ktr_item_lookup(corpse->loot_item);
    // The empty search still emits an event, with def 0, but leaves loot_item as it was.
    if (!def) {
        ktr_world_toast(w, slot, "Found nothing.");
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_SEARCHED, slot)) {
            e->def = 0;
            e->handle = corpse->header.handle;
        }
        return KTR_INTERACT_DONE;
    }
    // Only one unit of the loot is added. When the pack is full, the corpse keeps its loot and can
    // be searched again.
    if (!ktr_inv_add(&p->body.inventory, ktr_item_footprint(def), def->id, 1, nullptr, nullptr)) {
        ktr_world_toast(w, slot, "Inventory full.");
        return KTR_DENY_INVENTORY_FULL;
    }
    toastf(w, slot, "Found %s", display_name(def));
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_SEARCHED, slot)) {
        e->def = def->id;
        e->handle = corpse->header.handle;
    }
    // Clearing the loot is what drops the corpse from ktr_world_nearest_corpse and makes
    // ktr_world_interact refuse a second search.
    corpse->loot_item = 0;
    return KTR_INTERACT_DONE;
}


int burn(ktr_world_t* w, int slot, ktr_world_player_t* p, int bx, int by) {
    ktr_inv_t* inv = &p->body.inventory;
    // Both items are checked before anything is consumed, so a player missing either one keeps
    // what they have.
    if (!ktr_inv_has_name(inv, "fuel_can") || !ktr_inv_has_name(inv, "matches")) {
        ktr_world_toast(w, slot, "Need fuel + matches to burn.");
        return KTR_DENY_MISSING_ITEMS;
    }
    // Fuel is taken first. If the matches then cannot be consumed, one fuel can is put back, so
    // the refusal costs nothing.
    ktr_inv_consume_by_name(inv, "fuel_can");
    if (!ktr_inv_consume_by_name(inv, "matches")) {
        ktr_inv_add(inv, ktr_item_footprint(ktr_item_lookup(KTR_ITEM_ID_FUEL_CAN)), KTR_ITEM_ID_FUEL_CAN, 1, nullptr,
                    nullptr);
        ktr_world_toast(w, slot, "Need fuel + matches to burn.");
        return KTR_DENY_MISSING_ITEMS;
    }
    // The bales are as good as gone: they burn for a while and fall in.
    w->bales_burned = 1;
    // Records which slot lit the fire.
    w->burn_by = static_cast<int8_t>(slot);
    ktr_burn_begin(&w->burn);
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_BURN_BEGIN, slot))
        e->pos = w->bale_count > 0 ? w->bales_centre
                                   : ktr_vec2_t{(static_cast<float>(bx) + 0.5f) * kTile, (static_cast<float>(by) + 0.5f) * kTile};
    return KTR_INTERACT_DONE;
}


int climb(ktr_world_t* w, int slot, ktr_world_player_t* p, float slack) {
    // The `slack` widening comes only from ktr_world_interact; the plain press passes 0.
    if (!w->climb_known || !within(p->body.pos, w->climb_pos, static_cast<float>(KTR_REACH_SQ), slack))
        return KTR_DENY_OTHER;
    if (!ktr_inv_has_name(&p->body.inventory, "rope")) {
        ktr_world_toast(w, slot, "You need a rope.");
        return KTR_DENY_MISSING_ITEMS;
    }
    // The infection stage is handed to ktr_climb_begin, and any result other than 1 is reported as
    // an infection refusal. The rope has already been checked above.
    if (ktr_climb_begin(&p->climb, &p->body.inventory, infection_of(p)) != 1) return KTR_DENY_INFECTED;
    ktr_world_emit(w, KTR_EV_CLIMB_BEGIN, slot);
    return KTR_INTERACT_DONE;
}


// The nearest launchable dinghy within reach (widened by `slack`), or null.
const ktr_dinghy_t* nearest_dinghy(const ktr_world_t* w, const ktr_world_player_t* p, float slack) {
    const ktr_dinghy_t* best = nullptr;
    // The bound starts at the reach widened by slack and shrinks to each closer dinghy.
    const float reach = std::sqrt(static_cast<float>(KTR_REACH_SQ)) + slack;
    float best_d2 = reach * reach;
    for (int i = 0; i < w->dinghy_count; ++i) {
        const ktr_dinghy_t& d = w->dinghies[static_cast<size_t>(i)];
        // Only dinghies whose param is 0 are candidates.
        if (d.param != 0) continue;
        const float d2 = ktr_vec2_dist2(p->body.pos, d.pos);
        // The strict < keeps the first of two dinghies at equal distance and excludes one lying
        // exactly on the reach.
        if (d2 < best_d2) {
            best_d2 = d2;
            best = &d;
        }
    }
    return best;
}

int launch(ktr_world_t* w, int slot, ktr_world_player_t* p, float slack) {
    // The infection refusal comes before the oars are consumed, so an infected player keeps their
    // oars.
    if (w->dinghy_count == 0) return KTR_DENY_OTHER;
    if (p->escape.state != KTR_ESCAPE_NOT_STARTED && p->escape.state != KTR_ESCAPE_FINISHED) return KTR_DENY_OTHER;
    const ktr_dinghy_t* best = nearest_dinghy(w, p, slack);
    if (!best) return KTR_DENY_OTHER;
    if (infected(p)) {
        ktr_world_toast(w, slot, "You cannot launch the dinghy while infected - craft and use a cure first.");
        return KTR_DENY_INFECTED;
    }
    if (!ktr_inv_consume_by_name(&p->body.inventory, "oars")) return KTR_DENY_MISSING_ITEMS;
    // The player is moved onto the dinghy before the shove-off starts. The same spot is stored in
    // escape_at, and escape_moments restarts from 0.
    p->body.pos = best->pos;
    ktr_escape_begin_shove_off(&p->escape);
    p->escape_at = best->pos;
    p->escape_moments = 0;
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_SHOVE_OFF, slot)) e->pos = best->pos;
    return KTR_INTERACT_DONE;
}


// Everybody who could stand in a doorway.
struct Bodies {
    // Sized for every player, NPC and zombie slot at once, so the live ones fit as long as the
    // arenas hold no more than their capacities.
    std::array<ktr_vec2_t, KTR_WORLD_MAX_PLAYERS + KTR_NPC_CAPACITY + KTR_ZOMBIE_CAPACITY> at{};
    size_t n = 0;
    std::span<const ktr_vec2_t> span() const { return {at.data(), n}; }
};

Bodies bodies_of(const ktr_world_t* w) {
    Bodies b;
    for (const ktr_world_player_t& other : w->players)
        if (other.active && other.ended == KTR_PLAYER_PLAYING) b.at[b.n++] = other.body.pos;
    for (size_t i = 0; i < w->npcs.records.size(); ++i)
        if (!(w->npcs.generations[i] & 1u) && w->npcs.records[i].state != KTR_NPC_DEAD)
            b.at[b.n++] = w->npcs.records[i].header.position;
    for (size_t i = 0; i < w->zombies.records.size(); ++i)
        if (!(w->zombies.generations[i] & 1u)) b.at[b.n++] = w->zombies.records[i].header.position;
    return b;
}

int doors(ktr_world_t* w, int slot, ktr_world_player_t* p) {
    // The real door action. The set-tile callback rewrites the map and open_doors is updated in
    // place, unlike the trial run in ktr_world_plan_interact.
    const Bodies bodies = bodies_of(w);
    int door = -1;
    const int r = ktr_door_action_try(&w->map, has_item_cb, &p->body.inventory, &w->open_doors, ktr_kmap_set_tile_cb,
                                      &w->map, &door, p->body.pos, bodies.span());
    ktr_vec2_t at{};
    uint16_t key = 0;
    switch (r) {
        case KTR_DOOR_OPENED:
        case KTR_DOOR_CLOSED:
            // The nearest door is looked up again here to place the event; door carries the index
            // the action reported.
            ktr_door_locate_nearest(&w->map, &at, &key, p->body.pos);
            if (ktr_world_event_t* e =
                    ktr_world_emit(w, r == KTR_DOOR_OPENED ? KTR_EV_DOOR_OPENED : KTR_EV_DOOR_CLOSED, slot)) {
                e->pos = at;
                e->value = door;
            }
            return KTR_INTERACT_DONE;
        case KTR_DOOR_LOCKED: ktr_world_toast(w, slot, "The door is locked."); return KTR_DENY_DOOR_LOCKED;
        case KTR_DOOR_NONE: {
            int zone = 0;
            // With no ordinary door near, a building entrance may still be. In that case the
            // player is marked as leaving for its zone, which ends the rest of this tick's actions
            // in ktr_world_player_actions.
            if (!ktr_world_enterable_door(w, slot, &at, &zone)) return KTR_DENY_OTHER;
            p->leaving_to = static_cast<int8_t>(zone);
            p->leave_way = KTR_LEAVE_BUILDING_DOOR;
            if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_LEAVING, slot)) {
                e->value = zone;
                e->def = KTR_LEAVE_BUILDING_DOOR;
            }
            return KTR_INTERACT_DONE;
        }
        default: return KTR_DENY_OTHER;  // somebody stands in the doorway: it stays open
    }
}


// The interact press: the first step of the chain that acts here, carried
// out. What acts is decided by the plan alone, so the prompt that shows the
// plan always names what the press will do.
void interact(ktr_world_t* w, int slot, ktr_world_player_t* p) {
    ktr_interact_plan_t plan{};
    // With no plan the press does nothing. The step results are dropped here because toasts and
    // events already report them.
    if (!ktr_world_plan_interact(w, slot, &plan)) return;
    switch (plan.action) {
        case KTR_INTERACT_PICK_UP: (void)pick_up(w, slot, p, ktr_item_entity_get(&w->items, plan.target)); break;
        case KTR_INTERACT_TALK: (void)talk_to(w, slot, p, ktr_npc_get_const(&w->npcs, plan.target)); break;
        case KTR_INTERACT_SEARCH: (void)search(w, slot, p, ktr_zombie_get(&w->zombies, plan.target)); break;
        case KTR_INTERACT_BURN:
            (void)burn(w, slot, p, static_cast<int>(plan.param >> 16), static_cast<int>(plan.param & 0xFFFFu));
            break;
        // The plain press adds no slack to the reach.
        case KTR_INTERACT_CLIMB: (void)climb(w, slot, p, 0.0f); break;
        case KTR_INTERACT_LAUNCH_DINGHY: (void)launch(w, slot, p, 0.0f); break;
        case KTR_INTERACT_DOOR: (void)doors(w, slot, p); break;
        default: break;
    }
}

void strike(ktr_world_t* w, int slot, ktr_world_player_t* p, bool aimed) {
    ktr_player_t& body = p->body;
    const ktr_item_def_t* held = ktr_item_lookup(body.equipped);
    const bool firearm = held && held->category == KTR_ITEM_FIREARM;
    // Anything that is not a firearm, or a firearm whose gun state has kind 0, is swung as a melee
    // blow.
    if (!firearm || p->firearm.kind == 0) {
        // The blow is judged by the cooldown as it stood before the press; the
        // swing itself always restarts.
        const int hits = ktr_sim_combat_player_attack(&body, &w->npcs, &w->zombies, &w->items);
        // Cooldown and animation restart only when the held item is not a firearm. A firearm with
        // kind 0 attacks without touching them.
        if (!firearm) {
            body.attack_cooldown = KTR_ATTACK_COOLDOWN;
            body.anim_state = KTR_ANIM_ATTACKING;
            body.anim_time = 0.0f;
        }
        // The event carries hits as returned, but only a positive count reaches the run stats.
        if (hits > 0) {
            ktr_run_stats_count_melee_hits(&p->stats, static_cast<uint32_t>(hits));
        }
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_MELEE_SWING, slot)) e->value = hits;
        return;
    }
    ktr_firearm_t& gun = p->firearm;
    // An empty gun does not fire. It starts a reload when none is running, the gun has an ammo id
    // and the pack holds that ammo; otherwise the press does nothing.
    if (gun.rounds == 0) {
        if (gun.reload_timer <= 0.0f && gun.ammo_id != 0 && ktr_inv_has_def(&body.inventory, gun.ammo_id)) {
            gun.reload_timer = KTR_FIREARM_RELOAD_SECONDS;
            if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_RELOAD_STARTED, slot)) e->value = gun.kind;
        }
        return;
    }
    // Aiming, or a strike made at the pointer, uses the stored aim angle. Otherwise the shot
    // follows the facing direction.
    const float angle = p->aiming || aimed ? p->aim_angle : ktr_facing_to_radians(body.facing);
    const uint8_t rounds_before = gun.rounds;
    ktr_shot_trace_t trace{};
    // The solidity test and the world are passed so the shot can stop at walls. The trace records
    // where the shot ended and how many named NPCs it killed.
    const int hits = ktr_firearm_fire(&gun, &w->npcs, &w->zombies, &w->sounds, ktr_world_is_solid, w, body.pos, angle,
                                      kTile, w->tick, &trace);
    // Killing a named NPC marks the player, and a marked player is refused talk and trade in
    // ktr_world_interact and ktr_world_npc_trade.
    if (trace.named_kills > 0) body.marked = 1;
    // A shot counts only when a round was actually spent, as told by comparing with rounds_before.
    if (gun.rounds < rounds_before) {
        ktr_run_stats_count_shot(&p->stats);
        ktr_run_stats_count_shot_hits(&p->stats, static_cast<uint32_t>(std::max(hits, 0)));
    }
    // The event is skipped only when nothing was hit and the magazine is still full. Its count
    // says whether this press spent a round.
    if (hits > 0 || gun.rounds < gun.capacity) {
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_SHOT, slot)) {
            e->value = hits;
            e->count = gun.rounds < rounds_before ? 1 : 0;
            e->def = gun.kind;
            e->pos = body.pos;
            e->end = trace.end;
        }
    }
}

// Who stood before a blow or a shot, so that the fallen can be told.
struct Standing {
    // Holds one flag per arena slot, true while the slot is live and not dead, indexed like the
    // arenas' records.
    std::array<bool, KTR_ZOMBIE_CAPACITY> zombies{};
    std::array<bool, KTR_NPC_CAPACITY> npcs{};
};

Standing standing(const ktr_world_t* w) {
    Standing s;
    for (size_t i = 0; i < w->zombies.records.size(); ++i)
        s.zombies[i] = !(w->zombies.generations[i] & 1u) && w->zombies.records[i].state != KTR_ZOMBIE_DEAD;
    for (size_t i = 0; i < w->npcs.records.size(); ++i)
        s.npcs[i] = !(w->npcs.generations[i] & 1u) && w->npcs.records[i].state != KTR_NPC_DEAD;
    return s;
}

// Every body that stood before and lies now was killed by this player.
void report_kills(ktr_world_t* w, int slot, ktr_world_player_t* p, const Standing& before) {
    const Standing after = standing(w);
    for (size_t i = 0; i < after.zombies.size(); ++i) {
        // Only slots that went from standing to not standing count. Value 1 marks a zombie kill
        // and 2 an NPC kill.
        if (!before.zombies[i] || after.zombies[i]) continue;
        ktr_run_stats_count_zombie_kills(&p->stats, 1);
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_KILLED, slot)) {
            e->value = 1;
            e->handle = w->zombies.records[i].header.handle;
            e->pos = w->zombies.records[i].header.position;
        }
    }
    for (size_t i = 0; i < after.npcs.size(); ++i) {
        if (!before.npcs[i] || after.npcs[i]) continue;
        ktr_run_stats_count_npc_kills(&p->stats, 1);
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_KILLED, slot)) {
            e->value = 2;
            // def says whether the killed NPC was named.
            e->def = w->npcs.records[i].named ? 1 : 0;
            e->handle = w->npcs.records[i].header.handle;
            e->pos = w->npcs.records[i].header.position;
        }
    }
}

void attack(ktr_world_t* w, int slot, ktr_world_player_t* p, bool aimed) {
    // The kills are found by difference between the two snapshots, so whatever fell during strike
    // is credited to this player.
    const Standing before = standing(w);
    strike(w, slot, p, aimed);
    report_kills(w, slot, p, before);
}

// Equips a weapon from the pack: what was in hand goes back into the pack
// (or onto the ground when it does not fit).
bool equip(ktr_world_t* w, int slot, ktr_world_player_t* p, const ktr_item_def_t* def, int column, int row) {
    ktr_player_t& body = p->body;
    // The old weapon goes back first. If it does not fit it is spawned at the player's position,
    // so equipping never destroys it.
    const uint16_t previous = body.equipped;
    if (previous != 0 &&
        !ktr_inv_add(&body.inventory, ktr_item_footprint(ktr_item_lookup(previous)), previous, 1, nullptr, nullptr))
        ktr_item_entity_spawn(&w->items, previous, 1, body.pos);
    // The new weapon's id is set before its unit leaves the pack.
    body.equipped = def->id;
    // One unit of the stack is taken into the hand.
    if (!ktr_inv_split_anchor(&body.inventory, column, row, 1, nullptr)) {
        // The anchor may have moved if the old weapon stacked onto it.
        int c = 0, r = 0;
        // When no unit can be split off the found stack either, that whole cell is removed.
        if (ktr_inv_find_stack(&body.inventory, def->id, &c, &r) &&
            !ktr_inv_split_anchor(&body.inventory, c, r, 1, nullptr))
            ktr_inv_remove_at(&body.inventory, c, r, nullptr, nullptr);
    }
    // A melee weapon clears the gun state by passing a null definition. A firearm rebuilds the gun
    // state from its own definition.
    if (def->category == KTR_ITEM_MELEE) {
        ktr_firearm_init_from_def(&p->firearm, nullptr);
    } else {
        ktr_firearm_init_from_def(&p->firearm, def);
        // Switching to a different firearm starts it empty, with a reload running only if the pack
        // holds its ammo. Re-equipping the same id skips this.
        if (def->id != previous) {
            p->firearm.rounds = 0;
            const bool ammo = ktr_inv_has_def(&body.inventory, def->ammo_id);
            p->firearm.reload_timer = ammo ? KTR_FIREARM_RELOAD_SECONDS : 0.0f;
            if (ammo)
                if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_RELOAD_STARTED, slot)) e->value = p->firearm.kind;
        }
    }
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_EQUIPPED, slot)) e->def = def->id;
    return true;
}

// Returns KTR_INTERACT_DONE or a KTR_DENY_* code. (column, row) names a cell of the pack grid, and
// a cell with no definition is refused.
int use_cell(ktr_world_t* w, int slot, ktr_world_player_t* p, int column, int row) {
    ktr_player_t& body = p->body;
    const ktr_item_def_t* def = ktr_item_lookup(ktr_inv_get_def_at(&body.inventory, column, row));
    if (!def) return KTR_DENY_OTHER;
    if (def->category == KTR_ITEM_FOOD || def->category == KTR_ITEM_MEDICAL) {
        if (def->id == KTR_ITEM_ID_CURE) {
            const uint32_t s = infection_of(p);
            // The cure acts only on the exposed and incubating stages. At any other stage nothing
            // is cured, yet the unit is still used up below.
            if (s == KTR_INFECTION_EXPOSED || s == KTR_INFECTION_INCUBATING) {
                ktr_infection_reset(body.infection.get());
                ktr_world_toast(w, slot, "Cured.");
                ktr_world_emit(w, KTR_EV_CURED, slot);
            }
        } else if (!ktr_sim_hunger_eat(&body, def->hunger, def->health)) {
            return KTR_DENY_OTHER;
        } else if (def->hunger > 0) {
            ktr_run_stats_count_food_eaten(&p->stats);
        }
        // One unit is used, not the whole stack.
        uint16_t left = 0;
        // When one unit cannot be split off, the whole cell is removed.
        if (!ktr_inv_split_anchor(&body.inventory, column, row, 1, &left))
            ktr_inv_remove_at(&body.inventory, column, row, nullptr, nullptr);
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_USED, slot)) e->def = def->id;
        return KTR_INTERACT_DONE;
    }
    // Weapons are equipped rather than used. Since equip returns true on every path, this branch
    // reports done.
    if (def->category == KTR_ITEM_MELEE || def->category == KTR_ITEM_FIREARM)
        return equip(w, slot, p, def, column, row) ? KTR_INTERACT_DONE : KTR_DENY_OTHER;
    // Reading a note only emits an event; the note stays in the pack.
    if (def->category == KTR_ITEM_NOTE) {
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_READ, slot)) e->def = def->id;
        return KTR_INTERACT_DONE;
    }
    return KTR_DENY_OTHER;
}

int drop_cell(ktr_world_t* w, int slot, ktr_world_player_t* p, int column, int row) {
    uint16_t def = 0, count = 0;
    // The whole stack in the cell is dropped as one ground entity at the player's position. An
    // empty cell is refused.
    if (!ktr_inv_remove_at(&p->body.inventory, column, row, &def, &count)) return KTR_DENY_OTHER;
    ktr_item_entity_spawn(&w->items, def, count, p->body.pos);
    // A count of 0 is counted and reported as one.
    ktr_run_stats_count_drop(&p->stats, std::max<uint16_t>(count, 1));
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_DROPPED, slot)) {
        e->def = def;
        e->count = std::max<uint16_t>(count, 1);
    }
    return KTR_INTERACT_DONE;
}

// One unit of what the NPC asks for changes hands for one of what it offers;
// the pack comes back as it was when the goods do not fit.
int trade_with(ktr_world_t* w, int slot, ktr_world_player_t* p, const ktr_npc_t* npc, int offer_index) {
    if (!npc) return KTR_DENY_OTHER;
    const ktr_npc_trades_t* entry = ktr_npc_trades_for(npc->type_id);
    // An NPC with no trade table, or an offer index outside 0..offer_count-1, is refused.
    if (!entry || offer_index < 0 || offer_index >= entry->offer_count) return KTR_DENY_OTHER;
    const ktr_npc_trade_offer_t& o = entry->offers[static_cast<size_t>(offer_index)];
    ktr_inv_t* inv = &p->body.inventory;
    // A full copy of the pack is kept so a failed trade can be undone in one assignment.
    const ktr_inv_t before = *inv;
    int gc = 0, gr = 0;
    const bool have = ktr_inv_find_stack(inv, o.give, &gc, &gr);
    // One unit of the asked item is split off, or its whole cell removed when no unit can be
    // split.
    if (!have || (!ktr_inv_split_anchor(inv, gc, gr, 1, nullptr) && !ktr_inv_remove_at(inv, gc, gr, nullptr, nullptr))) {
        ktr_world_toast(w, slot, "You don't have what they need.");
        return KTR_DENY_MISSING_ITEMS;
    }
    // If the received item does not fit, the pack is restored from the copy, which undoes the unit
    // given up.
    if (!ktr_inv_add(inv, ktr_item_footprint(ktr_item_lookup(o.receive)), o.receive, 1, nullptr, nullptr)) {
        *inv = before;
        ktr_world_toast(w, slot, "Inventory full.");
        return KTR_DENY_INVENTORY_FULL;
    }
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_TRADED, slot)) {
        e->def = o.receive;
        // value carries the item given and def the item received.
        e->value = o.give;
        e->handle = npc->header.handle;
    }
    return KTR_INTERACT_DONE;
}

int craft(ktr_world_t* w, int slot, ktr_world_player_t* p, int recipe) {
    // ktr_craft_can decides whether ingredients are missing. A later failure of ktr_craft_try is
    // reported as a full pack.
    if (!ktr_craft_can(&p->body.inventory, static_cast<uint32_t>(recipe))) return KTR_DENY_MISSING_ITEMS;
    if (!ktr_craft_try(&p->body.inventory, static_cast<uint32_t>(recipe))) return KTR_DENY_INVENTORY_FULL;
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_CRAFTED, slot))
        e->def = recipe == KTR_RECIPE_CURE ? KTR_ITEM_ID_CURE : KTR_ITEM_ID_ROPE;
    return KTR_INTERACT_DONE;
}

// Returns the closest live record that `pick` accepts, whose squared distance is below `start` and
// that has a clear line from the player, or null. `start` is a squared reach.
template <typename Arena, typename Pick>
auto nearest(const ktr_world_t* w, const ktr_world_player_t* p, const Arena& arena, float start, Pick pick) {
    using Record = typename decltype(arena.records)::value_type;
    const Record* best = nullptr;
    float best_d2 = start;
    for (size_t i = 0; i < arena.records.size(); ++i) {
        // Odd generations mark free slots.
        if (arena.generations[i] & 1u) continue;
        const Record& r = arena.records[i];
        if (!pick(r)) continue;
        // The cheap distance test runs first, so the line test runs only for a record that would
        // become the new best.
        const float d2 = ktr_vec2_dist2(p->body.pos, r.header.position);
        // Nothing is reached, picked up or spoken to through a wall or a shut door.
        if (d2 < best_d2 && ktr_world_clear_line(w, p->body.pos, r.header.position)) {
            best_d2 = d2;
            best = &r;
        }
    }
    return best;
}

}  // namespace

// The slot indexes the players without a range check, so the caller must pass a valid one. The
// interact press is handled first, and a press that starts leaving the zone ends this tick's
// actions.
void ktr_world_player_actions(ktr_world_t* w, int slot, const ktr_player_command_t& cmd) {
    ktr_world_player_t* p = &w->players[static_cast<size_t>(slot)];
    if (cmd.buttons & KTR_CMD_INTERACT) interact(w, slot, p);
    if (p->leaving_to >= 0) return;
    // The cure button crafts silently; with ingredients or room lacking it does nothing.
    if ((cmd.buttons & KTR_CMD_CRAFT_CURE) && ktr_craft_can(&p->body.inventory, KTR_RECIPE_CURE) &&
        ktr_craft_try(&p->body.inventory, KTR_RECIPE_CURE)) {
        ktr_world_toast(w, slot, "Cure crafted. Use it from your inventory.");
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_CRAFTED, slot)) e->def = KTR_ITEM_ID_CURE;
    }
    // Aiming is held state, cleared on every command in which the button is up.
    p->aiming = (cmd.buttons & KTR_CMD_AIM) ? 1 : 0;
    // A pointer strike needs the attack button, the aim-strike button and a finite angle. A
    // non-finite angle never overwrites aim_angle.
    const bool aimed_strike = (cmd.buttons & KTR_CMD_ATTACK) && (cmd.buttons & KTR_CMD_AIM_STRIKE) && std::isfinite(cmd.aim);
    if ((p->aiming || aimed_strike) && std::isfinite(cmd.aim)) p->aim_angle = cmd.aim;
    // A strike made at the pointer turns the player that way first; the
    // blow then goes the way the player faces.
    if (aimed_strike) p->body.facing = ktr_facing_from_vec(std::cos(cmd.aim), std::sin(cmd.aim));
    // The attack comes last, so it sees the aim angle and facing just updated.
    if (cmd.buttons & KTR_CMD_ATTACK) attack(w, slot, p, aimed_strike);
}

bool ktr_world_plan_interact(const ktr_world_t* w, int slot, ktr_interact_plan_t* out) {
    // Returns true with a filled plan when a step applies. On false, `out` is left zeroed.
    if (!out) return false;
    *out = ktr_interact_plan_t{};
    const ktr_world_player_t* p = player_at(w, slot);
    // Open water offers no interaction, and the same readiness test as strike and press applies.
    if (!p || !w->map_loaded || w->zone == KTR_ZONE_OPEN_WATER || !can_act_now(*p)) return false;
    ktr_interact_plan_t& plan = *out;
    const ktr_inv_t& inv = p->body.inventory;
    // Each step in the chain's order, acting when its test below says so.
    if (const ktr_item_entity_t* e = ktr_world_nearest_pickup(w, slot)) {
        // An item that does not fit stays where it is, and the chain goes on.
        ktr_inv_t trial = inv;
        // The fit is tried on a copy, so planning never changes the pack.
        if (ktr_inv_add(&trial, ktr_item_footprint(ktr_item_lookup(e->definition_id)), e->definition_id, e->quantity,
                        nullptr, nullptr)) {
            // Plan fields in order: action, door kind, def, target handle, param, position and
            // refused.
            plan = {KTR_INTERACT_PICK_UP, 0, e->definition_id, e->header.handle, 0, e->header.position, 0};
            return true;
        }
    }
    if (const ktr_npc_t* npc = ktr_world_nearest_talk_npc(w, slot)) {
        const ktr_dialogue_npc_t* who = ktr_dialogue_npc_by_id(npc->type_id);
        if (who && ktr_dialogue_line_by_id(who->start_line)) {
            plan = {KTR_INTERACT_TALK, 0, npc->type_id, npc->header.handle, 0, npc->header.position, 0};
            return true;
        }
    }
    if (const ktr_zombie_t* corpse = ktr_world_nearest_corpse(w, slot)) {
        // The corpse query has already demanded a dead zombie with loot.
        plan = {KTR_INTERACT_SEARCH, 0, 0, corpse->header.handle, 0, corpse->header.position, 0};
        return true;
    }
    int bx = 0, by = 0;
    // A bale in reach is always planned, even without fuel and matches. In that case refused is 1,
    // and the press only gets burn's toast.
    if (ktr_world_nearest_bale(w, slot, &bx, &by)) {
        const bool ready = ktr_inv_has_name(&inv, "fuel_can") && ktr_inv_has_name(&inv, "matches");
        plan = {KTR_INTERACT_BURN, 0, 0, KTR_HANDLE_NONE,
                static_cast<uint32_t>(bx) << 16 | static_cast<uint32_t>(by),
                {(static_cast<float>(bx) + 0.5f) * kTile, (static_cast<float>(by) + 0.5f) * kTile}, ready ? uint8_t{0} : uint8_t{1}};
        return true;
    }
    // This check uses the plain reach, with no slack, and includes its edge.
    if (w->climb_known && ktr_vec2_dist2(p->body.pos, w->climb_pos) <= static_cast<float>(KTR_REACH_SQ)) {
        // Without a rope the press says so; with one, an infection that
        // forbids the climb lets the chain go on.
        const bool rope = ktr_inv_has_name(&inv, "rope");
        if (!rope || ktr_infection_can_climb(infection_of(p))) {
            // refused 1 means no rope, and the press then only shows climb's toast.
            plan = {KTR_INTERACT_CLIMB, 0, 0, KTR_HANDLE_NONE, 0, w->climb_pos, rope ? uint8_t{0} : uint8_t{1}};
            return true;
        }
    }
    if (w->dinghy_count > 0 &&
        (p->escape.state == KTR_ESCAPE_NOT_STARTED || p->escape.state == KTR_ESCAPE_FINISHED)) {
        if (const ktr_dinghy_t* d = nearest_dinghy(w, p, 0.0f)) {
            // Infected, the press says why not; without oars it goes on.
            if (infected(p) || ktr_inv_has_name(&inv, "oars")) {
                // refused is 1 when infected. launch then refuses with a toast before touching the
                // oars.
                plan = {KTR_INTERACT_LAUNCH_DINGHY, 0, 0, KTR_HANDLE_NONE, 0, d->pos, infected(p) ? uint8_t{1} : uint8_t{0}};
                return true;
            }
        }
    }
    // Doors last: what the nearest one would do, tried on a copy of the doors.
    const Bodies bodies = bodies_of(w);
    // The door mask is a copy and the set-tile callback is null, so the trial neither opens a door
    // nor edits the map.
    uint64_t mask = w->open_doors;
    int index = -1;
    const int r = ktr_door_action_try(&w->map, has_item_cb, &inv, &mask, nullptr, nullptr, &index, p->body.pos,
                                      bodies.span());
    ktr_vec2_t at{};
    uint16_t key = 0;
    switch (r) {
        case KTR_DOOR_OPENED:
        case KTR_DOOR_CLOSED:
        case KTR_DOOR_LOCKED:
            ktr_door_locate_nearest(&w->map, &at, &key, p->body.pos);
            plan.action = KTR_INTERACT_DOOR;
            // A locked door is still planned, with refused 1, so the prompt can name it. param
            // holds the door index from the trial.
            plan.door = r == KTR_DOOR_OPENED ? KTR_PLAN_DOOR_OPEN : r == KTR_DOOR_CLOSED ? KTR_PLAN_DOOR_CLOSE
                                                                                     : KTR_PLAN_DOOR_LOCKED;
            plan.param = static_cast<uint32_t>(index);
            plan.at = at;
            plan.refused = r == KTR_DOOR_LOCKED ? 1 : 0;
            return true;
        case KTR_DOOR_NONE: {
            int zone = 0;
            if (!ktr_world_enterable_door(w, slot, &at, &zone)) break;
            plan.action = KTR_INTERACT_DOOR;
            plan.door = KTR_PLAN_DOOR_ENTER;
            // For a building entrance, param carries the target zone instead.
            plan.param = static_cast<uint32_t>(zone);
            plan.at = at;
            return true;
        }
        default: break;  // somebody stands in the open doorway: the press does nothing
    }
    // Cleared again so that a false return always leaves `out` zeroed.
    plan = ktr_interact_plan_t{};
    return false;
}

// Writes the prompt for a plan into `out`, truncated to fit. An unknown action leaves an empty
// string.
void ktr_world_plan_label(const ktr_world_t* w, const ktr_interact_plan_t& plan, std::span<char> out) {
    if (out.empty()) return;
    out[0] = '\0';
    const char* text = nullptr;
    switch (plan.action) {
        case KTR_INTERACT_PICK_UP:
            std::snprintf(out.data(), out.size(), "Pick up %s", display_name(ktr_item_lookup(plan.def)));
            return;
        case KTR_INTERACT_TALK: {
            const ktr_npc_t* npc = w ? ktr_npc_get_const(&w->npcs, plan.target) : nullptr;
            // A named NPC's own name is preferred, then the dialogue speaker for plan.def, then
            // "stranger".
            const char* name = npc && npc->named && npc->name[0] ? npc->name.data() : nullptr;
            if (!name) {
                const ktr_dialogue_npc_t* d = ktr_dialogue_npc_by_id(plan.def);
                name = d && d->speaker && d->speaker[0] ? d->speaker : "stranger";
            }
            std::snprintf(out.data(), out.size(), "Talk to %s", name);
            return;
        }
        case KTR_INTERACT_SEARCH: text = "Search the body"; break;
        // The refused flag set by the planner picks the text that says what is missing.
        case KTR_INTERACT_BURN: text = plan.refused ? "Burn the bales (need fuel + matches)" : "Burn the bales"; break;
        case KTR_INTERACT_CLIMB: text = plan.refused ? "Climb the wall (need a rope)" : "Climb the wall"; break;
        case KTR_INTERACT_LAUNCH_DINGHY: text = plan.refused ? "Launch the dinghy (cure first)" : "Launch the dinghy"; break;
        case KTR_INTERACT_DOOR:
            // Any door kind other than open, close or locked reads as entering a building.
            text = plan.door == KTR_PLAN_DOOR_OPEN     ? "Open the door"
                   : plan.door == KTR_PLAN_DOOR_CLOSE  ? "Close the door"
                   : plan.door == KTR_PLAN_DOOR_LOCKED ? "Locked door"
                                                       : "Enter the building";
            break;
        default: return;
    }
    std::snprintf(out.data(), out.size(), "%s", text);
}

// Carries out an interaction named by action and target instead of by the plan. Each target is
// checked again here for existence, state, reach widened by slack and a clear line, because it may
// have changed since it was chosen.
int ktr_world_interact(ktr_world_t* world, int slot, uint8_t action, ktr_handle_t target, uint32_t param,
                       float slack) {
    ktr_world_player_t* p = ktr_world_player(world, slot);
    // A near copy of can_act_now, with the loaded-map check added.
    if (!p || !world->map_loaded || p->ended != KTR_PLAYER_PLAYING || p->leaving_to >= 0 || p->body.health == 0 ||
        p->climb.state == KTR_SEQUENCE_RUNNING || p->escape.state == KTR_ESCAPE_SHOVE_OFF)
        return KTR_DENY_OTHER;
    const ktr_vec2_t at = p->body.pos;
    switch (action) {
        case KTR_INTERACT_PICK_UP: {
            ktr_item_entity_t* e = ktr_item_entity_get(&world->items, target);
            // Pick-ups here use KTR_REMOTE_PICKUP_REACH2, not the planner's KTR_PICKUP_REACH2.
            if (!e || !within(at, e->header.position, KTR_REMOTE_PICKUP_REACH2, slack) ||
                !ktr_world_clear_line(world, at, e->header.position))
                return KTR_DENY_OTHER;
            return pick_up(world, slot, p, e);
        }
        case KTR_INTERACT_TALK: {
            const ktr_npc_t* npc = ktr_npc_get_const(&world->npcs, target);
            if (!npc || npc->state == KTR_NPC_DEAD || !within(at, npc->header.position, KTR_TALK_REACH2, slack) ||
                !ktr_world_clear_line(world, at, npc->header.position))
                return KTR_DENY_OTHER;
            // A marked player is refused only after the NPC has passed every other check.
            if (p->body.marked) return KTR_DENY_MARKED;
            return talk_to(world, slot, p, npc);
        }
        case KTR_INTERACT_CLIMB: return climb(world, slot, p, slack);
        case KTR_INTERACT_LAUNCH_DINGHY: return launch(world, slot, p, slack);
        // Doors take no target; the door nearest the player is acted on.
        case KTR_INTERACT_DOOR: return doors(world, slot, p);
        case KTR_INTERACT_BURN: {
            const int bx = static_cast<int>(param >> 16), by = static_cast<int>(param & 0xFFFFu);
            // The bale tile is checked against the map itself, since param comes from the caller.
            // The 32 px radius matches ktr_world_nearest_bale.
            if (world->zone != KTR_ZONE_RIVER || world->bales_burned || world->burn.state != KTR_SEQUENCE_INACTIVE ||
                ktr_kmap_tile_at(&world->map, bx, by) != KTR_TILE_HAY_BALES)
                return KTR_DENY_OTHER;
            const ktr_vec2_t centre{(static_cast<float>(bx) + 0.5f) * kTile, (static_cast<float>(by) + 0.5f) * kTile};
            if (!within(at, centre, 32.0f * 32.0f, slack)) return KTR_DENY_OTHER;
            return burn(world, slot, p, bx, by);
        }
        case KTR_INTERACT_SEARCH: {
            ktr_zombie_t* corpse = ktr_zombie_get(&world->zombies, target);
            // Only dead zombies that still carry loot can be searched, within talk reach.
            if (!corpse || corpse->state != KTR_ZOMBIE_DEAD || corpse->loot_item == 0 ||
                !within(at, corpse->header.position, KTR_TALK_REACH2, slack) ||
                !ktr_world_clear_line(world, at, corpse->header.position))
                return KTR_DENY_OTHER;
            return search(world, slot, p, corpse);
        }
        default: return KTR_DENY_OTHER;
    }
}

int ktr_world_perform_op(ktr_world_t* world, int slot, const ktr_world_op_t* op) {
    ktr_world_player_t* p = ktr_world_player(world, slot);
    // Panel operations need only a playing player; each operation does its own checks.
    if (!p || !op || p->ended != KTR_PLAYER_PLAYING) return KTR_DENY_OTHER;
    switch (op->kind) {
        case KTR_OP_INV_USE: return use_cell(world, slot, p, op->a, op->b);
        case KTR_OP_INV_DROP: return drop_cell(world, slot, p, op->a, op->b);
        case KTR_OP_INV_MOVE:
            return ktr_inv_move(&p->body.inventory, op->a, op->b, op->c, op->d, op->count) ? KTR_INTERACT_DONE
                                                                                         : KTR_DENY_OTHER;
        // The trade goes to the NPC currently being talked to. trade_with refuses a null lookup.
        case KTR_OP_NPC_TRADE: return trade_with(world, slot, p, ktr_npc_get_const(&world->npcs, p->talking_to), op->a);
        case KTR_OP_CRAFT: return craft(world, slot, p, op->a);
        case KTR_OP_TALK_END:
            // Ending a talk clears the NPC's flag and the player's handle together.
            if (p->talking_to == KTR_HANDLE_NONE) return KTR_DENY_OTHER;
            ktr_npc_set_talking(&world->npcs, p->talking_to, 0);
            p->talking_to = KTR_HANDLE_NONE;
            return KTR_INTERACT_DONE;
        default: return KTR_DENY_OTHER;
    }
}

int ktr_world_apply_op(ktr_world_t* world, int slot, const ktr_world_op_t* op) {
    // Collapses the result code to 1 for done and 0 for any refusal.
    return ktr_world_perform_op(world, slot, op) == KTR_INTERACT_DONE ? 1 : 0;
}

int ktr_world_npc_trade(ktr_world_t* world, int slot, ktr_handle_t npc_handle, int offer, float slack) {
    ktr_world_player_t* p = ktr_world_player(world, slot);
    if (!p || p->ended != KTR_PLAYER_PLAYING || p->body.health == 0) return KTR_DENY_OTHER;
    const ktr_npc_t* npc = ktr_npc_get_const(&world->npcs, npc_handle);
    // The NPC must be alive and within talk reach widened by slack.
    if (!npc || npc->state == KTR_NPC_DEAD || !within(p->body.pos, npc->header.position, KTR_TALK_REACH2, slack))
        return KTR_DENY_OTHER;
    if (p->body.marked) return KTR_DENY_MARKED;
    const ktr_npc_trades_t* offers = ktr_npc_trades_for(npc->type_id);
    if (!offers || offer < 0 || offer >= offers->offer_count) return KTR_DENY_OTHER;
    // The item check runs before the talk is switched, so a trade refused for missing items leaves
    // the current talk alone.
    if (!ktr_inv_has_def(&p->body.inventory, offers->offers[static_cast<size_t>(offer)].give))
        return KTR_DENY_MISSING_ITEMS;
    // The trade is part of a talk with this NPC: it stops for it.
    if (p->talking_to != npc_handle) {
        if (p->talking_to != KTR_HANDLE_NONE) ktr_npc_set_talking(&world->npcs, p->talking_to, 0);
        p->talking_to = npc_handle;
        ktr_npc_set_talking(&world->npcs, npc_handle, 1);
    }
    // trade_with repeats the offer checks and makes the exchange.
    return trade_with(world, slot, p, npc, offer);
}

// ---------------------------------------------------------------------------
// Queries.
// ---------------------------------------------------------------------------

const ktr_item_entity_t* ktr_world_nearest_pickup(const ktr_world_t* world, int slot) {
    const ktr_world_player_t* p = player_at(world, slot);
    if (!p) return nullptr;
    // Every live item entity is a candidate.
    return nearest(world, p, world->items, KTR_PICKUP_REACH2, [](const ktr_item_entity_t&) { return true; });
}

const ktr_npc_t* ktr_world_nearest_talk_npc(const ktr_world_t* world, int slot) {
    const ktr_world_player_t* p = player_at(world, slot);
    if (!p) return nullptr;
    // Dead NPCs cannot be talked to.
    return nearest(world, p, world->npcs, KTR_TALK_REACH2, [](const ktr_npc_t& n) { return n.state != KTR_NPC_DEAD; });
}

const ktr_zombie_t* ktr_world_nearest_corpse(const ktr_world_t* world, int slot) {
    const ktr_world_player_t* p = player_at(world, slot);
    if (!p) return nullptr;
    // A corpse stays in the world while it still has something on it.
    return nearest(world, p, world->zombies, KTR_TALK_REACH2,
                   [](const ktr_zombie_t& z) { return z.state == KTR_ZOMBIE_DEAD && z.loot_item != 0; });
}

bool ktr_world_nearest_bale(const ktr_world_t* world, int slot, int* out_x, int* out_y) {
    const ktr_world_player_t* p = player_at(world, slot);
    // Bales are offered only in the river zone, before any burn has started or finished.
    if (!p || world->zone != KTR_ZONE_RIVER || world->burn.state != KTR_SEQUENCE_INACTIVE || world->bales_burned)
        return false;
    // Only bales within 32 px count, and the nearest wins. The out parameters are written only for
    // a new best, so they stay untouched when nothing is found.
    float best = 32.0f * 32.0f;
    bool found = false;
    for (int i = 0; i < world->bale_count; ++i) {
        const int x = world->bales[static_cast<size_t>(i)][0], y = world->bales[static_cast<size_t>(i)][1];
        const ktr_vec2_t c{(static_cast<float>(x) + 0.5f) * kTile, (static_cast<float>(y) + 0.5f) * kTile};
        const float d2 = ktr_vec2_dist2(p->body.pos, c);
        if (d2 < best) {
            best = d2;
            if (out_x) *out_x = x;
            if (out_y) *out_y = y;
            found = true;
        }
    }
    return found;
}

bool ktr_world_enterable_door(const ktr_world_t* world, int slot, ktr_vec2_t* out_pos, int* out_zone) {
    const ktr_world_player_t* p = player_at(world, slot);
    if (!p || !world->map_loaded) return false;
    uint8_t zone = 0;
    ktr_vec2_t pos{};
    // The zone comes from the map's nearest building door and counts only when ktr_zone_is_valid
    // accepts it. Outputs are written only on success and may be null.
    if (!ktr_building_door_locate_nearest(&world->map, &pos, &zone, p->body.pos)) return false;
    if (!ktr_zone_is_valid(zone)) return false;
    if (out_pos) *out_pos = pos;
    if (out_zone) *out_zone = zone;
    return true;
}

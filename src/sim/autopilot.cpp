#include "sim/autopilot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>

#include "sim/infection.h"
#include "sim/items.h"
#include "sim/map_tiles.h"
#include "sim/move.h"
#include "sim/npc.h"
#include "sim/zones.h"

// The way out, zone by zone. In the prison: the shank under a bunk, the cell
// key from the guard room (it opens the yard gate), bedding for Cutter to
// twist into a rope, and over the wall. Matches in the tree line, fuel on
// the logging road, the bales burned at the river, oars in the coastal
// pines, a dinghy off the beach, and the ship.
const std::array<ktr_autopilot_step_t, 17> k_winning_route = {{
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "shank", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "cell_key", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "bedding", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_TRADE, nullptr, 31, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_CLIMB, nullptr, 0, 0},
    {KTR_ZONE_TREELINE, KTR_AUTO_PICK_UP, "matches", 0, 0},
    {KTR_ZONE_TREELINE, KTR_AUTO_EXIT, nullptr, 0, 0},
    {KTR_ZONE_LOGGING_ROAD, KTR_AUTO_PICK_UP, "fuel_can", 0, 0},
    {KTR_ZONE_LOGGING_ROAD, KTR_AUTO_EXIT, nullptr, 0, 0},
    {KTR_ZONE_CAMP, KTR_AUTO_EXIT, nullptr, 0, 0},
    {KTR_ZONE_RIVER, KTR_AUTO_BURN, nullptr, 0, 0},
    {KTR_ZONE_RIVER, KTR_AUTO_EXIT, nullptr, 0, 0},
    {KTR_ZONE_GAS_STATION, KTR_AUTO_EXIT, nullptr, 0, 0},
    {KTR_ZONE_COASTAL_PINES, KTR_AUTO_PICK_UP, "oars", 0, 0},
    {KTR_ZONE_COASTAL_PINES, KTR_AUTO_EXIT, nullptr, 0, 0},
    {KTR_ZONE_BEACH, KTR_AUTO_LAUNCH, nullptr, 0, 0},
    {KTR_ZONE_OPEN_WATER, KTR_AUTO_BOARD, nullptr, 0, 0},
}};

const std::array<ktr_autopilot_step_t, 8> k_careful_prison_route = {{
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "shank", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "cell_key", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "antiseptic", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "bandage", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "antibiotic", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_PICK_UP, "bedding", 0, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_TRADE, nullptr, 31, 0},
    {KTR_ZONE_PRISON, KTR_AUTO_CLIMB, nullptr, 0, 0},
}};

namespace {

constexpr int kTile = KTR_TILE_SIZE;
constexpr float kFightReach = 56.0f;
constexpr float kStrikeReach = 18.0f;
constexpr float kStuckSeconds = 1.2f;

ktr_vec2_t centre_of(int tile, int width) {
    return {static_cast<float>(tile % width) * kTile + 8.0f, static_cast<float>(tile / width) * kTile + 8.0f};
}

// A door object on this tile, and whether the walker could open it.
bool door_at(const ktr_world_t* w, int tx, int ty, bool* openable, const ktr_inv_t* inv) {
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&w->map)) {
        if (o.kind != KTR_MAPOBJ_DOOR || o.x / kTile != tx || o.y / kTile != ty) continue;
        *openable = o.param == 0 || ktr_inv_has_def(inv, o.param);
        return true;
    }
    return false;
}

bool passable(const ktr_world_t* w, int tx, int ty, const ktr_inv_t* inv) {
    if (tx < 0 || ty < 0 || tx >= w->map.width || ty >= w->map.height) return false;
    if (!ktr_kmap_is_solid(&w->map, tx, ty)) return true;
    bool openable = false;
    return ktr_kmap_tile_at(&w->map, tx, ty) == KTR_TILE_DOOR && door_at(w, tx, ty, &openable, inv) && openable;
}

// A breadth-first walk over the tiles from the player to the nearest tile
// whose centre lies within `reach` of `target` (with a clear line to it).
template <typename Goal>
bool find_path_to(ktr_autopilot_t* a, const ktr_world_t* w, ktr_vec2_t from, const ktr_inv_t* inv, Goal is_goal) {
    a->path.clear();
    if (!w->map_loaded) return false;
    const int width = w->map.width, height = w->map.height;
    const int start = static_cast<int>(from.y) / kTile * width + static_cast<int>(from.x) / kTile;
    if (start < 0 || start >= width * height) return false;
    std::vector<int> came(static_cast<size_t>(width) * static_cast<size_t>(height), -1);
    std::deque<int> queue{start};
    came[static_cast<size_t>(start)] = start;
    int goal = -1;
    while (!queue.empty()) {
        const int i = queue.front();
        queue.pop_front();
        if (is_goal(centre_of(i, width))) {
            goal = i;
            break;
        }
        const int x = i % width, y = i / width;
        const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
        for (int k = 0; k < 4; ++k) {
            if (!passable(w, nx[k], ny[k], inv)) continue;
            const int j = ny[k] * width + nx[k];
            if (came[static_cast<size_t>(j)] >= 0) continue;
            came[static_cast<size_t>(j)] = i;
            queue.push_back(j);
        }
    }
    if (goal < 0) return false;
    for (int i = goal; i != start; i = came[static_cast<size_t>(i)]) a->path.push_back(i);
    std::reverse(a->path.begin(), a->path.end());
    a->path_goal = goal;
    a->path_zone = w->zone;
    return true;
}

bool find_path(ktr_autopilot_t* a, const ktr_world_t* w, ktr_vec2_t from, ktr_vec2_t target, float reach,
               bool sight, const ktr_inv_t* inv) {
    return find_path_to(a, w, from, inv, [&](ktr_vec2_t c) {
        return ktr_vec2_dist2(c, target) <= reach * reach &&
               (!sight || !ktr_raycast_segment_blocked(ktr_world_is_solid, w, kTile, c, target));
    });
}

// No NPC close enough to take the interact press for a talk.
bool clear_of_npcs(const ktr_world_t* w, ktr_vec2_t at) {
    for (size_t i = 0; i < w->npcs.records.size(); ++i) {
        if (w->npcs.generations[i] & 1u) continue;
        const ktr_npc_t& n = w->npcs.records[i];
        if (n.state != KTR_NPC_DEAD && ktr_vec2_dist2(at, n.header.position) < 36.0f * 36.0f) return false;
    }
    return true;
}

ktr_vec2_t toward(ktr_vec2_t from, ktr_vec2_t to) {
    const float dx = to.x - from.x, dy = to.y - from.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len < 0.5f) return {0.0f, 0.0f};
    return {dx / len, dy / len};
}

// Presses come every `period` steps, at the pilot's own moment: two pilots
// at one door do not open and shut it in the same step.
bool pressing(const ktr_autopilot_t* a, uint32_t period) { return (a->ticks + a->press_phase) % period == 0; }

uint32_t next_random(ktr_autopilot_t* a) {
    a->seed = a->seed * 1664525u + 1013904223u;
    return a->seed >> 8;
}

// Walks the path one step: the command's movement, and the interact press
// in front of a shut door on the way.
void walk(ktr_autopilot_t* a, const ktr_world_t* w, const ktr_world_player_t* p, float dt, ktr_player_command_t* cmd) {
    const ktr_vec2_t pos = p->body.pos;
    const int width = w->map.width;
    while (!a->path.empty() && ktr_vec2_dist2(pos, centre_of(a->path.front(), width)) < 9.0f)
        a->path.erase(a->path.begin());
    if (a->path.empty()) return;
    const int next = a->path.front();
    const int tx = next % width, ty = next / width;
    if (ktr_kmap_is_solid(&w->map, tx, ty)) {
        // A shut door: stand before it and open it.
        if (pressing(a, 20)) cmd->buttons |= KTR_CMD_INTERACT;
        const ktr_vec2_t d = toward(pos, centre_of(next, width));
        cmd->move_x = d.x * 0.3f;
        cmd->move_y = d.y * 0.3f;
        return;
    }
    const ktr_vec2_t d = toward(pos, centre_of(next, width));
    cmd->move_x = d.x;
    cmd->move_y = d.y;
    // Stuck on a corner or a body: wiggle, then find the way again.
    if (ktr_vec2_dist2(pos, a->last_pos) > 4.0f) {
        a->stuck_s = 0.0f;
        a->last_pos = pos;
    } else {
        a->stuck_s += dt;
        if (a->stuck_s > kStuckSeconds) {
            const float angle = static_cast<float>(next_random(a) % 628) / 100.0f;
            cmd->move_x = std::cos(angle);
            cmd->move_y = std::sin(angle);
            if (a->stuck_s > kStuckSeconds + 0.4f) {
                a->stuck_s = 0.0f;
                a->path.clear();
            }
        }
    }
}

// Walks towards `target` until within `reach` of it (and in sight of it, for
// things that must be seen to be reached); true once there.
bool go_to(ktr_autopilot_t* a, const ktr_world_t* w, const ktr_world_player_t* p, ktr_vec2_t target, float reach,
           float dt, ktr_player_command_t* cmd, bool sight = true) {
    if (ktr_vec2_dist2(p->body.pos, target) <= reach * reach &&
        (!sight || !ktr_raycast_segment_blocked(ktr_world_is_solid, w, kTile, p->body.pos, target)))
        return true;
    if (a->path.empty() || a->path_zone != w->zone ||
        ktr_vec2_dist2(centre_of(a->path_goal, w->map.width), target) > reach * reach) {
        if (!find_path(a, w, p->body.pos, target, reach, sight, &p->body.inventory)) {
            ++a->blocked_steps;
            return false;
        }
    }
    walk(a, w, p, dt, cmd);
    return false;
}

const ktr_zombie_t* nearest_threat(const ktr_world_t* w, ktr_vec2_t pos) {
    const ktr_zombie_t* best = nullptr;
    float best_d2 = kFightReach * kFightReach;
    for (size_t i = 0; i < w->zombies.records.size(); ++i) {
        if (w->zombies.generations[i] & 1u) continue;
        const ktr_zombie_t& z = w->zombies.records[i];
        if (z.state == KTR_ZOMBIE_DEAD || z.header.health == 0) continue;
        const float d2 = ktr_vec2_dist2(pos, z.header.position);
        if (d2 < best_d2 && !ktr_raycast_segment_blocked(ktr_world_is_solid, w, kTile, pos, z.header.position)) {
            best_d2 = d2;
            best = &z;
        }
    }
    return best;
}

// What the pack offers to look after the body: a weapon to hold, food when
// hungry, the cure when infected. True when it produced an operation.
bool look_after(const ktr_world_player_t* p, ktr_player_command_t* cmd, ktr_world_op_t* op) {
    const ktr_inv_t& inv = p->body.inventory;
    const ktr_item_def_t* held = ktr_item_lookup(p->body.equipped);
    const int held_damage = held ? held->melee_damage : 0;
    const uint32_t infection = ktr_infection_state_get(p->body.infection.get());
    const bool infected = infection == KTR_INFECTION_EXPOSED || infection == KTR_INFECTION_INCUBATING;
    if (infected && ktr_craft_can(&inv, KTR_RECIPE_CURE)) cmd->buttons |= KTR_CMD_CRAFT_CURE;
    for (int r = 0; r < inv.height; ++r) {
        for (int c = 0; c < inv.width; ++c) {
            const size_t i = static_cast<size_t>(r * inv.width + c);
            if (inv.counts[i] == 0) continue;
            const ktr_item_def_t* d = ktr_item_lookup(inv.definitions[i]);
            if (!d) continue;
            const bool better_weapon = d->category == KTR_ITEM_MELEE && d->melee_damage > held_damage;
            const bool cure = infected && d->id == KTR_ITEM_ID_CURE;
            const bool meal = d->category == KTR_ITEM_FOOD && d->hunger > 0 && p->body.food < 35.0f;
            if (better_weapon || cure || meal) {
                *op = ktr_world_op_t{KTR_OP_INV_USE, static_cast<uint8_t>(c), static_cast<uint8_t>(r), 0, 0, 0};
                return true;
            }
        }
    }
    return false;
}

const ktr_item_entity_t* nearest_item_of(const ktr_world_t* w, ktr_vec2_t pos, uint16_t def) {
    const ktr_item_entity_t* best = nullptr;
    float best_d2 = 1e30f;
    for (size_t i = 0; i < w->items.records.size(); ++i) {
        if (w->items.generations[i] & 1u) continue;
        const ktr_item_entity_t& e = w->items.records[i];
        if (e.definition_id != def) continue;
        const float d2 = ktr_vec2_dist2(pos, e.header.position);
        if (d2 < best_d2) {
            best_d2 = d2;
            best = &e;
        }
    }
    return best;
}

const ktr_npc_t* nearest_npc_of(const ktr_world_t* w, ktr_vec2_t pos, uint16_t type) {
    const ktr_npc_t* best = nullptr;
    float best_d2 = 1e30f;
    for (size_t i = 0; i < w->npcs.records.size(); ++i) {
        if (w->npcs.generations[i] & 1u) continue;
        const ktr_npc_t& n = w->npcs.records[i];
        if (n.type_id != type || n.state == KTR_NPC_DEAD) continue;
        const float d2 = ktr_vec2_dist2(pos, n.header.position);
        if (d2 < best_d2) {
            best_d2 = d2;
            best = &n;
        }
    }
    return best;
}

void advance(ktr_autopilot_t* a) {
    ++a->next;
    a->path.clear();
    a->talked = false;
    a->wait_s = 0.0f;
    a->blocked_steps = 0;
    if (a->next >= a->route.size()) a->done = true;
}

}  // namespace

void ktr_autopilot_init(ktr_autopilot_t* pilot, std::span<const ktr_autopilot_step_t> route, uint32_t seed) {
    if (!pilot) return;
    *pilot = ktr_autopilot_t{};
    pilot->route = route;
    pilot->seed = seed | 1u;
    pilot->done = route.empty();
}

ktr_player_command_t ktr_autopilot_decide(ktr_autopilot_t* a, ktr_world_t* w, int slot, float dt,
                                          ktr_world_op_t* out_op) {
    ktr_player_command_t cmd{};
    ktr_world_op_t op{};
    if (out_op) *out_op = op;
    ktr_world_player_t* p = ktr_world_player(w, slot);
    if (!a || !p || p->ended != KTR_PLAYER_PLAYING || a->done) return cmd;
    ++a->ticks;
    // The route moves on when the world has already moved to a later zone.
    while (!a->done && a->route[a->next].zone != w->zone) {
        bool later = false;
        for (size_t i = a->next + 1; i < a->route.size(); ++i) later = later || a->route[i].zone == w->zone;
        if (!later) break;
        advance(a);
    }
    if (a->done) return cmd;
    const ktr_autopilot_step_t& step = a->route[a->next];

    // A talk left open is closed; the body comes first.
    if (p->talking_to != KTR_HANDLE_NONE && step.action != KTR_AUTO_TRADE) {
        op.kind = KTR_OP_TALK_END;
        if (out_op) *out_op = op;
        return cmd;
    }
    if (look_after(p, &cmd, &op)) {
        if (out_op) *out_op = op;
        return cmd;
    }
    // Fight back: face the nearest zombie close by and strike it.
    if (a->fight && !p->body.on_boat && p->escape.state == KTR_ESCAPE_NOT_STARTED) {
        if (const ktr_zombie_t* z = nearest_threat(w, p->body.pos)) {
            const ktr_vec2_t d = toward(p->body.pos, z->header.position);
            const float dist = std::sqrt(ktr_vec2_dist2(p->body.pos, z->header.position));
            cmd.move_x = d.x * (dist > kStrikeReach ? 1.0f : 0.15f);
            cmd.move_y = d.y * (dist > kStrikeReach ? 1.0f : 0.15f);
            if (dist <= KTR_MELEE_RANGE && p->body.attack_cooldown <= 0.0f) cmd.buttons |= KTR_CMD_ATTACK;
            return cmd;
        }
    }
    if (step.zone != w->zone) return cmd;  // waiting to be carried on (a climb, a shove-off)

    switch (step.action) {
        case KTR_AUTO_PICK_UP: {
            const uint16_t def = ktr_item_lookup_id_by_name(step.item);
            const ktr_item_entity_t* e = nearest_item_of(w, p->body.pos, def);
            if (!e) {
                advance(a);  // gone, or never there: on to the next thing
                break;
            }
            if (go_to(a, w, p, e->header.position, 12.0f, dt, &cmd) && pressing(a, 10))
                cmd.buttons |= KTR_CMD_INTERACT;
            if (ktr_inv_has_def(&p->body.inventory, def) && ktr_vec2_dist2(p->body.pos, e->header.position) > 400.0f)
                advance(a);
            break;
        }
        case KTR_AUTO_TRADE: {
            if (p->talking_to != KTR_HANDLE_NONE) {
                // In the talk: take the offer, then say goodbye.
                if (!a->talked) {
                    op = ktr_world_op_t{KTR_OP_NPC_TRADE, step.offer, 0, 0, 0, 0};
                    a->talked = true;
                } else {
                    op = ktr_world_op_t{KTR_OP_TALK_END, 0, 0, 0, 0, 0};
                    advance(a);
                }
                break;
            }
            const ktr_npc_t* n = nearest_npc_of(w, p->body.pos, step.npc);
            if (!n) {
                advance(a);
                break;
            }
            if (go_to(a, w, p, n->header.position, 20.0f, dt, &cmd) && pressing(a, 10))
                cmd.buttons |= KTR_CMD_INTERACT;
            break;
        }
        case KTR_AUTO_CLIMB:
            if (!w->climb_known || p->climb.state != KTR_SEQUENCE_INACTIVE) break;
            if (go_to(a, w, p, w->climb_pos, 28.0f, dt, &cmd, false) && pressing(a, 10)) cmd.buttons |= KTR_CMD_INTERACT;
            break;
        case KTR_AUTO_BURN: {
            if (w->bales_burned) {
                // Wait for the road to open.
                if (w->burn.state == KTR_SEQUENCE_INACTIVE) advance(a);
                break;
            }
            if (w->bale_count == 0) {
                advance(a);
                break;
            }
            // Beside a bale, and out of talking reach of anyone standing
            // about (the press would start a talk instead).
            auto beside_a_bale = [w](ktr_vec2_t c) {
                if (!clear_of_npcs(w, c)) return false;
                for (int i = 0; i < w->bale_count; ++i) {
                    const ktr_vec2_t b{w->bales[static_cast<size_t>(i)][0] * 16.0f + 8.0f,
                                       w->bales[static_cast<size_t>(i)][1] * 16.0f + 8.0f};
                    if (ktr_vec2_dist2(c, b) < 24.0f * 24.0f) return true;
                }
                return false;
            };
            if (beside_a_bale(p->body.pos)) {
                if (pressing(a, 10)) cmd.buttons |= KTR_CMD_INTERACT;
                break;
            }
            if (a->path.empty() || a->path_zone != w->zone || !beside_a_bale(centre_of(a->path_goal, w->map.width)))
                find_path_to(a, w, p->body.pos, &p->body.inventory, beside_a_bale);
            walk(a, w, p, dt, &cmd);
            break;
        }
        case KTR_AUTO_EXIT:
            if (!w->exit_known) break;
            go_to(a, w, p, w->exit_pos, 20.0f, dt, &cmd, false);
            if (ktr_vec2_dist2(p->body.pos, w->exit_pos) <= 900.0f) {
                const ktr_vec2_t d = toward(p->body.pos, w->exit_pos);
                cmd.move_x = d.x;
                cmd.move_y = d.y;
            }
            break;
        case KTR_AUTO_ENTER: {
            const ktr_kmap_object_t* door = nullptr;
            for (const ktr_kmap_object_t& o : ktr_kmap_objects(&w->map))
                if (o.kind == KTR_MAPOBJ_BUILDING_DOOR && !door) door = &o;
            if (!door) {
                advance(a);
                break;
            }
            const ktr_vec2_t at{static_cast<float>(door->x), static_cast<float>(door->y)};
            if (go_to(a, w, p, at, 20.0f, dt, &cmd, false) && pressing(a, 10)) cmd.buttons |= KTR_CMD_INTERACT;
            break;
        }
        case KTR_AUTO_LAUNCH: {
            if (p->escape.state != KTR_ESCAPE_NOT_STARTED) break;
            const ktr_dinghy_t* boat = nullptr;
            for (int i = 0; i < w->dinghy_count; ++i)
                if (w->dinghies[static_cast<size_t>(i)].param == 0 &&
                    (!boat || ktr_vec2_dist2(p->body.pos, w->dinghies[static_cast<size_t>(i)].pos) <
                                  ktr_vec2_dist2(p->body.pos, boat->pos)))
                    boat = &w->dinghies[static_cast<size_t>(i)];
            if (boat && go_to(a, w, p, boat->pos, 24.0f, dt, &cmd, false) && pressing(a, 10))
                cmd.buttons |= KTR_CMD_INTERACT;
            break;
        }
        case KTR_AUTO_BOARD:
            if (!w->ship_known || p->escape.state != KTR_ESCAPE_ROW_OUT) break;
            if (go_to(a, w, p, w->ship_pos, 26.0f, dt, &cmd, false) && pressing(a, 10)) cmd.buttons |= KTR_CMD_INTERACT;
            break;
        default: advance(a); break;
    }
    if (out_op) *out_op = op;
    return cmd;
}

const char* ktr_autopilot_describe(const ktr_autopilot_t* a) {
    static char text[96];
    if (!a || a->done || a->next >= a->route.size()) return "done";
    const ktr_autopilot_step_t& s = a->route[a->next];
    static constexpr const char* kNames[] = {"?",    "pick up", "trade with", "climb", "burn",
                                             "exit", "launch",  "board",      "enter"};
    std::snprintf(text, sizeof text, "%s %s in zone %d", kNames[s.action < 9 ? s.action : 0],
                  s.item ? s.item : "", s.zone);
    return text;
}

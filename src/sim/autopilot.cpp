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
constexpr float kPersonStandOff = 18.0f;  // a person lets go of the keys this near a zombie

// What the pilot attends to, for the new player's reactions: a new value is
// a new decision, taken a reaction time after it came up.
constexpr uint32_t kFocusStep = 1u << 28;    // | the route step's index
constexpr uint32_t kFocusFight = 2u << 28;   // | the zombie's handle
constexpr uint32_t kFocusWiggle = 3u << 28;  // | how many tries out of a corner

// What the pilot means to do in this step, before its hand does it.
struct Intent {
    uint32_t focus = 0;
    ktr_vec2_t strike_at{};  // the zombie a strike is meant for
    bool talked_once_done = false;   // the operation, once made, is the offer taken
    bool advance_once_done = false;  // the operation, once made, ends the step
};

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

// Whether to press now: the careful pilot presses on its own beat; a person
// means to press as long as the press is wanted, and its hand paces it.
bool press_wanted(const ktr_autopilot_t* a, uint32_t period) {
    return a->hand == KTR_AUTOPILOT_NEW_PLAYER || pressing(a, period);
}

bool as_person(const ktr_autopilot_t* a) { return a->hand == KTR_AUTOPILOT_NEW_PLAYER; }

float person_draw(ktr_autopilot_person_t* h, float lo, float hi) {
    return lo + (hi - lo) * ktr_rng_next_unit(&h->rng);
}

// The keys a person holds to go along v: one of eight directions, or none.
void keys_for(ktr_vec2_t v, int8_t* kx, int8_t* ky) {
    *kx = 0;
    *ky = 0;
    if (v.x * v.x + v.y * v.y <= 0.01f) return;
    const float angle = ktr_facing_to_radians(ktr_facing_from_vec(v.x, v.y));
    *kx = static_cast<int8_t>(std::lround(std::cos(angle)));
    *ky = static_cast<int8_t>(std::lround(std::sin(angle)));
}

// The movement the keys give, as the input layer builds it.
void move_from_keys(int8_t kx, int8_t ky, ktr_player_command_t* cmd) {
    const float scale = kx != 0 && ky != 0 ? 0.70710677f : 1.0f;
    cmd->move_x = static_cast<float>(kx) * scale;
    cmd->move_y = static_cast<float>(ky) * scale;
}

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

// Walks the path as a person at the keys does: toward the far end of the
// straight stretch ahead (eight directions, no lining up to the pixel),
// turning within a few pixels of a turn, and pressing E before a shut door.
// Stuck in a corner, it tries a key at random for a moment, then looks for
// the way again.
void walk_as_person(ktr_autopilot_t* a, const ktr_world_t* w, const ktr_world_player_t* p, float dt,
                    ktr_player_command_t* cmd, Intent* why) {
    ktr_autopilot_person_t& h = a->person;
    const ktr_vec2_t pos = p->body.pos;
    const int width = w->map.width;
    if (h.wiggle_s > 0.0f) {
        h.wiggle_s -= dt;
        why->focus = kFocusWiggle | h.wiggles;
        move_from_keys(h.wiggle_x, h.wiggle_y, cmd);
        if (h.wiggle_s <= 0.0f) {
            a->path.clear();
            a->stuck_s = 0.0f;
            a->last_pos = pos;
        }
        return;
    }
    auto solid = [&](int i) { return ktr_kmap_is_solid(&w->map, i % width, i / width); };
    const int here = static_cast<int>(pos.y) / kTile * width + static_cast<int>(pos.x) / kTile;
    // The last index of the straight stretch that starts at the path's first
    // tile (0 when that tile is itself a turn, or a shut door).
    auto stretch_end = [&]() -> size_t {
        const std::vector<int>& path = a->path;
        if (path.size() < 2 || solid(path[0])) return 0;
        const int step = path[1] - path[0];
        if (path[0] - step != here) return 0;
        size_t end = 0;
        while (end + 1 < path.size() && path[end + 1] - path[end] == step && !solid(path[end + 1])) ++end;
        return end;
    };
    size_t end = 0;
    while (!a->path.empty()) {
        end = stretch_end();
        size_t at = a->path.size();
        for (size_t i = 0; i <= end; ++i)
            if (a->path[i] == here) at = i;
        if (at < end) {
            a->path.erase(a->path.begin(), a->path.begin() + static_cast<std::ptrdiff_t>(at) + 1);
            continue;
        }
        if (at == end && end > 0) {
            a->path.erase(a->path.begin(), a->path.begin() + static_cast<std::ptrdiff_t>(end));
            continue;
        }
        if (end == 0 && !solid(a->path[0])) {
            if (h.turn_tile != a->path[0]) {
                h.turn_tile = a->path[0];
                h.turn_px = person_draw(&h, 3.0f, 6.0f);
            }
            const float r = a->path.size() == 1 ? 3.0f : h.turn_px;
            if (ktr_vec2_dist2(pos, centre_of(a->path[0], width)) < r * r) {
                a->path.erase(a->path.begin());
                continue;
            }
        }
        break;
    }
    if (a->path.empty()) return;
    const int next = a->path.front();
    if (solid(next)) {
        // A shut door: walk into it and press E.
        cmd->buttons |= KTR_CMD_INTERACT;
        const ktr_vec2_t d = toward(pos, centre_of(next, width));
        cmd->move_x = d.x;
        cmd->move_y = d.y;
        return;
    }
    const ktr_vec2_t d = toward(pos, centre_of(a->path[end], width));
    cmd->move_x = d.x;
    cmd->move_y = d.y;
    if (ktr_vec2_dist2(pos, a->last_pos) > 4.0f) {
        a->stuck_s = 0.0f;
        a->last_pos = pos;
    } else {
        a->stuck_s += dt;
        if (a->stuck_s > kStuckSeconds) {
            a->stuck_s = 0.0f;
            ++h.wiggles;
            const float angle = person_draw(&h, 0.0f, 6.2831855f);
            keys_for({std::cos(angle), std::sin(angle)}, &h.wiggle_x, &h.wiggle_y);
            h.wiggle_s = person_draw(&h, 0.6f, 1.0f);
        }
    }
}

// One step along the path, by the pilot's hand.
void walk_on(ktr_autopilot_t* a, const ktr_world_t* w, const ktr_world_player_t* p, float dt,
             ktr_player_command_t* cmd, Intent* why) {
    if (as_person(a))
        walk_as_person(a, w, p, dt, cmd, why);
    else
        walk(a, w, p, dt, cmd);
}

// Walks towards `target` until within `reach` of it (and in sight of it, for
// things that must be seen to be reached); true once there.
bool go_to(ktr_autopilot_t* a, const ktr_world_t* w, const ktr_world_player_t* p, ktr_vec2_t target, float reach,
           float dt, ktr_player_command_t* cmd, Intent* why, bool sight = true) {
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
    walk_on(a, w, p, dt, cmd, why);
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
    a->person.wrong_talk = false;
    if (a->next >= a->route.size()) a->done = true;
}

// What the pilot means to do in this step: the command and the panel
// operation, and what it attends to.
ktr_player_command_t intend(ktr_autopilot_t* a, ktr_world_t* w, ktr_world_player_t* p, float dt,
                            ktr_world_op_t* out_op, Intent* why) {
    ktr_player_command_t cmd{};
    ktr_world_op_t op{};
    const ktr_autopilot_step_t& step = a->route[a->next];
    why->focus = kFocusStep | static_cast<uint32_t>(a->next);

    // A talk left open is closed; the body comes first.
    if (p->talking_to != KTR_HANDLE_NONE && step.action != KTR_AUTO_TRADE) {
        op.kind = KTR_OP_TALK_END;
        *out_op = op;
        return cmd;
    }
    if (look_after(p, &cmd, &op)) {
        *out_op = op;
        return cmd;
    }
    // Fight back: face the nearest zombie close by and strike it.
    if (a->fight && !p->body.on_boat && p->escape.state == KTR_ESCAPE_NOT_STARTED) {
        if (const ktr_zombie_t* z = nearest_threat(w, p->body.pos)) {
            const ktr_vec2_t d = toward(p->body.pos, z->header.position);
            const float dist = std::sqrt(ktr_vec2_dist2(p->body.pos, z->header.position));
            if (as_person(a)) {
                // Keys toward it until close, then strikes once the last
                // swing has ended.
                why->focus = kFocusFight | z->header.handle;
                why->strike_at = z->header.position;
                if (dist > kPersonStandOff) {
                    cmd.move_x = d.x;
                    cmd.move_y = d.y;
                }
            } else {
                cmd.move_x = d.x * (dist > kStrikeReach ? 1.0f : 0.15f);
                cmd.move_y = d.y * (dist > kStrikeReach ? 1.0f : 0.15f);
            }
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
            if (go_to(a, w, p, e->header.position, 12.0f, dt, &cmd, why) && press_wanted(a, 10))
                cmd.buttons |= KTR_CMD_INTERACT;
            if (ktr_inv_has_def(&p->body.inventory, def) && ktr_vec2_dist2(p->body.pos, e->header.position) > 400.0f)
                advance(a);
            break;
        }
        case KTR_AUTO_TRADE: {
            if (p->talking_to != KTR_HANDLE_NONE) {
                // A person who finds itself talking to someone else says
                // goodbye and tries again.
                const ktr_npc_t* with = ktr_npc_get_const(&w->npcs, p->talking_to);
                if (as_person(a) && (!with || with->type_id != step.npc)) {
                    op = ktr_world_op_t{KTR_OP_TALK_END, 0, 0, 0, 0, 0};
                    a->person.wrong_talk = true;
                    break;
                }
                // In the talk: take the offer, then say goodbye.
                if (!a->talked) {
                    op = ktr_world_op_t{KTR_OP_NPC_TRADE, step.offer, 0, 0, 0, 0};
                    why->talked_once_done = true;
                } else {
                    op = ktr_world_op_t{KTR_OP_TALK_END, 0, 0, 0, 0, 0};
                    why->advance_once_done = true;
                }
                break;
            }
            const ktr_npc_t* n = nearest_npc_of(w, p->body.pos, step.npc);
            if (!n) {
                advance(a);
                break;
            }
            // After a talk with someone else, a person steps right up to the one it wants.
            const float reach = a->person.wrong_talk ? 8.0f : 20.0f;
            if (go_to(a, w, p, n->header.position, reach, dt, &cmd, why) && press_wanted(a, 10))
                cmd.buttons |= KTR_CMD_INTERACT;
            break;
        }
        case KTR_AUTO_CLIMB:
            if (!w->climb_known || p->climb.state != KTR_SEQUENCE_INACTIVE) break;
            if (go_to(a, w, p, w->climb_pos, 28.0f, dt, &cmd, why, false) && press_wanted(a, 10))
                cmd.buttons |= KTR_CMD_INTERACT;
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
                if (press_wanted(a, 10)) cmd.buttons |= KTR_CMD_INTERACT;
                break;
            }
            if (a->path.empty() || a->path_zone != w->zone || !beside_a_bale(centre_of(a->path_goal, w->map.width)))
                find_path_to(a, w, p->body.pos, &p->body.inventory, beside_a_bale);
            walk_on(a, w, p, dt, &cmd, why);
            break;
        }
        case KTR_AUTO_EXIT:
            if (!w->exit_known) break;
            go_to(a, w, p, w->exit_pos, 20.0f, dt, &cmd, why, false);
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
            if (go_to(a, w, p, at, 20.0f, dt, &cmd, why, false) && press_wanted(a, 10)) cmd.buttons |= KTR_CMD_INTERACT;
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
            if (boat && go_to(a, w, p, boat->pos, 24.0f, dt, &cmd, why, false) && press_wanted(a, 10))
                cmd.buttons |= KTR_CMD_INTERACT;
            break;
        }
        case KTR_AUTO_BOARD:
            if (!w->ship_known || p->escape.state != KTR_ESCAPE_ROW_OUT) break;
            if (go_to(a, w, p, w->ship_pos, 26.0f, dt, &cmd, why, false) && press_wanted(a, 10))
                cmd.buttons |= KTR_CMD_INTERACT;
            break;
        default: advance(a); break;
    }
    *out_op = op;
    return cmd;
}

// The new player's hand on what the pilot means: a reaction time before it
// acts on anything new, the keys held for one of eight directions and
// changed a little late, each press (E, a strike, C, a panel's choice) a
// reaction after it is wanted, and strikes at the pointer off by some
// degrees, or with Space after a tap of the key that turns the player.
ktr_player_command_t by_hand(ktr_autopilot_t* a, const ktr_world_player_t* p, const ktr_player_command_t& meant,
                             ktr_world_op_t* op, const Intent& why, float dt) {
    ktr_autopilot_person_t& h = a->person;
    h.now_s += dt;
    if (why.focus != h.focus) {
        h.focus = why.focus;
        h.acts_at = h.now_s + person_draw(&h, KTR_PERSON_REACTION_MIN_S, KTR_PERSON_REACTION_MAX_S);
        h.keys_at = -1.0f;
        h.press_at = -1.0f;
        h.tap_steps = 0;
        h.space_after_tap = false;
    }
    ktr_player_command_t cmd{};
    // A tap of a key to turn, then Space.
    if (h.tap_steps > 0) {
        --h.tap_steps;
        move_from_keys(h.tap_x, h.tap_y, &cmd);
        *op = ktr_world_op_t{};
        return cmd;
    }
    if (h.space_after_tap) {
        h.space_after_tap = false;
        cmd.buttons |= KTR_CMD_ATTACK;
        move_from_keys(h.key_x, h.key_y, &cmd);
        *op = ktr_world_op_t{};
        return cmd;
    }
    constexpr uint8_t kPresses = KTR_CMD_INTERACT | KTR_CMD_ATTACK | KTR_CMD_CRAFT_CURE;
    const bool wants_press = (meant.buttons & kPresses) != 0 || op->kind != KTR_OP_NONE;
    if (!wants_press)
        h.press_at = -1.0f;
    else if (h.press_at < 0.0f)
        h.press_at = h.now_s + person_draw(&h, KTR_PERSON_REACTION_MIN_S, KTR_PERSON_REACTION_MAX_S);
    const bool acting = h.now_s >= h.acts_at;
    const bool lands = acting && wants_press && h.now_s >= h.press_at;
    // The keys: while reaching for a panel they stay as they are.
    int8_t kx = 0, ky = 0;
    keys_for({meant.move_x, meant.move_y}, &kx, &ky);
    if (acting && (op->kind == KTR_OP_NONE || lands)) {
        if (kx == h.key_x && ky == h.key_y) {
            h.keys_at = -1.0f;
        } else {
            if (h.keys_at < 0.0f) h.keys_at = h.now_s + person_draw(&h, KTR_PERSON_HOLD_MIN_S, KTR_PERSON_HOLD_MAX_S);
            if (h.now_s >= h.keys_at) {
                h.key_x = kx;
                h.key_y = ky;
                h.keys_at = -1.0f;
            }
        }
    }
    move_from_keys(h.key_x, h.key_y, &cmd);
    if (!lands) {
        *op = ktr_world_op_t{};
        return cmd;
    }
    h.press_at = -1.0f;
    cmd.buttons |= meant.buttons & (KTR_CMD_INTERACT | KTR_CMD_CRAFT_CURE);
    if (meant.buttons & KTR_CMD_ATTACK) {
        const ktr_vec2_t d{why.strike_at.x - p->body.pos.x, why.strike_at.y - p->body.pos.y};
        if (ktr_rng_next_unit(&h.rng) >= KTR_PERSON_SPACE_SHARE) {
            cmd.buttons |= KTR_CMD_ATTACK | KTR_CMD_AIM_STRIKE;
            cmd.aim = std::atan2(d.y, d.x) + person_draw(&h, -KTR_PERSON_AIM_ERROR, KTR_PERSON_AIM_ERROR);
        } else if (p->body.facing == ktr_facing_from_vec(d.x, d.y)) {
            cmd.buttons |= KTR_CMD_ATTACK;
        } else {
            // Turned the wrong way: a tap of the key toward it first.
            keys_for(d, &h.tap_x, &h.tap_y);
            const float hold = person_draw(&h, KTR_PERSON_HOLD_MIN_S, KTR_PERSON_HOLD_MAX_S);
            h.tap_steps = static_cast<uint8_t>(std::max(1.0f, std::round(hold / dt)));
            h.space_after_tap = true;
            move_from_keys(h.tap_x, h.tap_y, &cmd);
            --h.tap_steps;
        }
    }
    return cmd;
}

}  // namespace

void ktr_autopilot_init(ktr_autopilot_t* pilot, std::span<const ktr_autopilot_step_t> route, uint32_t seed,
                        uint8_t hand) {
    if (!pilot) return;
    *pilot = ktr_autopilot_t{};
    pilot->route = route;
    pilot->seed = seed | 1u;
    pilot->done = route.empty();
    pilot->hand = hand;
    if (hand == KTR_AUTOPILOT_NEW_PLAYER) ktr_rng_seed(&pilot->person.rng, 0x9e3779b9u ^ seed);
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
    Intent why{};
    cmd = intend(a, w, p, dt, &op, &why);
    if (as_person(a)) cmd = by_hand(a, p, cmd, &op, why, dt);
    if (op.kind != KTR_OP_NONE && why.talked_once_done) a->talked = true;
    if (op.kind != KTR_OP_NONE && why.advance_once_done) advance(a);
    if (out_op) *out_op = op;
    return cmd;
}

const char* ktr_autopilot_describe(const ktr_autopilot_t* a) {
    static char text[96];
    if (!a || a->done || a->next >= a->route.size()) return "done";
    const ktr_autopilot_step_t& s = a->route[a->next];
    static constexpr const char* kNames[] = {"?",    "pick up", "trade with", "climb", "burn",
                                             "exit", "launch",  "board",      "enter"};
    std::snprintf(text, sizeof text, "%s%s%s in zone %d", kNames[s.action < 9 ? s.action : 0], s.item ? " " : "",
                  s.item ? s.item : "", s.zone);
    return text;
}

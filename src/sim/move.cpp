/*
 * Tile-map geometry: corner-sampled box collision, one-axis-at-a-time movement with an optional
 * slide round corners, a grid-stepping ray cast, facing conversions and door toggling. Every map
 * query goes through the is_solid callback. Coordinates are converted by tile_trunc or tile_floor,
 * which give -1 for values out of range or NaN. ktr_collision_move_body uses the same corner test
 * as ktr_collision_resolve_axes, and ktr_raycast_segment_blocked hands its work to
 * ktr_raycast_first_solid. Door state lives in a bit mask the caller owns, and map tiles change
 * through the set_tile hook.
 */
#include "sim/move.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// The largest tile coordinate a walk or a corner test will form; anything
// farther out (or not a number) is reported as column/row -1, which every
// map treats as solid.
constexpr float k_tile_coord_limit = 1.0e9f;
// A ray walk crosses at most this many tile borders. A map is at most 4096
// tiles on a side, so only a runaway distance with a callback that never
// blocks reaches it.
constexpr int k_max_ray_steps = 1 << 20;

// Truncates toward zero: with tile 16, -3 px gives column 0, while -20 px gives -1.
int tile_trunc(float v, int tile_size) {
    const float q = v / static_cast<float>(tile_size);
    if (!(q > -k_tile_coord_limit && q < k_tile_coord_limit)) return -1;
    return static_cast<int>(q);
}

// Floors: with tile 16, -3 px gives -1. The ray walk needs this so its starting cell matches the
// borders it steps across.
int tile_floor(float v, int tile_size) {
    const float q = std::floor(v / static_cast<float>(tile_size));
    if (!(q > -k_tile_coord_limit && q < k_tile_coord_limit)) return -1;
    return static_cast<int>(q);
}

bool finite(ktr_vec2_t v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Only the four corners at plus and minus h are tested: with a hitbox of 10, h is 4, so corners
// lie at x-4 and x+4.
bool box_blocked(ktr_is_solid_fn is_solid, const void* context, int tile_size, float x, float y, float h) {
    const float xs[4] = {x - h, x + h, x - h, x + h};
    const float ys[4] = {y - h, y - h, y + h, y + h};
    for (int i = 0; i < 4; ++i)
        if (is_solid(context, tile_trunc(xs[i], tile_size), tile_trunc(ys[i], tile_size))) return true;
    return false;
}

}  // namespace

ktr_vec2_t ktr_collision_resolve_axes(int hitbox, int tile_size, ktr_is_solid_fn is_solid, const void* context,
                                      ktr_vec2_t position, ktr_vec2_t delta) {
    if (!is_solid || tile_size <= 0) return position;
    // Integer division: a hitbox of 10 gives 10/2 - 1 = 4.
    const float h = static_cast<float>(hitbox / 2 - 1);
    ktr_vec2_t p = position;
    const float nx = p.x + delta.x;
    // x is settled first and y is then tested at the accepted x. A diagonal move into a wall
    // therefore still slides along it.
    if (!box_blocked(is_solid, context, tile_size, nx, p.y, h)) p.x = nx;
    const float ny = p.y + delta.y;
    if (!box_blocked(is_solid, context, tile_size, p.x, ny, h)) p.y = ny;
    return p;
}

namespace {

// The sideways shift, in whole pixels toward the nearer side, that would let
// a box at `along` (the moved axis) pass from `across` (the other axis), with
// every pixel of the way at the present position free; 0 when there is none
// or both sides are as near.
int corner_shift(ktr_is_solid_fn is_solid, const void* context, int tile_size, float h, bool x_axis, float from,
                 float along, float across) {
    // Maps (along, across) back to (x, y) for the axis being moved.
    auto blocked = [&](float a, float c) {
        return x_axis ? box_blocked(is_solid, context, tile_size, a, c, h)
                      : box_blocked(is_solid, context, tile_size, c, a, h);
    };
    auto nearest = [&](int dir) {
        // Searches 1..6 pixels to one side. It stops with 0 as soon as that sideways spot is solid
        // at the present position, and otherwise returns the first offset where the forward move
        // clears: blocked at y=100 but clear at y=97 gives 3.
        for (int s = 1; s <= KTR_CORNER_SLIDE_PX; ++s) {
            const float c = across + static_cast<float>(dir * s);
            if (blocked(from, c)) return 0;  // the side way is walled off
            if (!blocked(along, c)) return s;
        }
        return 0;
    };
    const int up = nearest(-1), down = nearest(1);
    // Equal distances, or no opening either way, give 0, so the body stays put.
    if (up != 0 && (down == 0 || up < down)) return -up;
    if (down != 0 && (up == 0 || down < up)) return down;
    return 0;
}

}  // namespace

ktr_vec2_t ktr_collision_move_body(int hitbox, int tile_size, ktr_is_solid_fn is_solid, const void* context,
                                   ktr_vec2_t position, ktr_vec2_t delta) {
    if (!is_solid || tile_size <= 0) return position;
    const float h = static_cast<float>(hitbox / 2 - 1);
    ktr_vec2_t p = position;
    const float nx = p.x + delta.x;
    if (!box_blocked(is_solid, context, tile_size, nx, p.y, h)) {
        p.x = nx;
    } else if (delta.x != 0.0f && delta.y == 0.0f) {
        const int s = corner_shift(is_solid, context, tile_size, h, true, p.x, nx, p.y);
        // Each step shifts sideways by no more than the step's length: a 2 px step with s = -3
        // moves y by -2, and the rest follows on later steps.
        if (s != 0) p.y += std::copysign(std::min(std::fabs(delta.x), static_cast<float>(std::abs(s))),
                                         static_cast<float>(s));
        // This returns early because delta.y is 0 and the y test would add nothing. The forward
        // move happens on a later step, once the body lines up.
        return p;
    }
    const float ny = p.y + delta.y;
    if (!box_blocked(is_solid, context, tile_size, p.x, ny, h)) {
        p.y = ny;
    } else if (delta.y != 0.0f && delta.x == 0.0f) {
        const int s = corner_shift(is_solid, context, tile_size, h, false, p.y, ny, p.x);
        if (s != 0) p.x += std::copysign(std::min(std::fabs(delta.y), static_cast<float>(std::abs(s))),
                                         static_cast<float>(s));
    }
    return p;
}

int ktr_raycast_first_solid(ktr_is_solid_fn is_solid, const void* context, int tile_size, ktr_vec2_t* out_hit,
                            ktr_vec2_t origin, ktr_vec2_t direction, float max_distance) {
    // A bad tile size counts as blocked, as with the other failing cases below.
    if (tile_size <= 0) return 1;
    // A zero, negative or NaN distance gives 0 and leaves out_hit untouched.
    if (!(max_distance > 0.0f)) return 0;
    // A ray that cannot be walked is treated as blocked: sight must fail safe.
    if (!finite(origin) || !finite(direction)) {
        if (out_hit) *out_hit = origin;
        return 1;
    }
    const float len_sq = direction.x * direction.x + direction.y * direction.y;
    // For a near-zero direction only the origin's tile is checked.
    if (len_sq < 1e-8f) {
        if (out_hit) *out_hit = origin;
        if (!is_solid) return 1;
        return is_solid(context, tile_trunc(origin.x, tile_size), tile_trunc(origin.y, tile_size)) != 0;
    }
    const float len = std::sqrt(len_sq);
    const float dx = direction.x / len;
    const float dy = direction.y / len;
    const float ts = static_cast<float>(tile_size);
    int tx = tile_floor(origin.x, tile_size);
    int ty = tile_floor(origin.y, tile_size);
    // A null callback counts as blocked.
    if (!is_solid || is_solid(context, tx, ty)) {
        if (out_hit) *out_hit = origin;
        return 1;
    }
    const int step_x = dx > 0.0f ? 1 : (dx < 0.0f ? -1 : 0);
    const int step_y = dy > 0.0f ? 1 : (dy < 0.0f ? -1 : 0);
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The ray length needed to cross one whole tile along that axis: tile 16 and |dx| 0.5 give 32.
    const float t_delta_x = step_x != 0 ? ts / std::fabs(dx) : inf;
    const float t_delta_y = step_y != 0 ? ts / std::fabs(dy) : inf;
    float t_max_x = inf, t_max_y = inf;
    // The ray length to the first vertical border: origin.x 20, tile 16, tx 1, dx 1 give (32 - 20)
    // / 1 = 12.
    if (step_x > 0) t_max_x = (static_cast<float>(tx + 1) * ts - origin.x) / std::fabs(dx);
    if (step_x < 0) t_max_x = (origin.x - static_cast<float>(tx) * ts) / std::fabs(dx);
    if (step_y > 0) t_max_y = (static_cast<float>(ty + 1) * ts - origin.y) / std::fabs(dy);
    if (step_y < 0) t_max_y = (origin.y - static_cast<float>(ty) * ts) / std::fabs(dy);

    float t = 0.0f;
    for (int steps = 0; t <= max_distance && steps < k_max_ray_steps; ++steps) {
        // Steps across whichever border is nearer. On a tie the y border is taken first.
        if (t_max_y > t_max_x) {
            tx += step_x;
            t = t_max_x;
            t_max_x += t_delta_x;
        } else {
            ty += step_y;
            t = t_max_y;
            t_max_y += t_delta_y;
        }
        // A border crossed beyond max_distance ends the walk before its tile is tested. A tile
        // entered at exactly max_distance is still tested.
        if (t > max_distance) break;
        if (is_solid(context, tx, ty)) {
            // The hit point is where the ray crosses into the solid tile.
            if (out_hit) *out_hit = {origin.x + dx * t, origin.y + dy * t};
            return 1;
        }
    }
    // When nothing is hit, the end point lies at max_distance. This also happens when the step cap
    // ends the walk.
    if (out_hit) *out_hit = {origin.x + dx * max_distance, origin.y + dy * max_distance};
    return 0;
}

int ktr_raycast_segment_blocked(ktr_is_solid_fn is_solid, const void* context, int tile_size, ktr_vec2_t from,
                                ktr_vec2_t to) {
    const ktr_vec2_t d = {to.x - from.x, to.y - from.y};
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    // For a segment shorter than 1e-4 px, only the tile under from is tested.
    if (len < 1e-4f) {
        if (!is_solid || tile_size <= 0) return 1;
        return is_solid(context, tile_floor(from.x, tile_size), tile_floor(from.y, tile_size)) != 0;
    }
    // d is left unnormalised. The callee normalises it, and len as the distance makes the walk end
    // at to, so to's tile is reached.
    return ktr_raycast_first_solid(is_solid, context, tile_size, nullptr, from, d, len);
}

int ktr_facing_from_vec(float dx, float dy) {
    // atan2(-dy, dx) flips screen y, so sectors run counterclockwise from east. This table turns
    // them into the clockwise facing order: sector 0 (east) gives facing 2.
    static constexpr int sector_to_facing[8] = {2, 1, 0, 7, 6, 5, 4, 3};
    if (!std::isfinite(dx) || !std::isfinite(dy)) return KTR_FACING_S;
    // Vectors of length 0.1 or less have no direction.
    if (dx * dx + dy * dy <= 0.01f) return KTR_FACING_S;
    float a = std::atan2(-dy, dx);
    if (a < 0.0f) a += 6.2831855f;
    // Half a sector is added before dividing, so each facing covers a band centred on its
    // direction. For dx 0, dy -1: a = 1.5707964, and (1.5707964 + 0.39269909) / 0.78539819 = 2.5,
    // giving sector 2 and facing 0 (N). % 8 folds angles just short of a full turn back into
    // sector 0.
    const int sector = static_cast<int>((a + 0.39269909f) / 0.78539819f) % 8;
    return sector_to_facing[sector];
}

float ktr_facing_to_radians(int facing) {
    // Indexed by facing. East is 0; north is negative because y points down.
    static constexpr float k_angles[8] = {-1.5707964f, -0.78539819f, 0.0f,       0.78539819f,
                                          1.5707964f,  2.3561945f,   3.1415927f, -2.3561945f};
    if (facing < 0 || facing > 7) return 0.0f;
    return k_angles[facing];
}

bool ktr_body_in_tile(ktr_vec2_t pos, int tile_x, int tile_y, int tile_size) {
    if (tile_size <= 0 || !std::isfinite(pos.x) || !std::isfinite(pos.y)) return false;
    // The same four corners the collision test uses.
    const float half = static_cast<float>(KTR_BODY_HITBOX / 2 - 1);
    const float x0 = static_cast<float>(tile_x * tile_size), y0 = static_cast<float>(tile_y * tile_size);
    const float x1 = x0 + static_cast<float>(tile_size), y1 = y0 + static_cast<float>(tile_size);
    // Touching the left or top edge counts (>=), the right or bottom edge does not (<): with half
    // 4 and a tile starting at x0 16, pos.x 12 counts.
    return pos.x + half >= x0 && pos.x - half < x1 && pos.y + half >= y0 && pos.y - half < y1;
}

int ktr_door_action_try(const ktr_kmap_t* map, ktr_has_item_fn has_item, const void* holder, uint64_t* open_mask,
                        ktr_set_tile_fn set_tile, void* set_tile_context, int* out_door_index, ktr_vec2_t at,
                        std::span<const ktr_vec2_t> bodies) {
    if (!open_mask) return KTR_DOOR_NONE;
    ktr_vec2_t door{};
    uint16_t key = 0;
    // A key of 0 means the door needs none, as the test below relies on.
    if (!ktr_door_locate_nearest(map, &door, &key, at)) return KTR_DOOR_NONE;
    const int index = ktr_door_object_index(map, door);
    // Doors whose index does not fit the 64-bit mask are reported as no door.
    if (index < 0 || index >= KTR_MAX_OPERABLE_DOORS) return KTR_DOOR_NONE;
    // Pixel to tile, multiplying by 0.0625 and truncating: door.x 40 gives tile 2.
    const int tile_x = static_cast<int>(door.x * 0.0625f);
    const int tile_y = static_cast<int>(door.y * 0.0625f);
    const uint64_t bit = uint64_t{1} << index;
    // The index is reported for every outcome from here on, blocked and locked included.
    if (out_door_index) *out_door_index = index;
    if (*open_mask & bit) {
        // A door never shuts on somebody standing in it.
        for (const ktr_vec2_t& b : bodies)
            if (ktr_body_in_tile(b, tile_x, tile_y, KTR_TILE_SIZE)) return KTR_DOOR_BLOCKED;
        *open_mask &= ~bit;
        // A closed door is written as solid (1). The mask already changed, even when set_tile is
        // null.
        if (set_tile) set_tile(set_tile_context, tile_x, tile_y, KTR_TILE_DOOR, 1);
        return KTR_DOOR_CLOSED;
    }
    // With a null has_item, a keyed door is always locked.
    if (key != 0 && (!has_item || !has_item(holder, key))) return KTR_DOOR_LOCKED;
    *open_mask |= bit;
    if (set_tile) set_tile(set_tile_context, tile_x, tile_y, KTR_TILE_DOOR_OPEN, 0);
    return KTR_DOOR_OPENED;
}

// The success value of ktr_kmap_set_tile is discarded.
void ktr_kmap_set_tile_cb(void* context, int tile_x, int tile_y, uint16_t tile_id, int solid) {
    (void)ktr_kmap_set_tile(static_cast<ktr_kmap_t*>(context), tile_x, tile_y, tile_id, solid);
}

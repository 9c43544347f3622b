/*
 * Drives the scripted burn, climb and sea-escape sequences on top of their state machines, and
 * runs the open-water mode and the bullet effects. Each tick function advances its sequence first,
 * then reads the new time or state to emit particles, camera shake and palette changes. Flag bits
 * in g_escape_cine and the stage counter in g_burn_cine make each one-shot event fire once. Render
 * functions only read this shared state to draw letterboxes, row fades, captions, fire and the
 * searchlight over the frame. The open-water tick routes input to the inventory, the boat or
 * boarding, and moves to the outro when the escape finishes.
 */
#include "app/cinematics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/actions.h"
#include "app/app_state.h"
#include "app/solo_run.h"
#include "app/world_view.h"
#include "input/input.h"
#include "render/palette_fx.h"
#include "render/particles.h"
#include "render/render.h"
#include "render/tile.h"
#include "sim/move.h"
#include "sim/zones.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"

ktr_burn_cine_t g_burn_cine{};
ktr_escape_cine_t g_escape_cine{};
ktr_boat_t g_boat{};
ktr_boarding_t g_boarding{};
float g_boat_anim_timer = 0.0f;
int g_boat_anim_row = 0;
std::array<ktr_bullet_trace_t, KTR_BULLET_FX_SLOTS> g_bullet_traces{};
std::array<ktr_bullet_impact_t, KTR_BULLET_FX_SLOTS> g_bullet_impacts{};

namespace {

constexpr int kScreenW = KTR_INTERNAL_W;
constexpr int kScreenH = KTR_INTERNAL_H;
// Full letterbox bar height in pixels; during shove-off the bars grow to it over 1.54 s.
constexpr int kLetterbox = 18;
// Shove-off state time at which the surf burst fires and the caption changes.
constexpr float kSurfAt = 1.21f;
constexpr float kFlareSeconds = KTR_ESCAPE_FLARE_SECONDS;
// Flare state times for the three bursts; tick_flares fires each once its time is passed, and the
// caption changes at the third.
constexpr std::array<float, 3> k_flare_at = {0.0f, 0.73333335f, 1.4666667f};
// Squared distances compared against dist2: boarding needs 32 units or less, the horn sounds
// within 128 and the ship sees the player within 64.
constexpr float kBoardReach2 = 1024.0f;
constexpr float kHornReach2 = 16384.0f;
constexpr float kSeenReach2 = 4096.0f;
// Seconds of rowing out with no known ship before the one-time warning.
constexpr float kShipMissingWarnS = 120.0f;

// Six sparks of length 5 around a circle.
constexpr std::array<float, 6> k_spark_x = {5.0f, 2.500004f, -2.499993f, -5.0f, -2.500014f, 2.499981f};
constexpr std::array<float, 6> k_spark_y = {0.0f, 4.330125f, 4.330131f, 0.0000127f, -4.330119f, -4.330138f};

// Counts rowing-out time with no known ship; it is set to -1e9 after the warning so it cannot
// reach the limit again unless reset.
float s_rescue_ship_missing_s = 0.0f;

float r() { return ktr_cine_randf_signed(); }
float u() { return ktr_cine_randf(); }
void shake(float amount) { ktr_camera_shake_add(&g_camera_shake, amount); }
ktr_particle_system_t* particles() { return g_particles.get(); }

// Flag bits are only ever set here; they clear only when g_escape_cine is rebuilt by reset or
// shove-off.
bool flag(uint16_t f) { return (g_escape_cine.flags & f) != 0; }
void set_flag(uint16_t f) { g_escape_cine.flags = static_cast<uint16_t>(g_escape_cine.flags | f); }

void plot(int x, int y, uint8_t colour) {
    if (x < 0 || y < 0 || x >= kScreenW || y >= kScreenH) return;
    ktr_render_fill_rect(x, y, 1, 1, colour);
}

// Bresenham with a 4096-point guard.
void line(int x0, int y0, int x1, int y1, uint8_t colour) {
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (int guard = 0; guard < 4096; ++guard) {
        plot(x0, y0, colour);
        if (x0 == x1 && y0 == y1) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

struct Screen {
    int x, y;
};
// Maps through g_camera itself, with its centre at the middle of the internal screen.
Screen to_screen(float x, float y) {
    return {static_cast<int>(x - g_camera.x) + kScreenW / 2, static_cast<int>(y - g_camera.y) + kScreenH / 2};
}

// Every k-th row from the top in one colour (or two alternating, for the flare).
void darken_rows(float t, uint8_t colour) {
    const int k = ktr_cine_row_step(t);
    for (int y = 0; y < kScreenH; y += k) ktr_render_fill_rect(0, y, kScreenW, 1, colour);
}

void centred_caption(const char* text, int y) {
    // Centring assumes a width of 16 font cells, not the text's own length.
    ktr_ui_text((kScreenW - 16 * ktr_ui_font_cell_w()) / 2, y, text, 2);
}

// The first free slot, else the oldest (the first of equal ages).
template <typename T>
T& claim(std::array<T, KTR_BULLET_FX_SLOTS>& slots) {
    // Free slot first, else the oldest.
    for (T& s : slots)
        if (!s.active) return s;
    T* oldest = &slots[0];
    for (T& s : slots)
        if (s.age > oldest->age) oldest = &s;
    return *oldest;
}

// The surf burst fires once, at kSurfAt or on the tick the state machine leaves shove-off,
// whichever comes first, so a large dt that jumps past the time still gets it.
void tick_shove_off(float dt) {
    ktr_escape_tick_shove_off(&g_escape, dt);
    const bool left = g_escape.state != KTR_ESCAPE_SHOVE_OFF;
    if (!flag(KTR_ESCAPE_CINE_SURF) && (left || g_escape.state_time >= kSurfAt)) {
        set_flag(KTR_ESCAPE_CINE_SURF);
        const float x = g_escape_cine.x, y = g_escape_cine.y + 8.0f;
        ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 32, x, y, 40.0f, 100.0f, 0.6f);
        ktr_particle_emit_burst(particles(), KTR_PARTICLE_SMOKE, 6, x, y, 5.0f, 20.0f, 1.5f);
        shake(0.3f);
    }
}

void tick_row_out(float dt) {
    ktr_escape_tick_row_out(&g_escape, dt);
    const ktr_vec2_t v = g_boat.velocity;
    // Wake forms only at speeds of 2 or more (squared 4); while slower, the accumulator keeps its
    // value.
    if (v.x * v.x + v.y * v.y < 4.0f) return;
    g_escape_cine.wake_s += dt;
    // One spark per 0.06 s of wake time: dt 0.15 with 0.02 carried gives 0.17, two sparks and 0.05
    // carried.
    while (g_escape_cine.wake_s >= 0.06f) {
        g_escape_cine.wake_s -= 0.06f;
        const float x = g_player.pos.x + 6.0f * r();
        const float y = g_player.pos.y + 4.0f + 4.0f * r();
        const float vx = 6.0f * r();
        const float vy = 4.0f * r() - 8.0f;
        ktr_particle_emit(particles(), KTR_PARTICLE_SPARK, x, y, vx, vy, 0.35f);
    }
}

void tick_boarding(float dt) {
    ktr_escape_tick_boarding(&g_escape, dt);
    g_palette_fire_active = 1;
    const bool left = g_escape.state != KTR_ESCAPE_BOARDING;
    // Once boarding has ended, t is held at 4, so the flame rate stays at its maximum and the
    // climax check passes.
    const float t = left ? 4.0f : g_escape.state_time;
    const float sx = g_escape_cine.x, sy = g_escape_cine.y;
    const float f = 8.0f + 12.0f * std::clamp(t / 4.0f, 0.0f, 1.0f);
    // Counts rate boundaries crossed between t and t+dt. At t 1, f is 11; with dt 0.1, floor(12.1)
    // minus floor(11) gives one flame.
    const int flames = static_cast<int>(std::floor((t + dt) * f) - std::floor(t * f));
    for (int i = 0; i < flames; ++i) {
        const float x = sx - 6.0f + 8.0f * r();
        const float y = sy - 12.0f + 4.0f * r();
        const float rise = 20.0f * u() + 20.0f;
        ktr_particle_emit(particles(), KTR_PARTICLE_FLAME, x, y, 4.0f * r(), -rise, 1.5f);
    }
    const int smoke = static_cast<int>(std::floor((t + dt) * 6.0f) - std::floor(t * 6.0f));
    for (int i = 0; i < smoke; ++i) {
        const float x = sx - 6.0f + 6.0f * r();
        ktr_particle_emit(particles(), KTR_PARTICLE_SMOKE, x, sy - 14.0f, 3.0f * r(), -8.0f, 3.0f);
    }
    // The climax burst fires once, when boarding time reaches 2 s.
    if (!flag(KTR_ESCAPE_CINE_CLIMAX) && t >= 2.0f) {
        set_flag(KTR_ESCAPE_CINE_CLIMAX);
        shake(0.4f);
        ktr_particle_emit_burst(particles(), KTR_PARTICLE_DEBRIS, 12, sx, sy + 6.0f, 15.0f, 60.0f, 0.8f);
    }
}

// Each flare fires once its k_flare_at time has passed. If the state machine left FLARE this tick,
// all flares not yet fired go off at once, so none is lost.
void tick_flares(float dt) {
    ktr_escape_tick_flare(&g_escape, dt);
    const bool left = g_escape.state != KTR_ESCAPE_FLARE;
    const float t = g_escape.state_time;
    const float sx = g_escape_cine.x, sy = g_escape_cine.y;
    constexpr std::array<uint16_t, 3> flags = {KTR_ESCAPE_CINE_FLARE_1, KTR_ESCAPE_CINE_FLARE_2,
                                               KTR_ESCAPE_CINE_FLARE_3};
    for (size_t i = 0; i < flags.size(); ++i) {
        if (flag(flags[i]) || (!left && t < k_flare_at[i])) continue;
        set_flag(flags[i]);
        if (i == 0) {
            shake(0.5f);
            ktr_particle_emit_explosion(particles(), sx, sy, 2.0f);
        } else if (i == 1) {
            shake(0.7f);
            ktr_particle_emit_explosion(particles(), sx + 16.0f, sy - 8.0f, 2.5f);
        } else {
            shake(1.0f);
            ktr_particle_emit_explosion(particles(), sx - 16.0f, sy - 4.0f, 3.0f);
            ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 64, sx, sy, 30.0f, 120.0f, 1.2f);
        }
    }
    // Fire palette cycling stops only once the escape is finished.
    if (g_escape.state == KTR_ESCAPE_FINISHED) g_palette_fire_active = 0;
}

// The open-water palette: day into night, then the sea's tint, rebuilt only
// when the light has moved.
void open_water_palette() {
    const float blend = ktr_world_time_blend(&g_world_time);
    // Rebuilds only when ktr_palette_inputs_changed reports a difference; its two middle inputs
    // are fixed at zero here.
    if (!ktr_palette_inputs_changed(blend, g_last_blend, 0.0f, 0.0f, g_current_zone, g_last_palette_zone)) return;
    ktr_palette_t* blended = ktr_palette_blended_buffer();
    ktr_palette_lerp_day_night(ktr_palette_day(), ktr_palette_night(), blended, blend);
    ktr_palette_lerp_open_water_tint(blended, blended, blend);
    ktr_render_set_palette(blended);
    ktr_palette_note_rebuild();
    g_last_blend = blend;
    // Zeroed to match the zero passed in the check above.
    g_last_infection_t = 0.0f;
    g_last_palette_zone = g_current_zone;
}

// Rows the boat (or lets it drift), keeps it off rocks and sand and inside
// the map, and puts the player in it.
void row(float dt, const ktr_kmap_t* map) {
    const ktr_vec2_t from = g_boat.position;
    // During shove-off the boat gets no input, and the rowing animation stays on its first row.
    if (g_escape.state == KTR_ESCAPE_SHOVE_OFF) {
        ktr_boat_tick(&g_boat, &g_player.stamina, {0.0f, 0.0f}, dt);
        g_boat_anim_timer = 0.0f;
        g_boat_anim_row = 0;
    } else {
        const ktr_vec2_t v = ktr_input_move_vector();
        ktr_boat_tick(&g_boat, &g_player.stamina, v, dt);
        if (v.x * v.x + v.y * v.y > 0.01f) {
            ktr_player_update_facing_from_vec(&g_player, v);
            g_boat_anim_timer += dt;
            // Rowing frames alternate every 0.3 s of input; the while loop keeps the beat even
            // when dt exceeds 0.3.
            while (g_boat_anim_timer >= 0.3f) {
                g_boat_anim_timer -= 0.3f;
                g_boat_anim_row ^= 1;
            }
        } else {
            g_boat_anim_timer = 0.0f;
            g_boat_anim_row = 0;
        }
    }
    if (map) {
        // Rocks and the sandbar stop the hull: a blocked axis loses its speed.
        const ktr_vec2_t delta{g_boat.position.x - from.x, g_boat.position.y - from.y};
        // The move is resolved axis by axis; an axis that was cut short loses its velocity, so the
        // boat does not keep pressing into the obstacle.
        const ktr_vec2_t to =
            ktr_collision_resolve_axes(10, 16, ktr_app_state_kmap_is_solid_adapter, map, from, delta);
        if (to.x != g_boat.position.x) g_boat.velocity.x = 0.0f;
        if (to.y != g_boat.position.y) g_boat.velocity.y = 0.0f;
        g_boat.position = to;
        // Clamped to the map's pixel extent at 16 units per tile: a 40-tile wide map allows x from
        // 0 to 639.
        g_boat.position.x = std::clamp(g_boat.position.x, 0.0f, static_cast<float>(map->width * 16 - 1));
        g_boat.position.y = std::clamp(g_boat.position.y, 0.0f, static_cast<float>(map->height * 16 - 1));
    }
    // The player rides at the boat's position; without a map the boat moves unchecked.
    g_player.pos = g_boat.position;
}

void board_or_hint() {
    // Pressing E again while boarding runs does nothing.
    if (g_boarding.state == KTR_SEQUENCE_RUNNING) return;
    if (!g_rescue_ship_known) {
        ktr_ui_hud_set_toast("No rescue ship in this zone.");
        return;
    }
    const float d2 = ktr_vec2_dist2(g_player.pos, g_rescue_ship_pos);
    if (d2 <= kBoardReach2) {
        ktr_boarding_begin(&g_boarding);
        ktr_escape_cinematic_begin_boarding(g_rescue_ship_pos);
        return;
    }
    char text[80];
    // Distance in whole tiles, truncated: d2 of 2500 is 50 units, shown as 3 tiles.
    std::snprintf(text, sizeof text, "Row closer to the ship to board (~%d tiles).",
                  static_cast<int>(std::sqrt(d2) / 16.0f));
    ktr_ui_hud_set_toast(text);
}

// Counts only while rowing out with no ship known; any other state, or a known ship, restarts the
// count.
void watch_for_missing_ship(float dt) {
    if (g_rescue_ship_known) {
        s_rescue_ship_missing_s = 0.0f;
        return;
    }
    if (g_escape.state != KTR_ESCAPE_ROW_OUT) {
        s_rescue_ship_missing_s = 0.0f;
        return;
    }
    s_rescue_ship_missing_s += dt;
    if (s_rescue_ship_missing_s >= kShipMissingWarnS) {
        s_rescue_ship_missing_s = -1.0e9f;  // once
        std::fputs("[app_state] warn: rescue ship not sighted after 120 s in ROW_OUT — server may not have spawned it\n",
                   stderr);
        ktr_ui_hud_set_toast("Rescue ship not sighted - check server logs");
    }
}

// The inventory over open water works as on land: the sea waits while it
// is open.
bool tick_inventory(float dt) {
    // Returns true whenever the inventory took the tick, including the tick it closes. The caller
    // then returns early, so the same key edge never reaches the toggle further on in the
    // open-water tick.
    if (!ktr_ui_inventory_is_open()) return false;
    if (ktr_input_action_pressed_edge(KTR_ACTION_INVENTORY)) ktr_ui_inventory_toggle();
    if (!ktr_ui_inventory_is_open()) return true;
    const ktr_vec2_t m = ktr_input_mouse_internal_pos(g_display_w, g_display_h);
    int action = 0, column = 0, row_ = 0;
    uint16_t def = 0;
    ktr_ui_inventory_tick(&g_player, static_cast<int>(m.x), static_cast<int>(m.y), &action, &def, &column, &row_, dt);
    // A tick reports one action with its cell; use and drop are handed to app state.
    if (action == KTR_INVENTORY_USE) ktr_app_state_use_inventory_cell(column, row_);
    if (action == KTR_INVENTORY_DROP) ktr_app_state_drop_inventory_cell(column, row_);
    return true;
}

void draw_ship() {
    const ktr_sprite_sheet_t* ship = ktr_world_view_sheet(KTR_SHEET_SHIP);
    // Nothing is drawn until the sheet is loaded and the ship's position is known.
    if (!ship || !g_rescue_ship_known) return;
    ktr_render_entity_sprite(ship, &g_camera, 0, 0, -1, g_rescue_ship_pos);
    const Screen s = to_screen(g_rescue_ship_pos.x, g_rescue_ship_pos.y);
    // The outline alternates between a 3 and a 4 pixel margin every 6 ticks.
    const int m = ((g_tick_counter / 6) & 1u) ? 4 : 3;
    // The outline box is 48 by 32 plus the margin on each side: m 3 gives 54 by 38, starting 27
    // left of and 19 above the ship's screen point.
    const int x = s.x - 24 - m, y = s.y - 16 - m, w = 48 + 2 * m, h = 32 + 2 * m;
    ktr_render_fill_rect(x, y, w, 1, 4);
    ktr_render_fill_rect(x, y + h - 1, w, 1, 4);
    ktr_render_fill_rect(x, y, 1, h, 4);
    ktr_render_fill_rect(x + w - 1, y, 1, h, 4);
    ktr_render_fill_rect(s.x - 6, s.y - 20, 2, 4, 7);
    ktr_render_fill_rect(s.x - 6, s.y - 24, 2, 4, 6);
    ktr_render_fill_rect(s.x - 6, s.y - 28, 2, 4, 5);

    if (!ktr_escape_cinematic_show_searchlight()) return;
    const Screen p = to_screen(g_player.pos.x, g_player.pos.y);
    const float dx = static_cast<float>(p.x - s.x), dy = static_cast<float>(p.y - s.y);
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len <= 1.0f) return;
    // Rotates (dx, dy) by 90 degrees and scales it to length 4. The two edge rays start 4 pixels
    // either side of the ship, and all three rays meet at the player, forming a cone.
    const int nx = static_cast<int>(-dy * 4.0f / len), ny = static_cast<int>(dx * 4.0f / len);
    // One sample per pixel of distance; k stops short of steps, so t stays below 1 and the
    // player's own pixel is not drawn.
    const int steps = static_cast<int>(len);
    // The centre ray flickers between colours 10 and 11 each tick.
    const uint8_t centre = (g_tick_counter & 1u) ? 10 : 11;
    for (int k = 0; k < steps; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(steps);
        auto at = [&](int ax, int ay) {
            return Screen{static_cast<int>(static_cast<float>(ax) + static_cast<float>(p.x - ax) * t),
                          static_cast<int>(static_cast<float>(ay) + static_cast<float>(p.y - ay) * t)};
        };
        const Screen a = at(s.x + nx, s.y + ny), b = at(s.x - nx, s.y - ny), c = at(s.x, s.y);
        plot(a.x, a.y, 11);
        plot(b.x, b.y, 11);
        plot(c.x, c.y, centre);
    }
}

}  // namespace

// Maps progress to a row spacing of 8, 4, 2 or 1, so a fade thickens in steps.
int ktr_cine_row_step(float t) {
    if (t < 0.2f) return 8;
    if (t < 0.45f) return 4;
    if (t < 0.7f) return 2;
    return 1;
}

// ---------------------------------------------------------------------------
// Burn.
// ---------------------------------------------------------------------------

void ktr_burn_cinematic_begin(uint32_t entity, ktr_vec2_t position) {
    // A burn already running is not restarted, but the cinematic record is rebuilt from scratch.
    if (g_burn.state != KTR_SEQUENCE_RUNNING) ktr_burn_begin(&g_burn);
    g_burn_cine = ktr_burn_cine_t{position.x, position.y, entity, 1, 0, 0, {}};
    // The whole stack burns, not only the bale the match touched.
    const ktr_kmap_t* map = ktr_render_tile_current_map();
    float sx = 0.0f, sy = 0.0f;
    // Scans the whole current map row by row for hay bale tiles, up to KTR_BURN_MAX_BALES, and
    // sums their tile centres. Bales at (2,3) and (3,3) put the centre at (48, 56).
    for (int y = 0; map && y < map->height; ++y)
        for (int x = 0; x < map->width && g_burn_cine.bale_count < KTR_BURN_MAX_BALES; ++x) {
            if (ktr_kmap_tile_at(map, x, y) != KTR_TILE_HAY_BALES) continue;
            g_burn_cine.bales[static_cast<size_t>(g_burn_cine.bale_count++)] = {static_cast<int16_t>(x),
                                                                                static_cast<int16_t>(y)};
            sx += (static_cast<float>(x) + 0.5f) * 16.0f;
            sy += (static_cast<float>(y) + 0.5f) * 16.0f;
        }
    // With no bales found, the centre stays at the position passed in.
    if (g_burn_cine.bale_count > 0) {
        g_burn_cine.x = sx / static_cast<float>(g_burn_cine.bale_count);
        g_burn_cine.y = sy / static_cast<float>(g_burn_cine.bale_count);
    }
}

void ktr_burn_cinematic_reset() {
    ktr_burn_reset(&g_burn);
    g_burn_cine = ktr_burn_cine_t{};
    g_palette_fire_active = 0;
}

void ktr_burn_cinematic_tick(float dt) {
    if (g_burn.state != KTR_SEQUENCE_RUNNING) return;
    // Times before and after the tick bracket this frame, so each rate- or time-triggered event
    // fires on the frame that crosses it.
    const float a = g_burn.time;
    ktr_burn_tick(&g_burn, dt);
    const float b = g_burn.time;
    g_palette_fire_active = 1;
    const float x = g_burn_cine.x, y = g_burn_cine.y;

    // Flames rise from every burning bale (a bale at a time, in turn), smoke
    // from the stack; after the collapse, embers where they stood.
    const int per_second = 30 * std::clamp(g_burn_cine.bale_count, 1, 4);
    // Flames per second scale with the bale count, 30 for one up to 120 for four or more. The
    // count is the number of 1/per_second boundaries crossed this frame.
    const int flames = static_cast<int>(std::floor(per_second * b) - std::floor(per_second * a));
    for (int i = 0; i < flames; ++i) {
        float fx = x, fy = y;
        if (g_burn_cine.bale_count > 0) {
            // Flames go to the bales in rotation, indexed from the running flame count, so the
            // rotation carries on across frames.
            const auto& t = g_burn_cine.bales[static_cast<size_t>((static_cast<int>(per_second * a) + i) %
                                                                  g_burn_cine.bale_count)];
            fx = (t[0] + 0.5f) * 16.0f;
            fy = (t[1] + 0.5f) * 16.0f;
        }
        const float px = fx + 8.0f * r();
        const float py = fy + 6.0f * r();
        // After the collapse the random part of the rise shrinks from 20 to 8, so flames climb
        // slower.
        const float rise = (b < KTR_BURN_COLLAPSE_AT ? 20.0f : 8.0f) * u() + 15.0f;
        ktr_particle_emit(particles(), KTR_PARTICLE_FLAME, px, py, 10.0f * r(), -rise, 1.5f);
    }
    // Smoke puffs at 15 per second from above the stack centre.
    const int smoke = static_cast<int>(std::floor(15.0f * b) - std::floor(15.0f * a));
    for (int i = 0; i < smoke; ++i) {
        const float px = x + 32.0f * r();
        ktr_particle_emit(particles(), KTR_PARTICLE_SMOKE, px, y - 12.0f, 6.0f * r(), -10.0f, 3.0f);
    }
    // The stack falls in: the road opens and the ground shows again.
    if (a < KTR_BURN_COLLAPSE_AT && b >= KTR_BURN_COLLAPSE_AT && g_current_zone == KTR_ZONE_RIVER) {
        // The bale tiles are hidden and cleared only in the river zone; the crossing test makes
        // this happen once per burn.
        ktr_render_tile_set_hidden(KTR_TILE_HAY_BALES, 1);
        ktr_app_state_clear_burned_bales();
    }

    // Burn times for the stages: sparks at the start, stronger shakes at 1 and 2 s, and debris
    // with an explosion at 3.5 s.
    constexpr std::array<float, 4> at = {0.0f, 1.0f, 2.0f, 3.5f};
    // A while rather than an if, so a long frame that crosses several stage times fires each in
    // order.
    while (g_burn_cine.stage < at.size() && b >= at[g_burn_cine.stage]) {
        switch (g_burn_cine.stage) {
            case 0:
                ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 24, x, y, 30.0f, 80.0f, 0.5f);
                shake(0.15f);
                break;
            case 1: shake(0.3f); break;
            case 2: shake(0.5f); break;
            default:
                ktr_particle_emit_burst(particles(), KTR_PARTICLE_DEBRIS, 40, x, y, 20.0f, 90.0f, 1.5f);
                ktr_particle_emit_explosion(particles(), x, y, 2.5f);
                shake(0.8f);
                break;
        }
        ++g_burn_cine.stage;
    }

    // On finish the burn resets at once, so the render functions, which check for RUNNING, stop
    // drawing.
    if (g_burn.state == KTR_SEQUENCE_FINISHED) {
        ktr_burn_reset(&g_burn);
        g_palette_fire_active = 0;
        g_burn_cine.active = 0;
        g_burn_cine.stage = 0;
    }
}

void ktr_app_state_render_burn_fire() {
    // Tongues are drawn only before the collapse.
    if (g_burn.state != KTR_SEQUENCE_RUNNING || g_burn.time >= KTR_BURN_COLLAPSE_AT) return;
    // Tongues of flame in the fire ramp, whose colours the palette cycles:
    // they grow as the fire takes hold and lick up above the stack.
    const float grow = std::clamp(0.3f + g_burn.time / 0.8f, 0.3f, 1.0f);
    // Shifts tile pixels into screen space, the same mapping as to_screen.
    const int ox = kScreenW / 2 - static_cast<int>(g_camera.x), oy = kScreenH / 2 - static_cast<int>(g_camera.y);
    for (int i = 0; i < g_burn_cine.bale_count; ++i) {
        const auto& t = g_burn_cine.bales[static_cast<size_t>(i)];
        const int tx = t[0] * 16 + ox, ty = t[1] * 16 + oy;
        // Embers glow along the bale's foot.
        ktr_render_fill_rect(tx + 1, ty + 12, 14, 3, KTR_PAL_FIRE_FIRST + 1);
        for (int k = 0; k < 5; ++k) {
            // A fixed hash of bale, tongue and a time bucket that changes every 5 ticks gives each
            // tongue its height (8 to 21 before growth), a 0 or 1 pixel jitter and one of three
            // base colours; grow reaches 1 at 0.56 s.
            const uint32_t h = (static_cast<uint32_t>(i) * 2654435761u) ^ (static_cast<uint32_t>(k) * 40503u) ^
                               ((g_tick_counter / 5u + static_cast<uint32_t>(k) * 3u) * 2246822519u);
            const int height = static_cast<int>(static_cast<float>(8 + static_cast<int>(h % 14u)) * grow);
            const int x = tx + k * 3 + static_cast<int>((h >> 12) % 2u);
            const int foot = ty + 14;
            ktr_render_fill_rect(x, foot - height, 3, height, KTR_PAL_FIRE_FIRST + 2 + static_cast<int>((h >> 8) % 3u));
            // Brighter inner cores rise to two thirds and one third of the tongue's height.
            ktr_render_fill_rect(x + 1, foot - height * 2 / 3, 1, height * 2 / 3, KTR_PAL_FIRE_FIRST + 5);
            ktr_render_fill_rect(x + 1, foot - height / 3, 1, height / 3, KTR_PAL_FIRE_FIRST + 7);
        }
    }
}

void ktr_app_state_render_burn_cinematic() {
    if (g_burn.state != KTR_SEQUENCE_RUNNING) return;
    // Captions show in the first 0.5 s and after 4.5 s only.
    if (g_burn.time < 0.5f)
        centred_caption("It catches fast.", 123);
    else if (g_burn.time > 4.5f)
        centred_caption("The road clears.", 123);
}

// ---------------------------------------------------------------------------
// Climb.
// ---------------------------------------------------------------------------

void ktr_app_state_render_climb_cinematic() {
    if (g_climb.state != KTR_SEQUENCE_RUNNING) return;
    // t is climb progress from 0 to 1. The fade thickens as t rises, and the bar fills up to 120
    // pixels inside its one-pixel frame, from x 180 to 299.
    const float t = std::clamp(g_climb.time / KTR_CLIMB_SECONDS, 0.0f, 1.0f);
    darken_rows(g_climb.time < 0.0f ? 0.0f : t, 0);
    centred_caption("Climbing down...", 123);
    ktr_render_fill_rect(179, 136, 122, 1, 13);
    ktr_render_fill_rect(179, 141, 122, 1, 13);
    ktr_render_fill_rect(179, 137, 1, 4, 13);
    ktr_render_fill_rect(300, 137, 1, 4, 13);
    const int fill = static_cast<int>(std::lround(t * 120.0f));
    if (fill > 0) ktr_render_fill_rect(180, 137, fill, 4, 12);
}

// ---------------------------------------------------------------------------
// Escape.
// ---------------------------------------------------------------------------

void ktr_escape_cinematic_reset() {
    ktr_escape_reset(&g_escape);
    g_escape_zone_swap_pending = 0;
    g_escape_cine = ktr_escape_cine_t{};
}

void ktr_escape_cinematic_begin_shove_off(ktr_vec2_t at) {
    // Starts only when the escape has not begun or is finished, so calls during an escape are
    // ignored.
    if (g_escape.state != KTR_ESCAPE_NOT_STARTED && g_escape.state != KTR_ESCAPE_FINISHED) return;
    ktr_escape_begin_shove_off(&g_escape);
    // The record is rebuilt at the shove-off point, which drops all earlier flags before the
    // shove-off flag is set.
    g_escape_cine = ktr_escape_cine_t{at.x, at.y, 0.0f, 0, 0};
    g_escape_zone_swap_pending = 1;
    ktr_particle_emit_burst(particles(), KTR_PARTICLE_DEBRIS, 18, at.x, at.y + 4.0f, 20.0f, 60.0f, 0.7f);
    ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 8, at.x, at.y + 6.0f, 12.0f, 40.0f, 0.4f);
    shake(0.2f);
    set_flag(KTR_ESCAPE_CINE_SHOVE_OFF);
}

void ktr_escape_cinematic_begin_boarding(ktr_vec2_t ship) {
    // Ignored once boarding or flares have begun; it moves the effect centre to the ship, so the
    // boarding flames and flares appear there.
    if (g_escape.state == KTR_ESCAPE_BOARDING || g_escape.state == KTR_ESCAPE_FLARE) return;
    ktr_escape_begin_boarding(&g_escape);
    g_escape_cine.x = ship.x;
    g_escape_cine.y = ship.y;
    shake(0.35f);
    ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 20, ship.x, ship.y + 8.0f, 30.0f, 80.0f, 0.6f);
    set_flag(KTR_ESCAPE_CINE_BOARDING);
}

void ktr_escape_cinematic_proximity(float d2) {
    if (g_escape.state != KTR_ESCAPE_ROW_OUT) return;
    // The horn fires within 128 units and the sighting within 64, each once; sighted also feeds
    // the caption.
    if (!flag(KTR_ESCAPE_CINE_HORN) && d2 <= kHornReach2) {
        set_flag(KTR_ESCAPE_CINE_HORN);
        g_escape_cine.sighted = 1;
        ktr_particle_emit_burst(particles(), KTR_PARTICLE_SPARK, 24, g_rescue_ship_pos.x, g_rescue_ship_pos.y - 16.0f,
                                20.0f, 70.0f, 1.2f);
        shake(0.15f);
    }
    if (!flag(KTR_ESCAPE_CINE_SEEN) && d2 <= kSeenReach2) {
        set_flag(KTR_ESCAPE_CINE_SEEN);
        shake(0.1f);
    }
}

void ktr_escape_cinematic_tick(float dt) {
    switch (g_escape.state) {
        case KTR_ESCAPE_SHOVE_OFF: tick_shove_off(dt); break;
        case KTR_ESCAPE_ROW_OUT: tick_row_out(dt); break;
        case KTR_ESCAPE_BOARDING: tick_boarding(dt); break;
        case KTR_ESCAPE_FLARE: tick_flares(dt); break;
        default: break;
    }
}

int ktr_escape_cinematic_show_letterbox(int* out_height) {
    int h = 0;
    switch (g_escape.state) {
        case KTR_ESCAPE_SHOVE_OFF: {
            const float t = g_escape.state_time;
            // The bars grow linearly to 18 pixels over 1.54 s; at 0.77 s they are 9 pixels.
            h = t >= 1.54f ? kLetterbox : t < 0.0f ? 0 : static_cast<int>(18.0f * t / 1.54f);
            break;
        }
        case KTR_ESCAPE_BOARDING:
        case KTR_ESCAPE_FLARE: h = kLetterbox; break;
        default:
            // In every other state the height is 0 and no letterbox is drawn.
            if (out_height) *out_height = 0;
            return 0;
    }
    if (out_height) *out_height = h;
    return 1;
}

float ktr_escape_cinematic_horizon_fade_t() {
    const float t = g_escape.state_time;
    // The horizon darkens from 1.65 s to 2.2 s of shove-off, then clears over the first 1.5 s of
    // rowing.
    if (g_escape.state == KTR_ESCAPE_SHOVE_OFF && t > 1.6500001f) return std::min(1.0f, (t - 1.6500001f) / 0.54999995f);
    if (g_escape.state == KTR_ESCAPE_ROW_OUT && t < 1.5f) return 1.0f - t / 1.5f;
    return 0.0f;
}

bool ktr_escape_cinematic_show_searchlight() {
    // The searchlight shows once the ship has seen the player while rowing, and for the whole of
    // boarding.
    return (g_escape.state == KTR_ESCAPE_ROW_OUT && flag(KTR_ESCAPE_CINE_SEEN)) ||
           g_escape.state == KTR_ESCAPE_BOARDING;
}

float ktr_escape_cinematic_flare_t() {
    if (g_escape.state != KTR_ESCAPE_FLARE) return 0.0f;
    const float x = g_escape.state_time / kFlareSeconds;
    if (x < 0.0f || x > 1.0f) return 0.0f;
    // A triangle from 0 up to 1 and back over the flare's length: a third of the way in gives
    // 0.667.
    return 1.0f - 2.0f * std::fabs(x - 0.5f);
}

const char* ktr_escape_cinematic_caption() {
    const float t = g_escape.state_time;
    switch (g_escape.state) {
        case KTR_ESCAPE_SHOVE_OFF: return t < kSurfAt ? "You push off." : "The hull breaks the surf.";
        case KTR_ESCAPE_ROW_OUT:
            if (t < 2.0f) return "Open water.";
            // Seen is tested before sighted because a proximity call that sets seen has also set
            // the horn; after 2 s with neither set, there is no caption.
            if (flag(KTR_ESCAPE_CINE_SEEN)) return "They've seen you.";
            if (g_escape_cine.sighted) return "A horn answers.";
            return nullptr;
        case KTR_ESCAPE_BOARDING: return t < 2.0f ? "Hands reach down." : "Up the ropes.";
        case KTR_ESCAPE_FLARE: return t < k_flare_at[2] ? "Flares burst overhead." : "You made it out.";
        default: return nullptr;
    }
}

void ktr_app_state_render_escape_cinematic() {
    if (g_escape.state == KTR_ESCAPE_NOT_STARTED || g_escape.state == KTR_ESCAPE_FINISHED) return;
    int h = 0;
    if (ktr_escape_cinematic_show_letterbox(&h) && h > 0) {
        // Black bars of the same height at the top and bottom.
        ktr_render_fill_rect(0, 0, kScreenW, h, 0);
        ktr_render_fill_rect(0, kScreenH - h, kScreenW, h, 0);
    }
    const float fade = ktr_escape_cinematic_horizon_fade_t();
    if (fade > 0.001f) darken_rows(fade, 0);
    const float flare = ktr_escape_cinematic_flare_t();
    if (flare > 0.001f) {
        const int k = ktr_cine_row_step(flare);
        for (int y = 0; y < kScreenH; y += k)
            ktr_render_fill_rect(0, y, kScreenW, 1, ((static_cast<uint32_t>(y) + g_tick_counter) & 2u) ? 2 : 10);
    }
    if (const char* caption = ktr_escape_cinematic_caption()) {
        const int x = (kScreenW - static_cast<int>(std::strlen(caption)) * ktr_ui_font_cell_w()) / 2;
        // The caption sits at 256 minus the bar height but never inside the top bar. It is drawn
        // twice, first offset by one pixel in colour 0, as a shadow.
        const int y = std::max(256 - h, h + 2);
        ktr_ui_text(x + 1, y + 1, caption, 0);
        ktr_ui_text(x, y, caption, 2);
    }
}

// ---------------------------------------------------------------------------
// Open water.
// ---------------------------------------------------------------------------

void ktr_open_water_enter() {
    ktr_boat_init(&g_boat, g_player.pos);
    ktr_boarding_reset(&g_boarding);
    g_player.on_boat = 1;
    g_aim_mode_active = 0;  // no aiming from the boat
    g_boat_anim_timer = 0.0f;
    g_boat_anim_row = 0;
    s_rescue_ship_missing_s = 0.0f;
}

void ktr_app_state_signal_victory() {
    // Only moves from in-game to the outro, so repeated calls have no further effect.
    if (g_screen != KTR_SCREEN_IN_GAME) return;
    g_screen = KTR_SCREEN_OUTRO;
}

void ktr_app_state_tick_open_water(float dt) {
    g_play_time_seconds += dt;
    ktr_ui_hud_tick_toast(dt);
    // While the inventory is open, only play time and the toast advance at sea.
    if (tick_inventory(dt)) return;

    // The cinematic and bullet effects tick in every branch below, scripted or not.
    ktr_escape_cinematic_tick(dt);
    ktr_bullet_fx_tick(dt);
    // During boarding, flares and finish, world time, the tick counter, rowing, the camera follow
    // and input are frozen; shake and particles still step below.
    const bool scripted = g_boarding.state == KTR_SEQUENCE_RUNNING || g_escape.state == KTR_ESCAPE_FLARE ||
                          g_escape.state == KTR_ESCAPE_FINISHED;
    if (g_boarding.state == KTR_SEQUENCE_RUNNING) ktr_boarding_tick(&g_boarding, dt);

    if (!scripted) {
        ktr_world_time_tick(&g_world_time, &g_world_time_accum, dt);
        open_water_palette();
        ++g_tick_counter;
        ktr_camera_shake_step(&g_camera_shake, dt);
        ktr_particle_step(particles(), dt);

        const ktr_kmap_t* map = ktr_render_tile_current_map();
        row(dt, map);
        ktr_camera_set_target(&g_camera, g_player.pos);
        ktr_camera_update(&g_camera, dt);
        ktr_camera_clamp_to_map(&g_camera);

        if (g_rescue_ship_known) ktr_escape_cinematic_proximity(ktr_vec2_dist2(g_player.pos, g_rescue_ship_pos));
        // No boarding or inventory input while shoving off.
        if (g_escape.state != KTR_ESCAPE_SHOVE_OFF) {
            if (ktr_input_key_pressed_edge(ALLEGRO_KEY_E)) board_or_hint();
            if (ktr_input_action_pressed_edge(KTR_ACTION_INVENTORY)) ktr_ui_inventory_toggle();
        }
        watch_for_missing_ship(dt);
        return;
    }

    ktr_camera_shake_step(&g_camera_shake, dt);
    ktr_particle_step(particles(), dt);
    // On finish the outro is requested and the escape reset, so this branch is not reached again
    // by the same escape.
    if (g_escape.state == KTR_ESCAPE_FINISHED) {
        ktr_app_state_signal_victory();
        ktr_escape_cinematic_reset();
    }
}

void ktr_app_state_render_open_water() {
    // Shake offsets shift the camera only for this draw and are removed afterwards, so tick code
    // always sees the unshaken camera.
    g_camera.x += static_cast<float>(g_camera_shake.offset_x);
    g_camera.y += static_cast<float>(g_camera_shake.offset_y);
    ktr_render_clear(0);
    ktr_render_tile_draw(&g_camera);
    draw_ship();
    if (const ktr_sprite_sheet_t* boat = ktr_world_view_sheet(KTR_SHEET_BOAT))
        ktr_render_entity_sprite(boat, &g_camera, g_player.facing % 4, g_boat_anim_row, -1, g_player.pos);
    ktr_particle_render(particles(), &g_camera);
    g_camera.x -= static_cast<float>(g_camera_shake.offset_x);
    g_camera.y -= static_cast<float>(g_camera_shake.offset_y);
}

// ---------------------------------------------------------------------------
// Bullet effects.
// ---------------------------------------------------------------------------

void ktr_bullet_fx_push_trace(ktr_vec2_t start, ktr_vec2_t end) {
    ktr_bullet_trace_t& t = claim(g_bullet_traces);
    t = ktr_bullet_trace_t{start.x, start.y, end.x, end.y, 0.0f, 1};
}

void ktr_bullet_fx_push_impact(bool hit, ktr_vec2_t position) {
    ktr_bullet_impact_t& i = claim(g_bullet_impacts);
    i = ktr_bullet_impact_t{position.x, position.y, static_cast<uint8_t>(hit ? 1 : 0), 0.0f, 1, k_spark_x, k_spark_y};
}

void ktr_bullet_fx_tick(float dt) {
    for (ktr_bullet_trace_t& t : g_bullet_traces) {
        if (!t.active) continue;
        t.age += dt;
        if (t.age >= KTR_BULLET_TRACE_SECONDS) t.active = 0;
    }
    for (ktr_bullet_impact_t& i : g_bullet_impacts) {
        if (!i.active) continue;
        i.age += dt;
        if (i.age >= KTR_BULLET_IMPACT_SECONDS) i.active = 0;
    }
}

void ktr_bullet_fx_clear() {
    g_bullet_traces = {};
    g_bullet_impacts = {};
}

void ktr_bullet_fx_render() {
    for (const ktr_bullet_trace_t& t : g_bullet_traces) {
        if (!t.active) continue;
        const float s = t.age < 0.0f ? 0.0f : std::min(1.0f, t.age / KTR_BULLET_TRACE_SECONDS);
        const float dx = t.end_x - t.start_x, dy = t.end_y - t.start_y;
        const float hx = t.start_x + dx * s, hy = t.start_y + dy * s;
        const float len = std::sqrt(dx * dx + dy * dy);
        float tx = t.start_x, ty = t.start_y;
        if (len >= 0.001f && s * len >= 6.0f) {
            tx = hx - dx / len * 6.0f;
            ty = hy - dy / len * 6.0f;
        }
        // Maps through g_camera rather than a camera passed in.
        const Screen head = to_screen(hx, hy), tail = to_screen(tx, ty);
        line(tail.x, tail.y, head.x, head.y, 6);
        if (head.x >= 0 && head.x <= 478 && head.y >= 0 && head.y <= 268)
            ktr_render_fill_rect(head.x, head.y, 2, 2, 10);
    }
    for (const ktr_bullet_impact_t& i : g_bullet_impacts) {
        if (!i.active) continue;
        const float k = 6.0f * std::min(1.0f, i.age / KTR_BULLET_IMPACT_SECONDS);
        const Screen at = to_screen(i.x, i.y);
        for (size_t n = 0; n < 6; ++n)
            plot(at.x + static_cast<int>(i.spark_x[n] * k), at.y + static_cast<int>(i.spark_y[n] * k),
                 i.hit ? 14 : 8);
    }
}

const ktr_bullet_trace_t* ktr_bullet_fx_traces(int* out_count) {
    // Returns whole pools, active or not; callers must check each slot's active flag.
    if (out_count) *out_count = KTR_BULLET_FX_SLOTS;
    return g_bullet_traces.data();
}

const ktr_bullet_impact_t* ktr_bullet_fx_impacts(int* out_count) {
    if (out_count) *out_count = KTR_BULLET_FX_SLOTS;
    return g_bullet_impacts.data();
}

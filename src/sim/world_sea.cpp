// Open water (zone 8): every player rows a boat towards the rescue ship; the
// ship's horn answers at 128 px, it sees the boat at 64 px, and the interact
// press beside it starts the boarding, the climb up the ropes and the three
// flares that end the run.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/map_tiles.h"
#include "sim/move.h"
#include "sim/world.h"
#include "sim/world_internal.h"
#include "sim/zones.h"

namespace {

void moment(ktr_world_t* w, int slot, ktr_world_player_t* p, uint16_t which, ktr_vec2_t at) {
    if (p->escape_moments & which) return;
    p->escape_moments = static_cast<uint16_t>(p->escape_moments | which);
    if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_ESCAPE_MOMENT, slot)) {
        e->value = which;
        e->pos = at;
    }
}

// The scripted end: up the ropes, then the flares.
void tick_boarding_and_flares(ktr_world_t* w, int slot, ktr_world_player_t* p, float dt) {
    if (p->escape.state == KTR_ESCAPE_BOARDING) {
        ktr_escape_tick_boarding(&p->escape, dt);
        const bool left = p->escape.state != KTR_ESCAPE_BOARDING;
        if (left || p->escape.state_time >= KTR_ESCAPE_BOARDING_SECONDS / 2.0f)
            moment(w, slot, p, KTR_ESCAPE_MOMENT_CLIMAX, p->escape_at);
        return;
    }
    if (p->escape.state == KTR_ESCAPE_FLARE) {
        ktr_escape_tick_flare(&p->escape, dt);
        const bool left = p->escape.state != KTR_ESCAPE_FLARE;
        constexpr std::array<uint16_t, 3> flares = {KTR_ESCAPE_MOMENT_FLARE_1, KTR_ESCAPE_MOMENT_FLARE_2,
                                                   KTR_ESCAPE_MOMENT_FLARE_3};
        // A long step cannot skip a flare: each due one fires, in order.
        for (size_t i = 0; i < flares.size(); ++i)
            if (left || p->escape.state_time >= KTR_FLARE_AT[i]) moment(w, slot, p, flares[i], p->escape_at);
    }
}

// Rows the boat (or lets it drift), keeps it off rocks and sand and inside
// the map, and puts the player in it.
void row(ktr_world_t* w, ktr_world_player_t* p, const ktr_player_command_t& cmd, float dt) {
    const ktr_vec2_t from = p->boat.position;
    const ktr_vec2_t v{std::clamp(cmd.move_x, -1.0f, 1.0f), std::clamp(cmd.move_y, -1.0f, 1.0f)};
    ktr_boat_tick(&p->boat, &p->body.stamina, v, dt);
    if (v.x * v.x + v.y * v.y > 0.01f) {
        ktr_player_update_facing_from_vec(&p->body, v);
        p->body.anim_time += dt;
    } else {
        p->body.anim_time = 0.0f;
    }
    if (w->map_loaded) {
        // Rocks and the sandbar stop the hull: a blocked axis loses its speed.
        const ktr_vec2_t delta{p->boat.position.x - from.x, p->boat.position.y - from.y};
        const ktr_vec2_t to = ktr_collision_resolve_axes(KTR_BODY_HITBOX, KTR_TILE_SIZE, ktr_world_is_solid, w, from, delta);
        if (to.x != p->boat.position.x) p->boat.velocity.x = 0.0f;
        if (to.y != p->boat.position.y) p->boat.velocity.y = 0.0f;
        p->boat.position = to;
        p->boat.position.x = std::clamp(p->boat.position.x, 0.0f, static_cast<float>(w->map.width * KTR_TILE_SIZE - 1));
        p->boat.position.y = std::clamp(p->boat.position.y, 0.0f, static_cast<float>(w->map.height * KTR_TILE_SIZE - 1));
    }
    p->body.pos = p->boat.position;
}

void board_or_hint(ktr_world_t* w, int slot, ktr_world_player_t* p) {
    if (!w->ship_known) {
        ktr_world_toast(w, slot, "No rescue ship in this zone.");
        return;
    }
    const float d2 = ktr_vec2_dist2(p->body.pos, w->ship_pos);
    if (d2 <= KTR_BOARD_REACH2) {
        ktr_escape_begin_boarding(&p->escape);
        p->escape_at = w->ship_pos;
        if (ktr_world_event_t* e = ktr_world_emit(w, KTR_EV_BOARDING_BEGIN, slot)) e->pos = w->ship_pos;
        return;
    }
    char text[KTR_WORLD_TEXT_MAX];
    std::snprintf(text, sizeof text, "Row closer to the ship to board (~%d tiles).",
                  static_cast<int>(std::sqrt(d2) / static_cast<float>(KTR_TILE_SIZE)));
    ktr_world_toast(w, slot, text);
}

bool rowing(const ktr_world_player_t& p) {
    return p.active && p.ended == KTR_PLAYER_PLAYING && p.leaving_to < 0 && p.escape.state == KTR_ESCAPE_ROW_OUT;
}

}  // namespace

void ktr_world_step_sea(ktr_world_t* world, std::span<const ktr_player_command_t> commands, float dt) {
    ktr_world_t* w = world;
    for (size_t i = 0; i < w->players.size(); ++i) {
        ktr_world_player_t& p = w->players[i];
        if (!p.active || p.ended != KTR_PLAYER_PLAYING || p.leaving_to >= 0) continue;
        if (p.escape.state == KTR_ESCAPE_ROW_OUT) ktr_escape_tick_row_out(&p.escape, dt);
        tick_boarding_and_flares(w, static_cast<int>(i), &p, dt);
        if (p.escape.state == KTR_ESCAPE_FINISHED) {
            p.ended = KTR_PLAYER_RESCUED;
            ktr_world_emit(w, KTR_EV_RESCUED, static_cast<int>(i));
        }
    }
    bool anyone_rowing = false;
    for (const ktr_world_player_t& p : w->players) anyone_rowing = anyone_rowing || rowing(p);
    if (!anyone_rowing) return;

    ktr_world_time_tick(&w->clock, &w->clock_accum, dt);
    ++w->tick;
    for (size_t i = 0; i < w->players.size(); ++i) {
        ktr_world_player_t& p = w->players[i];
        if (!rowing(p)) continue;
        const ktr_player_command_t cmd = i < commands.size() ? commands[i] : ktr_player_command_t{};
        row(w, &p, cmd, dt);
        if (w->ship_known) {
            const float d2 = ktr_vec2_dist2(p.body.pos, w->ship_pos);
            if (d2 <= KTR_HORN_REACH2) moment(w, static_cast<int>(i), &p, KTR_ESCAPE_MOMENT_HORN, w->ship_pos);
            if (d2 <= KTR_SEEN_REACH2) moment(w, static_cast<int>(i), &p, KTR_ESCAPE_MOMENT_SEEN, w->ship_pos);
        }
        if (cmd.buttons & KTR_CMD_INTERACT) board_or_hint(w, static_cast<int>(i), &p);
    }
}

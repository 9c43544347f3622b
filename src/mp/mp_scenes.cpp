// The scripted scenes as the local world plays them in multiplayer: the
// burn the server started, and the shove-off on open water.
#include "app/scenes.h"
#include "app/solo_run.h"
#include "app/sound_cues.h"
#include "mp/mp_internal.h"

// The burn as the local world shows it: the fire, and the stack falling in
// when it has burned long enough (as the world's own step does).
void ktr_mp_tick_burn(float dt) {
    ktr_world_t* w = &g_world;
    if (w->burn.state != KTR_SEQUENCE_RUNNING) return;
    const float a = w->burn.time;
    ktr_burn_tick(&w->burn, dt);
    if (a < KTR_BURN_COLLAPSE_AT && w->burn.time >= KTR_BURN_COLLAPSE_AT) ktr_world_collapse_bales(w);
    if (w->burn.state == KTR_SEQUENCE_FINISHED) {
        if (w->burn.time < KTR_BURN_COLLAPSE_AT) ktr_world_collapse_bales(w);
        ktr_burn_reset(&w->burn);
        w->burn_by = -1;
    }
}

// The shove-off plays on open water in multiplayer (the server moves the
// player there at once): its clock, and the hull breaking the surf.
void ktr_mp_tick_shove_off(ktr_world_player_t* p, float dt) {
    if (p->escape.state != KTR_ESCAPE_SHOVE_OFF) return;
    ktr_escape_tick_shove_off(&p->escape, dt);
    const bool left = p->escape.state != KTR_ESCAPE_SHOVE_OFF;
    if (!(p->escape_moments & KTR_ESCAPE_MOMENT_SURF) && (left || p->escape.state_time >= KTR_SURF_AT)) {
        p->escape_moments |= KTR_ESCAPE_MOMENT_SURF;
        ktr_world_event_t e{};
        e.kind = KTR_EV_ESCAPE_MOMENT;
        e.player = KTR_SOLO_SLOT;
        e.value = KTR_ESCAPE_MOMENT_SURF;
        e.pos = p->escape_at;
        ktr_scene_escape_event(e);
        ktr_sound_cue_event(&g_world, KTR_SOLO_SLOT, e);
    }
}

/*
 * Turns world events and per-frame world state into sound. `ktr_sound_cue_event` maps each event
 * of the local slot, or of the whole zone, to one effect, a positional effect or a music change.
 * `ktr_sound_cues_tick` runs each frame of play: it puts the listener on the player and feeds the
 * hunger and heartbeat warnings from the player's body. It then hands the audio layer the zombies
 * that are not dead as groan sources and blends the zone's music by the world clock. The
 * zone-change and new-run calls clear the ambient groans so none carry over, and a new run also
 * resets the warnings.
 */
#include "app/sound_cues.h"

#include <array>

#include "audio/audio.h"
#include "audio/music.h"
#include "sim/infection.h"
#include "sim/zombie.h"

namespace {

// World positions are in pixels and the audio calls take tiles, so every position is divided by
// this; for example x = 40 becomes 2.5 tiles.
constexpr float kTile = 16.0f;

// The event's def picks the sound: 2 is the shotgun, 3 the rifle, and any other value falls back
// to the pistol.
uint32_t shot_sound(int kind) {
    if (kind == 2) return KTR_SFX_SHOTGUN_FIRE;
    if (kind == 3) return KTR_SFX_GUNSHOT_RIFLE;
    return KTR_SFX_PISTOL_FIRE;
}

// Only kind 2 has its own reload sound; every other kind uses the pistol reload.
uint32_t reload_sound(int kind) { return kind == 2 ? KTR_SFX_SHOTGUN_RELOAD : KTR_SFX_PISTOL_RELOAD; }

void at(uint32_t id, ktr_vec2_t pos, float volume) { ktr_audio_play_sfx_at(id, pos.x / kTile, pos.y / kTile, volume); }

// Escape moments reuse the general effects; moments not listed here stay silent.
void escape_moment(const ktr_world_event_t& e) {
    switch (e.value) {
        case KTR_ESCAPE_MOMENT_SURF: ktr_audio_play_sfx(KTR_SFX_DOOR_CLOSE, 1.0f); break;  // the splash
        case KTR_ESCAPE_MOMENT_HORN: ktr_audio_play_sfx(KTR_SFX_HAUNTING, 1.0f); break;
        case KTR_ESCAPE_MOMENT_CLIMAX: ktr_audio_play_sfx(KTR_SFX_DOOR_OPEN, 0.8f); break;
        case KTR_ESCAPE_MOMENT_FLARE_1:
        case KTR_ESCAPE_MOMENT_FLARE_2:
        case KTR_ESCAPE_MOMENT_FLARE_3: ktr_audio_play_sfx(KTR_SFX_SHOTGUN_FIRE, 1.0f); break;
        default: break;
    }
}

}  // namespace

void ktr_sound_cue_event(const ktr_world_t* world, int slot, const ktr_world_event_t& e) {
    (void)world;
    // A player of -1 marks an event for the whole zone, which every slot hears; events belonging
    // to other slots are ignored.
    if (e.player != slot && e.player != -1) return;
    switch (e.kind) {
        case KTR_EV_DOOR_OPENED: at(KTR_SFX_DOOR_OPEN, e.pos, 1.0f); break;
        case KTR_EV_DOOR_CLOSED: at(KTR_SFX_DOOR_OPEN, e.pos, 0.7f); break;
        case KTR_EV_MELEE_SWING:
            ktr_audio_play_sfx(KTR_SFX_MELEE_HIT, 0.45f);  // the swing itself
            // A positive value adds a second, louder effect on top of the swing.
            if (e.value > 0) ktr_audio_play_sfx(KTR_SFX_ATTACK_KNIFE, 0.9f);
            break;
        case KTR_EV_SHOT: ktr_audio_play_sfx(shot_sound(static_cast<int>(e.def)), 1.0f); break;
        case KTR_EV_RELOAD_STARTED: ktr_audio_play_sfx(reload_sound(e.value), 0.7f); break;
        case KTR_EV_RELOADED:
            // A timed reload sounded when it started; rounds picked up load at once.
            if (e.def == 1) ktr_audio_play_sfx(reload_sound(e.value), 0.7f);
            break;
        case KTR_EV_USED:
        case KTR_EV_EQUIPPED: ktr_audio_play_sfx(KTR_SFX_HEAL, 0.8f); break;
        case KTR_EV_DROPPED: ktr_audio_play_sfx(KTR_SFX_ITEM_DROP, 0.7f); break;
        case KTR_EV_INFECTION_INCUBATING: ktr_audio_play_sfx(KTR_SFX_INFECTION_ALARM, 1.0f); break;
        case KTR_EV_PLAYER_DIED: ktr_audio_play_sfx(KTR_SFX_PLAYER_DEAD, 1.0f); break;
        case KTR_EV_SHOVE_OFF: ktr_audio_play_sfx(KTR_SFX_FOOTSTEP_DIRT, 1.0f); break;  // the push
        case KTR_EV_BOARDING_BEGIN: ktr_audio_play_sfx(KTR_SFX_DOOR_OPEN, 1.0f); break;
        case KTR_EV_ESCAPE_MOMENT: escape_moment(e); break;
        case KTR_EV_RESCUED: ktr_music_set_track("outro"); break;
        default: break;
    }
}

void ktr_sound_cue_item_placed() { ktr_audio_play_sfx(KTR_SFX_ITEM_COLLECT, 0.5f); }

void ktr_sound_cues_tick(const ktr_world_t* world, const ktr_world_player_t* player, float dt) {
    if (!world) return;
    if (player) {
        const ktr_player_t& body = player->body;
        ktr_audio_set_listener_tile(body.pos.x / kTile, body.pos.y / kTile);
        ktr_audio_hunger_tick(body.food);
        // With no infection object the state passed on is 0.
        const int state = body.infection ? static_cast<int>(ktr_infection_state_get(body.infection.get())) : 0;
        ktr_audio_heartbeat_tick(state, ktr_world_infection_tint(&body), dt);
    }
    // The groans come from the zombies still on their feet.
    std::array<ktr_audio_ambient_actor_t, KTR_ZOMBIE_CAPACITY> actors{};
    size_t n = 0;
    for (size_t i = 0; i < world->zombies.records.size(); ++i) {
        // Records whose generation is odd are free slots and are skipped.
        if (world->zombies.generations[i] & 1u) continue;
        const ktr_zombie_t& z = world->zombies.records[i];
        if (z.state == KTR_ZOMBIE_DEAD) continue;
        // Each groan source's id is the record index plus one, so it stays stable for as long as
        // the zombie holds that slot.
        actors[n++] = {static_cast<uint16_t>(i + 1), ktr_zombie_gender(&z), z.header.position.x / kTile,
                       z.header.position.y / kTile};
    }
    // Only the first n entries are handed over, so the dead and the free slots never reach the
    // audio layer.
    ktr_audio_ambient_sync(std::span<const ktr_audio_ambient_actor_t>(actors.data(), n));
    ktr_audio_ambient_tick(dt);
    // Once the player is rescued the zone music is left alone, so the outro set by
    // `KTR_EV_RESCUED` keeps playing.
    const bool rescued = player && player->ended == KTR_PLAYER_RESCUED;
    if (!rescued) ktr_music_set_zone_blend(world->zone, ktr_world_time_blend(&world->clock));
}

void ktr_sound_cues_zone_changed() { ktr_audio_ambient_clear(); }

void ktr_sound_cues_new_run() {
    ktr_audio_ambient_clear();
    ktr_audio_warnings_reset();
}

// The rules of the sound effects, free of any sound device: the table of
// effect files, the distance fade and stereo pan around the listener, the
// choice of recording, the ambient groans and their rate limit, the hunger
// warning and the infection heartbeat, and the gains. The playing layer
// (audio.h) applies them to Allegro's mixer; the asset tool reads the table to
// know which files it must make.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/rng.h"

enum ktr_sfx_id : uint32_t {
    KTR_SFX_UI_SELECT = 0,
    KTR_SFX_UI_CONFIRM = 1,
    KTR_SFX_PISTOL_FIRE = 2,
    KTR_SFX_PISTOL_RELOAD = 3,
    KTR_SFX_SHOTGUN_FIRE = 4,
    KTR_SFX_SHOTGUN_RELOAD = 5,
    KTR_SFX_GUNSHOT_RIFLE = 6,
    KTR_SFX_ATTACK_KNIFE = 7,
    KTR_SFX_MELEE_HIT = 8,
    KTR_SFX_CROSSBOW = 9,
    KTR_SFX_ITEM_COLLECT = 10,
    KTR_SFX_ITEM_DROP = 11,
    KTR_SFX_HEAL = 12,
    KTR_SFX_PLAYER_DEAD = 13,
    KTR_SFX_PLAYER_HUNGRY = 14,
    KTR_SFX_INFECTION_ALARM = 15,
    KTR_SFX_HAUNTING = 16,
    KTR_SFX_DOOR_OPEN = 17,
    KTR_SFX_DOOR_CLOSE = 18,
    KTR_SFX_FOOTSTEP_DIRT = 19,
    KTR_SFX_FOOTSTEP_GRASS = 20,
    KTR_SFX_ZOMBIE_BITE = 21,
    KTR_SFX_ZOMBIE_ATTACK = 22,
    KTR_SFX_ZOMBIE_DEATH = 23,
    KTR_SFX_ZOMBIE_AMBIENT = 24,
};
inline constexpr uint32_t KTR_SFX_COUNT = 25;

// Who a recording belongs to: anyone, or a male or female voice.
enum ktr_sfx_voice : uint32_t { KTR_SFX_VOICE_ANY = 0, KTR_SFX_VOICE_MALE = 1, KTR_SFX_VOICE_FEMALE = 2 };
inline constexpr uint32_t KTR_SFX_VOICES = 3;

inline constexpr int KTR_SFX_MAX_RECORDINGS = 4;     // per id and voice
inline constexpr int KTR_AUDIO_PLAYING_SAMPLES = 16; // effects sounding at once
inline constexpr float KTR_AUDIO_RADIUS_TILES = 40.0f;
inline constexpr int KTR_AUDIO_PATH_MAX = 256;

// One row of the effect table: a plain file name, or a pattern with one "%d"
// and the variants first..last that fill it.
struct ktr_sfx_descriptor_t {
    uint32_t id;
    uint32_t voice;
    const char* path;  // relative to the asset root
    uint8_t first_variant;
    uint8_t last_variant;  // both 0 for a plain file name
};

inline constexpr std::array<ktr_sfx_descriptor_t, 28> kSfxDescriptors = {{
    {KTR_SFX_UI_SELECT, KTR_SFX_VOICE_ANY, "audio/sfx/ui_select.wav", 0, 0},
    {KTR_SFX_UI_CONFIRM, KTR_SFX_VOICE_ANY, "audio/sfx/ui_confirm.wav", 0, 0},
    {KTR_SFX_PISTOL_FIRE, KTR_SFX_VOICE_ANY, "audio/sfx/pistol_fire%d.ogg", 1, 2},
    {KTR_SFX_PISTOL_RELOAD, KTR_SFX_VOICE_ANY, "audio/sfx/pistol_reload%d.ogg", 1, 2},
    {KTR_SFX_SHOTGUN_FIRE, KTR_SFX_VOICE_ANY, "audio/sfx/shotgun_fire%d.ogg", 1, 2},
    {KTR_SFX_SHOTGUN_RELOAD, KTR_SFX_VOICE_ANY, "audio/sfx/shotgun_reload%d.ogg", 1, 2},
    {KTR_SFX_GUNSHOT_RIFLE, KTR_SFX_VOICE_ANY, "audio/sfx/gunshot_rifle.wav", 0, 0},
    {KTR_SFX_ATTACK_KNIFE, KTR_SFX_VOICE_ANY, "audio/sfx/attack_knife%d.ogg", 1, 2},
    {KTR_SFX_MELEE_HIT, KTR_SFX_VOICE_ANY, "audio/sfx/melee_hit.wav", 0, 0},
    {KTR_SFX_CROSSBOW, KTR_SFX_VOICE_ANY, "audio/sfx/crossbow%d.ogg", 1, 2},
    {KTR_SFX_ITEM_COLLECT, KTR_SFX_VOICE_ANY, "audio/sfx/item_collect%d.ogg", 1, 2},
    {KTR_SFX_ITEM_DROP, KTR_SFX_VOICE_ANY, "audio/sfx/item_drop.wav", 0, 0},
    {KTR_SFX_HEAL, KTR_SFX_VOICE_ANY, "audio/sfx/heal.wav", 0, 0},
    {KTR_SFX_PLAYER_DEAD, KTR_SFX_VOICE_ANY, "audio/sfx/player_dead.ogg", 0, 0},
    {KTR_SFX_PLAYER_HUNGRY, KTR_SFX_VOICE_ANY, "audio/sfx/player_hungry.ogg", 0, 0},
    {KTR_SFX_INFECTION_ALARM, KTR_SFX_VOICE_ANY, "audio/sfx/infection_alarm.wav", 0, 0},
    {KTR_SFX_HAUNTING, KTR_SFX_VOICE_ANY, "audio/sfx/haunting%d.ogg", 1, 2},
    {KTR_SFX_DOOR_OPEN, KTR_SFX_VOICE_ANY, "audio/sfx/door_open.wav", 0, 0},
    {KTR_SFX_DOOR_CLOSE, KTR_SFX_VOICE_ANY, "audio/sfx/door_close.wav", 0, 0},
    {KTR_SFX_FOOTSTEP_DIRT, KTR_SFX_VOICE_ANY, "audio/sfx/footstep_dirt.wav", 0, 0},
    {KTR_SFX_FOOTSTEP_GRASS, KTR_SFX_VOICE_ANY, "audio/sfx/footstep_grass.wav", 0, 0},
    {KTR_SFX_ZOMBIE_BITE, KTR_SFX_VOICE_ANY, "audio/sfx/zombie_bite.wav", 0, 0},
    {KTR_SFX_ZOMBIE_ATTACK, KTR_SFX_VOICE_MALE, "audio/sfx/zombie_attack_male%d.ogg", 1, 2},
    {KTR_SFX_ZOMBIE_ATTACK, KTR_SFX_VOICE_FEMALE, "audio/sfx/zombie_attack_female%d.ogg", 1, 2},
    {KTR_SFX_ZOMBIE_DEATH, KTR_SFX_VOICE_MALE, "audio/sfx/zombie_death_male%d.ogg", 1, 2},
    {KTR_SFX_ZOMBIE_DEATH, KTR_SFX_VOICE_FEMALE, "audio/sfx/zombie_death_female%d.ogg", 1, 2},
    {KTR_SFX_ZOMBIE_AMBIENT, KTR_SFX_VOICE_MALE, "audio/sfx/zombie_male_grumble%d.ogg", 1, 4},
    {KTR_SFX_ZOMBIE_AMBIENT, KTR_SFX_VOICE_FEMALE, "audio/sfx/zombie_ambient_female%d.ogg", 1, 2},
}};

// Writes the file of one recording of a row (variant ignored for a plain
// name) into `out`. 0, or -1 when it does not fit.
[[nodiscard]] int ktr_sfx_descriptor_path(const ktr_sfx_descriptor_t& row, int variant, std::span<char> out);

// --- position ----------------------------------------------------------------------

struct ktr_audio_placement_t {
    bool audible;
    float gain;  // 1 at the listener, falling straight to 0 at the radius
    float pan;   // -1 left .. 1 right; full at half the radius
};

// A sound at (x, y) heard from the listener, in tiles: inaudible at the radius
// or beyond; otherwise gain 1 - d / radius and pan dx / (radius / 2), clamped.
ktr_audio_placement_t ktr_audio_attenuation_pan(float listener_x, float listener_y, float x, float y, float radius);

// How the mixer spreads a mono effect at `pan` over the two speakers (constant
// power: left² + right² = 1, each 1/√2 in the centre).
struct ktr_audio_stereo_t {
    float left, right;
};
ktr_audio_stereo_t ktr_audio_pan_law(float pan);

// The voice whose recordings play for an effect requested with `preferred`
// (0..2, or anything else for no preference), given how many recordings each
// voice holds: the preferred one when it has any; else "any"; else the voice
// with more recordings, female winning only when strictly more. -1 when none
// has any.
int ktr_audio_choose_voice(std::span<const int, KTR_SFX_VOICES> counts, int preferred);

// --- ambient groans ----------------------------------------------------------------

inline constexpr int KTR_AUDIO_AMBIENT_MAX = 32;
inline constexpr int KTR_AUDIO_AMBIENT_WINDOW_MAX = 3;   // groans ...
inline constexpr float KTR_AUDIO_AMBIENT_WINDOW_S = 20;  // ... in any this many seconds
inline constexpr float KTR_AUDIO_AMBIENT_MIN_S = 25;     // each source groans every 25..120 s
inline constexpr float KTR_AUDIO_AMBIENT_SPREAD_S = 95;

// Drops the times not later than now - 20 s; returns how many remain (kept in order).
int ktr_audio_ambient_window_expire(std::span<float, KTR_AUDIO_AMBIENT_WINDOW_MAX> window, int n, float now);
// True while the window holds fewer than 3 groans.
bool ktr_audio_ambient_window_admits(int n);
// Adds `now` when there is room; returns the new count.
int ktr_audio_ambient_window_record(std::span<float, KTR_AUDIO_AMBIENT_WINDOW_MAX> window, int n, float now);

struct ktr_audio_ambient_source_t {
    uint16_t source_id;
    uint32_t voice;
    float x, y;       // tiles
    float countdown;  // seconds to the next groan
    uint8_t active;
};

struct ktr_audio_ambient_t {
    std::array<ktr_audio_ambient_source_t, KTR_AUDIO_AMBIENT_MAX> sources;
    std::array<float, KTR_AUDIO_AMBIENT_WINDOW_MAX> window;
    int window_n;
    float clock_s;
};

// A groan due now: effect 24 in this voice, at this distance gain and pan.
struct ktr_audio_groan_t {
    uint32_t voice;
    float gain;
    float pan;
};

void ktr_audio_ambient_reset(ktr_audio_ambient_t* table);
// 0, or -1 when all 32 entries are in use (the source is dropped). A source
// already registered keeps its entry and countdown.
int ktr_audio_ambient_add(ktr_audio_ambient_t* table, ktr_rng_t* rng, uint16_t source_id, uint32_t voice);
void ktr_audio_ambient_remove(ktr_audio_ambient_t* table, uint16_t source_id);
void ktr_audio_ambient_move(ktr_audio_ambient_t* table, uint16_t source_id, float x, float y);
// Advances the clock by dt (> 0). Every source whose countdown runs out draws
// a new one and groans, unless it is out of earshot or 3 groans already
// sounded in the last 20 s (then it waits for its next countdown). Writes the
// groans into `out` and returns their count.
int ktr_audio_ambient_step(ktr_audio_ambient_t* table, ktr_rng_t* rng, float dt, float listener_x,
                           float listener_y, std::span<ktr_audio_groan_t> out);

// --- warnings -----------------------------------------------------------------------

// The hunger warning sounds once when food falls to 20 or below and is armed
// again when food is back at 30 or more.
struct ktr_audio_hunger_warning_t {
    bool warned;
};
inline constexpr float KTR_AUDIO_HUNGER_WARN_AT = 20.0f;
inline constexpr float KTR_AUDIO_HUNGER_REARM_AT = 30.0f;
// True when the warning sounds now.
bool ktr_audio_hunger_warning_update(ktr_audio_hunger_warning_t* state, float food);

// The infection heartbeat: while exposed (1) or incubating (2), a beat every
// 4 - 3.4 t seconds at volume 0.4 + 0.6 t, t being the infection's progress 0..1.
struct ktr_audio_heartbeat_t {
    float accum_s;
};
// The volume of the beat due now, or 0.
float ktr_audio_heartbeat_update(ktr_audio_heartbeat_t* state, int infection_state, float t, float dt);

// --- gains --------------------------------------------------------------------------

// The player's volumes from the settings (0 or more; the settings screen goes
// up to 2). Negative values count as 0.
struct ktr_audio_gains_t {
    float master = 1;
    float effects = 1;
    float music = 1;
};
// What the mixer gets: master × effects, and master × music, within 0..1.
float ktr_audio_effects_gain(const ktr_audio_gains_t& gains);
float ktr_audio_music_gain(const ktr_audio_gains_t& gains);

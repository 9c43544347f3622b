/*
 * Keeps all sound-effect state in file-scope statics and funnels every effect through play, which
 * picks a voice and one recording at random and hands it to the current backend. ktr_audio_init
 * installs the backend and queues every file of the descriptor table. Recordings are then decoded
 * by load_some, either a few at a time from ktr_audio_load_pending or all at once on the first
 * play or count. Positional calls turn the listener and source tiles into gain and pan before
 * play, and the ambient, hunger and heartbeat calls keep their own state and play only when it
 * says so.
 */
#include "audio/audio.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "audio/audio_backend.h"
#include "audio/music.h"
#include "base/asset_path.h"

namespace {

// The recordings of one effect in one voice; only the first `count` entries hold samples, filled
// in load order.
struct Slot {
    std::array<ktr_audio_sample_ptr, KTR_SFX_MAX_RECORDINGS> recordings;
    int count = 0;
};

// Indexed by effect id, then by voice.
std::array<std::array<Slot, KTR_SFX_VOICES>, KTR_SFX_COUNT> s_slots;
bool s_inited = false;
float s_master_gain = 1.0f;
float s_listener_x = 0, s_listener_y = 0;
ktr_rng_t s_audio_rng{};
ktr_audio_ambient_t s_amb{};
// Set after the first full-table message so it prints once, until ktr_audio_ambient_clear or init
// resets it.
bool s_amb_full_reported = false;
ktr_audio_hunger_warning_t s_hunger{};
ktr_audio_heartbeat_t s_heartbeat{};

// Seeds from libsodium's random bytes. If sodium_init fails, the fallback puts a counter in the
// high 32 bits and XORs in the time, so two fallback seeds within one second still differ.
void seed_generator() {
    static uint64_t s_counter = 0;
    uint64_t seed = 0;
    if (sodium_init() >= 0) randombytes_buf(&seed, sizeof seed);
    else seed = (++s_counter << 32) ^ static_cast<uint64_t>(std::time(nullptr));
    ktr_rng_seed(&s_audio_rng, seed);
}

// The recordings are decoded after start-up, a few after each frame
// (ktr_audio_load_pending), so that the title does not wait for some forty
// Ogg Vorbis files; whatever plays or counts them first loads the rest at
// once. The queue holds every file of the table in table order.
struct PendingLoad {
    uint8_t row;
    uint8_t variant;
};
// A row whose first and last variant are both 0 is one file; otherwise it has last - first + 1
// files, so variants 1..4 count 4. Rows that queue_all skips are counted too, which keeps this an
// upper bound.
constexpr size_t kMaxPending = [] {
    size_t n = 0;
    for (const ktr_sfx_descriptor_t& d : kSfxDescriptors)
        n += d.first_variant == 0 && d.last_variant == 0 ? 1 : d.last_variant - d.first_variant + 1u;
    return n;
}();
// PendingLoad stores the row and the variant as uint8_t, so both must stay below 256.
static_assert(kSfxDescriptors.size() <= 256 && kMaxPending <= 256);
std::array<PendingLoad, kMaxPending> s_pending{};
size_t s_pending_count = 0;
size_t s_pending_next = 0;

// Appends one decoded sample to its effect and voice. A full slot, a path that does not fit, or a
// file that fails to load leaves count unchanged; the last two also print a line to stderr.
void load_one(const PendingLoad& p) {
    const ktr_sfx_descriptor_t& d = kSfxDescriptors[p.row];
    Slot* slot = &s_slots[d.id][d.voice];
    if (slot->count >= KTR_SFX_MAX_RECORDINGS) return;
    std::array<char, KTR_AUDIO_PATH_MAX> name{};
    if (ktr_sfx_descriptor_path(d, p.variant, name) != 0) {
        std::fprintf(stderr, "[audio] path too long for descriptor %d variant %d\n", p.row, p.variant);
        return;
    }
    const char* path = ktr_asset_path(name.data());
    void* sample = ktr_audio_backend()->load_sample(path);
    if (!sample) {
        std::fprintf(stderr, "[audio] missing sample: %s\n", path);
        return;
    }
    // From here the sample pointer owns the sample, and its deleter frees it through the backend.
    slot->recordings[slot->count++].reset(sample);
}

// Rebuilds the queue from the start. Rows whose id or voice is out of range are skipped, so
// load_one can index s_slots unchecked.
void queue_all() {
    s_pending_count = s_pending_next = 0;
    for (size_t row = 0; row < kSfxDescriptors.size(); ++row) {
        const ktr_sfx_descriptor_t& d = kSfxDescriptors[row];
        if (d.id >= KTR_SFX_COUNT || d.voice >= KTR_SFX_VOICES) continue;
        const bool plain = d.first_variant == 0 && d.last_variant == 0;
        const int first = plain ? 0 : d.first_variant, last = plain ? 0 : d.last_variant;
        for (int v = first; v <= last; ++v)
            s_pending[s_pending_count++] = {static_cast<uint8_t>(row), static_cast<uint8_t>(v)};
    }
}

// Returns how many files are still queued. With 40 queued, next at 38 and at_most 5, it loads 2
// and returns 0.
size_t load_some(size_t at_most) {
    for (; at_most > 0 && s_pending_next < s_pending_count; --at_most) load_one(s_pending[s_pending_next++]);
    return s_pending_count - s_pending_next;
}

// Plays one recording of `id` in the chosen voice at gain factor and pan.
void play(uint32_t id, int preferred_voice, float gain_factor, float pan, float volume) {
    if (!s_inited || id >= KTR_SFX_COUNT) return;
    // Drains the whole queue so the first play sees every recording; later calls find it empty and
    // load nothing.
    load_some(kMaxPending);
    const std::array<Slot, KTR_SFX_VOICES>& voices = s_slots[id];
    const std::array<int, KTR_SFX_VOICES> counts = {voices[0].count, voices[1].count, voices[2].count};
    // A negative result means there is no voice to use. The chosen slot's count is used as a
    // modulus below, so a non-negative voice must name a slot that has recordings.
    const int voice = ktr_audio_choose_voice(counts, preferred_voice);
    if (voice < 0) return;
    const Slot& slot = voices[static_cast<size_t>(voice)];
    const uint32_t pick = ktr_rng_next_u32(&s_audio_rng) % static_cast<uint32_t>(slot.count);
    // Volume 0.8, factor 0.5 and master 1 give 0.4. The check below also rejects zero and NaN, so
    // silent effects never reach the backend.
    const float gain = std::clamp(volume * gain_factor * s_master_gain, 0.0f, 1.0f);
    if (!(gain > 0)) return;
    ktr_audio_backend()->play_sample(slot.recordings[pick].get(), gain, std::clamp(pan, -1.0f, 1.0f));
}

// Sources beyond the audible radius are dropped here, before play.
void play_placed(uint32_t id, int voice, float x, float y, float volume) {
    const ktr_audio_placement_t p =
        ktr_audio_attenuation_pan(s_listener_x, s_listener_y, x, y, KTR_AUDIO_RADIUS_TILES);
    if (p.audible) play(id, voice, p.gain, p.pan, volume);
}

}  // namespace

// On any install failure it returns -1 with s_inited still false, so later calls stay no-ops. A
// success resets the gain, listener and ambient table.
int ktr_audio_init() {
    if (s_inited) return 0;
    seed_generator();
    switch (ktr_audio_backend()->install(KTR_AUDIO_PLAYING_SAMPLES)) {
        case KTR_AUDIO_INSTALLED: break;
        case KTR_AUDIO_NO_DEVICE: std::fprintf(stderr, "[audio] al_install_audio failed; audio disabled\n"); return -1;
        case KTR_AUDIO_NO_CODECS: std::fprintf(stderr, "[audio] al_init_acodec_addon failed; audio disabled\n"); return -1;
        case KTR_AUDIO_NO_VOICES:
            std::fprintf(stderr, "[audio] al_reserve_samples(%d) failed; audio disabled\n", KTR_AUDIO_PLAYING_SAMPLES);
            return -1;
    }
    queue_all();
    s_master_gain = 1.0f;
    s_listener_x = s_listener_y = 0;
    ktr_audio_ambient_reset(&s_amb);
    s_amb_full_reported = false;
    s_inited = true;
    return 0;
}

// Empties the queue before freeing the slots, so no later load_some writes into them. Samples are
// released before uninstall because their deleters go through the backend.
void ktr_audio_shutdown() {
    if (!s_inited) return;
    s_pending_count = s_pending_next = 0;
    for (auto& voices : s_slots)
        for (Slot& slot : voices) {
            for (ktr_audio_sample_ptr& r : slot.recordings) r.reset();
            slot.count = 0;
        }
    ktr_audio_backend()->uninstall();
    s_inited = false;
}

bool ktr_audio_available() { return s_inited; }

void ktr_audio_set_master_gain(float gain) { s_master_gain = std::clamp(gain, 0.0f, 1.0f); }

float ktr_audio_master_gain() { return s_master_gain; }

void ktr_audio_apply_gains(const ktr_audio_gains_t& gains) {
    ktr_audio_set_master_gain(ktr_audio_effects_gain(gains));
    ktr_music_set_gain(ktr_audio_music_gain(gains));
}

void ktr_audio_set_listener_tile(float x, float y) {
    s_listener_x = x;
    s_listener_y = y;
}

void ktr_audio_play_sfx(uint32_t id, float volume) { play(id, -1, 1.0f, 0.0f, volume); }

void ktr_audio_play_sfx_at(uint32_t id, float x, float y, float volume) { play_placed(id, -1, x, y, volume); }

void ktr_audio_play_sfx_actor(uint32_t id, uint32_t voice, float x, float y, float volume) {
    // A voice out of range becomes -1, meaning no preferred voice.
    play_placed(id, voice < KTR_SFX_VOICES ? static_cast<int>(voice) : -1, x, y, volume);
}

void ktr_audio_ambient_register(uint16_t source_id, uint32_t voice) {
    // A non-zero result from ktr_audio_ambient_add means the source was not added.
    if (ktr_audio_ambient_add(&s_amb, &s_audio_rng, source_id, voice) == 0 || s_amb_full_reported) return;
    std::fprintf(stderr, "[audio] ambient actor table full; id %u dropped\n", static_cast<unsigned>(source_id));
    s_amb_full_reported = true;
}

void ktr_audio_ambient_unregister(uint16_t source_id) { ktr_audio_ambient_remove(&s_amb, source_id); }

void ktr_audio_ambient_set_pos(uint16_t source_id, float x, float y) {
    ktr_audio_ambient_move(&s_amb, source_id, x, y);
}

void ktr_audio_ambient_clear() {
    ktr_audio_ambient_reset(&s_amb);
    s_amb_full_reported = false;
}

// The step fills `groans` with this frame's groans and returns their count; each plays in its own
// voice, gain and pan at full volume.
void ktr_audio_ambient_tick(float dt) {
    std::array<ktr_audio_groan_t, KTR_AUDIO_AMBIENT_WINDOW_MAX> groans{};
    const int n = ktr_audio_ambient_step(&s_amb, &s_audio_rng, dt, s_listener_x, s_listener_y, groans);
    for (int i = 0; i < n; ++i)
        play(KTR_SFX_ZOMBIE_AMBIENT, static_cast<int>(groans[i].voice), groans[i].gain, groans[i].pan, 1.0f);
}

// Removes sources missing from `actors` first, so the re-registration after it cannot fill the
// table with stale ids. Each source is matched against every actor.
void ktr_audio_ambient_sync(std::span<const ktr_audio_ambient_actor_t> actors) {
    for (const ktr_audio_ambient_source_t& s : s_amb.sources) {
        if (!s.active) continue;
        const bool kept = std::any_of(actors.begin(), actors.end(),
                                      [&](const ktr_audio_ambient_actor_t& a) { return a.source_id == s.source_id; });
        if (!kept) ktr_audio_ambient_unregister(s.source_id);
    }
    for (const ktr_audio_ambient_actor_t& a : actors) {
        ktr_audio_ambient_register(a.source_id, a.voice);
        ktr_audio_ambient_set_pos(a.source_id, a.x, a.y);
    }
}

void ktr_audio_hunger_tick(float food) {
    if (ktr_audio_hunger_warning_update(&s_hunger, food)) ktr_audio_play_sfx(KTR_SFX_PLAYER_HUNGRY, 1.0f);
}

void ktr_audio_heartbeat_tick(int infection_state, float t, float dt) {
    const float volume = ktr_audio_heartbeat_update(&s_heartbeat, infection_state, t, dt);
    if (volume > 0) ktr_audio_play_sfx(KTR_SFX_INFECTION_ALARM, volume);
}

void ktr_audio_warnings_reset() {
    s_hunger = ktr_audio_hunger_warning_t{};
    s_heartbeat = ktr_audio_heartbeat_t{};
}

// Returns 0 before init, without touching the queue.
size_t ktr_audio_load_pending(size_t at_most) { return s_inited ? load_some(at_most) : 0; }

int ktr_audio_recordings(uint32_t id, uint32_t voice) {
    if (!s_inited || id >= KTR_SFX_COUNT || voice >= KTR_SFX_VOICES) return 0;
    // Counting forces a full load, so the result reflects every file that could be loaded.
    load_some(kMaxPending);
    return s_slots[id][voice].count;
}

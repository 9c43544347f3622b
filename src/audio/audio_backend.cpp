/*
 * Fills the audio backend function table with Allegro 5 calls for install, one-shot samples and
 * streamed music. ktr_audio_backend hands out s_backend, which starts at this table and can be
 * replaced with ktr_audio_set_backend. The sample and stream deleters free through whichever
 * backend is current when they run.
 */
#include "audio/audio_backend.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>

namespace {

// A later failure undoes al_install_audio, so a failed install leaves Allegro audio uninstalled.
// `voices` is the number of sample instances reserved on the default mixer.
ktr_audio_install_result allegro_install(int voices) {
    if (!al_install_audio()) return KTR_AUDIO_NO_DEVICE;
    if (!al_init_acodec_addon()) {
        al_uninstall_audio();
        return KTR_AUDIO_NO_CODECS;
    }
    if (!al_reserve_samples(voices)) {
        al_uninstall_audio();
        return KTR_AUDIO_NO_VOICES;
    }
    return KTR_AUDIO_INSTALLED;
}

void allegro_uninstall() { al_uninstall_audio(); }

void* allegro_load_sample(const char* path) { return al_load_sample(path); }

void allegro_destroy_sample(void* sample) { al_destroy_sample(static_cast<ALLEGRO_SAMPLE*>(sample)); }

bool allegro_play_sample(void* sample, float gain, float pan) {
    // Plays once at normal speed. No sample id is kept, so the sound cannot be stopped on its own
    // afterwards.
    return al_play_sample(static_cast<ALLEGRO_SAMPLE*>(sample), gain, pan, 1.0f, ALLEGRO_PLAYMODE_ONCE, nullptr);
}

void* allegro_open_stream(const char* path, bool loop) {
    // Opens with 4 buffers of 4096 samples. It starts at gain 0, so it stays silent until the
    // caller sets a gain, and it is destroyed if it cannot be attached to the default mixer.
    ALLEGRO_AUDIO_STREAM* s = al_load_audio_stream(path, 4, 4096);
    if (!s) return nullptr;
    al_set_audio_stream_playmode(s, loop ? ALLEGRO_PLAYMODE_LOOP : ALLEGRO_PLAYMODE_ONCE);
    al_set_audio_stream_gain(s, 0.0f);
    ALLEGRO_MIXER* mixer = al_get_default_mixer();
    if (!mixer || !al_attach_audio_stream_to_mixer(s, mixer)) {
        al_destroy_audio_stream(s);
        return nullptr;
    }
    al_set_audio_stream_playing(s, true);
    return s;
}

void allegro_set_stream_gain(void* stream, float gain) {
    al_set_audio_stream_gain(static_cast<ALLEGRO_AUDIO_STREAM*>(stream), gain);
}

bool allegro_stream_playing(void* stream) {
    return al_get_audio_stream_playing(static_cast<ALLEGRO_AUDIO_STREAM*>(stream));
}

void allegro_destroy_stream(void* stream) {
    auto* s = static_cast<ALLEGRO_AUDIO_STREAM*>(stream);
    al_set_audio_stream_playing(s, false);
    al_destroy_audio_stream(s);
}

// Aggregate initialization, so the order must match the fields of ktr_audio_backend_t.
constexpr ktr_audio_backend_t k_allegro = {
    allegro_install,     allegro_uninstall,       allegro_load_sample,    allegro_destroy_sample,
    allegro_play_sample, allegro_open_stream,     allegro_set_stream_gain, allegro_stream_playing,
    allegro_destroy_stream,
};

const ktr_audio_backend_t* s_backend = &k_allegro;

}  // namespace

const ktr_audio_backend_t* ktr_audio_backend_allegro() { return &k_allegro; }

const ktr_audio_backend_t* ktr_audio_backend() { return s_backend; }

// Null restores the Allegro table.
void ktr_audio_set_backend(const ktr_audio_backend_t* backend) { s_backend = backend ? backend : &k_allegro; }

// Null pointers are ignored, so empty slots can be reset freely.
void ktr_audio_sample_deleter::operator()(void* sample) const {
    if (sample) s_backend->destroy_sample(sample);
}

void ktr_audio_stream_deleter::operator()(void* stream) const {
    if (stream) s_backend->destroy_stream(stream);
}

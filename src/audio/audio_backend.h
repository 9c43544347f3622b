// What the sound-effect and music modules ask of the sound library, as a
// table of functions: Allegro's audio addon in the game, a recording double in
// the tests. Handles are opaque to the modules.
#pragma once

#include <memory>

enum ktr_audio_install_result : int {
    KTR_AUDIO_INSTALLED = 0,
    KTR_AUDIO_NO_DEVICE = 1,  // no sound device or server
    KTR_AUDIO_NO_CODECS = 2,  // the WAV/Ogg readers could not start
    KTR_AUDIO_NO_VOICES = 3,  // the mixer's voices could not be reserved
};

struct ktr_audio_backend_t {
    // Starts the device, the codecs and `voices` sample voices on the default
    // mixer; on failure nothing stays installed.
    ktr_audio_install_result (*install)(int voices);
    void (*uninstall)();
    // A whole sound file in memory, or null.
    void* (*load_sample)(const char* path);
    void (*destroy_sample)(void* sample);
    // Plays once at gain 0..1 and pan -1..1; false when no voice is free.
    bool (*play_sample)(void* sample, float gain, float pan);
    // A file streamed from disk, attached to the default mixer and already
    // playing at gain 0 (once, or looping); null on failure.
    void* (*open_stream)(const char* path, bool loop);
    void (*set_stream_gain)(void* stream, float gain);
    bool (*stream_playing)(void* stream);
    // Stops and frees it.
    void (*destroy_stream)(void* stream);
};

// Allegro's audio addon (the game's).
const ktr_audio_backend_t* ktr_audio_backend_allegro();
// The table in use. Tests set their own while both modules are shut down;
// null puts Allegro's back.
const ktr_audio_backend_t* ktr_audio_backend();
void ktr_audio_set_backend(const ktr_audio_backend_t* backend);

// Owners of the library's handles: they free through the backend in use.
struct ktr_audio_sample_deleter {
    void operator()(void* sample) const;
};
struct ktr_audio_stream_deleter {
    void operator()(void* stream) const;
};
using ktr_audio_sample_ptr = std::unique_ptr<void, ktr_audio_sample_deleter>;
using ktr_audio_stream_ptr = std::unique_ptr<void, ktr_audio_stream_deleter>;

/*
 * Records every menu sound request in one static state and passes each on to the connected sink
 * when the sink has the matching function. Play and stop-music requests are counted even with no
 * sink connected. Each gain setter stores its value and then sends all three gains together.
 * Connecting a sink sends the current gains at once. The voice options are only stored.
 */
#include "ui/menu_audio.h"

namespace {

// Starts with no plays, last sound -1, master and effect gains at 1.0, music at 0.6, open mic off,
// and both voice gains at 1.0.
ktr_ui_menu_audio_state_t s_state{0, -1, 0.0f, 0, 1.0f, 0.6f, 1.0f, false, 1.0f, 1.0f};
ktr_ui_menu_audio_sink_t s_sink{};

void send_gains() {
    if (s_sink.gains) s_sink.gains(s_state.master_gain, s_state.music_gain, s_state.sfx_gain);
}

}  // namespace

void ktr_ui_menu_audio_connect(const ktr_ui_menu_audio_sink_t* sink) {
    s_sink = sink ? *sink : ktr_ui_menu_audio_sink_t{};
    send_gains();
}

void ktr_ui_menu_audio_play(int sound, float volume) {
    ++s_state.plays;
    s_state.last_sound = sound;
    s_state.last_volume = volume;
    if (s_sink.play) s_sink.play(sound, volume);
}

void ktr_ui_menu_audio_stop_music() {
    ++s_state.music_stops;
    if (s_sink.stop_music) s_sink.stop_music();
}

void ktr_ui_menu_audio_set_master_gain(float gain) {
    s_state.master_gain = gain;
    send_gains();
}

void ktr_ui_menu_audio_set_music_gain(float gain) {
    s_state.music_gain = gain;
    send_gains();
}

void ktr_ui_menu_audio_set_sfx_gain(float gain) {
    s_state.sfx_gain = gain;
    send_gains();
}

void ktr_ui_menu_audio_set_voice(bool open_mic, float mic_gain, float output_gain) {
    s_state.voice_open_mic = open_mic;
    s_state.voice_mic_gain = mic_gain;
    s_state.voice_output_gain = output_gain;
}

const ktr_ui_menu_audio_state_t* ktr_ui_menu_audio_state() { return &s_state; }

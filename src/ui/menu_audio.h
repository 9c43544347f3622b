// What the menus and panels ask of the sound side: a move, confirm or item
// sound, music off on the title, the volumes while the settings screen
// changes them, and the voice options. The screen flow connects a sink that
// plays them; every request is also remembered, which tests read.
#pragma once

// Sound effect ids as the effect table numbers them.
enum ktr_ui_menu_sound_t {
    KTR_UI_SOUND_MOVE = 0,      // menu move 0.6, pack cursor 0.5
    KTR_UI_SOUND_CONFIRM = 1,   // played at volume 0.8
    KTR_UI_SOUND_PLACE = 10,    // an item set down in the pack, 0.5
    KTR_UI_SOUND_LIFT = 11,     // an item lifted from the pack, 0.5
};

struct ktr_ui_menu_audio_state_t {
    int plays;  // sounds asked for since start-up
    int last_sound;
    float last_volume;
    int music_stops;
    float master_gain;
    float music_gain;
    float sfx_gain;
    bool voice_open_mic;
    float voice_mic_gain;
    float voice_output_gain;
};

// Where the requests go; any member may be null.
struct ktr_ui_menu_audio_sink_t {
    void (*play)(int sound, float volume);
    void (*stop_music)();
    void (*gains)(float master, float music, float sfx);
};
// Connects the sink (null disconnects it).
void ktr_ui_menu_audio_connect(const ktr_ui_menu_audio_sink_t* sink);

void ktr_ui_menu_audio_play(int sound, float volume);
void ktr_ui_menu_audio_stop_music();
void ktr_ui_menu_audio_set_master_gain(float gain);
void ktr_ui_menu_audio_set_music_gain(float gain);
void ktr_ui_menu_audio_set_sfx_gain(float gain);
void ktr_ui_menu_audio_set_voice(bool open_mic, float mic_gain, float output_gain);
const ktr_ui_menu_audio_state_t* ktr_ui_menu_audio_state();

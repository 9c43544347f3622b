// What the menus ask of the sound side: a move or confirm sound, music off on
// the title, the music and effect gains while the settings screen changes
// them, and the voice options. The sound module connects these calls; until
// it does they only remember the latest request, which tests read.
#pragma once

enum ktr_ui_menu_sound_t {
    KTR_UI_SOUND_MOVE = 0,     // played at volume 0.6
    KTR_UI_SOUND_CONFIRM = 1,  // played at volume 0.8
};

struct ktr_ui_menu_audio_state_t {
    int plays;  // sounds asked for since start-up
    int last_sound;
    float last_volume;
    int music_stops;
    float music_gain;
    float sfx_gain;
    bool voice_open_mic;
    float voice_mic_gain;
    float voice_output_gain;
};

void ktr_ui_menu_audio_play(int sound, float volume);
void ktr_ui_menu_audio_stop_music();
void ktr_ui_menu_audio_set_music_gain(float gain);
void ktr_ui_menu_audio_set_sfx_gain(float gain);
void ktr_ui_menu_audio_set_voice(bool open_mic, float mic_gain, float output_gain);
const ktr_ui_menu_audio_state_t* ktr_ui_menu_audio_state();

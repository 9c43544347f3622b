// The input layer: named, rebindable actions over Allegro's keyboard and mouse;
// held keys and pressed edges per simulation step (a tap shorter than a step is
// never lost), the movement vector, the mouse in internal-picture pixels, the
// menu key queue and the window-close request.
#pragma once

#include <allegro5/allegro.h>

#include <array>
#include <cstdint>

#include "persist/action_table.h"
#include "sim/vec2.h"

// Binding codes: 0 unbound, 1..255 an ALLEGRO_KEY_* code, 256 + n mouse button n.
inline constexpr int KTR_BINDING_UNBOUND = 0;
inline constexpr int KTR_BINDING_MOUSE_BASE = 256;

enum ktr_input_action_t {
    KTR_ACTION_MOVE_UP = 0,
    KTR_ACTION_MOVE_DOWN,
    KTR_ACTION_MOVE_LEFT,
    KTR_ACTION_MOVE_RIGHT,
    KTR_ACTION_SPRINT,
    KTR_ACTION_ATTACK,
    KTR_ACTION_AIM_RANGED,
    KTR_ACTION_INTERACT,
    KTR_ACTION_INVENTORY,
    KTR_ACTION_MAP,
    KTR_ACTION_CHAT,
    KTR_ACTION_PUSH_TO_TALK,
    KTR_ACTION_EMOTE_1,
    KTR_ACTION_EMOTE_2,
    KTR_ACTION_EMOTE_3,
    KTR_ACTION_EMOTE_4,
    KTR_ACTION_PAUSE,
    KTR_ACTION_RESERVED_17,
    KTR_ACTION_COUNT,  // 18 slots
    KTR_ACTION_NAMED_COUNT = 17,
};
static_assert(KTR_ACTION_COUNT == KTR_ACTION_SLOTS && KTR_ACTION_NAMED_COUNT == KTR_ACTION_NAMED_SLOTS);

inline constexpr int KTR_MENU_KEY_QUEUE_LEN = 16;

// A set of 256 bits, one per key code.
using ktr_keyset_t = std::array<uint64_t, 4>;


// Action names (settings file) and labels (settings screen) of slots 0..16,
// each table closed by a null entry.
inline constexpr const auto& s_action_names = k_action_names;
inline constexpr const auto& s_action_labels = k_action_labels;

int ktr_input_init(ALLEGRO_EVENT_QUEUE* queue);
void ktr_input_shutdown();
void ktr_input_handle_event(const ALLEGRO_EVENT* event);
void ktr_input_poll();
// The body of ktr_input_poll over given device states (tests drive it directly).
void ktr_input_poll_states(const ktr_keyset_t& keys_down, const ALLEGRO_MOUSE_STATE& mouse);

void ktr_input_action_load_defaults();
void ktr_input_action_set_binding(int slot, int code);
int ktr_input_action_get_binding(int slot);
bool ktr_input_action_held(int slot);
bool ktr_input_action_pressed_edge(int slot);
bool ktr_input_ptt_held();

bool ktr_input_key_held(int code);
bool ktr_input_key_pressed_edge(int code);
bool ktr_input_mouse_button_edge(int button);

ktr_vec2_t ktr_input_move_vector();
ktr_vec2_t ktr_input_mouse_internal_pos(int display_w, int display_h);

bool ktr_input_mouse_button_held(int button);
// Forgets everything typed but not yet read: the menu key queue and this
// step's pressed edges (keys and buttons). Keys still held stay held and do
// not press again. Called whenever the screen or the panel that reads keys
// changes, so that no key typed for one reaches the next.
void ktr_input_discard_typed();

void ktr_input_menu_key_post(int code);
bool ktr_input_menu_key_consume(int code);
void ktr_input_menu_key_flush();
int ktr_input_menu_key_count();

bool ktr_input_quit_requested();

void ktr_input_set_bit(ktr_keyset_t* set, int bit);
void ktr_input_clear_bit(ktr_keyset_t* set, int bit);
bool ktr_input_test_bit(const ktr_keyset_t* set, int bit);
bool ktr_input_edge_compute(const ktr_keyset_t* prev, const ktr_keyset_t* cur, int code);

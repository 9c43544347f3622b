/*
 * Turns Allegro keyboard and mouse state, kept in file-level globals, into per-step held and
 * pressed queries for rebindable action slots. ktr_input_handle_event records key and button
 * presses as they arrive into pending edge sets. ktr_input_poll, or ktr_input_poll_states, then
 * moves current into previous, stores the new device state and folds the pending presses into this
 * step's edges, emptying the pending sets. Every held and pressed query reads only the state of
 * the last poll, so it must follow that poll. Character events separately feed a bounded menu key
 * queue that screens consume by code.
 */
#include "input/input.h"

#include <cstring>

namespace {

// Code 256 maps to bit -1 in binding_active, so it never matches a button.
constexpr int kMouseButtonMin = KTR_BINDING_MOUSE_BASE;      // 256 never reads as held
constexpr int kMouseButtonMax = KTR_BINDING_MOUSE_BASE + 7;  // 257..263 = buttons 1..7

// One entry per slot in enum order; the chat slot holds KTR_BINDING_UNBOUND.
constexpr int kDefaultBindings[KTR_ACTION_COUNT] = {
    ALLEGRO_KEY_W,      ALLEGRO_KEY_S,      ALLEGRO_KEY_A,  ALLEGRO_KEY_D,         ALLEGRO_KEY_LSHIFT,
    KTR_BINDING_MOUSE_BASE + 1,             KTR_BINDING_MOUSE_BASE + 2,            ALLEGRO_KEY_E,
    ALLEGRO_KEY_TAB,    ALLEGRO_KEY_M,      KTR_BINDING_UNBOUND,                   ALLEGRO_KEY_V,
    ALLEGRO_KEY_F1,     ALLEGRO_KEY_F2,     ALLEGRO_KEY_3,  ALLEGRO_KEY_F4,        ALLEGRO_KEY_ESCAPE,
    ALLEGRO_KEY_F3,
};
// The settings file stores the same defaults as plain numbers.
static_assert([] {
    for (int i = 0; i < KTR_ACTION_COUNT; ++i)
        if (kDefaultBindings[i] != k_action_default_bindings[static_cast<size_t>(i)]) return false;
    return true;
}());

// Binding code per action slot; after ktr_input_action_set_binding a key or button code sits in at
// most one slot.
int g_bindings[KTR_ACTION_COUNT];
ktr_keyset_t g_cur;
ktr_keyset_t g_prev;
// Keys pressed since the last poll, from events; merging them keeps a tap released before the poll
// from being lost.
ktr_keyset_t g_edge_pending;
ktr_keyset_t g_edges_this_frame;
ALLEGRO_MOUSE_STATE g_mouse;
int g_mouse_prev_buttons = 0;
int g_mouse_edge_pending = 0;
int g_mouse_edges_this_frame = 0;
// Codes in arrival order, oldest first; when full the oldest is dropped.
int g_menu_keys[KTR_MENU_KEY_QUEUE_LEN];
int g_menu_keys_count = 0;
bool s_quit = false;
bool s_mouse_installed = false;

bool slot_valid(int slot) { return slot >= 0 && slot < KTR_ACTION_COUNT; }

// A binding code read as held or pressed against the given key and mouse sets.
bool binding_active(int code, const ktr_keyset_t& keys, int mouse_buttons) {
    if (code <= 0) return false;
    if (code <= 255) return ktr_input_test_bit(&keys, code);
    if (code >= kMouseButtonMin && code <= kMouseButtonMax) {
        // Code 257 tests bit 0, which is Allegro's button 1.
        const int bit = code - (KTR_BINDING_MOUSE_BASE + 1);
        return bit >= 0 && (mouse_buttons & (1 << bit)) != 0;
    }
    return false;
}

void clear_state() {
    g_cur = g_prev = g_edge_pending = g_edges_this_frame = ktr_keyset_t{};
    g_mouse = ALLEGRO_MOUSE_STATE{};
    g_mouse_prev_buttons = g_mouse_edge_pending = g_mouse_edges_this_frame = 0;
    g_menu_keys_count = 0;
}

}  // namespace

void ktr_input_set_bit(ktr_keyset_t* set, int bit) {
    if (!set || bit < 0 || bit > 255) return;
    (*set)[static_cast<size_t>(bit) >> 6] |= uint64_t{1} << (bit & 63);
}

void ktr_input_clear_bit(ktr_keyset_t* set, int bit) {
    if (!set || bit < 0 || bit > 255) return;
    (*set)[static_cast<size_t>(bit) >> 6] &= ~(uint64_t{1} << (bit & 63));
}

bool ktr_input_test_bit(const ktr_keyset_t* set, int bit) {
    if (!set || bit < 0 || bit > 255) return false;
    return ((*set)[static_cast<size_t>(bit) >> 6] >> (bit & 63)) & 1u;
}

bool ktr_input_edge_compute(const ktr_keyset_t* prev, const ktr_keyset_t* cur, int code) {
    return ktr_input_test_bit(cur, code) && !ktr_input_test_bit(prev, code);
}

int ktr_input_init(ALLEGRO_EVENT_QUEUE* queue) {
    if (!al_is_mouse_installed()) {
        if (!al_install_mouse()) return -1;
    }
    s_mouse_installed = true;
    if (queue) al_register_event_source(queue, al_get_mouse_event_source());
    clear_state();
    ktr_input_action_load_defaults();
    // Chat is forced unbound here because ktr_input_action_load_defaults never writes that slot.
    g_bindings[KTR_ACTION_CHAT] = KTR_BINDING_UNBOUND;
    s_quit = false;
    return 0;
}

// Only the quit flag is reset; the mouse stays installed.
void ktr_input_shutdown() { s_quit = false; }

void ktr_input_handle_event(const ALLEGRO_EVENT* event) {
    if (!event) return;
    switch (event->type) {
        case ALLEGRO_EVENT_KEY_DOWN:
            // Only codes 1..255 fit the key set; any others are ignored.
            if (event->keyboard.keycode >= 1 && event->keyboard.keycode <= 255)
                ktr_input_set_bit(&g_edge_pending, event->keyboard.keycode);
            break;
        case ALLEGRO_EVENT_KEY_CHAR:
            ktr_input_menu_key_post(event->keyboard.keycode);
            break;
        case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
            // Buttons 1..8 become bits 0..7; bindings reach only buttons 1..7.
            if (event->mouse.button >= 1 && event->mouse.button <= 8)
                g_mouse_edge_pending |= 1 << (event->mouse.button - 1);
            break;
        case ALLEGRO_EVENT_DISPLAY_CLOSE:
            s_quit = true;
            break;
        default:
            break;
    }
}

void ktr_input_poll_states(const ktr_keyset_t& keys_down, const ALLEGRO_MOUSE_STATE& mouse) {
    g_prev = g_cur;
    g_cur = keys_down;
    // The previous buttons are taken from the stored state before it is replaced.
    g_mouse_prev_buttons = g_mouse.buttons;
    g_mouse = mouse;
    for (size_t w = 0; w < g_cur.size(); ++w) {
        // An edge is a key down now and not at the last poll, or one pressed between polls: a key
        // tapped and released in between has no current bit, yet its pending bit makes it an edge
        // for this one step.
        g_edges_this_frame[w] = (g_cur[w] & ~g_prev[w]) | g_edge_pending[w];
        g_edge_pending[w] = 0;
    }
    g_mouse_edges_this_frame = (g_mouse.buttons & ~g_mouse_prev_buttons) | g_mouse_edge_pending;
    g_mouse_edge_pending = 0;
}

void ktr_input_poll() {
    ktr_keyset_t keys{};
    if (al_is_keyboard_installed()) {
        ALLEGRO_KEYBOARD_STATE kb;
        al_get_keyboard_state(&kb);
        // Codes outside both 0..255 and Allegro's key range are skipped.
        for (int code = 0; code < 256 && code < ALLEGRO_KEY_MAX; ++code)
            if (al_key_down(&kb, code)) ktr_input_set_bit(&keys, code);
    }
    ALLEGRO_MOUSE_STATE mouse{};
    if (s_mouse_installed && al_is_mouse_installed()) al_get_mouse_state(&mouse);
    ktr_input_poll_states(keys, mouse);
}

void ktr_input_action_load_defaults() {
    for (int slot = 0; slot < KTR_ACTION_COUNT; ++slot)
        if (slot != KTR_ACTION_CHAT) g_bindings[slot] = kDefaultBindings[slot];
}

void ktr_input_action_set_binding(int slot, int code) {
    if (!slot_valid(slot)) return;
    // Any number of slots may be unbound; any other code is first taken from whichever slot held
    // it, so a key drives only one action.
    if (code != KTR_BINDING_UNBOUND) {
        for (int other = 0; other < KTR_ACTION_COUNT; ++other)
            if (other != slot && g_bindings[other] == code) g_bindings[other] = KTR_BINDING_UNBOUND;
    }
    g_bindings[slot] = code;
}

// An invalid slot reads as unbound.
int ktr_input_action_get_binding(int slot) { return slot_valid(slot) ? g_bindings[slot] : 0; }

bool ktr_input_action_held(int slot) {
    return slot_valid(slot) && binding_active(g_bindings[slot], g_cur, g_mouse.buttons);
}

bool ktr_input_action_pressed_edge(int slot) {
    return slot_valid(slot) && binding_active(g_bindings[slot], g_edges_this_frame, g_mouse_edges_this_frame);
}

bool ktr_input_ptt_held() { return ktr_input_action_held(KTR_ACTION_PUSH_TO_TALK); }

bool ktr_input_key_held(int code) { return code <= 255 && ktr_input_test_bit(&g_cur, code); }

bool ktr_input_key_pressed_edge(int code) {
    return code >= 1 && code <= 255 && ktr_input_test_bit(&g_edges_this_frame, code);
}

bool ktr_input_mouse_button_edge(int button) {
    return button >= 1 && button <= 8 && (g_mouse_edges_this_frame & (1 << (button - 1))) != 0;
}

bool ktr_input_mouse_button_held(int button) {
    return button >= 1 && button <= 8 && (g_mouse.buttons & (1 << (button - 1))) != 0;
}

void ktr_input_discard_typed() {
    g_menu_keys_count = 0;
    // Current and previous sets are kept, so a key still held shows no new edge at the next poll.
    g_edge_pending = g_edges_this_frame = ktr_keyset_t{};
    g_mouse_edge_pending = g_mouse_edges_this_frame = 0;
}

ktr_vec2_t ktr_input_move_vector() {
    float x = 0.0f, y = 0.0f;
    if (ktr_input_action_held(KTR_ACTION_MOVE_RIGHT)) x += 1.0f;
    if (ktr_input_action_held(KTR_ACTION_MOVE_LEFT)) x -= 1.0f;
    if (ktr_input_action_held(KTR_ACTION_MOVE_DOWN)) y += 1.0f;
    if (ktr_input_action_held(KTR_ACTION_MOVE_UP)) y -= 1.0f;
    // Opposite keys cancel to 0; a diagonal is scaled by about 1/sqrt(2), so (1, 1) becomes
    // (0.707, 0.707), length about 1.
    if (x != 0.0f && y != 0.0f) {
        x *= 0.70710677f;
        y *= 0.70710677f;
    }
    return {x, y};
}

ktr_vec2_t ktr_input_mouse_internal_pos(int display_w, int display_h) {
    float x = static_cast<float>(g_mouse.x);
    float y = static_cast<float>(g_mouse.y);
    // Maps display pixels to the 480x270 picture, e.g. x 960 on a 1920-wide display gives 240; a
    // non-positive size leaves that axis unscaled, and both are then clamped to the picture.
    if (display_w > 0) x = x * 480.0f / static_cast<float>(display_w);
    if (display_h > 0) y = y * 270.0f / static_cast<float>(display_h);
    if (x < 0.0f) x = 0.0f;
    if (x > 479.0f) x = 479.0f;
    if (y < 0.0f) y = 0.0f;
    if (y > 269.0f) y = 269.0f;
    return {x, y};
}

void ktr_input_menu_key_post(int code) {
    if (g_menu_keys_count < KTR_MENU_KEY_QUEUE_LEN) {
        g_menu_keys[g_menu_keys_count++] = code;
        return;
    }
    // The queue is full: every entry shifts down one, losing the oldest.
    std::memmove(g_menu_keys, g_menu_keys + 1, sizeof(int) * (KTR_MENU_KEY_QUEUE_LEN - 1));
    g_menu_keys[KTR_MENU_KEY_QUEUE_LEN - 1] = code;
}

bool ktr_input_menu_key_consume(int code) {
    for (int i = 0; i < g_menu_keys_count; ++i) {
        if (g_menu_keys[i] != code) continue;
        // Removes only the first match; the rest keep their order.
        std::memmove(g_menu_keys + i, g_menu_keys + i + 1, sizeof(int) * static_cast<size_t>(g_menu_keys_count - i - 1));
        --g_menu_keys_count;
        return true;
    }
    return false;
}

void ktr_input_menu_key_flush() { g_menu_keys_count = 0; }

int ktr_input_menu_key_count() { return g_menu_keys_count; }

bool ktr_input_quit_requested() { return s_quit; }

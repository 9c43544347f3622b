/*
 * Runs the inventory overlay: the player's pack grid, a detail card for one item, and a controls
 * legend, sliding in and out with a short tween. Each frame, tick advances the tweens, moves the
 * highlighted cell by arrow keys or pointer, handles lifting and dropping a stack with the mouse,
 * and turns E, X or a drag release into one ktr_world_op_t for the caller to apply; the inventory
 * itself is never changed here. Render reads the same cursor, drag and tween state, showing the
 * origin cell reduced by the units on the pointer. Init should supply the item sprite sheet before
 * render draws icons.
 */
#include "ui/inventory_screen.h"

#include <allegro5/allegro.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "input/input.h"
#include "render/render.h"
#include "render/sprite.h"
#include "sim/inventory.h"
#include "sim/items.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/menu_audio.h"
#include "ui/widgets.h"
#include "ui/strings.h"

namespace {

// Length of both the opening and the closing tween.
constexpr float kTweenSeconds = 0.18f;

struct Tween {
    // Starts finished, so nothing animates before the first toggle.
    float elapsed = kTweenSeconds;  // finished
    bool done() const { return elapsed >= kTweenSeconds; }
    float t() const { return std::clamp(elapsed / kTweenSeconds, 0.0f, 1.0f); }
};

// A stack on the pointer: units lifted from a cell, which stays as it is
// until the button comes up.
struct Drag {
    // While active, the card shows this item and render draws its icon at the pointer.
    bool active = false;
    uint16_t definition = 0;
    uint16_t count = 0;
    int origin_column = 0, origin_row = 0;
};

// s_open while the pack is shown and takes input; s_closing while the close animation plays;
// is_open reports either.
bool s_open = false;
bool s_closing = false;
Tween s_opening, s_closing_tween;
// Highlighted cell, by column and row.
int s_col = 0, s_row = 0;
// Starting at -1 makes the first tick count the pointer as moved.
int s_mouse_x = -1, s_mouse_y = -1;  // where the pointer was last step
Drag s_drag;
const ktr_sprite_sheet_t* s_items = nullptr;  // the game's item sheet, not owned

// Opening with t 0.5 gives 1 - 0.125 = 0.875; closing runs from 1 down to 0 as the close tween
// advances.
float tween_value() {
    if (s_open) {
        const float t = 1.0f - s_opening.t();
        return 1.0f - t * t * t;  // ease out
    }
    if (s_closing) {
        const float t = s_closing_tween.t();
        return 1.0f - t * t * t;  // eases in toward 0
    }
    return 0.0f;
}

// The anchor cell that holds the stack a cell belongs to.
bool anchor_of(const ktr_inv_t* inv, int c, int r, int* ac, int* ar) {
    // A multi-cell item repeats its definition in every cell but keeps its count only at the
    // top-left anchor, so the walk goes left, then up, over zero-count cells of the same
    // definition; from (4,2) of a 2x2 item anchored at (3,1) it reaches (3,1).
    const uint16_t def = ktr_inv_get_def_at(inv, c, r);
    if (def == 0) return false;
    while (inv->counts[static_cast<size_t>(r * inv->width + c)] == 0 && c > 0 &&
           inv->definitions[static_cast<size_t>(r * inv->width + c - 1)] == def)
        --c;
    while (inv->counts[static_cast<size_t>(r * inv->width + c)] == 0 && r > 0 &&
           inv->definitions[static_cast<size_t>((r - 1) * inv->width + c)] == def)
        --r;
    // Fails when the walk ends on a cell that holds no count.
    if (inv->counts[static_cast<size_t>(r * inv->width + c)] == 0) return false;
    *ac = c;
    *ar = r;
    return true;
}

// Lifts units of the stack under the pointer: all of it, half with Shift,
// one with Control.
void pick_up(const ktr_inv_t* inv, int c, int r) {
    int ac = 0, ar = 0;
    if (!anchor_of(inv, c, r, &ac, &ar)) return;
    const uint16_t n = inv->counts[static_cast<size_t>(ar * inv->width + ac)];
    const bool shift = ktr_input_key_held(ALLEGRO_KEY_LSHIFT) || ktr_input_key_held(ALLEGRO_KEY_RSHIFT);
    const bool ctrl = ktr_input_key_held(ALLEGRO_KEY_LCTRL) || ktr_input_key_held(ALLEGRO_KEY_RCTRL);
    Drag d;
    d.active = true;
    d.definition = inv->definitions[static_cast<size_t>(ar * inv->width + ac)];
    d.origin_column = ac;
    d.origin_row = ar;
    d.count = n;
    // Shift takes half rounded down (5 gives 2) from stacks above 1, Control takes one from stacks
    // of 2 or more, and Shift wins when both are held.
    if (shift && n > 1)
        d.count = static_cast<uint16_t>(n / 2);
    else if (ctrl && n >= 2)
        d.count = 1;
    // The cell keeps its count; only shown_count hides the lifted units until release.
    s_drag = d;
    ktr_ui_menu_audio_play(KTR_UI_SOUND_LIFT, 0.5f);
}

// The units still shown in a cell while some of its stack is on the pointer.
uint16_t shown_count(const ktr_inv_t* inv, size_t i) {
    const uint16_t n = inv->counts[i];
    // Only the origin anchor is reduced; lifting the whole stack shows 0, which render treats as
    // empty.
    if (!s_drag.active || i != static_cast<size_t>(s_drag.origin_row * inv->width + s_drag.origin_column)) return n;
    return n > s_drag.count ? static_cast<uint16_t>(n - s_drag.count) : 0;
}

const char* category_name(uint32_t c) {
    switch (c) {
        case KTR_ITEM_FOOD: return "Food";
        case KTR_ITEM_MEDICAL: return "Medical";
        case KTR_ITEM_MELEE: return "Melee weapon";
        case KTR_ITEM_KEY: return "Key";
        case KTR_ITEM_NOTE: return "Note";
        case KTR_ITEM_JUNK: return "Junk";
        case KTR_ITEM_FIREARM: return "Firearm";
        case KTR_ITEM_AMMUNITION: return "Ammunition";
        case KTR_ITEM_CRAFTING: return "Crafting material";
        default: return "Item";
    }
}

// Categories whose count shows even when it is 1.
bool always_counted(uint32_t c) {
    return c == KTR_ITEM_FOOD || c == KTR_ITEM_MEDICAL || c == KTR_ITEM_AMMUNITION || c == KTR_ITEM_CRAFTING;
}

// A label at x 193 and its value right-aligned to x 333.
void detail(int y, const char* label, const char* value, uint8_t colour) {
    ktr_ui_text(193, y, label, 3);
    const int lw = static_cast<int>(std::strlen(label)) * 8;
    const int vw = static_cast<int>(std::strlen(value)) * 8;
    // When the value would reach the label, it is pushed 8 px past the label instead of
    // right-aligned.
    ktr_ui_text(std::max(333 - vw, 193 + lw + 8), y, value, colour);
}

void panel(int x, int y, int w, int h) { ktr_ui_panel_draw(x, y, w, h, 8, 13); }

void render_details(const ktr_inv_t* inv) {
    // Index of the highlighted cell.
    const size_t i = static_cast<size_t>(s_row * inv->width + s_col);
    // While an item is carried on the pointer, the card is about it.
    const ktr_item_def_t* d = ktr_item_lookup(s_drag.active ? s_drag.definition : inv->definitions[i]);
    // No definition for the dragged or highlighted item gives the empty-slot card.
    if (!d) {
        ktr_ui_text(193, 50, "Empty slot", 5);
        ktr_ui_text(193, 66, "Select a cell to", 5);
        ktr_ui_text(193, 76, "see item details.", 5);
        return;
    }
    // The count lives at the anchor.
    int ac = s_col, ar = s_row;
    // The same left-then-up walk as anchor_of, using the looked-up id.
    while (inv->counts[static_cast<size_t>(ar * inv->width + ac)] == 0 && ac > 0 &&
           inv->definitions[static_cast<size_t>(ar * inv->width + ac - 1)] == d->id)
        --ac;
    while (inv->counts[static_cast<size_t>(ar * inv->width + ac)] == 0 && ar > 0 &&
           inv->definitions[static_cast<size_t>((ar - 1) * inv->width + ac)] == d->id)
        --ar;
    // While dragging, the card shows the lifted units rather than the cell's stack.
    const unsigned count = s_drag.active ? s_drag.count : inv->counts[static_cast<size_t>(ar * inv->width + ac)];

    char v[48];
    ktr_ui_text(193, 50, d->name, 11);
    ktr_ui_text(193, 62, category_name(d->category), 13);
    ktr_ui_fill_rect(193, 74, 140, 1, 9);
    std::snprintf(v, sizeof v, "%ux%u", d->width, d->height);
    detail(80, "Size", v, 2);
    std::snprintf(v, sizeof v, "%u g", d->weight);
    detail(90, "Weight", v, 2);
    static constexpr const char* kRarity[] = {"Common", "Uncommon", "Rare", "Unique"};
    static constexpr uint8_t kRarityColour[] = {2, 12, 13, 11};
    // Rarity above 3 shows as Unique, keeping the index within both tables.
    const int rarity = std::min<int>(d->rarity, 3);
    detail(100, "Rarity", kRarity[rarity], kRarityColour[rarity]);

    int y = 114;
    // Each detail row moves y down 10 px from 114.
    auto line = [&](const char* label, const char* value, uint8_t colour) {
        detail(y, label, value, colour);
        y += 10;
    };
    switch (d->category) {
        case KTR_ITEM_FOOD:
            if (d->hunger) {
                std::snprintf(v, sizeof v, "+%u%%", d->hunger);
                line("Hunger", v, 12);
            }
            if (d->health) {
                std::snprintf(v, sizeof v, "+%u", d->health);
                line("Health", v, 12);
            }
            break;
        case KTR_ITEM_MEDICAL:
            if (d->health) {
                std::snprintf(v, sizeof v, "+%u HP", d->health);
                line("Heal", v, 12);
            }
            break;
        case KTR_ITEM_MELEE:
            if (d->melee_damage) {
                std::snprintf(v, sizeof v, "%u", d->melee_damage);
                line("Damage", v, 14);
            }
            break;
        case KTR_ITEM_FIREARM: {
            static constexpr const char* kKinds[] = {"", "Pistol", "Shotgun", "Rifle"};
            // Kinds above 3 show as Rifle; 0 shows an empty value.
            line("Type", kKinds[std::min<int>(d->firearm_kind, 3)], 2);
            std::snprintf(v, sizeof v, "%u", d->firearm_damage);
            line("Damage", v, 14);
            std::snprintf(v, sizeof v, "%u rds", d->magazine);
            line("Magazine", v, 2);
            const ktr_item_def_t* ammo = ktr_item_lookup(d->ammo_id);
            line("Ammo", ammo ? ammo->name : "?", 13);
            break;
        }
        case KTR_ITEM_AMMUNITION:
            if (d->magazine) {
                std::snprintf(v, sizeof v, "%u rds", d->magazine);
                line("Pack size", v, 2);
            }
            break;
        case KTR_ITEM_CRAFTING:
            ktr_ui_text(193, y, "Used in recipes.", 5);
            y += 10;
            break;
        default: break;
    }
    // A stack row when more than one unit, or always for counted categories.
    if (count > 1 || always_counted(d->category)) {
        std::snprintf(v, sizeof v, "x%u", count);
        detail(y, "Stack", v, 10);
    }
}

void render_legend() {
    ktr_ui_text(363, 50, "CONTROLS", 11);
    ktr_ui_fill_rect(363, 60, 92, 1, 9);
    int y = 68;
    // Keyboard rows 14 px apart, then a divider and the pointer controls.
    for (const auto& [key, what] : {std::pair{"ARROWS", "move"}, {"E", "use"}, {"X", "drop"}, {"TAB", "close"}})
        y = controls_line(y, key, what);
    ktr_ui_fill_rect(363, y + 4, 92, 1, 9);
    y += 8;
    for (const auto& [key, what] : {std::pair{"LMB", "drag"}, {"SHIFT", "half"}, {"CTRL", "one"}})
        y = controls_line(y, key, what);
}

}  // namespace

// Both tweens start finished; the sheet is only borrowed.
int ktr_ui_inventory_init(const ktr_sprite_sheet_t* items) {
    s_opening = Tween{};
    s_closing_tween = Tween{};
    s_items = items;
    return 0;
}

// Closes at once without the closing animation and drops any drag.
void ktr_ui_inventory_shutdown() {
    s_items = nullptr;
    s_open = s_closing = false;
    s_drag = Drag{};
}

bool ktr_ui_inventory_is_open() { return s_open || s_closing; }

void ktr_ui_inventory_toggle() {
    // Closing starts the close tween and drops the drag so no lift outlives the open pack; opening
    // restarts the open tween from 0.
    if (s_open) {
        s_open = false;
        s_closing = true;
        s_closing_tween.elapsed = 0.0f;
        s_drag = Drag{};
    } else {
        s_open = true;
        s_closing = false;
        s_opening.elapsed = 0.0f;
    }
}

void ktr_ui_inventory_close_now() {
    s_open = false;
    s_closing = false;
    s_drag = Drag{};
}

void ktr_ui_inventory_cursor(int* column, int* row) {
    if (column) *column = s_col;
    if (row) *row = s_row;
}

// With no drag active, both outputs come from a default Drag and are 0.
bool ktr_ui_inventory_dragging(uint16_t* definition, uint16_t* count) {
    if (definition) *definition = s_drag.definition;
    if (count) *count = s_drag.count;
    return s_drag.active;
}

void ktr_ui_inventory_tick(const ktr_player_t* player, int mx, int my, float dt, ktr_world_op_t* out_op) {
    // Cleared first, so the caller sees no operation unless this tick produces one.
    if (out_op) *out_op = ktr_world_op_t{};
    // Both tweens advance every tick and stop at finished.
    s_opening.elapsed = std::min(kTweenSeconds, s_opening.elapsed + dt);
    s_closing_tween.elapsed = std::min(kTweenSeconds, s_closing_tween.elapsed + dt);
    if (s_closing && s_closing_tween.done()) s_closing = false;
    // A closed pack or no player handles no input and drops any drag.
    if (!player || !s_open) {
        s_drag = Drag{};
        return;
    }
    const ktr_inv_t* inv = &player->inventory;
    // Escape closes the pack; the run goes on.
    if (ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE)) {
        ktr_ui_inventory_toggle();
        return;
    }
    // Remembered so the move sound plays once however the cell changed.
    const int was_col = s_col, was_row = s_row;
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_LEFT)) s_col = std::max(0, s_col - 1);
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_RIGHT)) s_col = std::min(KTR_INV_COLUMNS - 1, s_col + 1);
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_UP)) s_row = std::max(0, s_row - 1);
    if (ktr_input_key_pressed_edge(ALLEGRO_KEY_DOWN)) s_row = std::min(KTR_INV_ROWS - 1, s_row + 1);

    // The cell under the pointer. It becomes the highlighted one only when
    // the pointer moves or clicks, so a pointer resting over the grid does
    // not fight the arrow keys (E and X act on the highlighted cell).
    int pc = -1, pr = -1;
    // Cells are 16 px with a 2 px gap, a pitch of 18 from (27, 66); the pointer at (65, 90) is
    // column 2, row 1, and gap pixels belong to the cell left of or above them.
    if (mx >= 27 && my >= 66 && (mx - 27) / 18 < KTR_INV_COLUMNS && (my - 66) / 18 < KTR_INV_ROWS) {
        pc = (mx - 27) / 18;
        pr = (my - 66) / 18;
    }
    const bool moved = mx != s_mouse_x || my != s_mouse_y;
    s_mouse_x = mx;
    s_mouse_y = my;
    const bool pressed = ktr_input_mouse_button_edge(1);
    if (pc >= 0 && (moved || pressed)) {
        s_col = pc;
        s_row = pr;
    }
    if (s_col != was_col || s_row != was_row) ktr_ui_menu_audio_play(KTR_UI_SOUND_MOVE, 0.5f);
    // Press on an item, move, release: the units go where the button comes
    // up; off the grid, or back where they were, nothing moves.
    if (pressed && !s_drag.active && pc >= 0) {
        // A press over an empty cell finds no anchor and starts no drag.
        pick_up(inv, pc, pr);
    } else if (s_drag.active && !ktr_input_mouse_button_held(1)) {
        // A move is sent only when released over a different cell; its amount is 0 when the whole
        // stack is moved, so lifting 2 of 5 sends 2 and lifting all 5 sends 0.
        if (pc >= 0 && out_op && (pc != s_drag.origin_column || pr != s_drag.origin_row)) {
            const size_t origin = static_cast<size_t>(s_drag.origin_row * inv->width + s_drag.origin_column);
            *out_op = ktr_world_op_t{KTR_OP_INV_MOVE,
                                     static_cast<uint8_t>(s_drag.origin_column),
                                     static_cast<uint8_t>(s_drag.origin_row),
                                     static_cast<uint8_t>(pc),
                                     static_cast<uint8_t>(pr),
                                     static_cast<uint16_t>(s_drag.count >= inv->counts[origin] ? 0 : s_drag.count)};
        }
        // Returning here keeps E and X from acting on the release tick.
        s_drag = Drag{};
        return;
    }

    // E and X act on the highlighted cell's anchor, so any cell of a multi-cell item addresses the
    // item; E wins when both are pressed.
    if (!s_drag.active && ktr_inv_get_def_at(inv, s_col, s_row) != 0 && out_op) {
        int ac = s_col, ar = s_row;
        anchor_of(inv, s_col, s_row, &ac, &ar);
        if (ktr_input_key_pressed_edge(ALLEGRO_KEY_E))
            *out_op = ktr_world_op_t{KTR_OP_INV_USE, static_cast<uint8_t>(ac), static_cast<uint8_t>(ar), 0, 0, 0};
        else if (ktr_input_key_pressed_edge(ALLEGRO_KEY_X))
            *out_op = ktr_world_op_t{KTR_OP_INV_DROP, static_cast<uint8_t>(ac), static_cast<uint8_t>(ar), 0, 0, 0};
    }
}

void ktr_ui_inventory_render(const ktr_player_t* player, int mx, int my) {
    if (!ktr_ui_inventory_is_open() || !player) return;
    const float v = tween_value();
    // Panels slide up from 16 px below their rest position as v goes from 0 to 1.
    const int d = static_cast<int>((1.0f - v) * 16.0f);
    // Before the halfway point only the empty panels are drawn.
    const bool contents = v >= 0.5f;
    if (contents) ktr_ui_fill_rect(0, 34, 480, 204, 9);
    panel(15, 38 + d, 158, 196);
    panel(181, 38 + d, 164, 196);
    panel(353, 38 + d, 112, 196);
    if (!contents) return;

    const ktr_inv_t* inv = &player->inventory;
    ktr_ui_text(25, 50, ktr_strings_get("inventory.title", "INVENTORY"), 11);
    ktr_ui_fill_rect(25, 60, 138, 1, 9);
    for (int r = 0; r < KTR_INV_ROWS; ++r) {
        for (int c = 0; c < KTR_INV_COLUMNS; ++c) {
            const int x = 27 + 18 * c, y = 66 + 18 * r;
            // The highlighted cell gets a darker fill and a border one pixel outside it.
            if (c == s_col && r == s_row) {
                ktr_ui_fill_rect(x, y, 16, 16, 9);
                ktr_ui_draw_rect_border(x - 1, y - 1, 18, 18, 10);
            } else {
                ktr_ui_fill_rect(x, y, 16, 16, 7);
            }
            const size_t i = static_cast<size_t>(r * inv->width + c);
            const ktr_item_def_t* def = ktr_item_lookup(inv->definitions[i]);
            const uint16_t count = shown_count(inv, i);
            // Non-anchor cells hold no count, so each item's icon is drawn once, at its anchor;
            // fully lifted cells are skipped too.
            if (!def || count == 0) continue;
            ktr_render_sprite_draw(s_items, def->icon, 0, 28 + 18 * c, 67 + 18 * r);
            if (count != 1 || always_counted(def->category)) {
                char n[8];
                std::snprintf(n, sizeof n, "%u", count);
                // The count is right-aligned to x + 15 of the cell, in its lower half.
                ktr_ui_text(42 + 18 * c - static_cast<int>(std::strlen(n)) * 8, 73 + 18 * r, n, 10);
            }
        }
    }
    char w[40];
    // What is on the pointer is still in the pack until it is put down.
    const uint32_t grams = ktr_inventory_total_weight_g(inv);
    // Over the limit, the weight line turns colour 14 and a warning appears below it.
    const bool heavy = ktr_inventory_is_encumbered(inv) != 0;
    std::snprintf(w, sizeof w, "Weight: %u/%u", grams, KTR_INV_ENCUMBRANCE_G);
    ktr_ui_text(25, 210, w, heavy ? 14 : 2);
    if (heavy) ktr_ui_text(25, 220, "ENCUMBERED", 14);

    render_details(inv);
    render_legend();
    // Drawn last and centred on the pointer, so it sits above the grid and the card.
    if (s_drag.active)
        if (const ktr_item_def_t* def = ktr_item_lookup(s_drag.definition))
            ktr_render_sprite_draw(s_items, def->icon, 0, mx - 8, my - 8);
}

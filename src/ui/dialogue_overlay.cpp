/*
 * Runs NPC conversations and the trader as two overlays, each with one static state and its own
 * dialog box, so only one of each exists at a time. A conversation shows one line with just the
 * choices whose required item the inventory holds. Its tick maps the chosen option back to the
 * line's choice and then reports the choice's action, moves on to its next line, or ends. A trade
 * choice hands over to the trader, which lists the affordable offers plus "No deal" and returns
 * the picked offer as a world operation. Both ticks read Escape and the box's keys from the menu
 * key queue and assume a fixed 1/60 s step.
 */
#include "ui/dialogue_overlay.h"

#include <allegro5/allegro.h>

#include <array>
#include <cstdio>

#include "input/input.h"
#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "ui/dialog_box.h"

namespace {

constexpr int kBoxX = 16, kBoxY = 180, kBoxW = 448;
constexpr float kSlide = 0.2f;
constexpr const char* kRefusal = "You don't have anything that I'm looking for.";

// line is the id on show: 0 when closed, -1 for the trade refusal. visible[k] is the index in the
// line's choices of the k-th option shown, and labels holds those choices' labels in the same
// order.
struct Conversation {
    uint16_t type_id = 0;
    int line = 0;
    std::array<int, 4> visible{};
    int visible_count = 0;
    std::array<const char*, 4> labels{};
    const char* speaker = nullptr;
    ktr_dialog_box_t box{};
};

// Up to four offer rows plus the "No deal" row. offer[k] is the index into the NPC's trade offers
// behind row k, or 255 for "No deal".
struct Trader {
    bool open = false;
    uint16_t type_id = 0;
    std::array<std::array<char, KTR_DIALOG_OPTION_MAX>, 5> rows{};
    std::array<int, 5> offer{};
    int row_count = 0;
    const char* speaker = nullptr;
    ktr_dialog_box_t box{};
};

Conversation s_talk;
Trader s_trade;

// A null inventory holds nothing, so item-gated choices and every trade row are hidden.
bool holds(const ktr_inv_t* inv, uint16_t def) { return inv && ktr_inv_has_def(inv, def); }

// Only the first four choices are considered. Example: with choices A, B (needs an item not held)
// and C, two options show with visible {0, 2}, so picking the second option means choice C. With
// no choice left, the box shows its continue prompt. The NPC's own speaker name wins over the
// line's.
void show_line(const ktr_dialogue_line_t* line, const ktr_inv_t* inv) {
    s_talk.line = line->id;
    const ktr_dialogue_npc_t* who = ktr_dialogue_npc_by_id(s_talk.type_id);
    s_talk.speaker = who ? who->speaker : line->speaker;
    s_talk.visible_count = 0;
    const int n = std::min<int>(line->choice_count, 4);
    for (int i = 0; i < n; ++i) {
        const ktr_dialogue_choice_t& c = line->choices[static_cast<size_t>(i)];
        if (c.required_item != 0 && !holds(inv, c.required_item)) continue;
        s_talk.visible[static_cast<size_t>(s_talk.visible_count)] = i;
        s_talk.labels[static_cast<size_t>(s_talk.visible_count)] = c.label;
        ++s_talk.visible_count;
    }
    ktr_dialog_box_open(&s_talk.box, kBoxX, kBoxY, kBoxW, s_talk.speaker, line->text, kSlide, s_talk.labels.data(),
                        s_talk.visible_count);
}

void end_conversation() {
    ktr_dialog_box_close(&s_talk.box);
    s_talk = Conversation{};
}

}  // namespace

// An unknown type or missing opening line returns 0 and leaves any open conversation as it was.
int ktr_ui_dialogue_open(uint16_t npc_type, const ktr_inv_t* inventory) {
    const ktr_dialogue_npc_t* who = ktr_dialogue_npc_by_id(npc_type);
    const ktr_dialogue_line_t* line = who ? ktr_dialogue_line_by_id(who->start_line) : nullptr;
    if (!line) return 0;
    s_talk = Conversation{};
    s_talk.type_id = npc_type;
    show_line(line, inventory);
    return 1;
}

// The refusal line (-1) counts as open.
bool ktr_ui_dialogue_is_open() { return s_talk.line != 0; }
int ktr_ui_dialogue_current_line() { return s_talk.line; }

void ktr_ui_dialogue_close() {
    if (ktr_ui_dialogue_is_open()) end_conversation();
}

int ktr_ui_dialogue_tick(const ktr_inv_t* inventory, uint32_t* out_action) {
    if (out_action) *out_action = 0;
    if (s_talk.line == 0) return 0;
    // Escape is taken before the box sees any key and ends the talk with no action.
    const bool escape = ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE);
    int chosen = -1;
    if (!escape) {
        chosen = ktr_dialog_box_tick(&s_talk.box, 1.0f / 60);
        if (chosen < 0) return 0;
    }
    // Confirming the refusal, or the continue prompt of a line without options, fails this test
    // and ends the talk.
    if (!escape && s_talk.line > 0 && s_talk.visible_count > 0 && chosen < s_talk.visible_count) {
        const ktr_dialogue_line_t* line = ktr_dialogue_line_by_id(static_cast<uint16_t>(s_talk.line));
        const ktr_dialogue_choice_t& c = line->choices[static_cast<size_t>(s_talk.visible[static_cast<size_t>(chosen)])];
        // A trade choice never reports its action. When the trader opens, the talk is cleared but
        // 0 is returned. When the trader has nothing to offer, the refusal is shown instead and
        // the next confirm ends the talk.
        if (c.action == KTR_DIALOGUE_ACTION_TRADE) {
            if (ktr_ui_trade_overlay_open(s_talk.type_id, inventory)) {
                // The trader takes over; the NPC stays in the talk for the deal.
                ktr_dialog_box_close(&s_talk.box);
                s_talk = Conversation{};
                return 0;
            }
            s_talk.line = -1;
            ktr_dialog_box_open(&s_talk.box, kBoxX, kBoxY, kBoxW, s_talk.speaker, kRefusal, kSlide, nullptr, 0);
            return 0;
        }
        // The action is reported even when the talk goes on to another line. A next line id that
        // is 0 or unknown ends the talk on this step, with the action still reported.
        if (c.action != 0 && out_action) *out_action = c.action;
        if (c.next_line != 0) {
            if (const ktr_dialogue_line_t* next = ktr_dialogue_line_by_id(c.next_line)) {
                show_line(next, inventory);
                return 0;
            }
        }
    }
    end_conversation();
    return 1;
}

void ktr_ui_dialogue_render() {
    if (s_talk.line != 0) ktr_dialog_box_render(&s_talk.box);
}

// Only the first four offers are looked at, and only those whose give item is held become rows;
// unknown item defs show as "?". With none affordable, the trader state is cleared and 0 returned.
// A missing or empty offer list returns 0 without touching the state.
int ktr_ui_trade_overlay_open(uint16_t npc_type, const ktr_inv_t* inventory) {
    const ktr_npc_trades_t* entry = ktr_npc_trades_for(npc_type);
    if (!entry || entry->offer_count == 0) return 0;
    // Built in place: the box keeps its own copies of the rows anyway.
    Trader& t = s_trade;
    t = Trader{};
    t.type_id = npc_type;
    for (int i = 0; i < std::min<int>(entry->offer_count, 4) && t.row_count < 4; ++i) {
        const ktr_npc_trade_offer_t& o = entry->offers[static_cast<size_t>(i)];
        if (!holds(inventory, o.give)) continue;
        const ktr_item_def_t* give = ktr_item_lookup(o.give);
        const ktr_item_def_t* get = ktr_item_lookup(o.receive);
        std::snprintf(t.rows[static_cast<size_t>(t.row_count)].data(), KTR_DIALOG_OPTION_MAX, "Trade %s for %s",
                      give ? give->name : "?", get ? get->name : "?");
        t.offer[static_cast<size_t>(t.row_count)] = i;
        ++t.row_count;
    }
    if (t.row_count == 0) {
        t = Trader{};
        return 0;
    }
    // "No deal" always comes last; the five rows leave room for it after four offers.
    std::snprintf(t.rows[static_cast<size_t>(t.row_count)].data(), KTR_DIALOG_OPTION_MAX, "No deal");
    t.offer[static_cast<size_t>(t.row_count)] = 255;
    ++t.row_count;
    std::array<const char*, 5> rows{};
    for (int i = 0; i < t.row_count; ++i) rows[static_cast<size_t>(i)] = t.rows[static_cast<size_t>(i)].data();
    const ktr_dialogue_npc_t* who = ktr_dialogue_npc_by_id(npc_type);
    t.speaker = who ? who->speaker : "Trader";
    t.open = true;
    ktr_input_menu_key_flush();
    ktr_dialog_box_open(&t.box, kBoxX, kBoxY, kBoxW, t.speaker, "What would you like?", kSlide, rows.data(),
                        t.row_count);
    return 1;
}

bool ktr_ui_trade_overlay_is_open() { return s_trade.open; }
int ktr_ui_trade_overlay_row_count() { return s_trade.open ? s_trade.row_count : 0; }
// Null when the trader is closed or the index is out of range.
const char* ktr_ui_trade_overlay_row(int i) {
    return s_trade.open && i >= 0 && i < s_trade.row_count ? s_trade.rows[static_cast<size_t>(i)].data() : nullptr;
}

void ktr_ui_trade_overlay_close() {
    if (!s_trade.open) return;
    ktr_dialog_box_close(&s_trade.box);
    s_trade = Trader{};
}

// Escape or "No deal" closes with no operation; any other row gives KTR_OP_NPC_TRADE with the
// offer index in a. The trader closes on any confirm, even when out_op is null.
int ktr_ui_trade_overlay_tick(ktr_world_op_t* out_op) {
    if (out_op) *out_op = ktr_world_op_t{};
    if (!s_trade.open) return 0;
    const bool escape = ktr_input_menu_key_consume(ALLEGRO_KEY_ESCAPE);
    int chosen = -1;
    if (!escape) {
        chosen = ktr_dialog_box_tick(&s_trade.box, 1.0f / 60);
        if (chosen < 0) return 0;
    }
    if (!escape && chosen >= 0 && chosen < s_trade.row_count && s_trade.offer[static_cast<size_t>(chosen)] != 255 &&
        out_op) {
        out_op->kind = KTR_OP_NPC_TRADE;
        out_op->a = static_cast<uint8_t>(s_trade.offer[static_cast<size_t>(chosen)]);
    }
    ktr_ui_trade_overlay_close();
    return 1;
}

void ktr_ui_trade_overlay_render() {
    if (s_trade.open) ktr_dialog_box_render(&s_trade.box);
}

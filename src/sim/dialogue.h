// Conversations: which NPC type opens with which line, and the lines with
// their choices. A choice leads to another line (0 ends the talk), may need an
// item in the player's hands, and may carry an action for the caller (254
// opens the trader). The tables are fixed; ktr_dialogue_init checks them once
// at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr int KTR_DIALOGUE_MAX_CHOICES = 4;
inline constexpr uint32_t KTR_DIALOGUE_ACTION_TRADE = 254;

struct ktr_dialogue_choice_t {
    const char* label;
    uint16_t next_line;      // 0 ends the conversation
    uint16_t required_item;  // definition id the player must hold, 0 for none
    uint32_t action;         // 254 trade; other non-zero values go to the caller
};

struct ktr_dialogue_line_t {
    uint16_t id;
    const char* speaker;
    const char* text;
    uint8_t choice_count;
    std::array<ktr_dialogue_choice_t, KTR_DIALOGUE_MAX_CHOICES> choices;
};

struct ktr_dialogue_npc_t {
    uint16_t type_id;
    const char* speaker;
    uint16_t start_line;
    uint8_t gender;  // 1 male, 2 female: which sheet draws them
};

inline constexpr int KTR_DIALOGUE_NPC_COUNT = 28;
inline constexpr int KTR_DIALOGUE_LINE_COUNT = 60;
extern const std::array<ktr_dialogue_npc_t, KTR_DIALOGUE_NPC_COUNT> ktr_dialogue_npc_table;
extern const std::array<ktr_dialogue_line_t, KTR_DIALOGUE_LINE_COUNT> ktr_dialogue_line_table;

// Checks the shipped tables (see ktr_dialogue_validate): 0, or -1 after
// printing what is wrong.
int ktr_dialogue_init();

// Checks a pair of tables: every NPC's opening line exists; line ids are
// unique and non-zero; no line has more than four choices; every choice's next
// line, when not 0, exists; every speaker, text and label is present and
// printable ASCII (the fonts draw nothing else). 0 when sound, -1 otherwise,
// with one "[dialogue] ..." line per fault.
int ktr_dialogue_validate(std::span<const ktr_dialogue_npc_t> npcs, std::span<const ktr_dialogue_line_t> lines);

const ktr_dialogue_npc_t* ktr_dialogue_npc_by_id(uint16_t type_id);
// Null for 0 and for ids the table does not hold.
const ktr_dialogue_line_t* ktr_dialogue_line_by_id(uint16_t line_id);
int ktr_dialogue_npc_count();
// Null outside 0..27.
const ktr_dialogue_npc_t* ktr_dialogue_npc_at_index(int index);

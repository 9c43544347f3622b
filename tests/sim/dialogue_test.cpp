/*
 * Checks the shipped dialogue and trade tables and the validator that guards them. The table tests
 * read the global NPC and line tables through the id lookups and walk each conversation from its
 * opening line along choice next_line links. The validator tests copy both tables into std::array
 * values, spoil one field per case through a lambda, and expect ktr_dialogue_validate to go from 0
 * on the clean copy to -1 on the spoiled one. The trade tests cross-check ktr_npc_trades_table
 * against the NPC table and against the item registry, both by id and by item name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/dialogue.h"
#include "sim/items.h"
#include "sim/npc.h"
#include "sim/npc_types.h"

namespace {

TEST(DialogueTables, ShippedTablesPassTheCheck) {
    // The shipped tables must pass the start-up check, which reports success as 0.
    EXPECT_EQ(ktr_dialogue_init(), 0);
    EXPECT_EQ(ktr_dialogue_npc_count(), 28);
    // NPCs sit in table order rather than by type: index 0 holds type 1 and the last index, 27,
    // holds type 15.
    EXPECT_EQ(ktr_dialogue_npc_at_index(0)->type_id, 1);
    EXPECT_EQ(ktr_dialogue_npc_at_index(27)->type_id, 15);
    // Lookups out of range in either direction give null instead of reading past the table.
    EXPECT_EQ(ktr_dialogue_npc_at_index(28), nullptr);
    EXPECT_EQ(ktr_dialogue_npc_at_index(-1), nullptr);
    // Id 0 is never a line, since choices use 0 for no next line; 3301 lies just past type 33's
    // opening 3300, which has no follow-ups.
    EXPECT_EQ(ktr_dialogue_line_by_id(0), nullptr);
    EXPECT_EQ(ktr_dialogue_line_by_id(3301), nullptr);
    // Types run 1 to 15 and 21 to 33, so 16 falls in the gap.
    EXPECT_EQ(ktr_dialogue_npc_by_id(16), nullptr);
    EXPECT_STREQ(ktr_dialogue_line_by_id(1500)->text, "Smoke. Always smoke. My throat's burning.");
    EXPECT_STREQ(ktr_dialogue_line_by_id(100)->text, "They say the world ended and the walls don't care.");
    EXPECT_STREQ(ktr_dialogue_line_by_id(600)->text, "Leave me alone.");
}

TEST(DialogueTables, LineIdsInTheirOrder) {
    // The table keeps types 1 to 8, then 21 to 33, then 9 to 15, each opening n * 100 followed by
    // its follow-ups; a reorder fails here even when every id still resolves.
    const uint16_t ids[] = {100,  101,  200,  201,  202,  300,  301,  400,  401,  402,  500,  501,  600,  700,  701,
                            702,  800,  801,  2100, 2101, 2200, 2201, 2202, 2300, 2301, 2400, 2401, 2500, 2501, 2600,
                            2601, 2700, 2701, 2800, 2801, 2900, 2901, 2902, 3000, 3001, 3100, 3101, 3200, 3201, 3300,
                            900,  901,  1000, 1001, 1002, 1100, 1101, 1200, 1201, 1202, 1300, 1301, 1400, 1401, 1500};
    // Ties the list length to the table size, so a line added to the table must be listed here
    // too.
    static_assert(std::size(ids) == KTR_DIALOGUE_LINE_COUNT);
    for (size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(ktr_dialogue_line_table[i].id, ids[i]) << i;
}

// The shape every conversation follows: type n opens with line n * 100 in its
// own voice; the opening offers up to three choices, the last of which is
// the trade; the follow-ups n * 100 + 1 and + 2 offer none.
TEST(DialogueTables, EveryConversationHasTheSameShape) {
    for (const ktr_dialogue_npc_t& npc : ktr_dialogue_npc_table) {
        SCOPED_TRACE(npc.speaker);
        EXPECT_EQ(npc.start_line, npc.type_id * 100);
        const ktr_dialogue_line_t* open = ktr_dialogue_line_by_id(npc.start_line);
        ASSERT_NE(open, nullptr);
        EXPECT_STREQ(open->speaker, npc.speaker);
        ASSERT_GE(open->choice_count, 1);
        ASSERT_LE(open->choice_count, 3);
        // choices[3] is the fourth slot, beyond the three an opening may use, and must stay empty.
        EXPECT_EQ(open->choices[3].label, nullptr);
        for (int c = 0; c < open->choice_count; ++c) {
            const ktr_dialogue_choice_t& ch = open->choices[static_cast<size_t>(c)];
            // No opening choice is gated behind an item.
            EXPECT_EQ(ch.required_item, 0);
            const bool last = c == open->choice_count - 1;
            EXPECT_EQ(ch.action, last ? KTR_DIALOGUE_ACTION_TRADE : 0u);
            if (last) {
                EXPECT_STREQ(ch.label, "I'd like to trade you for something...");
                // The trade choice leads to no line; picking it opens a trade instead, which is
                // why an offer list must exist for the type below.
                EXPECT_EQ(ch.next_line, 0);
            } else if (ch.next_line != 0) {
                // Any other choice either ends the talk with next_line 0 or leads to one of the
                // two follow-ups, spoken by the same NPC and offering no further choices.
                EXPECT_TRUE(ch.next_line == npc.start_line + 1 || ch.next_line == npc.start_line + 2);
                const ktr_dialogue_line_t* next = ktr_dialogue_line_by_id(ch.next_line);
                ASSERT_NE(next, nullptr);
                EXPECT_STREQ(next->speaker, npc.speaker);
                EXPECT_EQ(next->choice_count, 0);
            }
        }
        EXPECT_NE(ktr_npc_trades_for(npc.type_id), nullptr) << "the trade choice needs offers";
        // The type lookup must return the very table entry, not an equal copy.
        EXPECT_EQ(ktr_npc_type_lookup(npc.type_id), &npc);
    }
}

TEST(DialogueTables, OpeningChoicesAsWritten) {
    // A few conversations in full: one with a single choice, one with two
    // follow-ups, and the two named NPCs.
    struct Case { uint16_t type; const char* speaker; std::vector<std::pair<std::string, uint16_t>> choices; } cases[] = {
        {6, "Rae", {{"I'd like to trade you for something...", 0}}},
        {29, "Pike", {{"Maybe.", 2901}, {"No.", 2902}, {"I'd like to trade you for something...", 0}}},
        {33, "Frank", {{"Stay safe.", 0}, {"I'd like to trade you for something...", 0}}},
        {15, "Stanley", {{"Watch the south road.", 0}, {"I'd like to trade you for something...", 0}}},
        {11, "Helena", {{"What's south of the river?", 1101}, {"Thanks for the warning.", 0},
                        {"I'd like to trade you for something...", 0}}},
    };
    for (const Case& c : cases) {
        const ktr_dialogue_npc_t* npc = ktr_dialogue_npc_by_id(c.type);
        ASSERT_NE(npc, nullptr);
        EXPECT_STREQ(npc->speaker, c.speaker);
        const ktr_dialogue_line_t* open = ktr_dialogue_line_by_id(npc->start_line);
        ASSERT_EQ(open->choice_count, c.choices.size()) << c.speaker;
        for (size_t i = 0; i < c.choices.size(); ++i) {
            EXPECT_EQ(open->choices[i].label, c.choices[i].first) << c.speaker;
            EXPECT_EQ(open->choices[i].next_line, c.choices[i].second) << c.speaker;
        }
    }
    // The named NPCs speak under their own names.
    for (uint16_t type : {33, 15}) {
        const char* name = nullptr;
        uint8_t named = 0;
        // Types 33 and 15 carry a proper name from the named lookup, and their dialogue speaker
        // must be exactly that name.
        ASSERT_EQ(ktr_npc_named_lookup(type, &named, &name), 1);
        EXPECT_STREQ(ktr_dialogue_npc_by_id(type)->speaker, name);
    }
    // Type 14 has no proper name, and the lookup accepts null out-pointers when it answers 0.
    EXPECT_EQ(ktr_npc_named_lookup(14, nullptr, nullptr), 0);
}

// Walks each NPC's conversation depth-first from its opening; reached_by records which speaker
// reached each line, so a line shared by two conversations is reported.
TEST(DialogueTables, EveryLineIsReachedFromItsSpeakersOpening) {
    std::map<uint16_t, std::string> reached_by;
    for (const ktr_dialogue_npc_t& npc : ktr_dialogue_npc_table) {
        std::vector<uint16_t> todo{npc.start_line};
        std::set<uint16_t> seen;
        while (!todo.empty()) {
            const uint16_t id = todo.back();
            todo.pop_back();
            // The per-NPC seen set skips ids already walked, so a loop between lines cannot run
            // forever.
            if (!seen.insert(id).second) continue;
            const ktr_dialogue_line_t* line = ktr_dialogue_line_by_id(id);
            ASSERT_NE(line, nullptr) << npc.speaker << " reaches missing line " << id;
            EXPECT_TRUE(reached_by.emplace(id, npc.speaker).second)
                << "line " << id << " reached by " << npc.speaker << " and " << reached_by[id];
            for (int c = 0; c < line->choice_count; ++c)
                if (line->choices[static_cast<size_t>(c)].next_line) todo.push_back(line->choices[static_cast<size_t>(c)].next_line);
        }
    }
    // A table line that no opening reaches could never be shown.
    for (const ktr_dialogue_line_t& line : ktr_dialogue_line_table)
        EXPECT_TRUE(reached_by.count(line.id)) << "line " << line.id << " can never be spoken";
}

TEST(DialogueTables, DrawnTextIsShortPrintableAscii) {
    // Each string must be present, 1 to 160 characters long and made only of bytes 0x20 to 0x7E;
    // where char is signed, bytes of 0x80 and above read as negative and fail as well.
    auto check = [](const char* s, const char* what, uint16_t id) {
        ASSERT_NE(s, nullptr) << what << " of " << id;
        EXPECT_GT(std::strlen(s), 0u) << what << " of " << id;
        EXPECT_LE(std::strlen(s), 160u) << what << " of " << id;
        for (const char* p = s; *p; ++p)
            EXPECT_TRUE(*p >= 0x20 && *p <= 0x7E) << what << " of " << id << ": " << s;
    };
    for (const ktr_dialogue_line_t& l : ktr_dialogue_line_table) {
        check(l.text, "text", l.id);
        for (int c = 0; c < l.choice_count; ++c) check(l.choices[static_cast<size_t>(c)].label, "label", l.id);
    }
}

// --- the check, fed broken copies ----------------------------------------------

using Npcs = std::array<ktr_dialogue_npc_t, KTR_DIALOGUE_NPC_COUNT>;
using Lines = std::array<ktr_dialogue_line_t, KTR_DIALOGUE_LINE_COUNT>;

// Linear search for the slot holding id; every id passed below is in the shipped table, so the
// fallback to slot 0 is not hit.
size_t index_of(const Lines& lines, uint16_t id) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].id == id) return i;
    return 0;
}

TEST(DialogueCheck, RejectsBrokenCopies) {
    // Each case breaks exactly one rule in the copies; the spoil lambdas write only into the
    // copies, never into the shipped tables.
    struct Case { const char* fault; std::function<void(Npcs&, Lines&)> spoil; } cases[] = {
        {"dangling choice", [](Npcs&, Lines& l) { l[index_of(l, 2900)].choices[1].next_line = 2903; }},
        {"dangling first choice", [](Npcs&, Lines& l) { l[index_of(l, 100)].choices[0].next_line = 102; }},
        {"missing opening line", [](Npcs& n, Lines&) { n[5].start_line = 650; }},
        {"line removed", [](Npcs&, Lines& l) { l[index_of(l, 801)].id = 809; }},
        {"too many choices", [](Npcs&, Lines& l) { l[index_of(l, 600)].choice_count = 5; }},
        {"dangling fourth choice", [](Npcs&, Lines& l) {
             // Raising the count to four and aiming the new fourth choice at 2599, an id no line
             // has, leaves a dangling target as the only fault.
             auto& line = l[index_of(l, 2500)];
             line.choice_count = 4;
             line.choices[3] = {"Anything else?", 2599, 0, 0};
         }},
        {"missing label", [](Npcs&, Lines& l) { l[index_of(l, 1200)].choices[1].label = nullptr; }},
        {"missing text", [](Npcs&, Lines& l) { l[index_of(l, 1201)].text = nullptr; }},
        {"em dash", [](Npcs&, Lines& l) { l[index_of(l, 1401)].text = "Past the rocks \xE2\x80\x94 by the pier."; }},
        {"duplicate id", [](Npcs&, Lines& l) {
             // Renaming 1202 to 1201 leaves two lines with id 1201, and repointing the choice
             // keeps every reference resolvable, so the duplicate is the only fault.
             l[index_of(l, 1202)].id = 1201;
             l[index_of(l, 1200)].choices[1].next_line = 1201;  // nothing dangles
         }},
        {"id 0", [](Npcs&, Lines& l) {
             // Renaming 1002 to 0 and clearing the choice that led to it leaves id 0 as the lone
             // fault, since next_line 0 already means no next line.
             l[index_of(l, 1002)].id = 0;
             l[index_of(l, 1000)].choices[1].next_line = 0;
         }},
        {"speaker missing", [](Npcs& n, Lines&) { n[3].speaker = nullptr; }},
    };
    for (const Case& c : cases) {
        // Fresh copies on each pass keep one case's damage from carrying into the next.
        Npcs npcs = ktr_dialogue_npc_table;
        Lines lines = ktr_dialogue_line_table;
        // Checking the clean copy first shows that the -1 below comes from the spoil alone.
        ASSERT_EQ(ktr_dialogue_validate(npcs, lines), 0) << "the unspoiled copy";
        c.spoil(npcs, lines);
        EXPECT_EQ(ktr_dialogue_validate(npcs, lines), -1) << c.fault;
    }
    // An empty pair of tables has nothing wrong with it.
    EXPECT_EQ(ktr_dialogue_validate({}, {}), 0);
}

// --- trades --------------------------------------------------------------------

TEST(NpcTrades, EveryOfferSwapsRealItems) {
    std::set<uint16_t> types;
    for (const ktr_npc_trades_t& t : ktr_npc_trades_table) {
        // Each type has at most one offer list, that list belongs to a known NPC, and
        // ktr_npc_trades_for returns that very entry.
        EXPECT_TRUE(types.insert(t.type_id).second) << t.type_id;
        EXPECT_NE(ktr_dialogue_npc_by_id(t.type_id), nullptr) << t.type_id;
        EXPECT_EQ(ktr_npc_trades_for(t.type_id), &t);
        // One to four offers; the slots past offer_count must be zeroed.
        ASSERT_GE(t.offer_count, 1);
        ASSERT_LE(t.offer_count, 4);
        for (int i = 0; i < 4; ++i) {
            const ktr_npc_trade_offer_t& o = t.offers[static_cast<size_t>(i)];
            if (i >= t.offer_count) {
                EXPECT_EQ(o.give, 0);
                EXPECT_EQ(o.receive, 0);
                continue;
            }
            // Both sides of an active offer must be registered items, and an offer never swaps an
            // item for itself.
            EXPECT_NE(ktr_item_lookup(o.give), nullptr) << t.type_id;
            EXPECT_NE(ktr_item_lookup(o.receive), nullptr) << t.type_id;
            EXPECT_NE(o.give, o.receive) << t.type_id;
        }
    }
    // One list per NPC: 28 types, matching the dialogue table.
    EXPECT_EQ(types.size(), 28u);
    // Type 16 has no NPC and 0 is no type, so neither has offers.
    EXPECT_EQ(ktr_npc_trades_for(16), nullptr);
    EXPECT_EQ(ktr_npc_trades_for(0), nullptr);
}

TEST(NpcTrades, OffersAsListed) {
    // Items are named by registry key, so the expected pairs read as give and receive names rather
    // than raw ids.
    auto id = [](const char* key) { return ktr_item_lookup_id_by_name(key); };
    struct Case { uint16_t type; std::vector<std::pair<const char*, const char*>> offers; } cases[] = {
        {4, {{"pistol", "matches"}, {"jerky", "shotgun"}}},
        {33, {{"shank", "guard_pistol"}}},
        {12, {{"oars", "matches"}, {"bandage", "pistol_ammo"}}},
        {15, {{"water_bottle", "matches"}}},
        {29, {{"whistle", "field_radio"}}},
    };
    for (const Case& c : cases) {
        const ktr_npc_trades_t* t = ktr_npc_trades_for(c.type);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->offer_count, c.offers.size()) << c.type;
        for (size_t i = 0; i < c.offers.size(); ++i) {
            EXPECT_EQ(t->offers[i].give, id(c.offers[i].first)) << c.type;
            EXPECT_EQ(t->offers[i].receive, id(c.offers[i].second)) << c.type;
        }
    }
}

}  // namespace

/*
 * Holds the game's conversations as two static tables. One has a row per NPC type that points at
 * its opening line; the other has a row per line with up to three choices, and each choice jumps
 * to another line, ends the talk, or opens a trade. Lines are linked by numeric id rather than by
 * position, so every lookup here is a linear scan. ktr_dialogue_init checks the two tables against
 * each other once and reports every broken link or bad string. After that, the lookups return
 * pointers into the tables, which last for the whole program.
 */
#include "sim/dialogue.h"

#include <cstdio>

namespace {

// A choice that leads on to another line; its last two fields stay 0, so it carries no action.
constexpr ktr_dialogue_choice_t go(const char* label, uint16_t next) { return {label, next, 0, 0}; }
constexpr ktr_dialogue_choice_t bye(const char* label) { return {label, 0, 0, 0}; }
constexpr ktr_dialogue_choice_t k_trade = {"I'd like to trade you for something...", 0, 0, KTR_DIALOGUE_ACTION_TRADE};

// A line with a choice count of 0 and its choice slots value-initialised, so the talk ends once it
// is shown.
constexpr ktr_dialogue_line_t say(uint16_t id, const char* speaker, const char* text) {
    return {id, speaker, text, 0, {}};
}
// The ask overloads fill the first one, two or three choice slots and set the count to match, so
// each line's count agrees with the slots it filled.
constexpr ktr_dialogue_line_t ask(uint16_t id, const char* speaker, const char* text, ktr_dialogue_choice_t a) {
    return {id, speaker, text, 1, {{a}}};
}
constexpr ktr_dialogue_line_t ask(uint16_t id, const char* speaker, const char* text, ktr_dialogue_choice_t a,
                                  ktr_dialogue_choice_t b) {
    return {id, speaker, text, 2, {{a, b}}};
}
constexpr ktr_dialogue_line_t ask(uint16_t id, const char* speaker, const char* text, ktr_dialogue_choice_t a,
                                  ktr_dialogue_choice_t b, ktr_dialogue_choice_t c) {
    return {id, speaker, text, 3, {{a, b, c}}};
}

}  // namespace

// Every NPC type and the line it opens with (type n opens with line n * 100).
const std::array<ktr_dialogue_npc_t, KTR_DIALOGUE_NPC_COUNT> ktr_dialogue_npc_table = {{
    {1, "Rera", 100, 2},     {2, "Mark", 200, 1},     {3, "Lou", 300, 2},      {4, "Sam", 400, 1},
    {5, "Pat", 500, 2},      {6, "Rae", 600, 2},      {7, "Vince", 700, 1},    {8, "Quill", 800, 2},
    {21, "Dray", 2100, 1},   {22, "Mabel", 2200, 2},  {23, "Terro", 2300, 1},  {24, "Cass", 2400, 2},
    {25, "Holt", 2500, 1},   {26, "Nyx", 2600, 2},    {27, "Bram", 2700, 1},   {28, "Sura", 2800, 2},
    {29, "Pike", 2900, 1},   {30, "Wren", 3000, 2},   {31, "Cutter", 3100, 1}, {32, "Flick", 3200, 2},
    {33, "Frank", 3300, 1},  {9, "Marlow", 900, 1},   {10, "Otto", 1000, 1},   {11, "Helena", 1100, 2},
    {12, "Reed", 1200, 1},   {13, "Sloane", 1300, 2}, {14, "Wren", 1400, 2},   {15, "Stanley", 1500, 1},
}};

// The lines. An opening line offers up to three choices; its follow-ups
// (n * 100 + 1, + 2) offer none, so the talk ends after them.
const std::array<ktr_dialogue_line_t, KTR_DIALOGUE_LINE_COUNT> ktr_dialogue_line_table = {{
    // The prison.
    ask(100, "Rera", "They say the world ended and the walls don't care.",
        go("What do you know?", 101), bye("Stay safe."), k_trade),
    say(101, "Rera", "The yard gate sticks, but it gives if you lean on it. And the dead hate the dark "
                     "corridors - so do I."),
    ask(200, "Mark", "My water ran out two days ago. Anyone with a bottle is a friend of mine.",
        go("I'll find you one.", 201), go("Get it yourself.", 202), k_trade),
    say(201, "Mark", "You're a good one. The kitchen had crates of it, before the fighting started."),
    say(202, "Mark", "Figures. Everyone's a warden now."),
    ask(300, "Lou", "Keep your head down and follow the rules, and you might see tomorrow.",
        go("What rules?", 301), bye("Noted."), k_trade),
    say(301, "Lou", "Don't run in the halls. Don't shout. Never open a door you didn't close yourself."),
    ask(400, "Sam", "I used to run this block. The guards came to me for favours.",
        go("Where do they keep the keys?", 401), go("Liar.", 402), k_trade),
    say(401, "Sam", "Night shift kept spares on their belts. Check the ones who didn't make it."),
    say(402, "Sam", "Believe what you like. I'm still breathing, aren't I?"),
    ask(500, "Pat", "Got any cloth? I'm patching folks up, but I'm out of everything.",
        go("Show me.", 501), bye("Sorry, not yet."), k_trade),
    say(501, "Pat", "Tear it, boil it, wrap it tight. A clean bandage keeps the fever off a while."),
    ask(600, "Rae", "Leave me alone.", k_trade),
    ask(700, "Vince", "Twenty years inside teaches you to make a blade out of anything.",
        go("Teach me.", 701), go("Sounds awful.", 702), k_trade),
    say(701, "Vince", "Scrap metal, a flat stone and patience. Bring me scrap and I'll show you what it's worth."),
    say(702, "Vince", "Awful kept me alive. Awful is a skill now."),
    ask(800, "Quill", "Don't look at me like that. I'm not one of them... not yet.",
        go("Who are you, then?", 801), bye("Sure."), k_trade),
    say(801, "Quill", "A clerk. I wrote down names for the parole board. Now I write down who turns."),
    ask(2100, "Dray", "Nobody gets past this fence without my say. That's my job now.",
        go("You're doing a poor job.", 2101), bye("I respect that."), k_trade),
    say(2101, "Dray", "Poor job? Three of them came through last night. I put all three down."),
    ask(2200, "Mabel", "Eleven years I ran the prison kitchen. Now there's nothing left to cook.",
        go("Can you cook something?", 2201), go("What happened?", 2202), k_trade),
    say(2201, "Mabel", "Bring me bread or meat and I'll make it last. An empty belly makes you slow."),
    say(2202, "Mabel", "One of the cooks got bitten at breakfast. By lunch he was eating the staff."),
    ask(2300, "Terro", "I know a thing or two about medicine. Enough to keep you on your feet.",
        go("What kind of medicine?", 2301), bye("Not right now."), k_trade),
    say(2301, "Terro", "Antiseptic, antibiotics and a clean bandage. Together they stop a bite from taking "
                       "you. Find all three, and fast."),
    ask(2400, "Cass", "Two days now I've been watching that fence. I don't blink much anymore.",
        go("Is the fence holding?", 2401), bye("You should rest."), k_trade),
    say(2401, "Cass", "The north side sags. If enough of them lean on it at once, it goes."),
    ask(2500, "Holt", "I was three weeks from release. Three weeks.",
        go("The sentence changed.", 2501), bye("Keep thinking that."), k_trade),
    say(2501, "Holt", "Yeah. Life now - or whatever is left of it. Funny how that works."),
    ask(2600, "Nyx", "Shh. You're standing in my view.",
        go("What are you watching?", 2601), bye("My mistake."), k_trade),
    say(2601, "Nyx", "How they move. They follow noise more than light. One gunshot pulls every one of them "
                     "your way."),
    ask(2700, "Bram", "There are people out past the trees. I'd bet my life on it.",
        go("Where are they?", 2701), bye("I believe it too."), k_trade),
    say(2701, "Bram", "South, by the water. Somebody fired a flare three nights ago. Nobody wastes a flare."),
    ask(2800, "Sura", "We're short on everything here. Food, medicine, hope.",
        go("What do you need most?", 2801), bye("I'll bring what I find."), k_trade),
    say(2801, "Sura", "Fuel. Without it the generator dies, then the lights, then us."),
    ask(2900, "Pike", "You look like you could use a friend. Or a radio.",
        go("Maybe.", 2901), go("No.", 2902), k_trade),
    say(2901, "Pike", "Smart answer. Bring me something worth my while and we'll talk."),
    say(2902, "Pike", "Suit yourself. Radios don't grow on trees out here."),
    ask(3000, "Wren", "I mark every one of them I see on this map. I'm running out of map.",
        go("Is that a problem?", 3001), bye("I'll be careful."), k_trade),
    say(3001, "Wren", "Only if you want to get out of here alive."),
    ask(3100, "Cutter", "I carve. Keeps my hands busy and my mind off the screaming.",
        go("What do you carve?", 3101), bye("Useful skills."), k_trade),
    say(3101, "Cutter", "Handles, stakes, paddles. Bring me bedding and I'll twist you a rope as well."),
    ask(3200, "Flick", "Careful where you step. I dropped something in the mud around here.",
        go("What did you lose?", 3201), bye("I'll watch my step."), k_trade),
    say(3201, "Flick", "My last matches. Without fire the nights out here are long and loud."),
    ask(3300, "Frank", "Name's Frank. I kept the keys on this block before it all went wrong.",
        bye("Stay safe."), k_trade),
    // The river, the forest and the beach.
    ask(900, "Marlow", "The river's rising. The dead don't swim well, but they float.",
        go("How do you know?", 901), bye("I'll be careful."), k_trade),
    say(901, "Marlow", "Watched one drift past my camp yesterday. It was still reaching for the bank."),
    ask(1000, "Otto", "Could you spare a bite? I haven't eaten since the bus went over.",
        go("Here, take this.", 1001), go("Nothing to spare.", 1002), k_trade),
    say(1001, "Otto", "Bless you. There's a hunter's cabin east of here - the bow is still on the wall."),
    say(1002, "Otto", "I understand. Nobody has anything to spare anymore."),
    ask(1100, "Helena", "Don't cross the river after dark. The far bank is crawling with them.",
        go("What's south of the river?", 1101), bye("Thanks for the warning."), k_trade),
    say(1101, "Helena", "Forest, then the beach. If you reach the sand, find a boat. There's nothing else left."),
    ask(1200, "Reed", "You've got the look of someone who needs a deal.",
        go("What do you want?", 1201), go("I don't deal.", 1202), k_trade),
    say(1201, "Reed", "Anything that floats or burns. Oars, matches, fuel. The sea is the only way out."),
    say(1202, "Reed", "Then you won't last. Out here everybody deals."),
    ask(1300, "Sloane", "That watchtower is full of them. I counted from the ridge.",
        go("How many are in there?", 1301), bye("Understood."), k_trade),
    say(1301, "Sloane", "Too many for one rifle. Go in quiet, or go around."),
    ask(1400, "Wren", "There's a dinghy on the sand, if the tide hasn't taken it.",
        go("Where exactly?", 1401), bye("I see it."), k_trade),
    say(1401, "Wren", "Past the rocks, by the broken pier. Take oars - the current out there is strong."),
    ask(1500, "Stanley", "Smoke. Always smoke. My throat's burning.",
        bye("Watch the south road."), k_trade),
}};

namespace {

// Only bytes from space through tilde pass, and a null pointer fails, so a missing speaker, text
// or label is reported as well. The cast to unsigned char keeps bytes above 0x7F from comparing as
// negative.
bool printable_ascii(const char* s) {
    if (!s) return false;
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || static_cast<unsigned char>(*s) > 0x7E) return false;
    return true;
}

// Returns the first line with the id, so a later duplicate is never reached. Id 0 gives null,
// which is what lets 0 mean "no next line".
const ktr_dialogue_line_t* find_line(std::span<const ktr_dialogue_line_t> lines, uint16_t id) {
    if (id == 0) return nullptr;
    for (const ktr_dialogue_line_t& l : lines)
        if (l.id == id) return &l;
    return nullptr;
}

}  // namespace

// Runs every check to the end instead of stopping at the first fault, printing one stderr message
// per fault, and returns -1 if any fault was found. Because it takes the tables as spans, it can
// check tables other than the game's own.
int ktr_dialogue_validate(std::span<const ktr_dialogue_npc_t> npcs, std::span<const ktr_dialogue_line_t> lines) {
    int faults = 0;
    for (const ktr_dialogue_npc_t& n : npcs) {
        if (!printable_ascii(n.speaker)) {
            std::fprintf(stderr, "[dialogue] npc type %u: speaker missing or not printable ASCII\n", n.type_id);
            ++faults;
        }
        // The opening line must exist in the same line table that is being checked.
        if (!find_line(lines, n.start_line)) {
            std::fprintf(stderr, "[dialogue] npc type %u: opening line %u does not exist\n", n.type_id,
                         n.start_line);
            ++faults;
        }
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const ktr_dialogue_line_t& l = lines[i];
        // find_line returns the first line with this id, so a duplicate shows up as a later line
        // whose lookup lands on an earlier one. The first copy passes, and each further copy is
        // reported once.
        if (l.id == 0 || find_line(lines, l.id) != &l) {
            std::fprintf(stderr, "[dialogue] line %u: id is 0 or used twice\n", l.id);
            ++faults;
        }
        if (!printable_ascii(l.speaker) || !printable_ascii(l.text)) {
            std::fprintf(stderr, "[dialogue] line %u: speaker or text missing or not printable ASCII\n", l.id);
            ++faults;
        }
        // The choices array has room for KTR_DIALOGUE_MAX_CHOICES entries. A larger count is
        // reported, and the choice loop is skipped so it never reads past the array.
        if (l.choice_count > KTR_DIALOGUE_MAX_CHOICES) {
            std::fprintf(stderr, "[dialogue] line %u: %u choices, at most %d fit\n", l.id, l.choice_count,
                         KTR_DIALOGUE_MAX_CHOICES);
            ++faults;
            continue;
        }
        for (int c = 0; c < l.choice_count; ++c) {
            const ktr_dialogue_choice_t& ch = l.choices[static_cast<size_t>(c)];
            if (!printable_ascii(ch.label)) {
                std::fprintf(stderr, "[dialogue] line %u choice %d: label missing or not printable ASCII\n", l.id,
                             c + 1);
                ++faults;
            }
            // A next line of 0 ends the talk and is allowed; any other value must name a line in
            // the same table.
            if (ch.next_line != 0 && !find_line(lines, ch.next_line)) {
                std::fprintf(stderr, "[dialogue] line %u choice %d: next line %u does not exist\n", l.id, c + 1,
                             ch.next_line);
                ++faults;
            }
        }
    }
    return faults == 0 ? 0 : -1;
}

// Checks the game's own tables; a caller learns of broken data from the -1 and from the messages
// on stderr.
int ktr_dialogue_init() { return ktr_dialogue_validate(ktr_dialogue_npc_table, ktr_dialogue_line_table); }

// Scans in table order, which is not sorted by type id. The first row with the id wins, and an
// unknown id gives null.
const ktr_dialogue_npc_t* ktr_dialogue_npc_by_id(uint16_t type_id) {
    for (const ktr_dialogue_npc_t& n : ktr_dialogue_npc_table)
        if (n.type_id == type_id) return &n;
    return nullptr;
}

// Both line id 0 and unknown ids give null, so a choice's next line of 0 reads as the end of the
// talk.
const ktr_dialogue_line_t* ktr_dialogue_line_by_id(uint16_t line_id) {
    return find_line(ktr_dialogue_line_table, line_id);
}

// The table's fixed size; together with ktr_dialogue_npc_at_index it lets a caller walk every NPC
// type by position.
int ktr_dialogue_npc_count() { return KTR_DIALOGUE_NPC_COUNT; }

// Negative and too-large indices give null instead of reading outside the table.
const ktr_dialogue_npc_t* ktr_dialogue_npc_at_index(int index) {
    if (index < 0 || index >= KTR_DIALOGUE_NPC_COUNT) return nullptr;
    return &ktr_dialogue_npc_table[static_cast<size_t>(index)];
}

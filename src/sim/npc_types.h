// The NPC types the world knows: every type id a map may place has a speaker
// and an opening line (the line ids are type * 100). The dialogue and trade
// tables proper are keyed by these ids.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

struct ktr_npc_type_t {
    uint16_t type_id;
    std::string_view speaker;
    uint16_t opening_line;
};

inline constexpr std::array<ktr_npc_type_t, 28> k_npc_types = {{
    {1, "Rera", 100},     {2, "Mark", 200},     {3, "Lou", 300},      {4, "Sam", 400},
    {5, "Pat", 500},      {6, "Rae", 600},      {7, "Vince", 700},    {8, "Quill", 800},
    {21, "Dray", 2100},   {22, "Mabel", 2200},  {23, "Terro", 2300},  {24, "Cass", 2400},
    {25, "Holt", 2500},   {26, "Nyx", 2600},    {27, "Bram", 2700},   {28, "Sura", 2800},
    {29, "Pike", 2900},   {30, "Wren", 3000},   {31, "Cutter", 3100}, {32, "Flick", 3200},
    {33, "Frank", 3300},  {9, "Marlow", 900},   {10, "Otto", 1000},   {11, "Helena", 1100},
    {12, "Reed", 1200},   {13, "Sloane", 1300}, {14, "Wren", 1400},   {15, "Stanley", 1500},
}};

// The type's entry, or null for a type nobody can talk to.
constexpr const ktr_npc_type_t* ktr_npc_type_lookup(uint16_t type_id) {
    for (const auto& t : k_npc_types)
        if (t.type_id == type_id) return &t;
    return nullptr;
}

// What each NPC type trades: up to four offers of one item given for one
// item received. Offers name items by key; a key the item table does not know
// stops the build.
#include <string_view>

#include "sim/item_keys.h"
#include "sim/npc.h"

namespace {

// Turns two item keys into definition ids at compile time, so the table holds ids rather than
// strings.
constexpr ktr_npc_trade_offer_t offer(std::string_view give, std::string_view receive) {
    return {ktr_item_key_to_id(give), ktr_item_key_to_id(receive)};
}

// offer_count always matches the offers given; slots past the count are value-initialised to zero
// ids and the check below never reads them.
constexpr ktr_npc_trades_t trades(uint16_t type_id, ktr_npc_trade_offer_t a) { return {type_id, 1, {{a}}}; }
constexpr ktr_npc_trades_t trades(uint16_t type_id, ktr_npc_trade_offer_t a, ktr_npc_trade_offer_t b) {
    return {type_id, 2, {{a, b}}};
}

// Entries are not in type id order (21 to 33 come before 9 to 15). ktr_npc_trades_for scans in
// this order, so the first entry for a type id wins.
constexpr std::array<ktr_npc_trades_t, KTR_NPC_TRADES_COUNT> k_npc_trades = {{
    trades(1, offer("arrow", "bedding")),                                                // Rera
    trades(2, offer("can_of_beans", "water_bottle")),                                    // Mark
    trades(3, offer("rabbit_pelt", "cooked_meat")),                                      // Lou
    trades(4, offer("pistol", "matches"), offer("jerky", "shotgun")),                    // Sam
    trades(5, offer("cloth", "bandage")),                                                // Pat
    trades(6, offer("painkillers", "glass_bottle"), offer("glass_shard", "can_of_beans")),  // Rae
    trades(7, offer("scrap_metal", "shotgun_shells"), offer("jerky", "pistol")),         // Vince
    trades(8, offer("knife", "glass_shard")),                                            // Quill
    trades(21, offer("note", "shank")),                                                  // Dray
    trades(22, offer("bread", "cloth")),                                                 // Mabel
    trades(23, offer("glass_bottle", "knife"), offer("note", "mushroom")),               // Terro
    trades(24, offer("bandage", "painkillers")),                                         // Cass
    trades(25, offer("antibiotic", "antiseptic"), offer("cloth", "flare")),              // Holt
    trades(26, offer("antiseptic", "antibiotic")),                                       // Nyx
    trades(27, offer("cooked_meat", "rifle_ammo"), offer("bread", "whistle")),           // Bram
    trades(28, offer("cooked_meat", "fuel_can")),                                        // Sura
    trades(29, offer("whistle", "field_radio")),                                         // Pike
    trades(30, offer("glass_shard", "note")),                                            // Wren
    trades(31, offer("bedding", "rope")),                                                // Cutter
    trades(32, offer("matches", "scrap_metal")),                                         // Flick
    trades(33, offer("shank", "guard_pistol")),                                          // Frank
    trades(9, offer("glass_bottle", "fishing_hook"), offer("fishing_hook", "arrow")),    // Marlow
    trades(10, offer("flare", "hunting_bow"), offer("rabbit_pelt", "bread")),            // Otto
    trades(11, offer("mushroom", "jerky"), offer("arrow", "rabbit_pelt")),               // Helena
    trades(12, offer("oars", "matches"), offer("bandage", "pistol_ammo")),               // Reed
    trades(13, offer("fuel_can", "rifle")),                                              // Sloane
    trades(14, offer("flare", "oars")),                                                  // Wren
    trades(15, offer("water_bottle", "matches")),                                        // Stanley
}};

// Runs at compile time: each entry needs 1 to 4 offers, and every counted offer needs nonzero give
// and receive ids, zero being taken as no item.
constexpr bool every_offer_names_an_item() {
    for (const ktr_npc_trades_t& t : k_npc_trades) {
        if (t.offer_count < 1 || t.offer_count > t.offers.size()) return false;
        for (int i = 0; i < t.offer_count; ++i)
            if (t.offers[static_cast<size_t>(i)].give == 0 || t.offers[static_cast<size_t>(i)].receive == 0)
                return false;
    }
    return true;
}
// A failure here stops the build, so a bad key never reaches the running game.
static_assert(every_offer_names_an_item(), "a trade offer names an item key that does not exist");

}  // namespace

const std::array<ktr_npc_trades_t, KTR_NPC_TRADES_COUNT> ktr_npc_trades_table = k_npc_trades;

// Linear scan over all 28 entries; returns a pointer into the static table, valid for the whole
// program, or null when no entry matches.
const ktr_npc_trades_t* ktr_npc_trades_for(uint16_t type_id) {
    for (const ktr_npc_trades_t& t : ktr_npc_trades_table)
        if (t.type_id == type_id) return &t;
    return nullptr;
}

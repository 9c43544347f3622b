// The item audit: see ktr_srv_audit_t in srv_core.h.
#include <algorithm>
#include <cstdio>

#include "server/srv_internal.h"
#include "sim/items.h"

namespace {

using units_t = std::array<int32_t, KTR_SRV_AUDIT_DEFS>;

// Clamps a definition id into the table, so any id past the end shares the last counter instead of
// indexing beyond the array. For example, with KTR_SRV_AUDIT_DEFS at N, ids N-1, N and N+7 all
// land in bucket N-1.
size_t bucket(uint16_t def) { return std::min<size_t>(def, KTR_SRV_AUDIT_DEFS - 1); }

// Adds to whatever `units` already holds and never clears it, so a caller can sum two packs into
// one array, as ktr_srv_audit_exchange does. Slots whose count is zero are skipped whatever their
// definition.
void count_pack(const ktr_inv_t& inv, units_t* units) {
    for (size_t i = 0; i < inv.counts.size(); ++i)
        if (inv.counts[i] != 0) (*units)[bucket(inv.definitions[i])] += inv.counts[i];
}

// Everything of the zone's world: the ground, the packs and the hands.
void count_zone(const ktr_world_t* w, units_t* units) {
    // Unlike count_pack this starts from zero, so each call is a full count of the zone.
    units->fill(0);
    for (size_t i = 0; i < w->items.records.size(); ++i) {
        // An odd generation marks a slot with no live item.
        if (w->items.generations[i] & 1u) continue;  // a free slot
        const ktr_item_entity_t& e = w->items.records[i];
        (*units)[bucket(e.definition_id)] += std::max<int32_t>(e.quantity, 1);  // a pick-up takes at least one
    }
    // Only active players count; an equipped item counts as one unit on top of the pack.
    for (const ktr_world_player_t& p : w->players) {
        if (!p.active) continue;
        count_pack(p.body.inventory, units);
        if (p.body.equipped != 0) (*units)[bucket(p.body.equipped)] += 1;
    }
}

// The ammo definition of the held item, but only when that item is a firearm; 0 tells
// ktr_srv_audit_after that this slot has no magazine to account for.
uint16_t ammo_of(const ktr_world_player_t& p) {
    const ktr_item_def_t* held = ktr_item_lookup(p.body.equipped);
    return held && held->category == KTR_ITEM_FIREARM ? held->ammo_id : 0;
}

// What the recipe that makes `result` takes: one unit of each ingredient.
void take_ingredients(uint16_t result, units_t* expected) {
    // Only the first recipe whose result resolves to `result` is used; when none matches, nothing
    // is subtracted and the craft counts as a pure gain.
    for (const ktr_recipe_t& r : k_recipes) {
        if (ktr_item_lookup_id_by_name(r.result) != result) continue;
        for (const char* key : r.ingredients)
            if (key && *key) (*expected)[bucket(ktr_item_lookup_id_by_name(key))] -= 1;
        return;
    }
}

// Counts a fault and logs, for each bucket that differs, the signed difference now minus expected.
// For example, expected 3 and now 5 gives " item 7 +2". Appending stops once fewer than 32 bytes
// are left, so later differences are dropped rather than cut in half.
void report(ktr_srv_t* srv, const char* what, uint8_t zone, const units_t& expected, const units_t& now) {
    ++srv->audit.faults;
    char line[256];
    int n = std::snprintf(line, sizeof line, "[audit] %s in zone %u does not add up:", what, zone);
    for (size_t d = 0; d < now.size() && n > 0 && static_cast<size_t>(n) < sizeof line - 32; ++d)
        if (now[d] != expected[d])
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " item %zu %+d", d, now[d] - expected[d]);
    ktr_srv_log(srv, "%s", line);
}

}  // namespace

// Takes the snapshot that ktr_srv_audit_after compares against: unit counts plus each player
// slot's magazine rounds and firearm kind. A zone out of range or without a world leaves the zone
// unarmed.
void ktr_srv_audit_before(ktr_srv_t* srv, uint8_t zone) {
    const ktr_world_t* w = zone < KTR_ZONE_COUNT ? srv->zones[zone].world.get() : nullptr;
    if (!w) return;
    ktr_srv_audit_zone_t& a = srv->audit_zones[zone];
    count_zone(w, &a.units);
    for (size_t slot = 0; slot < w->players.size(); ++slot) {
        a.rounds[slot] = w->players[slot].firearm.rounds;
        a.firearm[slot] = static_cast<uint8_t>(w->players[slot].firearm.kind);
    }
    a.armed = true;
}

// Does nothing without a matching snapshot, and disarms it so each before pairs with at most one
// after. The expected totals are the snapshot plus the effect of every event the world logged, and
// they must equal a fresh count.
void ktr_srv_audit_after(ktr_srv_t* srv, uint8_t zone) {
    const ktr_world_t* w = zone < KTR_ZONE_COUNT ? srv->zones[zone].world.get() : nullptr;
    if (!w || !srv->audit_zones[zone].armed) return;
    ktr_srv_audit_zone_t& a = srv->audit_zones[zone];
    a.armed = false;
    ktr_srv_audit_t& totals = srv->audit;
    ++totals.operations;
    units_t expected = a.units;
    std::array<int32_t, KTR_WORLD_MAX_PLAYERS> fired{};
    for (int i = 0; i < w->event_count; ++i) {
        const ktr_world_event_t& e = w->events[static_cast<size_t>(i)];
        switch (e.kind) {
            // Pick-ups and drops only move items between the ground and packs of the same zone, so
            // the totals change but the expected counts do not.
            case KTR_EV_PICKED_UP: totals.picked_up += e.count; break;  // from the ground into the pack
            case KTR_EV_DROPPED: totals.dropped += e.count; break;      // and back
            case KTR_EV_USED:
                expected[bucket(e.def)] -= 1;
                ++totals.used;
                break;
            // A craft adds one unit of the result and removes one unit of each of its ingredients.
            case KTR_EV_CRAFTED: {
                const uint16_t made = e.def;
                expected[bucket(made)] += 1;
                take_ingredients(made, &expected);
                ++totals.crafted;
                break;
            }
            // The player gains `def` and gives up the item whose id travels in `value`.
            case KTR_EV_TRADED:
                expected[bucket(e.def)] += 1;
                expected[bucket(static_cast<uint16_t>(e.value))] -= 1;
                ++totals.npc_traded;
                break;
            case KTR_EV_SEARCHED:
                // A search whose def is 0 found nothing.
                if (e.def != 0) {
                    expected[bucket(e.def)] += 1;
                    ++totals.found;
                }
                break;
            case KTR_EV_KILLED:
                if (e.value == 2) {  // an NPC: what it carried lies beside it
                    const ktr_npc_t* n = ktr_npc_get_const(&w->npcs, e.handle);
                    // When the NPC is gone or its drop item is unknown, the audit expects cloth.
                    const uint16_t item = n && ktr_item_lookup(n->drop_item) ? n->drop_item : uint16_t{KTR_ITEM_ID_CLOTH};
                    expected[bucket(item)] += 1;
                    ++totals.npc_drops;
                }
                break;
            case KTR_EV_CLIMB_BEGIN:
                expected[bucket(KTR_ITEM_ID_ROPE)] -= 1;
                ++totals.spent;
                break;
            case KTR_EV_BURN_BEGIN:
                expected[bucket(KTR_ITEM_ID_FUEL_CAN)] -= 1;
                expected[bucket(KTR_ITEM_ID_MATCHES)] -= 1;
                totals.spent += 2;
                break;
            case KTR_EV_SHOVE_OFF:
                expected[bucket(KTR_ITEM_ID_OARS)] -= 1;
                ++totals.spent;
                break;
            case KTR_EV_SHOT:
                // Rounds fired are summed per slot; an out-of-range player index is ignored.
                if (e.player >= 0 && e.player < KTR_WORLD_MAX_PLAYERS) fired[static_cast<size_t>(e.player)] += e.count;
                break;
            default: break;
        }
    }
    // Rounds leave the pack for the magazine: what the magazine gained, with
    // what it fired; a firearm of another kind starts empty.
    for (size_t slot = 0; slot < w->players.size(); ++slot) {
        const ktr_world_player_t& p = w->players[slot];
        const uint16_t ammo = p.active ? ammo_of(p) : 0;
        if (ammo == 0) continue;
        // For example, 5 rounds before with the same kind, 8 now and 2 fired gives 8 - 5 + 2 = 5
        // rounds that came out of the pack. When the kind changed, the magazine is taken to have
        // started at 0. A result of zero or less subtracts nothing.
        const int32_t before = p.firearm.kind == a.firearm[slot] ? a.rounds[slot] : 0;
        const int32_t loaded = p.firearm.rounds - before + fired[slot];
        if (loaded > 0) {
            expected[bucket(ammo)] -= loaded;
            totals.loaded += static_cast<uint64_t>(loaded);
        }
    }
    units_t now{};
    count_zone(w, &now);
    if (now != expected) report(srv, "an operation", zone, expected, now);
}

// Both packs are summed before and after; a trade must keep the combined totals. When the trade
// completed, `player_traded` grows by the per-bucket change of side a. For example, a holding 3 of
// an item before and 1 after adds 2. Faults are reported as zone 0.
void ktr_srv_audit_exchange(ktr_srv_t* srv, const ktr_inv_t& a_before, const ktr_inv_t& b_before, const ktr_inv_t& a,
                            const ktr_inv_t& b, bool done) {
    units_t before{}, after{};
    count_pack(a_before, &before);
    count_pack(b_before, &before);
    count_pack(a, &after);
    count_pack(b, &after);
    ++srv->audit.operations;
    if (done) {
        units_t moved{};
        count_pack(a_before, &moved);
        units_t kept{};
        count_pack(a, &kept);
        for (size_t d = 0; d < moved.size(); ++d)
            srv->audit.player_traded += static_cast<uint64_t>(std::abs(moved[d] - kept[d]));
    }
    if (before != after) report(srv, "a player trade", 0, before, after);
}

// What each client is sent of its zone every tick: the part it can see, and
// only what changed, but everything at least every third tick so that
// nothing it still should hold is reaped.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "server/srv_world_internal.h"
#include "sim/dialogue.h"
#include "sim/infection.h"
#include "sim/npc.h"

namespace {

// Unreliable snapshots stay within one ENet datagram.
constexpr size_t k_snapshot_budget = 1176;
// What a client is told about: its view (480 x 270) and a margin.
constexpr float k_view_half_w = 240.0f + 64.0f;
constexpr float k_view_half_h = 135.0f + 64.0f;
// Everything a client holds is sent again at least this often (ticks); the
// client forgets what no snapshot carried for more than four.
constexpr uint32_t k_refresh_ticks = 3;

// Both axes are tested on their own, so the visible area is a box of 608 by 398 pixels around the
// eye, not a circle; a point exactly on the edge still counts.
bool in_view(ktr_vec2_t eye, ktr_vec2_t at) {
    return std::fabs(at.x - eye.x) <= k_view_half_w && std::fabs(at.y - eye.y) <= k_view_half_h;
}

// Bit 0 marks removal, bit 1 a downed or dead body and bit 2 infection; the two low bits of the
// variant sit at the wire header's shift, so a variant of 5 is masked to 1.
uint8_t state_bits(bool removed, bool down, bool infected, uint8_t variant) {
    return static_cast<uint8_t>((removed ? 1u : 0u) | (down ? 2u : 0u) | (infected ? 4u : 0u) |
                                ((variant & 3u) << KTR_ENTITY_STATE_VARIANT_SHIFT));
}

// A removal carries only id, kind and the removed bit; position, health and extensions stay zero.
ktr_snapshot_record_t removed_record(uint32_t id, uint8_t kind) {
    ktr_snapshot_record_t rec{};
    rec.base.entity_id = id;
    rec.base.kind = kind;
    rec.base.state = state_bits(true, false, false, 0);
    return rec;
}

// A null name leaves the record untouched. Longer names are cut to KTR_SNAPSHOT_NAME_MAX bytes,
// and name_len counts the bytes without the terminator, which record_bytes relies on.
void set_name(ktr_snapshot_record_t* rec, const char* name) {
    if (!name) return;
    const size_t n = std::min(std::strlen(name), size_t{KTR_SNAPSHOT_NAME_MAX});
    rec->base.ext |= KTR_EXT_NAME;
    rec->ext.name_len = static_cast<uint8_t>(n);
    std::memcpy(rec->ext.name, name, n);
    rec->ext.name[n] = '\0';
}

// own selects the fuller form sent to the player itself: the infected bit and the held-item,
// hunger, stamina and infection extensions appear only there, so no client is told of another
// player's infection.
ktr_snapshot_record_t player_record(const ktr_srv_session_t& s, const ktr_world_player_t& p, bool own) {
    ktr_snapshot_record_t rec{};
    const uint32_t infection = ktr_infection_state_get(p.body.infection.get());
    const bool infected = infection == KTR_INFECTION_EXPOSED || infection == KTR_INFECTION_INCUBATING;
    rec.base.entity_id = s.player.entity_id;
    rec.base.kind = KTR_ENTITY_PLAYER;
    rec.base.state = state_bits(false, false, own && infected, s.gender);
    rec.base.x = ktr_srv_wire_coord(p.body.pos.x);
    rec.base.y = ktr_srv_wire_coord(p.body.pos.y);
    // The 65536 steps of the field are split among eight directions: index 3 becomes 24576, and
    // higher bits of facing are dropped by the mask.
    rec.base.facing = static_cast<uint16_t>((p.body.facing & 7u) * 8192u);  // the direction index, as renderers read it
    rec.base.anim = p.body.anim_state == KTR_ANIM_WALKING ? 1 : 0;
    rec.base.health = p.body.health;
    if (own) {
        rec.base.ext = KTR_EXT_HELD_ITEM | KTR_EXT_HUNGER | KTR_EXT_STAMINA;
        rec.ext.held_item = p.body.equipped;
        // Clamped before the cast so that negative or over-full values cannot wrap in the uint8_t.
        rec.ext.hunger = static_cast<uint8_t>(std::clamp(p.body.food, 0.0f, 100.0f));
        rec.ext.stamina = static_cast<uint8_t>(std::clamp(p.body.stamina, 0.0f, 100.0f));
        if (infected) {
            rec.base.ext |= KTR_EXT_INFECTION_TICKS;
            // Seconds left times 20 gives twentieths of a second, capped at 65535; 2.5 s becomes
            // 50.
            rec.ext.infection_ticks = static_cast<uint16_t>(
                std::clamp(ktr_infection_seconds_remaining(p.body.infection.get()) * 20.0f, 0.0f, 65535.0f));
        }
    }
    return rec;
}

// Must match the bytes the extension encoder writes for each flag, since send_records packs
// messages by this count: a name costs its length byte plus its bytes, so "Ann" adds 4.
size_t record_bytes(const ktr_snapshot_record_t& rec) {
    const uint8_t e = rec.base.ext;
    return KTR_SNAPSHOT_ENTITY_BYTES + ((e & KTR_EXT_NAME) ? 1u + rec.ext.name_len : 0u) + ((e & KTR_EXT_HELD_ITEM) ? 2u : 0u) +
           ((e & KTR_EXT_OPAQUE_X2) ? 1u : 0u) + ((e & KTR_EXT_OPAQUE_X3) ? 4u : 0u) +
           ((e & KTR_EXT_INFECTION_TICKS) ? 2u : 0u) + ((e & KTR_EXT_HUNGER) ? 1u : 0u) +
           ((e & KTR_EXT_STAMINA) ? 1u : 0u) + ((e & KTR_EXT_ITEM_DEF) ? 2u : 0u);
}

// Records into SNAPSHOT messages of at most 55 records and about 1176
// bytes, all with the same tick, acknowledgement and time of day.
void send_records(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const ktr_snapshot_record_t> records,
                  uint16_t players_in_zone) {
    // 0 until the server has applied any command of this client.
    const uint32_t ack = s->player.has_applied ? s->player.last_applied_tick : 0;
    const ktr_world_time_t clock = ktr_srv_world_clock(srv);
    size_t next = 0;
    do {
        std::array<uint8_t, k_snapshot_budget> payload{};
        size_t count = 0, bytes = KTR_SNAPSHOT_HEADER_BYTES;
        // Records are taken greedily in order until the next one would pass the entity cap or the
        // datagram budget; the header bytes are counted from the start.
        while (next + count < records.size() && count < KTR_SNAPSHOT_ENTITIES_MAX &&
               bytes + record_bytes(records[next + count]) <= payload.size())
            bytes += record_bytes(records[next + count++]);
        ktr_wire_writer_t w = ktr_wire_writer(payload);
        // The 16-bit time of day is split into its low and high byte: 300 ticks goes out as 44 and
        // 1.
        const ktr_snapshot_header_t h{srv->tick, ack, static_cast<uint16_t>(count), players_in_zone,
                                      static_cast<uint8_t>(clock.ticks & 0xFFu), static_cast<uint8_t>(clock.ticks >> 8)};
        bool ok = ktr_snapshot_header_encode(&w, &h) == 0;
        for (size_t i = 0; i < count && ok; ++i) {
            const ktr_snapshot_record_t& rec = records[next + i];
            ok = ktr_snapshot_entity_encode_base(&w, &rec.base) == 0 &&
                 ktr_snapshot_entity_encode_ext(&w, rec.base.ext, &rec.ext) == 0;
        }
        // An encoding failure drops this message and every later one of the tick.
        if (!ok) return;
        (void)ktr_srv_send_authed(srv, s, KTR_MSG_SNAPSHOT, 2, std::span(payload).first(w.pos));
        // Each message starts where the last ended, so records go out once and in order; the
        // do-while sends at least one message whatever the count.
        next += count;
    } while (next < records.size());
}

}  // namespace

// One client's view of its zone for this tick.
void ktr_srv_snapshot_for(ktr_srv_t* srv, ktr_srv_session_t* s, uint16_t players_in_zone) {
    const uint8_t zone = s->player.zone;
    ktr_srv_zone_t& z = srv->zones[zone];
    const ktr_world_t* w = z.world.get();
    const ktr_world_player_t* me = ktr_srv_world_player(srv, s);
    // A client whose player has no body in the world gets no snapshot this tick.
    if (!me) return;
    const ktr_vec2_t eye = me->body.pos;
    // Sized for the worst case: the own record, a record and a removal per session, and a removal
    // plus a record per entity slot. Being static it is shared by every call; n restarts at 0 each
    // time.
    static std::array<ktr_snapshot_record_t, 1 + KTR_SRV_MAX_CONNECTIONS * 2 + KTR_SRV_ENTITY_SLOTS * 2> records;
    size_t n = 0;
    records[n++] = player_record(*s, *me, true);

    // The other players of the zone, with their names the first time.
    for (size_t i = 0; i < srv->sessions.size(); ++i) {
        ktr_srv_session_t& o = srv->sessions[i];
        // Per session index, the entity id last sent to this client, or 0 when this client holds
        // nothing for that session.
        uint32_t& known = s->player.known_players[i];
        const ktr_world_player_t* op = &o != s && ktr_srv_in_world(o) && o.player.zone == zone ? ktr_srv_world_player(srv, &o) : nullptr;
        if (op && in_view(eye, op->body.pos)) {
            ktr_snapshot_record_t rec = player_record(o, *op, false);
            // Names ride along on first sight and then every 20 ticks, staggered by id: id 5 gets
            // it at ticks 15, 35, 55.
            if (known != o.player.entity_id || (srv->tick + o.player.entity_id) % 20 == 0) set_name(&rec, o.name);
            known = o.player.entity_id;
            records[n++] = rec;
        } else if (known != 0) {
            records[n++] = removed_record(known, KTR_ENTITY_PLAYER);
            known = 0;
        }
    }

    // NPCs, zombies and items: new ones whole, changed ones, and the rest in turn.
    auto visit = [&](int slot, bool live, ktr_vec2_t at, uint8_t kind, auto&& make) {
        const size_t i = static_cast<size_t>(slot);
        uint32_t& known = s->player.known[i];
        // A dead slot has id 0, so anything the client held there is compared against 0 below.
        const uint32_t id = live ? z.id[i] : 0;
        // The slot now holds a different entity or none: the old one is removed before the new one
        // is considered.
        if (known != 0 && known != id) {
            records[n++] = removed_record(known, kind);
            known = 0;
        }
        // Unlike players, entities leaving sight get no removal record; the client drops them on
        // its own once refreshes stop.
        if (!live || !in_view(eye, at)) {
            known = 0;  // out of sight: the client lets it go
            return;
        }
        const bool fresh = known != id;
        // Unchanged known entities go out only when tick + id is a multiple of 3, spreading
        // refreshes over ticks: id 7 is sent at ticks 2, 5, 8.
        if (!fresh && !z.changed[i] && (srv->tick + id) % k_refresh_ticks != 0) return;
        ktr_snapshot_record_t rec{};
        rec.base.entity_id = id;
        rec.base.kind = kind;
        rec.base.x = ktr_srv_wire_coord(at.x);
        rec.base.y = ktr_srv_wire_coord(at.y);
        make(&rec, fresh);
        records[n++] = rec;
        known = id;
    };
    for (size_t i = 0; i < w->npcs.records.size(); ++i) {
        const ktr_npc_t& npc = w->npcs.records[i];
        const bool live = ktr_srv_slot_live(w->npcs, i);
        visit(k_npc_base + static_cast<int>(i), live, npc.header.position, KTR_ENTITY_NPC,
              [&](ktr_snapshot_record_t* rec, bool fresh) {
                  const ktr_dialogue_npc_t* who = ktr_dialogue_npc_by_id(npc.type_id);
                  // Without a dialogue entry the variant defaults to 1.
                  rec->base.state = state_bits(false, npc.state == KTR_NPC_DEAD, false, who ? who->gender : 1);
                  rec->base.facing = static_cast<uint16_t>((npc.facing & 7u) * 8192u);
                  rec->base.anim = npc.state == KTR_NPC_WALKING || npc.state == KTR_NPC_FLEEING ? 1 : 0;
                  rec->base.health = std::min<uint8_t>(npc.header.health, 100);
                  // (tick / 3) % 7 == 0 holds for three ticks in every 21, one full refresh cycle,
                  // so every visible NPC refreshed then also gets its name.
                  if (fresh || (srv->tick / k_refresh_ticks) % 7 == 0) set_name(rec, who ? who->speaker : nullptr);
              });
    }
    for (size_t i = 0; i < w->zombies.records.size(); ++i) {
        const ktr_zombie_t& zb = w->zombies.records[i];
        visit(k_zombie_base + static_cast<int>(i), ktr_srv_slot_live(w->zombies, i), zb.header.position, KTR_ENTITY_ZOMBIE,
              [&](ktr_snapshot_record_t* rec, bool) {
                  rec->base.state = state_bits(false, zb.state == KTR_ZOMBIE_DEAD, false, ktr_zombie_gender(&zb));
                  rec->base.facing = static_cast<uint16_t>((zb.facing & 7u) * 8192u);
                  rec->base.anim = zb.state == KTR_ZOMBIE_CHASING || zb.state == KTR_ZOMBIE_INVESTIGATING ? 1 : 0;
                  rec->base.health = std::min<uint8_t>(zb.header.health, 100);
              });
    }
    for (size_t i = 0; i < w->items.records.size(); ++i) {
        const ktr_item_entity_t& it = w->items.records[i];
        visit(k_item_base + static_cast<int>(i), ktr_srv_slot_live(w->items, i), it.header.position, KTR_ENTITY_ITEM,
              [&](ktr_snapshot_record_t* rec, bool) {
                  // Items have no health of their own, so 100 is sent; the definition id rides in
                  // the item-def extension.
                  rec->base.health = 100;
                  rec->base.ext = KTR_EXT_ITEM_DEF;
                  rec->ext.item_def = it.definition_id;
              });
    }
    send_records(srv, s, std::span(records).first(n), players_in_zone);
}

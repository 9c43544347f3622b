// The server's world with players driven by hand: who is told what when
// zombies bite, doors open, items are picked up, bodies fall and are
// searched, players change zones, die and come back, the bales burn, the
// rescue is reported, and players whisper.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "hand_core.h"
#include "net/msg_inventory.h"
#include "net/msg_play.h"
#include "server/srv_internal.h"  // the item audit, driven by hand
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/map_tiles.h"
#include "sim/move.h"

namespace {

using namespace ktr_test;

// One packet sent to a client, reduced to the message type from its header and a copy of its
// payload. The sent list can then be filtered by type after the fact.
struct received_t {
    uint8_t type;
    bytes payload;
};

// Fixture for the world tests. SetUp builds the hand-driven core and the item registry. The
// helpers turn each test's intent into authed messages and ticks, and read back what each client
// was sent. Every reading helper takes a `from` taken from mark(), so a check sees only the
// traffic that followed that point.
class ServerWorld : public HandCore {
public:
    void SetUp() override {
        make(8);
        // Helpers look items up by name, so the registry must be ready first; a failure here stops
        // the test before any of them runs.
        ASSERT_EQ(ktr_item_registry_init(), 0);
    }

    // A player in play: joined, out of its lobby.
    hand_client* play(uint32_t link_id, const hand_client* same_as = nullptr) {
        // Links the client, then runs the handshake, then sends one empty input command, which is
        // what takes the player out of its lobby. Passing same_as reuses another client's identity
        // on a new link, which the reconnect test relies on.
        hand_client* c = link(link_id, same_as);
        handshake(c);
        input(c, 0, 0);
        return c;
    }
    ktr_srv_session_t* session(hand_client* c) {
        // Matches on the connection and skips KTR_SRV_FREE entries. Returns null when nothing
        // matches, for example once the server has closed the session.
        for (ktr_srv_session_t& s : srv_->sessions)
            if (s.state != KTR_SRV_FREE && s.conn == c->conn) return &s;
        return nullptr;
    }
    ktr_world_t* world(uint8_t zone) { return srv_->zones[zone].world.get(); }
    ktr_world_player_t* body_of(hand_client* c) {
        ktr_srv_session_t* s = session(c);
        // Null when the client has no session or its slot is negative; otherwise the body is
        // looked up in the world of the session's current zone.
        if (!s || s->player.slot < 0) return nullptr;
        return ktr_world_player(world(s->player.zone), s->player.slot);
    }
    // Dereferences the session unchecked, so it may only be asked of a client whose session is
    // live.
    uint32_t id_of(hand_client* c) { return session(c)->player.entity_id; }

    // One command (movement and buttons), in its own frame.
    void input(hand_client* c, int8_t mx, int8_t my, uint8_t buttons = 0, uint16_t aim = 0) {
        ktr_msg_input_frame_t f{};
        f.count = 1;
        // next_tick grows with every call, so successive commands carry increasing ticks. The
        // fields are the tick, mx and my movement, aim, then buttons.
        f.commands[0] = {c->next_tick++, mx, my, aim, buttons, 0, 0};
        bytes body(64);
        // The 64-byte buffer is trimmed to the length the encoder reports.
        body.resize(static_cast<size_t>(ktr_input_frame_encode(body, &f)));
        send_authed(c, KTR_MSG_INPUT_FRAME, body, 1);
    }
    template <typename Msg, typename Encode>
    void send_msg(hand_client* c, uint8_t type, const Msg& m, Encode encode) {
        bytes body(KTR_AUTHED_PAYLOAD_MAX);
        const int n = encode(body, &m);
        // On a negative length, ASSERT_GE records a fatal failure and returns from this void
        // helper, so nothing is sent.
        ASSERT_GE(n, 0);
        body.resize(static_cast<size_t>(n));
        send_authed(c, type, body);
    }
    void interact(hand_client* c, uint32_t target, uint8_t action) {
        send_msg(c, KTR_MSG_INTERACT, ktr_msg_interact_t{target, action}, ktr_msg_interact_encode);
    }
    void steps(int n) {
        // Each step advances the clock by one server tick. The tests count 20 steps as one second,
        // as the KTR_CLIMB_SECONDS * 20 step counts show.
        for (int i = 0; i < n; ++i) tick(now_ + KTR_SRV_TICK_MS);
    }

    // Everything sent to a client since `from` (an index into the sent list).
    size_t mark() const { return rec_.sent.size(); }
    std::vector<received_t> received(hand_client* c, size_t from) {
        std::vector<received_t> out;
        for (size_t i = from; i < rec_.sent.size(); ++i) {
            const sent_t& s = rec_.sent[i];
            ktr_packet_view_t v{};
            // Packets to other links are skipped, and so are packets that fail to parse. A
            // malformed packet is therefore just absent; it does not fail the test.
            if (s.link != c->link || ktr_packet_parse(s.packet, &v) != 0) continue;
            out.push_back({v.header.type, bytes(v.payload.begin(), v.payload.end())});
        }
        return out;
    }
    std::vector<bytes> of_type(hand_client* c, size_t from, uint8_t type) {
        std::vector<bytes> out;
        for (received_t& r : received(c, from))
            if (r.type == type) out.push_back(std::move(r.payload));
        return out;
    }
    // Bodies of the events of one kind.
    std::vector<bytes> events(hand_client* c, size_t from, uint8_t kind) {
        std::vector<bytes> out;
        // Every EVENT payload starts with a record header. The kind is read from that header, and
        // the returned body starts at the reader's position just past it, ready for the matching
        // decode function.
        for (const bytes& p : of_type(c, from, KTR_MSG_EVENT)) {
            ktr_wire_reader_t r = ktr_wire_reader(p);
            ktr_event_record_header_t h{};
            if (ktr_event_record_decode_header(&r, &h) != 0 || h.kind != kind) continue;
            out.emplace_back(p.begin() + static_cast<long>(r.pos), p.end());
        }
        return out;
    }
    template <typename Event, typename Decode>
    Event decoded(const bytes& body, Decode decode) {
        Event ev{};
        ktr_wire_reader_t r = ktr_wire_reader(body);
        // A decode failure is recorded as non-fatal, and the value-initialized or partly filled
        // event is still returned.
        EXPECT_EQ(decode(&r, &ev), 0);
        return ev;
    }
    // Every snapshot record sent to a client since `from`.
    std::vector<ktr_snapshot_record_t> records(hand_client* c, size_t from) {
        std::vector<ktr_snapshot_record_t> out;
        for (const bytes& p : of_type(c, from, KTR_MSG_SNAPSHOT)) {
            auto snap = std::make_unique<ktr_snapshot_t>();
            // ktr_snapshot_decode returns the record count. A negative result leaves the loop
            // empty, so a bad snapshot contributes no records.
            const int n = ktr_snapshot_decode(p, snap.get());
            for (int i = 0; i < n; ++i) out.push_back(snap->records[static_cast<size_t>(i)]);
        }
        return out;
    }
    bool saw(hand_client* c, size_t from, uint32_t id, bool removed) {
        for (const auto& r : records(c, from))
            if (r.base.entity_id == id && ((r.base.state & 1u) != 0) == removed) return true;
        return false;
    }
    ktr_msg_inv_sync_t last_inventory(hand_client* c, size_t from) {
        ktr_msg_inv_sync_t inv{};
        const auto all = of_type(c, from, KTR_MSG_INV_SYNC);
        // With no INV_SYNC since `from`, the result stays zero-initialized. Its empty definitions
        // make holds() false, and its occupancy is 0.
        if (!all.empty()) {
            EXPECT_EQ(ktr_msg_inv_sync_decode(all.back(), &inv), 0);
        }
        return inv;
    }
    bool holds(const ktr_msg_inv_sync_t& inv, const char* key) {
        const uint16_t id = ktr_item_lookup_id_by_name(key);
        for (size_t i = 0; i < inv.definitions.size(); ++i)
            if (inv.definitions[i] == id && inv.counts[i] > 0) return true;
        return false;
    }
    // The entity id the server gave a pool slot of a zone.
    uint32_t npc_id(uint8_t zone, ktr_handle_t h) { return id_for(zone, 0, h); }
    // A zone's id table lists NPC pool slots first, then zombies from KTR_NPC_CAPACITY, then items
    // after both capacities.
    uint32_t zombie_id(uint8_t zone, ktr_handle_t h) { return id_for(zone, KTR_NPC_CAPACITY, h); }
    uint32_t item_id(uint8_t zone, ktr_handle_t h) { return id_for(zone, KTR_NPC_CAPACITY + KTR_ZOMBIE_CAPACITY, h); }
    uint32_t id_for(uint8_t zone, int base, ktr_handle_t h) {
        const ktr_srv_zone_t& z = srv_->zones[zone];
        // The scan starts at `base` and returns the first slot holding the handle. A result of 0
        // means the handle has no id yet, which is why tests step the world once after spawning
        // before asking.
        for (size_t i = static_cast<size_t>(base); i < z.id.size(); ++i)
            if (z.handle[i] == h) return z.id[i];
        return 0;
    }
    // The zone emptied of everybody but the players.
    void quiet(uint8_t zone) {
        // Reinitialising the three arenas removes every NPC, zombie and loose item in the zone.
        // Players are reached through world player slots and are not touched, so each test adds
        // only the entities it sets up itself.
        ktr_npc_arena_init(&world(zone)->npcs);
        ktr_zombie_arena_init(&world(zone)->zombies);
        ktr_item_entity_arena_init(&world(zone)->items);
    }
    void place(hand_client* c, ktr_vec2_t at) {
        // Body and session positions are both written so the two agree.
        body_of(c)->body.pos = at;
        session(c)->player.pos = at;
    }
};

// An aim along a direction, as the client packs it.
uint16_t aim_of(float dx, float dy) {
    float a = std::atan2(dy, dx);
    // atan2 returns -π..π, and adding 2π moves negative angles into 0..2π before scaling.
    // aim_of(1, 0) gives 0. aim_of(-1, 0) gives π times the factor, about 32768, truncated by the
    // cast.
    if (a < 0) a += 6.2831853f;
    return static_cast<uint16_t>(a * 10430.21875f);
}

TEST_F(ServerWorld, AZombieBiteIsToldToTheBittenAlone) {
    hand_client* a = play(1);
    hand_client* b = play(2);
    // a bitten player is hit by a zombie 8 px to its west, facing east and already attacking. The
    // other player stands 40 px east.
    quiet(0);
    const ktr_vec2_t at = body_of(a)->body.pos;
    place(b, {at.x + 40, at.y});
    ktr_zombie_t* z = ktr_zombie_get(&world(0)->zombies, ktr_zombie_spawn(&world(0)->zombies, {at.x - 8, at.y}));
    z->state = KTR_ZOMBIE_ATTACKING;
    // A timer this small runs out inside the first tick, so exactly one bite lands in steps(1).
    z->attack_timer = 0.001f;
    z->facing = KTR_FACING_E;
    const size_t from = mark();
    steps(1);
    const auto hurt = events(a, from, KTR_EVENT_DAMAGE);
    ASSERT_EQ(hurt.size(), 1u);
    const auto dmg = decoded<ktr_event_damage_t>(hurt[0], ktr_event_damage_decode);
    EXPECT_EQ(dmg.target_id, id_of(a));
    // The bite takes 10 from 100, the health a fresh run starts with (see the respawn test),
    // leaving 90.
    EXPECT_EQ(dmg.amount, 10);
    EXPECT_EQ(dmg.health_left, 90);
    EXPECT_TRUE(events(b, from, KTR_EVENT_DAMAGE).empty()) << "the other player's screen does not flash";
    EXPECT_TRUE(events(b, from, KTR_EVENT_INFECTION_START).empty());
}

TEST_F(ServerWorld, ADoorOpenedByOneLetsTheOtherThrough) {
    hand_client* a = play(1);
    hand_client* b = play(2);
    quiet(0);
    ktr_world_t* w = world(0);
    ktr_vec2_t door{};
    uint16_t key = 0;
    // The nearest door to a is located through the map; the test needs only its position.
    ASSERT_TRUE(ktr_door_locate_nearest(&w->map, &door, &key, body_of(a)->body.pos));
    // b starts 14 px above the door (smaller y) and walks with my = 127, toward larger y, for 20
    // steps.
    place(b, {door.x, door.y - 14.0f});
    for (int i = 0; i < 20; ++i) {
        input(b, 0, 127);
        steps(1);
    }
    EXPECT_LT(body_of(b)->body.pos.y, door.y - 8.0f) << "the shut door stops the walker";
    // a is placed 20 px above the door. The interact then names target 0 with the door action.
    place(a, {door.x, door.y - 20.0f});
    const size_t from = mark();
    interact(a, 0, KTR_INTERACT_DOOR);
    // Both clients are checked before any step, so the door event goes out while the interact is
    // handled.
    for (hand_client* c : {a, b}) {
        const auto told = events(c, from, KTR_EVENT_DOOR_STATE);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(decoded<ktr_event_door_state_t>(told[0], ktr_event_door_state_decode).open, 1);
    }
    // Forty more steps with the door open carry b past door.y + 8.
    for (int i = 0; i < 40; ++i) {
        input(b, 0, 127);
        steps(1);
    }
    EXPECT_GT(body_of(b)->body.pos.y, door.y + 8.0f) << "the open door lets the walker through";

    // A player who comes into the zone later is told the door stands open.
    const size_t later = mark();
    hand_client* c = play(3);
    (void)c;
    // The third player hears the door's state as part of joining, with no step in between.
    const auto told = events(c, later, KTR_EVENT_DOOR_STATE);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(decoded<ktr_event_door_state_t>(told[0], ktr_event_door_state_decode).open, 1);
}

TEST_F(ServerWorld, AnItemPickedUpByOneIsGoneForBoth) {
    hand_client* a = play(1);
    hand_client* b = play(2);
    quiet(0);
    const ktr_vec2_t at = body_of(a)->body.pos;
    place(b, {at.x + 20, at.y});
    // The rope lies 6 px east of a and b stands 20 px east, so both see it.
    const ktr_handle_t rope = ktr_item_entity_spawn(&world(0)->items, KTR_ITEM_ID_ROPE, 1, {at.x + 6, at.y});
    size_t from = mark();
    // Three steps give the spawned item an id and put it in both clients' snapshots.
    steps(3);
    const uint32_t id = item_id(0, rope);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(saw(a, from, id, false));
    EXPECT_TRUE(saw(b, from, id, false));
    from = mark();
    interact(a, id, KTR_INTERACT_PICK_UP);
    // The inventory sync with the rope arrives while the pick-up is handled; the removal only
    // shows in the snapshots after the next step.
    EXPECT_TRUE(holds(last_inventory(a, from), "rope"));
    steps(1);
    EXPECT_TRUE(saw(a, from, id, true)) << "told once that it is gone";
    EXPECT_TRUE(saw(b, from, id, true));
    // Asked again, it is refused.
    from = mark();
    // The item id no longer exists, so b's request is refused with KTR_DENY_OTHER.
    interact(b, id, KTR_INTERACT_PICK_UP);
    const auto deny = events(b, from, KTR_EVENT_INTERACT_DENY);
    ASSERT_EQ(deny.size(), 1u);
    EXPECT_EQ(decoded<ktr_event_interact_deny_t>(deny[0], ktr_event_interact_deny_decode).reason, KTR_DENY_OTHER);
}

TEST_F(ServerWorld, AKillLeavesACorpseTheOtherSearches) {
    hand_client* a = play(1);
    hand_client* b = play(2);
    quiet(0);
    const ktr_vec2_t at = body_of(a)->body.pos;
    place(b, {at.x + 20, at.y + 6});
    const ktr_handle_t zh = ktr_zombie_spawn(&world(0)->zombies, {at.x + 12, at.y});
    ktr_zombie_t* z = ktr_zombie_get(&world(0)->zombies, zh);
    // Health 5 and bandage loot on a zombie 12 px east of a, so one swing kills it and the corpse
    // carries something to find.
    z->header.health = 5;
    z->loot_item = ktr_item_lookup_id_by_name("bandage");
    // One step gives the zombie its entity id before the test reads it.
    steps(1);
    const uint32_t id = zombie_id(0, zh);
    ASSERT_NE(id, 0u);
    size_t from = mark();
    // Button 1 with aim 0, which aim_of(1, 0) gives.
    input(a, 0, 0, 1, aim_of(1, 0));  // a swing to the east
    steps(1);
    for (hand_client* c : {a, b}) {
        const auto deaths = events(c, from, KTR_EVENT_DEATH);
        ASSERT_EQ(deaths.size(), 1u);
        const auto d = decoded<ktr_event_death_t>(deaths[0], ktr_event_death_decode);
        EXPECT_EQ(d.victim_id, id);
        EXPECT_EQ(d.source_id, id_of(a));
    }
    bool down = false;
    // Bit 1 of the record state is what marks the zombie lying as a corpse in b's snapshots.
    for (const auto& r : records(b, from)) down = down || (r.base.entity_id == id && (r.base.state & 2u));
    EXPECT_TRUE(down) << "the corpse lies there";
    from = mark();
    // b searches the corpse: both players hear of the search, but only the searcher gets an
    // inventory sync, and a stays in the world.
    interact(b, id, KTR_INTERACT_SEARCH);
    for (hand_client* c : {a, b}) {
        const auto found = events(c, from, KTR_EVENT_CORPSE_SEARCHED);
        ASSERT_EQ(found.size(), 1u);
        const auto f = decoded<ktr_event_corpse_searched_t>(found[0], ktr_event_corpse_searched_decode);
        EXPECT_EQ(f.corpse_id, id);
        EXPECT_EQ(f.searcher_id, id_of(b));
        EXPECT_EQ(f.found_item, ktr_item_lookup_id_by_name("bandage"));
    }
    EXPECT_TRUE(holds(last_inventory(b, from), "bandage"));
    EXPECT_TRUE(of_type(a, from, KTR_MSG_INV_SYNC).empty());
    EXPECT_EQ(session(a)->player.phase, KTR_SRV_IN_WORLD);
}

TEST_F(ServerWorld, LeavingTheZoneTakesThePlayerOffTheOthersScreens) {
    hand_client* a = play(1);
    hand_client* b = play(2);
    quiet(0);
    // b stands 30 px east of a; after two steps, b's snapshots show a present.
    place(b, {body_of(a)->body.pos.x + 30, body_of(a)->body.pos.y});
    size_t from = mark();
    steps(2);
    ASSERT_TRUE(saw(b, from, id_of(a), false));
    // The climb over the wall: a rope, four seconds, the tree line.
    ktr_world_t* w = world(0);
    // a is put at the world's climb position and given a rope directly, the two things the climb
    // needs.
    place(a, w->climb_pos);
    ASSERT_TRUE(ktr_inv_add(&body_of(a)->body.inventory, ktr_item_footprint(ktr_item_lookup(KTR_ITEM_ID_ROPE)),
                            KTR_ITEM_ID_ROPE, 1, nullptr, nullptr));
    from = mark();
    // The climb names the climber's own id as target. CLIMB_BEGIN arrives at once, and the rope is
    // already gone from the sync.
    interact(a, id_of(a), KTR_INTERACT_CLIMB);
    EXPECT_EQ(events(a, from, KTR_EVENT_CLIMB_BEGIN).size(), 1u);
    EXPECT_FALSE(holds(last_inventory(a, from), "rope"));
    // The climb time in steps plus two steps of margin.
    steps(static_cast<int>(KTR_CLIMB_SECONDS * 20) + 2);
    const auto moved = events(a, from, KTR_EVENT_ZONE_CHANGE);
    ASSERT_EQ(moved.size(), 1u);
    const auto zc = decoded<ktr_event_zone_change_t>(moved[0], ktr_event_zone_change_decode);
    EXPECT_EQ(zc.zone, KTR_ZONE_TREELINE);
    EXPECT_EQ(session(a)->player.zone, KTR_ZONE_TREELINE);
    // The zone change reports x as the body's x rounded to the nearest integer.
    EXPECT_EQ(zc.x, static_cast<int16_t>(std::lround(body_of(a)->body.pos.x)));
    EXPECT_TRUE(saw(b, from, id_of(a), true)) << "the one left behind sees the climber go";
    from = mark();
    // After two more steps, b's snapshots no longer list a as present, and a's list no player
    // record for b.
    steps(2);
    EXPECT_FALSE(saw(b, from, id_of(a), false));
    for (const auto& r : records(a, from)) {
        if (r.base.kind == KTR_ENTITY_PLAYER) {
            EXPECT_NE(r.base.entity_id, id_of(b)) << "nor does the climber see the prison";
        }
    }
}

TEST_F(ServerWorld, DeathAndARespawnOnTheSameConnection) {
    hand_client* a = play(1);
    quiet(0);
    // At 10 health, one 10-point bite, as in the first test, is fatal.
    body_of(a)->body.health = 10;
    const ktr_vec2_t at = body_of(a)->body.pos;
    ktr_zombie_t* z = ktr_zombie_get(&world(0)->zombies, ktr_zombie_spawn(&world(0)->zombies, {at.x - 8, at.y}));
    z->state = KTR_ZOMBIE_ATTACKING;
    z->attack_timer = 0.001f;
    z->facing = KTR_FACING_E;
    size_t from = mark();
    steps(1);
    const auto deaths = events(a, from, KTR_EVENT_DEATH);
    ASSERT_EQ(deaths.size(), 1u);
    const auto death = decoded<ktr_event_death_t>(deaths[0], ktr_event_death_decode);
    EXPECT_EQ(death.victim_id, id_of(a));
    // A nonzero source distinguishes death by the zombie from death by infection.
    EXPECT_NE(death.source_id, 0u) << "a zombie's doing, not the infection's";
    EXPECT_EQ(session(a)->player.phase, KTR_SRV_DEAD);
    // The post-game screen: no snapshots, and no respawn before 2.5 s.
    from = mark();
    input(a, 0, 0);
    // Twenty steps is one second: still dead, and no snapshots go out.
    steps(20);
    EXPECT_TRUE(of_type(a, from, KTR_MSG_SNAPSHOT).empty());
    EXPECT_EQ(session(a)->player.phase, KTR_SRV_DEAD);
    // Forty more steps make three seconds in all, past the 2.5 s floor. The respawn is then asked
    // for by the next input and shows after one step.
    steps(40);
    from = mark();
    input(a, 0, 0);
    steps(1);
    const auto back = events(a, from, KTR_EVENT_ZONE_CHANGE);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(decoded<ktr_event_zone_change_t>(back[0], ktr_event_zone_change_decode).zone, KTR_ZONE_PRISON);
    const ktr_msg_inv_sync_t inv = last_inventory(a, from);
    EXPECT_EQ(inv.occupancy, 0u) << "a fresh run starts with an empty pack";
    ASSERT_NE(body_of(a), nullptr);
    EXPECT_EQ(body_of(a)->body.health, 100);
    steps(1);
    // `from` still sits before the respawn input, so the snapshot found here is the first one
    // after coming back.
    EXPECT_FALSE(of_type(a, from, KTR_MSG_SNAPSHOT).empty());
}

TEST_F(ServerWorld, BurnedBalesAreWorldStateForLaterPlayers) {
    hand_client* a = play(1);
    // The test hook moves a straight into the river zone, bypassing the journey there.
    ASSERT_EQ(ktr_srv_test_move_to_zone(srv_.get(), a->conn, KTR_ZONE_RIVER), 0);
    quiet(KTR_ZONE_RIVER);
    ktr_world_t* river = world(KTR_ZONE_RIVER);
    ASSERT_GT(river->bale_count, 0);
    const auto bale = river->bales[0];
    // bale holds tile coordinates. The player stands at the centre of the tile one row above it:
    // bale (3, 7) gives (56, 104) at the 16 px per tile the code uses.
    place(a, {bale[0] * 16.0f + 8.0f, (bale[1] - 1) * 16.0f + 8.0f});
    // Both fuel_can and matches go into the pack directly, without pick-ups.
    for (const char* key : {"fuel_can", "matches"}) {
        const uint16_t id = ktr_item_lookup_id_by_name(key);
        ASSERT_TRUE(ktr_inv_add(&body_of(a)->body.inventory, ktr_item_footprint(ktr_item_lookup(id)), id, 1, nullptr, nullptr));
    }
    size_t from = mark();
    // The target packs the tile column into the high 16 bits and the row into the low 16; bale (3,
    // 7) becomes 0x00030007.
    interact(a, static_cast<uint32_t>(bale[0]) << 16 | static_cast<uint32_t>(bale[1]), KTR_INTERACT_BURN);
    const auto burn = events(a, from, KTR_EVENT_BURN_BEGIN);
    ASSERT_EQ(burn.size(), 1u);
    EXPECT_GT(decoded<ktr_event_burn_begin_t>(burn[0], ktr_event_burn_begin_decode).duration, 0) << "with its scene";
    // The burn time in steps plus two, after which the bale tile is no longer solid.
    steps(static_cast<int>(KTR_BURN_SECONDS * 20) + 2);
    EXPECT_FALSE(ktr_kmap_is_solid(&river->map, bale[0], bale[1])) << "the road is open on the server";

    // A player who joins now: WELCOME says so, and entering the river tells
    // it without the scene.
    from = mark();
    hand_client* b = play(2);
    const auto welcome = of_type(b, from, KTR_MSG_WELCOME);
    ASSERT_EQ(welcome.size(), 1u);
    ktr_msg_welcome_t w{};
    ASSERT_EQ(ktr_msg_welcome_decode(welcome[0], &w), 0);
    // Bit 0 of the WELCOME flags carries the burned state to the newcomer.
    EXPECT_EQ(w.flags & 1u, 1u);
    from = mark();
    ASSERT_EQ(ktr_srv_test_move_to_zone(srv_.get(), b->conn, KTR_ZONE_RIVER), 0);
    const auto told = events(b, from, KTR_EVENT_BURN_BEGIN);
    ASSERT_EQ(told.size(), 1u);
    // Entering the river afterwards repeats BURN_BEGIN with duration 0, so the state arrives
    // without the scene.
    EXPECT_EQ(decoded<ktr_event_burn_begin_t>(told[0], ktr_event_burn_begin_decode).duration, 0);
}

TEST_F(ServerWorld, TheRescueReportIsAlwaysAnsweredAndOnlyABelievableOneListed) {
    hand_client* a = play(1);
    ASSERT_EQ(ktr_srv_test_move_to_zone(srv_.get(), a->conn, KTR_ZONE_BEACH), 0);
    quiet(KTR_ZONE_BEACH);
    ktr_world_t* beach = world(KTR_ZONE_BEACH);
    const ktr_dinghy_t* dinghy = nullptr;
    // Keeps the last dinghy whose param is 0; earlier matches are overwritten.
    for (int i = 0; i < beach->dinghy_count; ++i)
        if (beach->dinghies[static_cast<size_t>(i)].param == 0) dinghy = &beach->dinghies[static_cast<size_t>(i)];
    ASSERT_NE(dinghy, nullptr);
    place(a, dinghy->pos);
    const uint16_t oars = ktr_item_lookup_id_by_name("oars");
    ASSERT_TRUE(ktr_inv_add(&body_of(a)->body.inventory, ktr_item_footprint(ktr_item_lookup(oars)), oars, 1, nullptr, nullptr));
    size_t from = mark();
    // The launch names the player's own id and needs the oars in the pack.
    interact(a, id_of(a), KTR_INTERACT_LAUNCH_DINGHY);
    const auto got = received(a, from);
    ASSERT_GE(got.size(), 2u);
    // INV_SYNC is the second-to-last message of the launch, so the inventory change reaches the
    // client before the final message.
    EXPECT_EQ(got[got.size() - 2].type, KTR_MSG_INV_SYNC) << "the oars are gone before the client stops reading";
    const auto moved = events(a, from, KTR_EVENT_ZONE_CHANGE);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(decoded<ktr_event_zone_change_t>(moved[0], ktr_event_zone_change_decode).zone, KTR_ZONE_OPEN_WATER);
    EXPECT_EQ(session(a)->player.phase, KTR_SRV_AT_SEA);

    // Too soon to have reached the ship: answered, not listed.
    from = mark();
    // An empty rescue report sent right after launching, with no steps in between.
    send_authed(a, KTR_MSG_RESCUE_REPORT, {});
    auto answers = of_type(a, from, KTR_MSG_RUN_COMPLETE);
    ASSERT_EQ(answers.size(), 1u);
    ktr_msg_run_complete_t m{};
    ASSERT_EQ(ktr_msg_run_complete_decode(answers[0], &m), 0);
    EXPECT_EQ(m.self_listed, 0);
    EXPECT_EQ(m.row_count, 0);
    // After the row out, the boarding and the flares: listed.
    steps(static_cast<int>(KTR_SRV_RESCUE_MIN_MS / KTR_SRV_TICK_MS) + 1);
    from = mark();
    send_authed(a, KTR_MSG_RESCUE_REPORT, {});
    answers = of_type(a, from, KTR_MSG_RUN_COMPLETE);
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(ktr_msg_run_complete_decode(answers[0], &m), 0);
    EXPECT_EQ(m.self_listed, 1);
    ASSERT_EQ(m.row_count, 1);
    EXPECT_EQ(m.rows[0].identity_pk, a->identity.pk);
    EXPECT_EQ(m.rows[0].is_self, 1);
    // The listed row carries the same score as the message's own score field.
    EXPECT_EQ(m.player_row.score, m.score);
    EXPECT_EQ(session(a)->player.phase, KTR_SRV_FINISHED);
    // A second report changes nothing.
    send_authed(a, KTR_MSG_RESCUE_REPORT, {});
    hand_client* b = play(2);
    ASSERT_EQ(ktr_srv_test_move_to_zone(srv_.get(), b->conn, KTR_ZONE_BEACH), 0);
    EXPECT_EQ(srv_->leader_count, 1);
}

// A lost connection: the same identity back within the minute stands where
// it stood with what it carried; later it starts afresh.
TEST_F(ServerWorld, AReconnectWithinAMinuteResumesTheRun) {
    hand_client* a = play(1);
    // The test hook puts a in the tree line zone, away from the prison spawn.
    ASSERT_EQ(ktr_srv_test_move_to_zone(srv_.get(), a->conn, KTR_ZONE_TREELINE), 0);
    const uint32_t id = id_of(a);
    ASSERT_TRUE(ktr_inv_add(&body_of(a)->body.inventory, ktr_item_footprint(ktr_item_lookup(KTR_ITEM_ID_ROPE)),
                            KTR_ITEM_ID_ROPE, 1, nullptr, nullptr));
    // Exposure is why the WELCOME on return reports infection_stage 1.
    ktr_infection_expose(body_of(a)->body.infection.get());
    const ktr_vec2_t stood = body_of(a)->body.pos;
    // The disconnect is driven directly on the server, and 200 steps pass, which is ten seconds.
    ktr_srv_on_disconnect(srv_.get(), a->conn);
    steps(200);  // ten seconds away

    size_t from = mark();
    // A new link with a's identity, which is what lets the server resume the run.
    hand_client* back = play(2, a);
    const auto welcome = of_type(back, from, KTR_MSG_WELCOME);
    ASSERT_EQ(welcome.size(), 1u);
    ktr_msg_welcome_t w{};
    ASSERT_EQ(ktr_msg_welcome_decode(welcome[0], &w), 0);
    EXPECT_EQ(w.zone, KTR_ZONE_TREELINE);
    // The spawn is compared after truncation by static_cast, unlike the zone change test, which
    // rounds.
    EXPECT_EQ(w.spawn_x, static_cast<int16_t>(stood.x));
    EXPECT_EQ(w.spawn_y, static_cast<int16_t>(stood.y));
    EXPECT_EQ(w.self_entity_id, id);
    EXPECT_EQ(w.infection_stage, 1);
    EXPECT_TRUE(holds(last_inventory(back, from), "rope"));

    // Away for longer than a minute: a fresh run in the prison.
    ktr_srv_on_disconnect(srv_.get(), back->conn);
    // The resume window in steps plus 20, so the second absence is longer than the window.
    steps(static_cast<int>(KTR_SRV_RESUME_MS / KTR_SRV_TICK_MS) + 20);
    from = mark();
    hand_client* late = play(3, a);
    // .at(0) throws when no WELCOME arrived, which fails the test.
    ASSERT_EQ(ktr_msg_welcome_decode(of_type(late, from, KTR_MSG_WELCOME).at(0), &w), 0);
    EXPECT_EQ(w.zone, KTR_ZONE_PRISON);
    EXPECT_EQ(last_inventory(late, from).occupancy, 0u);
}

// Two players trade: each offers stacks of its pack, both confirm, and the
// exchange happens whole or not at all.
class ServerTrade : public ServerWorld {
public:
    void SetUp() override {
        // Each SetUp puts a and b in play in an emptied zone, b 20 px east of a. It then gives a
        // one rope and b three bread, keeping their anchor cells.
        ServerWorld::SetUp();
        a = play(1);
        b = play(2);
        quiet(0);
        place(b, {body_of(a)->body.pos.x + 20, body_of(a)->body.pos.y});
        rope = give(a, "rope", 1);
        bread = give(b, "bread", 3);
    }
    // Puts units in a pack; their anchor cell.
    uint8_t give(hand_client* c, const char* key, uint16_t n) {
        const uint16_t id = ktr_item_lookup_id_by_name(key);
        int col = 0, row = 0;
        // When the add fails, col and row stay 0, so a failed give returns cell 0.
        EXPECT_TRUE(ktr_inv_add(&body_of(c)->body.inventory, ktr_item_footprint(ktr_item_lookup(id)), id, n, &col, &row));
        // The anchor cell index is row times KTR_INV_COLUMNS plus col.
        return static_cast<uint8_t>(row * KTR_INV_COLUMNS + col);
    }
    // a always opens the trade, and b is the partner.
    void open() { send_msg(a, KTR_MSG_TRADE_OPEN, ktr_msg_trade_open_t{id_of(b)}, ktr_msg_trade_open_encode); }
    void offer(hand_client* c, std::vector<ktr_trade_offer_entry_t> entries) {
        ktr_msg_trade_offer_t m{};
        // An entry is {cell, count}. The fixture's own comment calls count 0 "all of" the stack.
        m.count = static_cast<uint8_t>(entries.size());
        std::copy(entries.begin(), entries.end(), m.entries.begin());
        send_msg(c, KTR_MSG_TRADE_OFFER, m, ktr_msg_trade_offer_encode);
    }
    void confirm(hand_client* c, bool yes = true) {
        send_msg(c, KTR_MSG_TRADE_CONFIRM, ktr_msg_trade_confirm_t{static_cast<uint8_t>(yes)}, ktr_msg_trade_confirm_encode);
    }
    // A trade half done: a's rope against all of b's bread, a confirmed.
    void a_confirms_rope_for_bread() {
        open();
        offer(a, {{rope, 0}});
        offer(b, {{bread, 0}});
        confirm(a);
    }
    int result(hand_client* c, size_t from) {
        const auto r = of_type(c, from, KTR_MSG_TRADE_RESULT);
        // Returns -1 when no result arrived, else the last code. The tests expect 0 for done, 1
        // when an offered stack has gone, and 2 when a pack cannot take the goods.
        if (r.empty()) return -1;
        ktr_msg_trade_result_t m{};
        EXPECT_EQ(ktr_msg_trade_result_decode(r.back(), &m), 0);
        return m.result;
    }
    int cancelled(hand_client* c, size_t from) {
        const auto r = of_type(c, from, KTR_MSG_TRADE_CANCEL);
        // Returns -1 when no cancel arrived, else the last reason. The tests expect 1 for a
        // cancel, 2 for a lost or idle partner, and 3 for walking away.
        if (r.empty()) return -1;
        ktr_msg_trade_cancel_t m{};
        EXPECT_EQ(ktr_msg_trade_cancel_decode(r.back(), &m), 0);
        return m.reason;
    }
    bool has(hand_client* c, const char* key) { return ktr_inv_has_name(&body_of(c)->body.inventory, key) != 0; }
    // b asks Cutter, standing `away` px off, for his rope.
    void trade_with_cutter(float away) {
        const ktr_vec2_t at = body_of(b)->body.pos;
        // Spawns NPC kind 31 `away` px east of b. One step gives it an id, then b asks for that
        // NPC's trade 0.
        const ktr_handle_t cutter = ktr_npc_spawn(&world(0)->npcs, 31, {at.x + away, at.y});
        steps(1);
        send_msg(b, KTR_MSG_NPC_TRADE_EXEC, ktr_msg_npc_trade_exec_t{npc_id(0, cutter), 0}, ktr_msg_npc_trade_exec_encode);
    }

    hand_client* a = nullptr;
    hand_client* b = nullptr;
    uint8_t rope = 0, bread = 0;
};

TEST_F(ServerTrade, ACompletedTradeSwapsExactlyTheOfferedStacks) {
    size_t from = mark();
    open();
    // Opening the trade tells both sides.
    for (hand_client* c : {a, b}) ASSERT_EQ(of_type(c, from, KTR_MSG_TRADE_OPEN).size(), 1u);
    offer(a, {{rope, 0}});
    // b offers two of its three bread, so one stays.
    offer(b, {{bread, 2}});
    // What b offered, as a sees it: bread, two of them.
    const auto seen = of_type(a, from, KTR_MSG_TRADE_OFFER_UPDATE);
    ASSERT_FALSE(seen.empty());
    ktr_msg_trade_offer_update_t u{};
    ASSERT_EQ(ktr_msg_trade_offer_update_decode(seen.back(), &u), 0);
    EXPECT_EQ(u.entity_id, id_of(b));
    ASSERT_EQ(u.count, 1);
    EXPECT_EQ(u.items[0].item_def, ktr_item_lookup_id_by_name("bread"));
    EXPECT_EQ(u.items[0].item_count, 2);
    from = mark();
    confirm(a);
    // With only one side confirmed, no result is sent.
    EXPECT_EQ(result(a, from), -1) << "one side alone changes nothing";
    confirm(b);
    EXPECT_EQ(result(a, from), 0);
    EXPECT_EQ(result(b, from), 0);
    EXPECT_TRUE(has(b, "rope"));
    EXPECT_FALSE(has(a, "rope"));
    int col = 0, row = 0;
    ASSERT_TRUE(ktr_inv_find_stack(&body_of(a)->body.inventory, ktr_item_lookup_id_by_name("bread"), &col, &row));
    // The cell index is computed with 6 columns; a now holds the two bread.
    EXPECT_EQ(body_of(a)->body.inventory.counts[static_cast<size_t>(row * 6 + col)], 2);
    // b's remaining bread stays in the same anchor cell it had before.
    EXPECT_EQ(body_of(b)->body.inventory.counts[bread], 1) << "one bread stays";
    EXPECT_FALSE(of_type(a, from, KTR_MSG_INV_SYNC).empty());
    EXPECT_FALSE(of_type(b, from, KTR_MSG_INV_SYNC).empty());
}

TEST_F(ServerTrade, AFullPackFailsTheTradeAndChangesNothing) {
    // Fills a's pack with one of each item except bread, bandage and rope. Adds that do not fit
    // are ignored, leaving the pack full.
    for (const ktr_item_def_t& d : ktr_item_table)
        if (d.id != ktr_item_lookup_id_by_name("bread") && d.id != ktr_item_lookup_id_by_name("bandage") &&
            d.id != KTR_ITEM_ID_ROPE)
            (void)ktr_inv_add(&body_of(a)->body.inventory, ktr_item_footprint(&d), d.id, 1, nullptr, nullptr);
    // Copies of both packs before the trade, so the test can check that nothing changed.
    const ktr_inv_t a0 = body_of(a)->body.inventory, b0 = body_of(b)->body.inventory;
    open();
    offer(a, {{rope, 0}});  // frees one cell, but b's bread needs one more...
    const uint8_t extra = give(b, "bandage", 1);
    offer(b, {{bread, 0}, {extra, 0}});  // ...and a second for the bandage
    const size_t from = mark();
    confirm(a);
    confirm(b);
    // Code 2 on both sides, and neither pack changes.
    EXPECT_EQ(result(a, from), 2);
    EXPECT_EQ(result(b, from), 2);
    EXPECT_EQ(body_of(a)->body.inventory.counts, a0.counts);
    EXPECT_TRUE(has(b, "bread"));
    EXPECT_EQ(body_of(b)->body.inventory.counts[bread], b0.counts[bread]);
}

TEST_F(ServerTrade, AChangedOfferWithdrawsTheOtherConfirmation) {
    open();
    offer(a, {{rope, 0}});
    offer(b, {{bread, 1}});
    confirm(b);
    // An empty offer takes a's rope back after b has confirmed.
    offer(a, {});  // a takes its rope back
    size_t from = mark();
    confirm(a);
    EXPECT_EQ(result(a, from), -1) << "b confirmed a different offer";
    EXPECT_TRUE(has(a, "rope"));
    confirm(b);
    // b's new confirmation completes the trade: a gets one bread and gives nothing.
    EXPECT_EQ(result(b, from), 0);
    EXPECT_TRUE(has(a, "rope")) << "nothing offered, nothing given";
    EXPECT_TRUE(has(a, "bread"));
}

TEST_F(ServerTrade, WhatEndsATradeLeavesBothPacksAsTheyWere) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to these plain function pointers.
        void (*end)(ServerTrade*);
        int reason;
    } cases[] = {
        {"a cancels", [](ServerTrade* t) {
             t->send_msg(t->a, KTR_MSG_TRADE_CANCEL, ktr_msg_trade_cancel_t{1}, ktr_msg_trade_cancel_encode);
         }, 1},
        {"b walks away", [](ServerTrade* t) {
             // Two hundred px apart, the trade is cancelled after one step, with reason 3.
             t->place(t->b, {t->body_of(t->a)->body.pos.x + 200, t->body_of(t->a)->body.pos.y});
             t->steps(1);
         }, 3},
        {"b's connection goes", [](ServerTrade* t) { ktr_srv_on_disconnect(t->srv_.get(), t->b->conn); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown and SetUp rebuild the fixture for each case, so no state carries over from the
        // one before.
        TearDown();
        SetUp();
        const ktr_inv_t a0 = body_of(a)->body.inventory;
        a_confirms_rope_for_bread();
        const size_t from = mark();
        c.end(this);
        EXPECT_EQ(cancelled(a, from), c.reason);
        EXPECT_EQ(body_of(a)->body.inventory.counts, a0.counts);
        // Once the trade has ended, a's confirm finds no trade and brings no result.
        confirm(a);
        EXPECT_EQ(result(a, from), -1) << "no trade left to confirm";
    }
}

TEST_F(ServerTrade, AStackDroppedAfterItWasOfferedIsNotTraded) {
    open();
    offer(a, {{rope, 0}});
    offer(b, {{bread, 1}});
    // The drop fields are {0, col, row}, with the anchor cell split using 6 columns.
    send_msg(a, KTR_MSG_INV_DROP, ktr_msg_inv_drop_t{0, static_cast<uint8_t>(rope % 6), static_cast<uint8_t>(rope / 6)},
             ktr_msg_inv_drop_encode);
    const size_t from = mark();
    confirm(a);
    confirm(b);
    EXPECT_EQ(result(a, from), 1) << "the rope is on the floor";
    // The failed trade leaves b's bread at 3.
    EXPECT_EQ(body_of(b)->body.inventory.counts[bread], 3);
    // The same stack twice never makes an offer at all.
    ktr_msg_trade_offer_t twice{};
    twice.count = 2;
    // The same cell appears twice in one offer.
    twice.entries[0] = twice.entries[1] = {bread, 1};
    std::array<uint8_t, 32> body{};
    // The encoder writes 5 bytes for the two entries without objecting. The decoder rejects the
    // duplicate with -1, so such an offer is never accepted.
    ASSERT_EQ(ktr_msg_trade_offer_encode(body, &twice), 5);
    ktr_msg_trade_offer_t back{};
    EXPECT_EQ(ktr_msg_trade_offer_decode(std::span<const uint8_t>(body).first(5), &back), -1);
}

TEST_F(ServerWorld, AWhisperReachesOnePlayer) {
    hand_client* a = play(1);
    hand_client* b = play(2);
    hand_client* c = play(3);
    // The whisper text is the target's name, a space, then the message; the name is not part of
    // the delivered text.
    const std::string to = std::string(session(b)->name) + " meet at the gate";
    size_t from = mark();
    bytes body(300);
    // Encoded into a 300-byte buffer, then trimmed to the encoded length.
    body.resize(static_cast<size_t>(ktr_msg_chat_send_encode(body, KTR_CHAT_WHISPER, to)));
    send_authed(a, KTR_MSG_CHAT_SEND, body);
    // Formats each received line as channel:sender:text. The text goes into a 257-char buffer and
    // is cut to m.text_len.
    auto text_of = [](const bytes& p) {
        ktr_msg_chat_recv_t m{};
        std::array<char, 257> t{};
        EXPECT_EQ(ktr_msg_chat_recv_decode(p, &m, t), 0);
        return std::to_string(m.channel) + ":" + std::to_string(m.sender_id) + ":" + std::string(t.data(), m.text_len);
    };
    const std::string expect = "2:" + std::to_string(id_of(a)) + ":meet at the gate";
    ASSERT_EQ(of_type(b, from, KTR_MSG_CHAT_RECV).size(), 1u);
    EXPECT_EQ(text_of(of_type(b, from, KTR_MSG_CHAT_RECV)[0]), expect);
    ASSERT_EQ(of_type(a, from, KTR_MSG_CHAT_RECV).size(), 1u) << "the whisperer sees its own line";
    EXPECT_TRUE(of_type(c, from, KTR_MSG_CHAT_RECV).empty());
    // Nobody by that name: a line from the server.
    from = mark();
    // The previous resize shrank the buffer, so it is grown back to 300 before encoding again.
    body.resize(300);
    body.resize(static_cast<size_t>(ktr_msg_chat_send_encode(body, KTR_CHAT_WHISPER, "nobody hello")));
    send_authed(a, KTR_MSG_CHAT_SEND, body);
    ASSERT_EQ(of_type(a, from, KTR_MSG_CHAT_RECV).size(), 1u);
    // An unknown name is answered by the server itself: channel 0, sender 0.
    EXPECT_EQ(text_of(of_type(a, from, KTR_MSG_CHAT_RECV)[0]), "0:0:No such player: nobody");
}

// A client killed outright says nothing more: the server drops it after
// the idle timeout, and the partner of its trade sees the trade cancelled
// with both packs as they were.
TEST_F(ServerTrade, ASilentPartnerIsDroppedAfterTheIdleTimeoutAndItsTradeCancelled) {
    const ktr_inv_t a0 = body_of(a)->body.inventory;
    a_confirms_rope_for_bread();
    const size_t from = mark();
    // Elapsed silence is measured against the clock as it stood when b fell silent.
    const int64_t silent_since = now_;
    // Each round runs 10 steps and then sends one input from a, so only b stays silent. The loop
    // ends once elapsed time exceeds the timeout by more than a tick.
    while (now_ - silent_since <= KTR_SRV_IDLE_TIMEOUT_MS + KTR_SRV_TICK_MS) {
        steps(10);
        input(a, 0, 0);  // a plays on; b is gone without a word
        // Cancels are only checked while elapsed time is under the timeout minus two ticks,
        // leaving slack for the 10-step rounds.
        if (now_ - silent_since < KTR_SRV_IDLE_TIMEOUT_MS - 2 * KTR_SRV_TICK_MS) {
            ASSERT_EQ(cancelled(a, from), -1) << "not before the idle timeout, at " << now_ - silent_since << " ms";
        }
    }
    EXPECT_EQ(bye_reason(b->link), KTR_BYE_IDLE);
    // The idle drop cancels with reason 2, the same as the direct disconnect case above.
    EXPECT_EQ(cancelled(a, from), 2);
    EXPECT_EQ(body_of(a)->body.inventory.counts, a0.counts);
    // Exactly one session closed, b's.
    EXPECT_EQ(srv_->sessions_closed, 1u);
}

// What a player asks of its pack or of an NPC is the world's operation: a
// refusal comes back with the world's reason and the pack as it stands, and
// the mode a use names does not decide what the use does.
TEST_F(ServerTrade, PackRequestsAndNpcTradesAreAnsweredWithTheWorldsReason) {
    struct Case {
        const char* name;
        void (*run)(ServerTrade*);
        int deny;  // the reason sent back, -1 for none
        void (*check)(ServerTrade*);
    } cases[] = {
        {"using an empty cell", [](ServerTrade* t) {
             // Consume mode on cell (5, 3), a cell this case expects to be empty.
             t->send_msg(t->b, KTR_MSG_INV_USE, ktr_msg_inv_use_t{0, 5, 3, KTR_INV_USE_CONSUME}, ktr_msg_inv_use_encode);
         }, KTR_DENY_OTHER, nullptr},
        {"a shank asked to be eaten is taken in hand", [](ServerTrade* t) {
             const uint8_t cell = t->give(t->b, "shank", 1);
             // Consume mode on a shank; the check shows the shank equipped, so the item decides
             // the outcome, not the mode.
             t->send_msg(t->b, KTR_MSG_INV_USE, ktr_msg_inv_use_t{0, static_cast<uint8_t>(cell % 6), static_cast<uint8_t>(cell / 6), KTR_INV_USE_CONSUME},
                         ktr_msg_inv_use_encode);
         }, -1, [](ServerTrade* t) { EXPECT_EQ(t->body_of(t->b)->body.equipped, ktr_item_lookup_id_by_name("shank")); }},
        {"a cure without its parts", [](ServerTrade* t) {
             // The recipe goes in the column field, with craft mode.
             t->send_msg(t->b, KTR_MSG_INV_USE, ktr_msg_inv_use_t{0, KTR_RECIPE_CURE, 0, KTR_INV_USE_CRAFT}, ktr_msg_inv_use_encode);
         }, KTR_DENY_MISSING_ITEMS, nullptr},
        {"a trade with Cutter", [](ServerTrade* t) {
             t->give(t->b, "bedding", 1);
             // Bedding in the pack, with Cutter 12 px away: the trade goes through and b gets a
             // rope.
             t->trade_with_cutter(12.0f);
         }, -1, [](ServerTrade* t) { EXPECT_TRUE(t->has(t->b, "rope")); }},
        {"a trade by a marked player", [](ServerTrade* t) {
             t->give(t->b, "bedding", 1);
             // Set straight on the body; the refusal comes back as KTR_DENY_MARKED.
             t->body_of(t->b)->body.marked = 1;
             t->trade_with_cutter(12.0f);
         }, KTR_DENY_MARKED, [](ServerTrade* t) { EXPECT_FALSE(t->has(t->b, "rope")); }},
        {"a trade with nothing Cutter wants", [](ServerTrade* t) { t->trade_with_cutter(12.0f); },
         KTR_DENY_MISSING_ITEMS, nullptr},
        {"a trade across the yard", [](ServerTrade* t) {
             t->give(t->b, "bedding", 1);
             // The same trade with Cutter 100 px away is refused with KTR_DENY_OTHER.
             t->trade_with_cutter(100.0f);
         }, KTR_DENY_OTHER, [](ServerTrade* t) { EXPECT_FALSE(t->has(t->b, "rope")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const size_t from = mark();
        c.run(this);
        const auto deny = events(b, from, KTR_EVENT_INTERACT_DENY);
        if (c.deny < 0) {
            EXPECT_TRUE(deny.empty());
        } else {
            ASSERT_EQ(deny.size(), 1u);
            EXPECT_EQ(decoded<ktr_event_interact_deny_t>(deny[0], ktr_event_interact_deny_decode).reason, c.deny);
        }
        // Every case, refused or not, sends b an INV_SYNC.
        EXPECT_FALSE(of_type(b, from, KTR_MSG_INV_SYNC).empty()) << "the pack as it stands";
        if (c.check) c.check(this);
        // No case may leave an audit fault.
        EXPECT_EQ(srv_->audit.faults, 0u);
    }
}

// The item audit counts a zone before and after every operation; each of
// the ways items move is reported, and none leaves a difference.
TEST_F(ServerTrade, EveryWayItemsMoveAddsUpInTheAudit) {
    struct Case {
        const char* name;
        void (*run)(ServerTrade*);
        // A pointer to one counter member of ktr_srv_audit_t, read through .* after the case runs.
        uint64_t ktr_srv_audit_t::*counter;
    } cases[] = {
        {"a pick-up", [](ServerTrade* t) {
             const ktr_vec2_t at = t->body_of(t->a)->body.pos;
             // Two bandages at a's feet; one step gives them an id before the pick-up.
             const ktr_handle_t h = ktr_item_entity_spawn(&t->world(0)->items, ktr_item_lookup_id_by_name("bandage"), 2, at);
             t->steps(1);
             t->interact(t->a, t->item_id(0, h), KTR_INTERACT_PICK_UP);
         }, &ktr_srv_audit_t::picked_up},
        {"a drop", [](ServerTrade* t) {
             t->send_msg(t->a, KTR_MSG_INV_DROP, ktr_msg_inv_drop_t{0, static_cast<uint8_t>(t->rope % 6), static_cast<uint8_t>(t->rope / 6)},
                         ktr_msg_inv_drop_encode);
         }, &ktr_srv_audit_t::dropped},
        {"one bread of three eaten", [](ServerTrade* t) {
             // food is set to 10 before b uses a bread with mode 0.
             t->body_of(t->b)->body.food = 10;
             t->send_msg(t->b, KTR_MSG_INV_USE, ktr_msg_inv_use_t{0, static_cast<uint8_t>(t->bread % 6), static_cast<uint8_t>(t->bread / 6), 0},
                         ktr_msg_inv_use_encode);
         }, &ktr_srv_audit_t::used},
        {"rope made of bedding", [](ServerTrade* t) {
             t->give(t->a, "bedding", 1);
             t->send_msg(t->a, KTR_MSG_INV_USE, ktr_msg_inv_use_t{0, KTR_RECIPE_ROPE, 0, KTR_INV_USE_CRAFT}, ktr_msg_inv_use_encode);
         }, &ktr_srv_audit_t::crafted},
        {"a trade between players", [](ServerTrade* t) {
             t->open();
             t->offer(t->a, {{t->rope, 0}});
             t->offer(t->b, {{t->bread, 2}});
             t->confirm(t->a);
             t->confirm(t->b);
         }, &ktr_srv_audit_t::player_traded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The operations count before the case, so growth can be checked.
        const uint64_t operations = srv_->audit.operations;
        c.run(this);
        // Two steps after each case before the counters are read.
        steps(2);
        EXPECT_GT(srv_->audit.*c.counter, 0u);
        EXPECT_GT(srv_->audit.operations, operations);
        EXPECT_EQ(srv_->audit.faults, 0u);
    }
}

// Items that appear or vanish with no event behind them are caught.
TEST_F(ServerTrade, TheAuditCatchesItemsThatAppearOrVanishUnrecorded) {
    struct Case {
        const char* name;
        void (*fault)(ServerTrade*);
    } cases[] = {
        {"a stack lost from a pack", [](ServerTrade* t) {
             // Removes b's bread stack directly from the inventory, with no server operation.
             ASSERT_TRUE(ktr_inv_remove_at(&t->body_of(t->b)->body.inventory, t->bread % 6, t->bread / 6, nullptr, nullptr));
         }},
        {"a unit made from nothing", [](ServerTrade* t) { t->give(t->a, "rope", 1); }},
        {"an item dropped with no drop", [](ServerTrade* t) {
             // Spawns cloth on the floor with no drop behind it.
             ktr_item_entity_spawn(&t->world(0)->items, KTR_ITEM_ID_CLOTH, 1, t->body_of(t->a)->body.pos);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The fault sits between audit_before and audit_after for zone 0, and each case must
        // record exactly one fault.
        ktr_srv_audit_before(srv_.get(), 0);
        c.fault(this);
        ktr_srv_audit_after(srv_.get(), 0);
        EXPECT_EQ(srv_->audit.faults, 1u);
    }
}

}  // namespace

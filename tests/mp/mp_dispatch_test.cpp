// What the game's client does with each message the server sends during
// play, delivered through the server's test API over the real connection:
// snapshots (the local player, the remote tables, the clock, the refusals),
// every world event, chat and notices, the pack, KICKED, and the player's
// actions that ask the server for something.
#include <string>

#include "app/scenes.h"
#include "mp/mp_dispatch.h"
#include "persist/settings.h"
#include "drawn_text.h"
#include "mp_fixture.h"
#include "render/palette.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/map_tiles.h"
#include "sim/zones.h"
#include "ui/chat.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/players_overlay.h"
#include "ui/stats_view.h"
#include "ui/survived.h"

namespace {

using ktr_test::drawn;
using ktr_test::drawn_lines;

// The variant field of the state byte set to 2; a remote player's interpolation slot then reports
// gender 2, as the second test checks for the record "Zed".
constexpr uint8_t kFemale = 2 << KTR_ENTITY_STATE_VARIANT_SHIFT;

// Each test starts joined to a live server and in game, with its own entity id known and an empty
// log of sent messages, so that sent_of() counts only what that test's own steps made the client
// send.
class MpDispatch : public ktr_test::MpGame {
protected:
    void SetUp() override {
        MpGame::SetUp();
        // join() must come first: only after it can the client report the id the server gave it.
        join();
        // The server's own snapshots wait while the clock stands still: the
        // scenes below are the only news.
        self_ = ktr_app_state_mp_self_id();
        // Applies whatever the join left queued before the log is cleared, so those messages can't
        // be mistaken for a test's own.
        deliver();
        // Emptied here so a test's check of exactly one message, such as one INTERACT or one
        // INV_USE, is not thrown off by the join's traffic.
        s_sent.clear();
    }

    // The client keeps its own player in the solo slot of the world, and every check of health,
    // position, inventory or firearm goes through this pointer.
    ktr_world_player_t* me() { return ktr_world_player(&g_world, KTR_SOLO_SLOT); }

    // Exposed, or already incubating (the step after).
    bool infected() {
        // The state is read after delivery, and the infection may have moved on from exposed to
        // incubating by then, so both count.
        const uint32_t s = ktr_infection_state_get(me()->body.infection.get());
        return s == KTR_INFECTION_EXPOSED || s == KTR_INFECTION_INCUBATING;
    }

    // A record for the local player, built from the id taken in SetUp and the player kind.
    ktr_snapshot_record_t own(int16_t x, int16_t y, uint8_t health) {
        return record(self_, KTR_ENTITY_PLAYER, x, y, health);
    }

    // Counts lines, not occurrences: each history entry is matched once against its sender and
    // text joined by a space. For example, sender "player#42" and text "hello there" give
    // "player#42 hello there", which the chat test looks for.
    size_t chat_lines_with(const std::string& text) {
        size_t n = 0;
        for (int i = 0; i < g_chat.count; ++i) {
            const ktr_chat_line_t& l = g_chat.history[static_cast<size_t>(i)];
            n += (std::string(l.sender.data()) + " " + l.text.data()).find(text) != std::string::npos;
        }
        return n;
    }

    // Sends the event and delivers it before returning, so a caller's next line already sees the
    // new zone.
    void zone_change(uint8_t zone, int16_t x, int16_t y) {
        const ktr_event_zone_change_t ev{zone, x, y};
        send_event(KTR_EVENT_ZONE_CHANGE, ev, ktr_event_zone_change_encode);
        deliver();
    }

    // Presses a key for one step (its press), then lets it go.
    void press(int key) {
        // Two steps: the first with the key down, the second with nothing, so the key is let go
        // before the test goes on.
        step({key});
        step();
    }

    // Holds 0 until SetUp has joined and read the real id.
    uint32_t self_ = 0;
};

// ---- snapshots --------------------------------------------------------------------

TEST_F(MpDispatch, TheOwnRecordSetsTheLocalPlayer) {
    ktr_snapshot_record_t r = own(200, 90, 77);
    // The ext bitmask says which extra fields the record carries; only these three are set here.
    r.base.ext = KTR_EXT_HELD_ITEM | KTR_EXT_HUNGER | KTR_EXT_STAMINA;
    r.ext.held_item = 12;
    r.ext.hunger = 40;
    r.ext.stamina = 30;
    // The first argument is the snapshot's tick; the reaping check below depends on it.
    send_snapshot(10, {r});
    deliver();
    EXPECT_EQ(me()->body.health, 77);
    EXPECT_FLOAT_EQ(me()->body.food, 40.0f);
    EXPECT_FLOAT_EQ(me()->body.stamina, 30.0f);
    EXPECT_EQ(me()->body.equipped, 12);
    EXPECT_FLOAT_EQ(me()->body.pos.x, 200.0f);
    EXPECT_FLOAT_EQ(me()->body.pos.y, 90.0f);

    // Without held_item the equipped item stays; the infected bit infects a
    // clean player, the stage's time left follows the server's, and the bit
    // cleared cures.
    r = own(210, 90, 70);
    r.base.state = KTR_ENTITY_STATE_INFECTED;
    send_snapshot(11, {r});
    deliver();
    EXPECT_EQ(me()->body.equipped, 12);
    EXPECT_TRUE(infected());
    // With ext now only INFECTION_TICKS, this record still carries the infected bit, and 600 ticks
    // left are expected to read as about 30 seconds, a rate of 20 ticks per second.
    r.base.ext = KTR_EXT_INFECTION_TICKS;
    r.ext.infection_ticks = 600;
    send_snapshot(12, {r});
    deliver(2);
    EXPECT_NEAR(ktr_infection_seconds_remaining(me()->body.infection.get()), 30.0f, 0.2f);
    // State 0 drops the infected bit; the player must go back to clean.
    r.base.state = 0;
    send_snapshot(13, {r});
    deliver();
    EXPECT_EQ(ktr_infection_state_get(me()->body.infection.get()), KTR_INFECTION_CLEAN);
}

TEST_F(MpDispatch, RecordsOfOthersFillTheTablesAndLeaveThem) {
    // A player with a name and the female variant, an NPC with a name, a downed zombie at 0
    // health, a walking zombie, and an item with its definition: one of each table the client
    // keeps.
    ktr_snapshot_record_t zed = record(900, KTR_ENTITY_PLAYER, 100, 100, 40);
    zed.base.state = kFemale;
    zed.base.ext = KTR_EXT_NAME;
    zed.ext.name_len = 3;
    std::memcpy(zed.ext.name, "Zed", 3);
    ktr_snapshot_record_t npc = record(901, KTR_ENTITY_NPC, 120, 100);
    npc.base.ext = KTR_EXT_NAME;
    npc.ext.name_len = 4;
    std::memcpy(npc.ext.name, "Rera", 4);
    ktr_snapshot_record_t corpse = record(902, KTR_ENTITY_ZOMBIE, 140, 100, 0);
    corpse.base.state = KTR_ENTITY_STATE_DOWN;
    ktr_snapshot_record_t walker = record(904, KTR_ENTITY_ZOMBIE, 150, 110, 60);
    ktr_snapshot_record_t item = record(903, KTR_ENTITY_ITEM, 160, 100);
    item.base.ext = KTR_EXT_ITEM_DEF;
    item.ext.item_def = 5;
    send_snapshot(100, {own(200, 90, 100), zed, npc, corpse, walker, item});
    deliver();
    const ktr_interp_slot_t* z = ktr_interp_find(&g_interp, 900);
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(z->name, "Zed");
    EXPECT_EQ(z->gender, 2);
    EXPECT_EQ(z->health, 40);
    // The local player's own record fills the local body and is never added as a remote player.
    EXPECT_EQ(ktr_interp_find(&g_interp, self_), nullptr);  // the local player is not a remote one
    ASSERT_NE(ktr_remote_find(g_remote_npcs.records, 901), nullptr);
    EXPECT_STREQ(ktr_remote_find(g_remote_npcs.records, 901)->name, "Rera");
    EXPECT_NE(ktr_remote_find(g_remote_zombies.records, 902), nullptr);
    ASSERT_NE(ktr_remote_find(g_remote_items.records, 903), nullptr);
    EXPECT_EQ(ktr_remote_find(g_remote_items.records, 903)->item_def, 5);
    // One NPC and one item: the two zombie records, downed or walking, go to their own table and
    // change neither count.
    EXPECT_EQ(ktr_app_state_mp_npc_count(), 1);
    EXPECT_EQ(ktr_app_state_mp_item_count(), 1);

    // The NPC's name stays when a later record has none; removed records
    // leave, players included (no ghost stays); the rest are reaped after
    // four ticks unseen.
    npc.base.ext = 0;
    // Copies of Zed and the item marked REMOVED; both must leave at once rather than wait to be
    // reaped.
    ktr_snapshot_record_t gone = zed;
    gone.base.state = KTR_ENTITY_STATE_REMOVED;
    ktr_snapshot_record_t taken = item;
    taken.base.state = KTR_ENTITY_STATE_REMOVED;
    // At tick 103 the zombie 902, last seen at 100, has been unseen for 3 ticks and stays; at tick
    // 105 it has been unseen for 5, more than 4, and is reaped. The NPC is sent both times and so
    // stays.
    send_snapshot(103, {own(200, 90, 100), gone, npc, taken});
    deliver();
    EXPECT_EQ(ktr_interp_find(&g_interp, 900), nullptr);
    EXPECT_EQ(ktr_remote_find(g_remote_items.records, 903), nullptr);
    EXPECT_STREQ(ktr_remote_find(g_remote_npcs.records, 901)->name, "Rera");
    EXPECT_NE(ktr_remote_find(g_remote_zombies.records, 902), nullptr);  // seen at 100: not yet
    // Only the player and the NPC are sent at 105, so the zombie 902 goes unseen again.
    send_snapshot(105, {own(200, 90, 100), npc});
    deliver();
    EXPECT_EQ(ktr_remote_find(g_remote_zombies.records, 902), nullptr);
    EXPECT_NE(ktr_remote_find(g_remote_npcs.records, 901), nullptr);
}

TEST_F(MpDispatch, ASnapshotOfFiftySixIsRefusedAndATruncatedOneKeepsWhatItRead) {
    // 56 is passed here, a snapshot the test's name says is refused: the record for 910 must not
    // reach the NPC table.
    send_snapshot(50, {record(910, KTR_ENTITY_NPC, 10, 10)}, 0, 56);
    deliver();
    EXPECT_EQ(ktr_remote_find(g_remote_npcs.records, 910), nullptr);
    // 0xFFFF in the same place and a fifth argument of 4 truncate the message; the record for 911,
    // read before the cut, is kept, and 912 after it never arrives.
    send_snapshot(51, {record(911, KTR_ENTITY_NPC, 10, 10), record(912, KTR_ENTITY_NPC, 20, 10)}, 0, 0xFFFF, 4);
    deliver();
    EXPECT_NE(ktr_remote_find(g_remote_npcs.records, 911), nullptr);
    EXPECT_EQ(ktr_remote_find(g_remote_npcs.records, 912), nullptr);
}

TEST_F(MpDispatch, TheClockFollowsTheSnapshotHeader) {
    // The third argument is the time of day in the header; the world clock takes the same position
    // within its day.
    send_snapshot(60, {own(200, 90, 100)}, 18000);  // half way through the day: night falls
    deliver(2);
    EXPECT_EQ(g_world.clock.ticks % KTR_WORLD_TICKS_PER_DAY, 18000u);
    const uint32_t day = g_world.clock.day;
    // 35990 and then 10: the time of day goes backwards, which the client reads as midnight
    // passed, so the day count goes up by exactly one.
    send_snapshot(61, {own(200, 90, 100)}, 35990);
    send_snapshot(62, {own(200, 90, 100)}, 10);  // past midnight: the next day
    deliver(2);
    EXPECT_EQ(g_world.clock.day, day + 1);
    // 40000 lies past the end of a day, so it is not a time of day; the day count must not move.
    send_snapshot(63, {own(200, 90, 100)}, 40000);  // no time of day: ignored
    deliver(2);
    EXPECT_EQ(g_world.clock.day, day + 1);
}

// ---- events ------------------------------------------------------------------------------

TEST_F(MpDispatch, DamageInfectionAndTheClimbOfTheLocalPlayer) {
    // Set to 0 first, so the 4 frames checked below can only have come from this damage event.
    ktr_palette_blended_buffer()->hit_flash_frames = 0;
    send_event(KTR_EVENT_DAMAGE, ktr_event_damage_t{self_, 5, 10, 90, 0, 0}, ktr_event_damage_encode);
    deliver(3);
    EXPECT_EQ(ktr_palette_blended_buffer()->hit_flash_frames, 4);
    EXPECT_GE(played("attack_knife"), 1);

    send_event(KTR_EVENT_INFECTION_START, ktr_event_infection_start_t{self_, 1}, ktr_event_infection_start_encode);
    deliver();
    EXPECT_TRUE(infected());
    EXPECT_GE(played("infection_alarm"), 1);

    // The climb event names another entity, self_ + 1, so the local climb must stay inactive; the
    // next event names us and starts it.
    send_event(KTR_EVENT_CLIMB_BEGIN, ktr_event_climb_begin_t{self_ + 1, 0}, ktr_event_climb_begin_encode);
    deliver();
    EXPECT_EQ(me()->climb.state, KTR_SEQUENCE_INACTIVE);  // someone else's climb
    send_event(KTR_EVENT_CLIMB_BEGIN, ktr_event_climb_begin_t{self_, 0}, ktr_event_climb_begin_encode);
    deliver(3);
    EXPECT_EQ(me()->climb.state, KTR_SEQUENCE_RUNNING);
}

TEST_F(MpDispatch, ADeathBySomethingIsNotADeathByInfection) {
    // The third field, 3, gives a death not by infection: the game still goes to the post-game
    // screen at health 0, but the infection toast must not be the one shown.
    send_event(KTR_EVENT_DEATH, ktr_event_death_t{self_, 77, 3}, ktr_event_death_encode);
    deliver(3);
    EXPECT_EQ(g_screen, KTR_SCREEN_POST_GAME);
    EXPECT_EQ(me()->body.health, 0);
    EXPECT_STRNE(ktr_ui_hud_toast_text(), "You have succumbed to infection.");
    EXPECT_GE(played("player_dead"), 1);
}

TEST_F(MpDispatch, AnotherDeathIsAZombiesDeathSound) {
    ktr_snapshot_record_t z = record(920, KTR_ENTITY_ZOMBIE, 100, 100, 10);
    send_snapshot(30, {own(200, 90, 100), z});
    deliver();
    // A death of the zombie 920, not of us: the screen stays in game and the zombie's death sound
    // plays once.
    send_event(KTR_EVENT_DEATH, ktr_event_death_t{920, self_, 1}, ktr_event_death_encode);
    deliver();
    EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
    EXPECT_EQ(played("zombie_death"), 1);
}

// Pairs a refusal reason byte with the toast it must produce.
struct DenyCase {
    uint8_t reason;
    const char* toast;
};

TEST_F(MpDispatch, EachRefusalHasItsToast) {
    // Reasons 1 to 7 each have their own text; 9 and 0, also tried, both fall back to "denied".
    const DenyCase cases[] = {{1, "marked: NPC refuses"},  {2, "item locked"},
                              {3, "infected: cure yourself first"}, {4, "missing ingredients"},
                              {5, "no bed nearby"},        {6, "inventory full"},
                              {7, "locked.  find the key."}, {9, "denied"},
                              {0, "denied"}};
    for (const DenyCase& c : cases) {
        // The toast is cleared before each case so that one left over from the case before can't
        // pass the check.
        ktr_ui_hud_set_toast(nullptr);
        send_event(KTR_EVENT_INTERACT_DENY, ktr_event_interact_deny_t{c.reason}, ktr_event_interact_deny_encode);
        deliver(3);
        EXPECT_STREQ(ktr_ui_hud_toast_text(), c.toast) << "reason " << int(c.reason);
    }
}

TEST_F(MpDispatch, SoundsPlayByTheirTableAndOthersAreSilent) {
    struct SoundCase {
        uint8_t sound;
        const char* file;  // null: nothing plays
    };
    // Sound ids map through a table: 2 and 5 share the pistol sound, 9 is the knife, and 0 and 10
    // play nothing at all.
    const SoundCase cases[] = {
        {0, nullptr}, {2, "pistol_fire"}, {5, "pistol_fire"}, {9, "attack_knife"}, {10, nullptr}};
    for (const SoundCase& c : cases) {
        // Cleared per case so played() counts and the empty check see only this event's sound.
        ktr_test::FakeAudio::get().plays.clear();
        send_event(KTR_EVENT_SOUND, ktr_event_sound_t{c.sound, 200, 90, 255}, ktr_event_sound_encode);
        deliver(3);
        if (c.file)
            EXPECT_EQ(played(c.file), 1) << "sound " << int(c.sound);
        else
            EXPECT_TRUE(ktr_test::FakeAudio::get().plays.empty()) << "sound " << int(c.sound);
    }
}

TEST_F(MpDispatch, KindsTheClientDoesNotKnowAreSkipped) {
    for (uint8_t kind : {6, 7, 15, 16, 19, 25, 200}) {
        // An 11-byte header followed by a 4-byte body, the header's last field giving that 4; only
        // the kind changes between cases.
        std::array<uint8_t, 11 + 4> payload{};
        ktr_wire_writer_t w = ktr_wire_writer(payload);
        const ktr_event_record_header_t h{0, kind, 0, 4};
        ASSERT_EQ(ktr_event_record_encode_header(&w, &h), 0);
        const ktr_net_msg_t msg{KTR_MSG_EVENT, payload};
        // Called directly, not through the server, so the dispatcher's return value can be
        // checked: each kind it does not know is skipped.
        EXPECT_EQ(ktr_mp_dispatch(msg), KTR_MP_SKIPPED) << int(kind);
    }
    // An event message with an empty body is also skipped rather than failing, and the game stays
    // on the in-game screen.
    const ktr_net_msg_t cut{KTR_MSG_EVENT, std::span<const uint8_t>()};
    EXPECT_EQ(ktr_mp_dispatch(cut), KTR_MP_SKIPPED);
    EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
}

TEST_F(MpDispatch, PlayersJoinWithTheirSavedMuteAndLeaveWithoutAGhost) {
    ktr_event_player_join_t join{};
    join.entity_id = 930;
    join.identity_pk.fill(0xAB);
    join.name_len = 3;
    std::memcpy(join.name, "Zed", 3);
    // 32 bytes of 0xAB written as 64 hex characters "ab", the same as the joining player's
    // identity key filled with 0xAB below, so the saved mute list matches it.
    for (int i = 0; i < 32; ++i) std::snprintf(&g_app_settings.muted_pubkeys[0][i * 2], 3, "ab");
    g_app_settings.muted_count = 1;
    send_event(KTR_EVENT_PLAYER_JOIN, join, ktr_event_player_join_encode);
    deliver();
    // Reset only after delivery: the mute checked next must have been applied at the moment of the
    // join.
    g_app_settings.muted_count = 0;
    EXPECT_TRUE(ktr_ui_hud_is_muted(930));
    // The join also tells the server to stop this talker's voice: one MUTE_TALKER, audible 0, for
    // entity 930.
    const auto mutes = sent_of(KTR_MSG_MUTE_TALKER);
    ASSERT_EQ(mutes.size(), 1u);
    ktr_msg_mute_talker_t m{};
    ASSERT_EQ(ktr_msg_mute_talker_decode(mutes[0], &m), 0);
    EXPECT_EQ(m.audible, 0);
    EXPECT_EQ(m.talker_entity_id, 930u);

    ktr_snapshot_record_t zed = record(930, KTR_ENTITY_PLAYER, 100, 100);
    send_snapshot(40, {own(200, 90, 100), zed});
    deliver();
    ASSERT_NE(ktr_interp_find(&g_interp, 930), nullptr);
    // Leaving removes the player from the interpolation table at once, with no ghost left behind,
    // and clears its mute, so the id carries nothing over to whoever gets it next.
    send_event(KTR_EVENT_PLAYER_LEAVE, ktr_event_player_leave_t{930, 0}, ktr_event_player_leave_encode);
    deliver();
    EXPECT_EQ(ktr_interp_find(&g_interp, 930), nullptr);
    EXPECT_FALSE(ktr_ui_hud_is_muted(930));
}

TEST_F(MpDispatch, AZoneChangeLoadsTheZoneAndForgetsTheOldOne) {
    ktr_snapshot_record_t zed = record(940, KTR_ENTITY_PLAYER, 100, 100);
    send_snapshot(20, {own(200, 90, 100), zed, record(941, KTR_ENTITY_NPC, 10, 10)});
    deliver();
    ASSERT_NE(ktr_interp_find(&g_interp, 940), nullptr);

    // 12 is not a zone: the world stays in the prison and the remote player is not forgotten.
    zone_change(12, 50, 50);  // no such zone: nothing changes
    EXPECT_EQ(g_world.zone, KTR_ZONE_PRISON);
    EXPECT_NE(ktr_interp_find(&g_interp, 940), nullptr);

    // A real zone change moves the local player to the given position and empties the remote
    // tables of the zone left behind.
    zone_change(KTR_ZONE_TREELINE, 64, 80);
    EXPECT_EQ(g_world.zone, KTR_ZONE_TREELINE);
    EXPECT_FLOAT_EQ(me()->body.pos.x, 64.0f);
    EXPECT_FLOAT_EQ(me()->body.pos.y, 80.0f);
    EXPECT_EQ(ktr_interp_find(&g_interp, 940), nullptr);
    EXPECT_EQ(ktr_app_state_mp_npc_count(), 0);
    // The new map's own NPCs are not spawned locally; the server's records alone show them.
    EXPECT_EQ(g_world.npcs.live_count, 0);  // the map's own NPCs are the server's to show
}

TEST_F(MpDispatch, OpenWaterFromTheBeachShovesOff) {
    // Reaching open water from the beach starts the shove-off with the player in the boat, rather
    // than rowing out straight away.
    zone_change(KTR_ZONE_BEACH, 100, 100);
    zone_change(KTR_ZONE_OPEN_WATER, 120, 120);
    EXPECT_EQ(g_world.zone, KTR_ZONE_OPEN_WATER);
    EXPECT_EQ(me()->escape.state, KTR_ESCAPE_SHOVE_OFF);
    EXPECT_TRUE(me()->body.on_boat);
    // The shove-off plays out on the water, then the boat rows.
    for (int i = 0; i < 150; ++i) step({}, 17);
    EXPECT_EQ(me()->escape.state, KTR_ESCAPE_ROW_OUT);
    // Out there every message but the connection's own is dropped.
    zone_change(KTR_ZONE_TREELINE, 64, 80);
    EXPECT_EQ(g_world.zone, KTR_ZONE_OPEN_WATER);
}

TEST_F(MpDispatch, OpenWaterFromElsewhereRowsOutAtOnce) {
    // Open water reached from the prison, where SetUp leaves the player, skips the shove-off and
    // rows out, at the position the event gave.
    zone_change(KTR_ZONE_OPEN_WATER, 120, 120);
    EXPECT_EQ(me()->escape.state, KTR_ESCAPE_ROW_OUT);
    EXPECT_FLOAT_EQ(me()->body.pos.x, 120.0f);
}

TEST_F(MpDispatch, DoorsOpenAndCloseByTheirIndex) {
    const ktr_kmap_object_t* door = nullptr;
    // The first door among the map's objects is the one the door events below call index 0.
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&g_world.map))
        if (o.kind == KTR_MAPOBJ_DOOR && !door) door = &o;
    ASSERT_NE(door, nullptr) << "the prison has doors";
    // Map objects hold pixel positions; dividing by the tile size gives the tile the door sits on.
    const int tx = door->x / KTR_TILE_SIZE, ty = door->y / KTR_TILE_SIZE;
    // Index 0 with state 1 opens the door: an open-door tile that can be walked through, and bit 0
    // of the open-door mask set.
    send_event(KTR_EVENT_DOOR_STATE, ktr_event_door_state_t{0, 1}, ktr_event_door_state_encode);
    deliver();
    EXPECT_EQ(ktr_kmap_tile_at(&g_world.map, tx, ty), KTR_TILE_DOOR_OPEN);
    EXPECT_EQ(ktr_kmap_is_solid(&g_world.map, tx, ty), 0);
    EXPECT_EQ(g_world.open_doors & 1u, 1u);
    // State 0 shuts it again: the solid door tile comes back and the mask is empty.
    send_event(KTR_EVENT_DOOR_STATE, ktr_event_door_state_t{0, 0}, ktr_event_door_state_encode);
    deliver();
    EXPECT_EQ(ktr_kmap_tile_at(&g_world.map, tx, ty), KTR_TILE_DOOR);
    EXPECT_NE(ktr_kmap_is_solid(&g_world.map, tx, ty), 0);
    EXPECT_EQ(g_world.open_doors, 0u);
    // Beyond the 64 bits of the mask: the door (if any) changes, the mask not.
    send_event(KTR_EVENT_DOOR_STATE, ktr_event_door_state_t{70, 1}, ktr_event_door_state_encode);
    deliver();
    EXPECT_EQ(g_world.open_doors, 0u);
}

TEST_F(MpDispatch, TheBalesBurnWithTheSceneOrAreGoneAlready) {
    // The river map has hay bales; their first tile is checked throughout.
    zone_change(KTR_ZONE_RIVER, 100, 100);
    ASSERT_GT(g_world.bale_count, 0);
    const auto bale = g_world.bales[0];
    EXPECT_EQ(ktr_kmap_tile_at(&g_world.map, bale[0], bale[1]), KTR_TILE_HAY_BALES);
    // A late arrival: the state without the scene.
    send_event(KTR_EVENT_BURN_BEGIN, ktr_event_burn_begin_t{self_ + 5, 0, 0, 0}, ktr_event_burn_begin_encode);
    deliver(3);
    EXPECT_EQ(g_world.bales_burned, 1);
    EXPECT_EQ(g_world.burn.state, KTR_SEQUENCE_INACTIVE);
    EXPECT_NE(ktr_kmap_tile_at(&g_world.map, bale[0], bale[1]), KTR_TILE_HAY_BALES);
    EXPECT_EQ(ktr_kmap_is_solid(&g_world.map, bale[0], bale[1]), 0);

    // Someone lights them while we look: they burn, then fall in.
    g_world.bales_burned = 0;
    zone_change(KTR_ZONE_RIVER, 100, 100);
    EXPECT_EQ(ktr_kmap_tile_at(&g_world.map, bale[0], bale[1]), KTR_TILE_HAY_BALES);
    // With the scene this time: the sequence runs and the bales stay standing while it does.
    send_event(KTR_EVENT_BURN_BEGIN, ktr_event_burn_begin_t{self_ + 5, 100, 100, 100}, ktr_event_burn_begin_encode);
    deliver(3);
    EXPECT_EQ(g_world.burn.state, KTR_SEQUENCE_RUNNING);
    EXPECT_EQ(ktr_kmap_tile_at(&g_world.map, bale[0], bale[1]), KTR_TILE_HAY_BALES);
    // 360 steps let the burn finish; afterwards the bales' tile can be walked through.
    for (int i = 0; i < 60 * 6; ++i) step();
    EXPECT_EQ(g_world.burn.state, KTR_SEQUENCE_INACTIVE);
    EXPECT_EQ(ktr_kmap_is_solid(&g_world.map, bale[0], bale[1]), 0);
    // Coming back to the river after the burn: the road stays open.
    zone_change(KTR_ZONE_TREELINE, 64, 80);
    zone_change(KTR_ZONE_RIVER, 100, 100);
    EXPECT_EQ(ktr_kmap_is_solid(&g_world.map, bale[0], bale[1]), 0);
}

TEST_F(MpDispatch, ACorpseSearchedByUsToastsAndByAnotherOnlyMarks) {
    ktr_snapshot_record_t a = record(950, KTR_ENTITY_ZOMBIE, 100, 100, 0);
    a.base.state = KTR_ENTITY_STATE_DOWN;
    ktr_snapshot_record_t b = record(951, KTR_ENTITY_ZOMBIE, 110, 100, 0);
    b.base.state = KTR_ENTITY_STATE_DOWN;
    send_snapshot(30, {own(200, 90, 100), a, b});
    deliver();
    ktr_ui_hud_set_toast(nullptr);
    // A search by someone else (self_ + 9) marks the corpse searched but shows no toast.
    send_event(KTR_EVENT_CORPSE_SEARCHED, ktr_event_corpse_searched_t{950, 0, self_ + 9},
               ktr_event_corpse_searched_encode);
    deliver();
    EXPECT_EQ(ktr_remote_find(g_remote_zombies.records, 950)->searched, 1);
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "");
    // Our own search shows "Found " and the item's name; the search with item 0 below shows "Found
    // nothing.".
    send_event(KTR_EVENT_CORPSE_SEARCHED, ktr_event_corpse_searched_t{951, KTR_ITEM_ID_CELL_KEY, self_},
               ktr_event_corpse_searched_encode);
    deliver();
    const ktr_item_def_t* key = ktr_item_lookup(KTR_ITEM_ID_CELL_KEY);
    EXPECT_EQ(std::string(ktr_ui_hud_toast_text()), std::string("Found ") + key->name);
    send_event(KTR_EVENT_CORPSE_SEARCHED, ktr_event_corpse_searched_t{951, 0, self_}, ktr_event_corpse_searched_encode);
    deliver();
    EXPECT_STREQ(ktr_ui_hud_toast_text(), "Found nothing.");
}

TEST_F(MpDispatch, BulletsAndTheDialogueTheServerOpens) {
    send_event(KTR_EVENT_BULLET_TRACE, ktr_event_bullet_trace_t{10, 10, 50, 10}, ktr_event_bullet_trace_encode);
    send_event(KTR_EVENT_BULLET_IMPACT, ktr_event_bullet_impact_t{50, 10, 1}, ktr_event_bullet_impact_encode);
    deliver(2);
    int traces = 0, impacts = 0;
    // Only active traces and impacts are counted, and only impacts that hit, so exactly one of
    // each must come from the two events.
    for (const auto& t : g_bullet_traces) traces += t.active;
    for (const auto& i : g_bullet_impacts) impacts += i.active && i.hit;
    EXPECT_EQ(traces, 1);
    EXPECT_EQ(impacts, 1);

    // Set as a talk request would leave it: opening the dialogue moves this id to the dialogue's
    // NPC and clears the pending one.
    g_pending_talk_npc_eid = 960;
    send_event(KTR_EVENT_DIALOGUE_OPEN, ktr_event_dialogue_open_t{1}, ktr_event_dialogue_open_encode);
    deliver();
    EXPECT_TRUE(ktr_ui_dialogue_is_open());
    EXPECT_EQ(g_dialogue_npc_eid, 960u);
    EXPECT_EQ(g_pending_talk_npc_eid, 0u);
    // Closed so the open dialogue does not carry into anything after.
    ktr_ui_dialogue_close();
}

// ---- the rest --------------------------------------------------------------------------

TEST_F(MpDispatch, ChatAndNoticesReachTheChatBox) {
    std::array<uint8_t, 300> body{};
    // A sender of 42 is shown as "player#42"; a sender of 0, below, as "[server]".
    int n = ktr_msg_chat_recv_encode(body, KTR_CHAT_NORMAL, 42, "hello there");
    send(KTR_MSG_CHAT_RECV, std::span(body).first(static_cast<size_t>(n)));
    n = ktr_msg_chat_recv_encode(body, KTR_CHAT_NORMAL, 0, "welcome");
    send(KTR_MSG_CHAT_RECV, std::span(body).first(static_cast<size_t>(n)));
    // Broadcasts show with "[SERVER]", and a shutdown notice of 30 becomes "Server shutting down
    // in 30 seconds".
    n = ktr_msg_broadcast_encode(body, "restart soon");
    send(KTR_MSG_BROADCAST, std::span(body).first(static_cast<size_t>(n)));
    const ktr_msg_shutdown_notice_t notice{30};
    n = ktr_msg_shutdown_notice_encode(body, &notice);
    send(KTR_MSG_SHUTDOWN_NOTICE, std::span(body).first(static_cast<size_t>(n)));
    const ktr_msg_emote_s2c_t emote{42, 3};
    n = ktr_msg_emote_s2c_encode(body, &emote);
    send(KTR_MSG_EMOTE, std::span(body).first(static_cast<size_t>(n)));
    deliver();
    EXPECT_EQ(chat_lines_with("player#42 hello there"), 1u);
    EXPECT_EQ(chat_lines_with("[server] welcome"), 1u);
    EXPECT_EQ(chat_lines_with("[SERVER] restart soon"), 1u);
    EXPECT_EQ(chat_lines_with("Server shutting down in 30 seconds"), 1u);
}

TEST_F(MpDispatch, TheServersPackReplacesOursAndArmsTheFirearm) {
    const uint16_t pistol = ktr_item_lookup_id_by_name("pistol");
    ASSERT_NE(pistol, 0);
    ktr_snapshot_record_t r = own(200, 90, 100);
    r.base.ext = KTR_EXT_HELD_ITEM;
    r.ext.held_item = pistol;
    // The pistol is put in hand first, so the firearm figures in the sync below apply to it.
    send_snapshot(70, {r});
    ktr_msg_inv_sync_t sync{};
    sync.width = 6;
    sync.height = 4;
    sync.definitions[0] = pistol;
    sync.counts[0] = 1;
    // Cells count row by row in a 6-wide grid: index 7 is column 1, row 1, where the rope must
    // then be found.
    sync.definitions[7] = KTR_ITEM_ID_ROPE;
    sync.counts[7] = 2;
    sync.rounds = 3;
    sync.capacity = 12;
    sync.reload_ms = 2500;
    std::array<uint8_t, 110> body{};
    // The encoded sync is always 110 bytes here, and the whole buffer is sent.
    ASSERT_EQ(ktr_msg_inv_sync_encode(body, &sync), 110);
    send(KTR_MSG_INV_SYNC, body);
    deliver();
    EXPECT_EQ(ktr_inv_get_def_at(&me()->body.inventory, 1, 1), KTR_ITEM_ID_ROPE);
    EXPECT_EQ(me()->body.inventory.counts[7], 2);
    EXPECT_EQ(me()->firearm.rounds, 3);
    EXPECT_EQ(me()->firearm.capacity, 12);
    // 2.5 s from the server, counting down since.
    EXPECT_GT(me()->firearm.reload_timer, 1.5f);
    EXPECT_LE(me()->firearm.reload_timer, 2.5f);
    // No firearm in hand any more.
    sync.capacity = 0;
    ASSERT_EQ(ktr_msg_inv_sync_encode(body, &sync), 110);
    send(KTR_MSG_INV_SYNC, body);
    deliver();
    EXPECT_EQ(me()->firearm.capacity, 0);
    EXPECT_EQ(me()->firearm.reload_timer, 0.0f);
}

TEST_F(MpDispatch, KickedEndsTheGameAndNothingAfterItIsRead) {
    for (bool decodable : {true, false}) {
        SCOPED_TRACE(decodable ? "a body that decodes" : "a body that does not");
        // The first pass ends the connection, so the second joins again before sending another
        // kick.
        if (!g_net_client) {
            ktr_app_state_mp_join("127.0.0.1", server_->port);
            ASSERT_TRUE(steps_until([] { return g_screen == KTR_SCREEN_IN_GAME; }));
        }
        std::array<uint8_t, 300> body{};
        int n = ktr_msg_kicked_encode(body, 4, "enough");
        // In the second pass only 2 bytes of the body are sent; the kick must still end the game.
        send(KTR_MSG_KICKED, std::span(body).first(decodable ? static_cast<size_t>(n) : 2));
        // A chat line sent right after the kick must never reach the chat box, since nothing after
        // KICKED is read.
        n = ktr_msg_chat_recv_encode(body, KTR_CHAT_NORMAL, 0, "after the kick");
        send(KTR_MSG_CHAT_RECV, std::span(body).first(static_cast<size_t>(n)));
        ASSERT_TRUE(steps_until([] { return g_screen == KTR_SCREEN_POST_GAME; }));
        // The post-game cause is the kick, and the client is gone.
        EXPECT_EQ(g_post_game_cause, KTR_POST_GAME_KICKED);
        EXPECT_EQ(g_net_client, nullptr);
        EXPECT_EQ(chat_lines_with("after the kick"), 0u);
    }
}

TEST_F(MpDispatch, ChatLinesAndSlashStatsGoToTheServerAndItsAnswersShow) {
    // Typing a line sends exactly one CHAT_SEND on the normal channel with the text as typed.
    auto say = [&](const std::string& line) { type_chat_line(line); };
    say("hello all");
    const auto lines = sent_of(KTR_MSG_CHAT_SEND);
    ASSERT_EQ(lines.size(), 1u);
    ktr_msg_chat_send_t m{};
    std::array<char, 300> text{};
    ASSERT_EQ(ktr_msg_chat_send_decode(lines[0], &m, text), 0);
    EXPECT_EQ(m.channel, KTR_CHAT_NORMAL);
    EXPECT_STREQ(text.data(), "hello all");

    // The command in capitals still works: it sends one stats request and one players request,
    // opens the players overlay, and sends no chat line, so the count stays at one.
    say("/STATS");
    EXPECT_EQ(sent_of(KTR_MSG_STATS_REQUEST).size(), 1u);
    EXPECT_EQ(sent_of(KTR_MSG_PLAYERS_REQUEST).size(), 1u);
    EXPECT_EQ(sent_of(KTR_MSG_CHAT_SEND).size(), 1u);
    ASSERT_TRUE(ktr_ui_players_overlay_is_open());
    // The server answers both: the one player, and this run's figures.
    ASSERT_TRUE(steps_until([] { return ktr_ui_players_overlay_count() == 1 && ktr_ui_stats_overlay_is_open(); }));

    ktr_msg_stats_response_t stats{};
    stats.score = 321;
    stats.stats.zombies_killed = 4;
    std::array<uint8_t, 1216> body{};
    int n = ktr_msg_stats_response_encode(body, &stats);
    send(KTR_MSG_STATS_RESPONSE, std::span(body).first(static_cast<size_t>(n)));
    // Three players announced, two written: refused, the panel keeps its rows.
    ktr_msg_players_list_t list{};
    list.count = 2;
    for (auto& e : list.entries) {
        e.name_len = 1;
        e.name[0] = 'p';
        e.online = 1;
    }
    n = ktr_msg_players_list_encode(body, &list);
    ASSERT_GT(n, 2);
    // The count byte is set to 3 while only 2 entries are encoded; the list is refused and the
    // panel keeps its 1 row.
    body[0] = 3;
    send(KTR_MSG_PLAYERS_LIST, std::span(body).first(static_cast<size_t>(n)));
    deliver(5);
    EXPECT_TRUE(ktr_ui_stats_overlay_is_open());
    EXPECT_EQ(g_mp_stats.score, 321);
    EXPECT_NE(std::string(ktr_ui_stats_overlay_text()).find("321"), std::string::npos) << ktr_ui_stats_overlay_text();
    EXPECT_EQ(ktr_ui_players_overlay_count(), 1);
    // With the count byte back to 2 the same body is accepted and the panel shows 2 rows.
    body[0] = 2;
    send(KTR_MSG_PLAYERS_LIST, std::span(body).first(static_cast<size_t>(n)));
    deliver(5);
    EXPECT_EQ(ktr_ui_players_overlay_count(), 2);
}

TEST_F(MpDispatch, RunCompleteFillsTheSurvivalScreenWithTheServersBoard) {
    // A victory goes to the outro and sends one RESCUE_REPORT; the server's own result is waited
    // for before the test sends a board of its own.
    ktr_app_state_signal_victory();
    ASSERT_EQ(g_screen, KTR_SCREEN_OUTRO);
    EXPECT_EQ(sent_of(KTR_MSG_RESCUE_REPORT).size(), 1u);
    // The server's own answer first; then a board of our making.
    ASSERT_TRUE(steps_until([] { return g_mp_results_valid != 0; }));
    ktr_msg_run_complete_t rc{};
    rc.score = 1234;
    rc.stats.zombies_killed = 3;
    rc.self_listed = 1;
    rc.row_count = 2;
    const char* names[] = {"Ann", "tester"};
    for (int i = 0; i < 2; ++i) {
        rc.rows[i].name_len = static_cast<uint8_t>(std::strlen(names[i]));
        std::memcpy(rc.rows[i].name, names[i], rc.rows[i].name_len);
        // Row scores 2000 and 1234; play times 600 and 601; the second row, "tester", is marked as
        // self and copied to player_row.
        rc.rows[i].score = 2000 - 766 * i;
        rc.rows[i].opaque_i = 600 + i;
        rc.rows[i].is_self = static_cast<uint8_t>(i);
    }
    rc.player_row = rc.rows[1];
    std::array<uint8_t, 600> body{};
    const int n = ktr_msg_run_complete_encode(body, &rc);
    ASSERT_GT(n, 0);
    send(KTR_MSG_RUN_COMPLETE, std::span(body).first(static_cast<size_t>(n)));
    // Waits for this board and not the server's earlier one: the score 1234 tells them apart.
    ASSERT_TRUE(steps_until([] { return g_mp_results_valid && g_mp_results.score == 1234; }));
    const ktr_run_result_t* shown = ktr_ui_survived_result();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->score, 1234);
    EXPECT_EQ(shown->made_board, 1);
    ASSERT_EQ(shown->row_count, 2);
    EXPECT_STREQ(shown->rows[0].name, "Ann");
    EXPECT_EQ(shown->rows[0].score, 2000);
    // Each row's opaque_i is shown as its play time: 600 for the first row.
    EXPECT_EQ(shown->rows[0].play_time_sec, 600u);
    EXPECT_EQ(shown->rows[1].is_self, 1);
    EXPECT_STREQ(shown->own.name, "tester");
    EXPECT_EQ(shown->stats.zombies_killed, 3u);
    EXPECT_FALSE(ktr_ui_survived_is_waiting());
}

// ---- what the player's actions ask of the server ---------------------------------------------

TEST_F(MpDispatch, InteractAsksForTheNearestThingInReach) {
    // Item 15 px right of the player, NPC 20 px below, downed zombie 10 px left: the corpse is the
    // closest, yet it is asked for last below.
    ktr_snapshot_record_t item = record(970, KTR_ENTITY_ITEM, 215, 90);  // 15 px away
    item.base.ext = KTR_EXT_ITEM_DEF;
    item.ext.item_def = 5;
    ktr_snapshot_record_t npc = record(971, KTR_ENTITY_NPC, 200, 110);
    ktr_snapshot_record_t corpse = record(972, KTR_ENTITY_ZOMBIE, 190, 90, 0);
    corpse.base.state = KTR_ENTITY_STATE_DOWN;
    send_snapshot(80, {own(200, 90, 100), item, npc, corpse});
    deliver();
    // The prompt shows what E would ask for.
    ktr_app_state_render(nullptr);
    EXPECT_TRUE(drawn("Pick up", 2)) << drawn_lines(2);

    struct Expect {
        uint32_t target;
        uint8_t action;
    };
    std::vector<Expect> seen;
    // Each press must send exactly one INTERACT; its target and action are kept for the checks at
    // the end.
    auto press_e = [&] {
        s_sent.clear();
        press(ALLEGRO_KEY_E);
        const auto sent = sent_of(KTR_MSG_INTERACT);
        ASSERT_EQ(sent.size(), 1u);
        ktr_msg_interact_t m{};
        ASSERT_EQ(ktr_msg_interact_decode(sent[0], &m), 0);
        seen.push_back({m.target, m.action});
    };
    press_e();
    // The item goes (the server took it); then the NPC, then the corpse.
    ktr_snapshot_record_t taken = item;
    taken.base.state = KTR_ENTITY_STATE_REMOVED;
    send_snapshot(81, {own(200, 90, 100), taken, npc, corpse});
    deliver();
    press_e();
    // Talking also leaves the NPC's id pending, for a dialogue the server may open.
    EXPECT_EQ(g_pending_talk_npc_eid, 971u);
    ktr_snapshot_record_t dead_npc = npc;
    dead_npc.base.state = KTR_ENTITY_STATE_DOWN;
    send_snapshot(82, {own(200, 90, 100), dead_npc, corpse});
    deliver();
    press_e();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, 970u);
    EXPECT_EQ(seen[0].action, KTR_INTERACT_PICK_UP);
    EXPECT_EQ(seen[1].target, 971u);
    EXPECT_EQ(seen[1].action, KTR_INTERACT_TALK);
    EXPECT_EQ(seen[2].target, 972u);
    EXPECT_EQ(seen[2].action, KTR_INTERACT_SEARCH);
}

// Each action of the pack, alone: what it asks of the server, and what it
// changes here at once (before the server's INV_SYNC, which has the last
// word, comes back).
TEST_F(MpDispatch, ThePacksUseMoveDropAndTheCureGoToTheServer) {
    // Bread, a rope, and what the cure is made of.
    const uint16_t bread = ktr_item_lookup_id_by_name("bread");
    // In a 6-wide sync these five take row 0, columns 0 to 4, with 3 breads and one of each other
    // item.
    const uint16_t cells[] = {bread, KTR_ITEM_ID_ROPE, ktr_item_lookup_id_by_name("antiseptic"),
                              ktr_item_lookup_id_by_name("antibiotic"), ktr_item_lookup_id_by_name("bandage")};
    auto restock = [&] {
        // Any sync answering the previous action is applied first, so this restock has the last
        // word before the next action.
        deliver();  // the server's word on the last action first
        ktr_msg_inv_sync_t sync{};
        sync.width = 6;
        sync.height = 4;
        for (size_t c = 0; c < std::size(cells); ++c) {
            sync.definitions[c] = cells[c];
            sync.counts[c] = c == 0 ? 3 : 1;
        }
        std::array<uint8_t, 110> body{};
        ASSERT_EQ(ktr_msg_inv_sync_encode(body, &sync), 110);
        send(KTR_MSG_INV_SYNC, body);
        deliver();
        ASSERT_EQ(ktr_inv_get_def_at(&me()->body.inventory, 1, 0), KTR_ITEM_ID_ROPE);
    };
    // Cells are 18 px from (27, 66) on the pack's screen.
    auto cell_x = [](int c) { return 27 + 18 * c + 9; };
    auto cell_y = [](int r) { return 66 + 18 * r + 9; };
    auto open_pack = [&] {
        // Tab opens the pack; 20 steps let it slide fully in before the mouse acts on it.
        press(ALLEGRO_KEY_TAB);
        ASSERT_TRUE(ktr_ui_inventory_is_open());
        for (int i = 0; i < 20; ++i) step();  // it slides in
    };
    auto close_pack = [&] {
        press(ALLEGRO_KEY_TAB);
        for (int i = 0; i < 20; ++i) step();
    };

    // Use: the bread under the cursor, eaten here at once.
    restock();
    me()->body.food = 10.0f;
    s_sent.clear();
    open_pack();
    step_mouse(cell_x(0), cell_y(0), false);
    // E with the cursor on the bread eats it at once: food rises before any answer from the
    // server.
    step({ALLEGRO_KEY_E});
    EXPECT_GT(me()->body.food, 10.0f);
    // One more step before the log is read: the use is checked for as an INV_USE of cell (0, 0) in
    // consume mode.
    step();
    auto sent = sent_of(KTR_MSG_INV_USE);
    ASSERT_EQ(sent.size(), 1u);
    ktr_msg_inv_use_t use{};
    ASSERT_EQ(ktr_msg_inv_use_decode(sent[0], &use), 0);
    EXPECT_EQ(use.column, 0);
    EXPECT_EQ(use.row, 0);
    EXPECT_EQ(use.use_mode, KTR_INV_USE_CONSUME);

    // A drag: the rope from (1, 0) to (3, 2), moved here at once.
    restock();
    s_sent.clear();
    // Hover, press, move while held, release: a drag from (1, 0) to (3, 2), the rope moved at once
    // and one INV_MOVE sent.
    step_mouse(cell_x(1), cell_y(0), false);
    step_mouse(cell_x(1), cell_y(0), true);
    step_mouse(cell_x(3), cell_y(2), true);
    step_mouse(cell_x(3), cell_y(2), false);
    EXPECT_EQ(ktr_inv_get_def_at(&me()->body.inventory, 3, 2), KTR_ITEM_ID_ROPE);
    sent = sent_of(KTR_MSG_INV_MOVE);
    ASSERT_EQ(sent.size(), 1u);
    ktr_msg_inv_move_t move{};
    ASSERT_EQ(ktr_msg_inv_move_decode(sent[0], &move), 0);
    EXPECT_EQ(move.from_column, 1);
    EXPECT_EQ(move.from_row, 0);
    EXPECT_EQ(move.to_column, 3);
    EXPECT_EQ(move.to_row, 2);
    EXPECT_EQ(move.count, 0);

    // Drop: the rope leaves the pack here; the floor is the server's.
    restock();
    s_sent.clear();
    step_mouse(cell_x(1), cell_y(0), false);
    // X drops the hovered rope: the cell empties here, but no item appears in the local world,
    // since the floor is the server's.
    step({ALLEGRO_KEY_X});
    EXPECT_EQ(ktr_inv_get_def_at(&me()->body.inventory, 1, 0), 0);
    EXPECT_EQ(g_world.items.live_count, 0);
    sent = sent_of(KTR_MSG_INV_DROP);
    ASSERT_EQ(sent.size(), 1u);
    ktr_msg_inv_drop_t drop{};
    ASSERT_EQ(ktr_msg_inv_drop_decode(sent[0], &drop), 0);
    EXPECT_EQ(drop.column, 1);
    EXPECT_EQ(drop.row, 0);
    step();
    close_pack();

    // C: the cure, made here at once; the request names its recipe.
    restock();
    s_sent.clear();
    // With the pack closed, C makes the cure at once; the request is an INV_USE in craft mode
    // naming column 2, row 0, the antiseptic's cell.
    step({ALLEGRO_KEY_C});
    EXPECT_TRUE(ktr_inv_has_def(&me()->body.inventory, KTR_ITEM_ID_CURE));
    sent = sent_of(KTR_MSG_INV_USE);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(ktr_msg_inv_use_decode(sent[0], &use), 0);
    EXPECT_EQ(use.column, 2);
    EXPECT_EQ(use.row, 0);
    EXPECT_EQ(use.use_mode, KTR_INV_USE_CRAFT);
}

TEST_F(MpDispatch, ATradersChoiceGoesToTheServerForThatNpc) {
    ASSERT_EQ(ktr_inv_add(&me()->body.inventory, 0x0101, ktr_item_lookup_id_by_name("shank"), 1, nullptr, nullptr), 1);
    // The dialogue's NPC gives the id the trade request names.
    g_dialogue_npc_eid = 980;
    ASSERT_EQ(ktr_ui_trade_overlay_open(33, &me()->body.inventory), 1);
    // 30 steps let the trade overlay settle before Enter is posted to the menu input.
    for (int i = 0; i < 30; ++i) step();
    ktr_input_menu_key_post(ALLEGRO_KEY_ENTER);
    step();
    EXPECT_FALSE(ktr_ui_trade_overlay_is_open());
    const auto trades = sent_of(KTR_MSG_NPC_TRADE_EXEC);
    ASSERT_EQ(trades.size(), 1u);
    ktr_msg_npc_trade_exec_t m{};
    ASSERT_EQ(ktr_msg_npc_trade_exec_decode(trades[0], &m), 0);
    EXPECT_EQ(m.npc_entity_id, 980u);
    // The first pair offered, index 0, is the one chosen; the shank stays in the pack until an
    // INV_SYNC from the server says otherwise.
    EXPECT_EQ(m.pair_index, 0);
    // The server trades; the pack changes when its INV_SYNC says so.
    EXPECT_TRUE(ktr_inv_has_def(&me()->body.inventory, ktr_item_lookup_id_by_name("shank")));
}

}  // namespace

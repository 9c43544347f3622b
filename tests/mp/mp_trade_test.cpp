// A trade between the game's client and another player through the real
// server core: E beside the other player opens the window on both sides,
// Space puts a stack of the own pack in, T confirms, Escape asks to cancel;
// the window shows the other's offer by name and closes on the server's
// word, and the packs change whole or not at all.
#include <allegro5/allegro.h>

#include "drawn_text.h"
#include "mp_fixture.h"
#include "net/msg_inventory.h"
#include "net/trade_client.h"
#include "server/srv_internal.h"
#include "sim/items.h"
#include "ui/chat.h"
#include "ui/trade_window.h"

namespace {

using ktr_test::drawn;
using ktr_test::drawn_lines;

class MpTrade : public ktr_test::MpGame {
protected:
    void SetUp() override {
        MpGame::SetUp();
        join();
        bob_ = other("Bob");
        walk(bob_, 0, 0);  // Bob leaves his lobby too
        bob_id_ = ktr_net_client_self_entity_id(bob_->client.get());
        ASSERT_NE(bob_id_, 0u);
        ASSERT_TRUE(steps_until([&] { return session_of(bob_id_) && session_of(bob_id_)->in_play; }, 400, 17));
        // Nothing on the cell's floor: E beside Bob is about Bob.
        ktr_item_entity_arena_init(&core()->zones[0].world->items);
        ASSERT_TRUE(steps_until([] { return ktr_app_state_mp_item_count() == 0; }, 400, 17));
    }

    ktr_srv_session_t* session_of(uint32_t id) {
        for (ktr_srv_session_t& s : core()->sessions)
            if (s.state == KTR_SRV_PLAYING && s.player.entity_id == id) return &s;
        return nullptr;
    }
    ktr_world_player_t* body_of(uint32_t id) { return ktr_srv_world_player(core(), session_of(id)); }
    ktr_world_player_t* me() { return ktr_world_player(&g_world, KTR_SOLO_SLOT); }

    // Bob stands `dx` px east of the player, and the client has seen him there.
    void bob_beside(float dx) {
        const ktr_vec2_t at = body_of(ktr_app_state_mp_self_id())->body.pos;
        body_of(bob_id_)->body.pos = {at.x + dx, at.y};
        ASSERT_TRUE(steps_until(
            [&] {
                walk(bob_, 0, 0);
                const ktr_interp_slot_t* s = ktr_interp_find(&g_interp, bob_id_);
                ktr_interp_pose_t pose{};
                return s && ktr_interp_sample(&g_interp, bob_id_, ktr_app_state_mp_server_ms(), &pose) == 1 &&
                       std::abs(pose.pos.x - (at.x + dx)) < 0.5f;
            },
            400, 17));
    }

    // One stack in a player's pack on the server, and its INV_SYNC sent.
    void give(uint32_t id, const char* item, uint16_t count) {
        const uint16_t def = ktr_item_lookup_id_by_name(item);
        ASSERT_NE(def, 0);
        ktr_inv_t* inv = &body_of(id)->body.inventory;
        ASSERT_TRUE(ktr_inv_add(inv, ktr_item_footprint(ktr_item_lookup(def)), def, count, nullptr, nullptr));
        ASSERT_EQ(ktr_srv_send_inv_sync(core(), session_of(id)), 0);
    }

    void bob_says(uint8_t type, std::span<const uint8_t> body) {
        ASSERT_EQ(ktr_net_client_send_post_handshake(bob_->client.get(), type, 0, true, body), 0);
    }

    void bob_offers(std::initializer_list<uint8_t> cells) {
        ktr_msg_trade_offer_t o{};
        for (uint8_t c : cells) o.entries[o.count++] = {c, 0};
        std::array<uint8_t, 17> body{};
        const int n = ktr_msg_trade_offer_encode(body, &o);
        ASSERT_GT(n, 0);
        bob_says(KTR_MSG_TRADE_OFFER, std::span(body).first(static_cast<size_t>(n)));
    }

    void bob_confirms() {
        const ktr_msg_trade_confirm_t m{1};
        std::array<uint8_t, 1> body{};
        ASSERT_EQ(ktr_msg_trade_confirm_encode(body, &m), 1);
        bob_says(KTR_MSG_TRADE_CONFIRM, body);
    }

    // A key pressed for one step, then released.
    void press(int key) {
        step({key}, 17);
        step({}, 17);
    }

    void open_trade() {
        bob_beside(0.0f);
        press(ALLEGRO_KEY_E);
        ASSERT_TRUE(steps_until([] { return ktr_ui_trade_is_open(); }, 200, 17));
        ASSERT_EQ(g_trade.partner_id, bob_id_);
    }

    static std::string item_name(const char* key) {
        const ktr_item_def_t* d = ktr_item_lookup(ktr_item_lookup_id_by_name(key));
        return d && d->name ? d->name : key;
    }

    ktr_test::other_player* bob_ = nullptr;
    uint32_t bob_id_ = 0;
};

TEST_F(MpTrade, ThePlayersSwapExactlyWhatTheyOffered) {
    give(ktr_app_state_mp_self_id(), "shank", 1);
    give(bob_id_, "rope", 2);
    open_trade();
    const auto opens = sent_of(KTR_MSG_TRADE_OPEN);
    ASSERT_EQ(opens.size(), 1u);
    ktr_app_state_render(nullptr);
    EXPECT_TRUE(drawn("Their Offer", 15)) << drawn_lines(15);
    EXPECT_TRUE(drawn("(empty)", 11)) << drawn_lines(11);

    // Space puts the stack under the cursor (the first cell) in.
    press(ALLEGRO_KEY_SPACE);
    ASSERT_TRUE(steps_until([] { return g_trade.own_offer.count == 1; }, 200, 17));
    EXPECT_TRUE(ktr_trade_client_offers_cell(&g_trade, 0, 0));
    EXPECT_EQ(session_of(ktr_app_state_mp_self_id())->player.offer_count, 1);

    bob_offers({0});
    ASSERT_TRUE(steps_until([] { return g_trade.their_offer.count == 1; }, 200, 17));
    ktr_app_state_render(nullptr);
    // Players read names, not definition numbers.
    EXPECT_TRUE(drawn(item_name("rope") + " x2", 11)) << drawn_lines(11);
    EXPECT_FALSE(drawn("def", 11));

    // T confirms (it does not open the chat box while the window is up);
    // Bob changing his offer withdraws it ("[READY]" goes).
    ALLEGRO_EVENT t{};
    t.type = ALLEGRO_EVENT_KEY_DOWN;
    t.keyboard.keycode = ALLEGRO_KEY_T;
    ktr_app_state_handle_event(&t);
    EXPECT_FALSE(ktr_ui_chat_input_active(&g_chat));
    press(ALLEGRO_KEY_T);
    EXPECT_EQ(g_trade.self_confirmed, 1);
    ktr_app_state_render(nullptr);
    EXPECT_TRUE(drawn("[READY]", 12)) << drawn_lines(12);
    bob_offers({0});
    ASSERT_TRUE(steps_until([] { return g_trade.self_confirmed == 0; }, 200, 17));
    ktr_app_state_render(nullptr);
    EXPECT_FALSE(drawn("[READY]", 12));
    EXPECT_FALSE(session_of(ktr_app_state_mp_self_id())->player.trade_confirmed);

    press(ALLEGRO_KEY_T);
    bob_confirms();
    ASSERT_TRUE(steps_until([] { return !ktr_ui_trade_is_open(); }, 200, 17));
    const uint16_t rope = ktr_item_lookup_id_by_name("rope"), shank = ktr_item_lookup_id_by_name("shank");
    EXPECT_TRUE(ktr_inv_has_def(&body_of(ktr_app_state_mp_self_id())->body.inventory, rope));
    EXPECT_FALSE(ktr_inv_has_def(&body_of(ktr_app_state_mp_self_id())->body.inventory, shank));
    EXPECT_TRUE(ktr_inv_has_def(&body_of(bob_id_)->body.inventory, shank));
    // The client's pack follows the server's INV_SYNC.
    ASSERT_TRUE(steps_until([&] { return ktr_inv_has_def(&me()->body.inventory, rope); }, 200, 17));
    EXPECT_FALSE(ktr_inv_has_def(&me()->body.inventory, shank));
    ktr_app_state_render(nullptr);
    EXPECT_TRUE(drawn("Trade complete.", 11)) << drawn_lines(11);
}

// Escape asks the server; the window closes on its answer, and the run goes on.
TEST_F(MpTrade, EscapeCancelsTheTradeNotTheRun) {
    give(ktr_app_state_mp_self_id(), "shank", 1);
    open_trade();
    press(ALLEGRO_KEY_SPACE);
    ASSERT_TRUE(steps_until([] { return g_trade.own_offer.count == 1; }, 200, 17));
    s_sent.clear();
    ktr_input_menu_key_post(ALLEGRO_KEY_ESCAPE);
    step({}, 17);
    ASSERT_EQ(sent_of(KTR_MSG_TRADE_CANCEL).size(), 1u);
    ASSERT_TRUE(steps_until([] { return !ktr_ui_trade_is_open(); }, 200, 17));
    EXPECT_EQ(g_screen, KTR_SCREEN_IN_GAME);
    EXPECT_NE(g_net_client, nullptr);
    EXPECT_EQ(session_of(bob_id_)->player.trade_with, 0u);
    EXPECT_TRUE(ktr_inv_has_def(&me()->body.inventory, ktr_item_lookup_id_by_name("shank")));
    ktr_app_state_render(nullptr);
    EXPECT_TRUE(drawn("Trade cancelled.", 11)) << drawn_lines(11);
}

// E asks for a trade only with a player strictly within 32 px.
TEST_F(MpTrade, EOpensATradeOnlyRightBesideAnotherPlayer) {
    struct Case {
        float dx;
        bool asks;
    };
    for (const Case c : {Case{31.0f, true}, Case{33.0f, false}}) {
        SCOPED_TRACE(c.dx);
        bob_beside(c.dx);
        s_sent.clear();
        press(ALLEGRO_KEY_E);
        EXPECT_EQ(sent_of(KTR_MSG_TRADE_OPEN).size(), c.asks ? 1u : 0u);
        if (ktr_ui_trade_is_open() || steps_until([] { return ktr_ui_trade_is_open(); }, 30, 17)) {
            ktr_input_menu_key_post(ALLEGRO_KEY_ESCAPE);
            ASSERT_TRUE(steps_until([] { return !ktr_ui_trade_is_open(); }, 200, 17));
        }
    }
}

// A whole pack offered: the ninth stack is refused here, the offer stays at eight.
TEST_F(MpTrade, AnOfferHoldsAtMostEightStacks) {
    for (const char* item : {"shank", "rope", "matches", "fuel_can", "bandage", "oars", "bread", "jerky", "flare"})
        give(ktr_app_state_mp_self_id(), item, 1);
    open_trade();
    for (int i = 0; i < 9; ++i) {
        press(ALLEGRO_KEY_SPACE);
        press(i % 6 == 5 ? ALLEGRO_KEY_DOWN : ALLEGRO_KEY_RIGHT);
        if (i % 6 == 5) for (int k = 0; k < 5; ++k) press(ALLEGRO_KEY_LEFT);
        steps_until([&] { return g_trade.own_offer.count >= std::min(i + 1, 8); }, 100, 17);
    }
    EXPECT_EQ(g_trade.own_offer.count, 8);
    EXPECT_EQ(sent_of(KTR_MSG_TRADE_OFFER).size(), 8u);
}

}  // namespace

namespace {

// The chat box's whisper through the server: Bob alone reads it (Cy does
// not), and a whisper longer than the 64 characters the wire carries is
// refused here with a line that says so, not sent cut short.
TEST_F(MpTrade, AWhisperReachesItsRecipientOnlyAndALongOneIsRefused) {
    ktr_test::other_player* cy = other("Cy");
    walk(cy, 0, 0);
    auto say = [&](const std::string& line) { type_chat_line(line, 17); };
    // What a bare client has received on a chat channel.
    auto heard = [](ktr_test::other_player* o, uint8_t channel) {
        std::vector<std::string> lines;
        std::array<ktr_net_msg_t, KTR_INBOX_SLOTS> msgs{};
        const size_t n = ktr_net_client_drain(o->client.get(), msgs);
        for (size_t i = 0; i < n; ++i) {
            ktr_msg_chat_recv_t m{};
            std::array<char, KTR_CHAT_TEXT_MAX + 1> text{};
            if (msgs[i].type == KTR_MSG_CHAT_RECV && ktr_msg_chat_recv_decode(msgs[i].payload, &m, text) == 0 &&
                m.channel == channel)
                lines.emplace_back(text.data());
        }
        return lines;
    };
    for (int i = 0; i < 20; ++i) step({}, 17);
    (void)heard(bob_, KTR_CHAT_WHISPER);
    (void)heard(cy, KTR_CHAT_WHISPER);

    struct Case {
        size_t words;  // characters after "bob "
        bool sent;
    };
    for (const Case c : {Case{60, true}, Case{61, false}}) {
        SCOPED_TRACE(c.words);
        s_sent.clear();
        const std::string words(c.words, 'z');
        say("/w bob " + words);
        EXPECT_EQ(sent_of(KTR_MSG_CHAT_SEND).size(), c.sent ? 1u : 0u);
        for (int i = 0; i < 20; ++i) step({}, 17);
        const auto bob_heard = heard(bob_, KTR_CHAT_WHISPER);
        EXPECT_EQ(bob_heard.size(), c.sent ? 1u : 0u);
        if (!bob_heard.empty()) {
            EXPECT_EQ(bob_heard[0], words);
        }
        EXPECT_TRUE(heard(cy, KTR_CHAT_WHISPER).empty());
        bool told = false;
        for (const ktr_chat_line_t& l : g_chat.history)
            told = told || std::string(l.text.data()).find("Too long for a whisper") != std::string::npos;
        EXPECT_EQ(told, !c.sent);
    }
}

}  // namespace

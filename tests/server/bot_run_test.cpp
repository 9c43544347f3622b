// A whole game played through the wire: two bots join one server and follow
// the winning route, cell to ship, seeing only what the server tells them.
// One reaches the ship, reports the rescue and is answered with its score
// and its place on the leaderboard.
#include <gtest/gtest.h>

#include <cstdio>

#include "bot/bot_brain.h"
#include "hand_core.h"
#include "sim/dialogue.h"
#include "sim/items.h"

namespace {

using namespace ktr_test;

struct pilot_t {
    hand_client* client = nullptr;
    ktr_bot_t bot;
};

class BotRun : public HandCore {
public:
    void SetUp() override {
        ASSERT_EQ(ktr_item_registry_init(), 0);
        ASSERT_EQ(ktr_dialogue_init(), 0);
    }

    void join(pilot_t* p, uint32_t link_id, uint32_t seed) {
        p->client = link(link_id);
        handshake(p->client);
        const sent_t* w = last_of_type(link_id, KTR_MSG_WELCOME);
        ASSERT_NE(w, nullptr);
        ktr_packet_view_t v{};
        ASSERT_EQ(ktr_packet_parse(w->packet, &v), 0);
        ktr_msg_welcome_t welcome{};
        ASSERT_EQ(ktr_msg_welcome_decode(v.payload, &welcome), 0);
        ASSERT_EQ(ktr_bot_init(&p->bot, assets_.c_str(), k_winning_route, seed), 0);
        ASSERT_EQ(ktr_bot_welcome(&p->bot, &welcome), 0);
        deliver(p);
    }

    // What the server sent the bot since the last delivery.
    void deliver(pilot_t* p) {
        for (const sent_t& s : rec_.sent) {
            ktr_packet_view_t v{};
            if (s.link != p->client->link || ktr_packet_parse(s.packet, &v) != 0) continue;
            ktr_bot_receive(&p->bot, v.header.type, v.payload);
        }
    }

    // One 50 ms step of every bot that has joined, and of the server.
    void step(std::span<pilot_t> pilots) {
        for (pilot_t& p : pilots) {
            if (!p.client) continue;
            ktr_bot_step(&p.bot);
            for (int i = 0; i < p.bot.out_count; ++i) {
                const ktr_bot_msg_t& m = p.bot.outbox[static_cast<size_t>(i)];
                send_authed(p.client, m.type, bytes(m.body.begin(), m.body.begin() + m.len), m.channel);
            }
            p.bot.out_count = 0;
        }
        tick(now_ + KTR_SRV_TICK_MS);
        for (pilot_t& p : pilots)
            if (p.client) deliver(&p);
        rec_.sent.clear();
    }
};

TEST_F(BotRun, TwoBotsPlayTheWinningRouteThroughTheServerAndOneIsRescued) {
    // As the route is proven alone: no zombies in the way.
    make(4, 21, true);
    std::array<pilot_t, 2> pilots;
    rec_.sent.clear();
    join(&pilots[0], 1, 3);
    rec_.sent.clear();
    const ktr_bot_t* winner = nullptr;
    int steps = 0;
    for (; steps < 20 * 60 * 12 && !winner; ++steps) {
        // The second one comes in when the first is over the wall: the
        // route's things lie once, and the first takes them.
        if (steps == 20 * 45) {
            join(&pilots[1], 2, 5);
            rec_.sent.clear();
        }
        step(pilots);
        for (const pilot_t& p : pilots)
            if (p.bot.run_complete) winner = &p.bot;
        if (steps % (20 * 30) == 0)
            for (const pilot_t& p : pilots)
                if (p.client)
                    std::printf("[bot %u] %4.0f s: zone %d, %s, %u deaths, %u refusals\n", p.bot.self_id, steps / 20.0,
                            p.bot.picture->zone, ktr_autopilot_describe(&p.bot.pilot), p.bot.deaths, p.bot.denials);
    }
    ASSERT_NE(winner, nullptr) << "nobody reached the ship in " << steps / 20 << " s";
    std::printf("[bot %u] rescued after %.0f s with %d points\n", winner->self_id, steps / 20.0, winner->score);
    EXPECT_EQ(winner->self_listed, 1) << "the rescue is believable and enters the leaderboard";
    EXPECT_GT(winner->score, 0);
    EXPECT_EQ(srv_->leader_count, 1);
    EXPECT_EQ(winner->zone_changes, 8u) << "every zone on the way, by the server's word";
}

}  // namespace

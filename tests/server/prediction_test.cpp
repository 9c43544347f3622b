// The own player in multiplayer under lag and loss: a client that predicts
// every command on the prison's real map and reconciles with the server's
// snapshots, its commands and the snapshots delayed and dropped on the way.
// In steady walking and sprinting the shown position never jumps (no snap),
// and once the player stands still it agrees with the server's within a
// pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "hand_core.h"
#include "net/msg_play.h"
#include "net/prediction.h"
#include "sim/rng.h"
#include "sim/world.h"

namespace {

using namespace ktr_test;

struct delayed_t {
    int64_t at_ms;
    bytes payload;
};

class Lag : public HandCore {
public:
    // One run: `latency_ms` each way, `loss` of the unreliable datagrams
    // dropped each way; `steps` commands of `move`, then standing still.
    void run(int64_t latency_ms, float loss, int8_t mx, int8_t my, bool sprint, int steps) {
        make(2, 9, true);
        hand_client* c = link(1);
        handshake(c);
        ktr_srv_session_t* s = nullptr;
        for (ktr_srv_session_t& o : srv_->sessions)
            if (o.state == KTR_SRV_PLAYING) s = &o;
        ASSERT_NE(s, nullptr);
        ktr_world_t* w = srv_->zones[0].world.get();
        // A long run of open floor for the walk: the prison's main corridor.
        pos_ = find_open_row(w, 24);
        ktr_world_player(w, s->player.slot)->body.pos = pos_;
        ktr_rng_t rng{};
        ktr_rng_seed(&rng, 77);
        ktr_prediction_t pred;
        ktr_prediction_init(&pred);
        ktr_reconcile_t rec;
        ktr_reconcile_init(&rec);
        std::deque<delayed_t> up, down;
        std::array<ktr_input_command_t, 4> recent{};
        uint8_t recent_n = 0;
        float stamina = 100.0f;
        max_jump_ = 0.0f;
        snaps_ = 0;
        rec_.sent.clear();
        for (int step = 0; step < steps + 60; ++step) {
            const bool moving = step < steps;
            ktr_input_command_t cmd{static_cast<uint32_t>(step), moving ? mx : int8_t{0}, moving ? my : int8_t{0}, 0, 0,
                                    static_cast<uint8_t>(sprint && moving ? KTR_INPUT_FLAG_SPRINT : 0), 0};
            const ktr_vec2_t before = pos_;
            pos_ = ktr_prediction_apply(&pred, cmd, ktr_world_is_solid, w, pos_, KTR_PREDICTION_STEP_S, stamina);
            if (recent_n == 4) {
                std::rotate(recent.begin(), recent.begin() + 1, recent.end());
                --recent_n;
            }
            recent[recent_n++] = cmd;
            ktr_msg_input_frame_t frame{};
            frame.count = recent_n;
            std::copy(recent.begin(), recent.begin() + recent_n, frame.commands.begin());
            bytes body(64);
            body.resize(static_cast<size_t>(ktr_input_frame_encode(body, &frame)));
            if (ktr_rng_next_unit(&rng) >= loss) up.push_back({now_ + latency_ms, body});
            while (!up.empty() && up.front().at_ms <= now_) {
                send_authed(c, KTR_MSG_INPUT_FRAME, up.front().payload, 1);
                up.pop_front();
            }
            tick(now_ + KTR_SRV_TICK_MS);
            for (const sent_t& out : rec_.sent) {
                ktr_packet_view_t v{};
                if (out.link != c->link || ktr_packet_parse(out.packet, &v) != 0 || v.header.type != KTR_MSG_SNAPSHOT)
                    continue;
                if (ktr_rng_next_unit(&rng) >= loss) down.push_back({now_ + latency_ms, bytes(v.payload.begin(), v.payload.end())});
            }
            rec_.sent.clear();
            // The snapshots that have arrived: the own record reconciles.
            while (!down.empty() && down.front().at_ms <= now_) {
                auto snap = std::make_unique<ktr_snapshot_t>();
                if (ktr_snapshot_decode(down.front().payload, snap.get()) >= 1 && snap->records[0].base.entity_id == s->player.entity_id) {
                    const ktr_snapshot_record_t& own = snap->records[0];
                    if (own.ext.present & KTR_EXT_STAMINA) stamina = own.ext.stamina;
                    const ktr_vec2_t shown = pos_;
                    ktr_reconcile_apply(&rec, &pos_, &pred, snap->header.ack_tick, ktr_world_is_solid, w,
                                        {static_cast<float>(own.base.x), static_cast<float>(own.base.y)},
                                        KTR_PREDICTION_STEP_S, stamina);
                    if (pos_.x != shown.x || pos_.y != shown.y) ++snaps_;
                }
                down.pop_front();
            }
            ktr_reconcile_step_blend(&rec, &pos_);
            max_jump_ = std::max(max_jump_, std::sqrt(ktr_vec2_dist2(before, pos_)));
        }
        server_ = ktr_world_player(w, s->player.slot)->body.pos;
    }

    // The middle of the longest straight run of open tiles across the map.
    static ktr_vec2_t find_open_row(const ktr_world_t* w, int want) {
        for (int ty = 1; ty < w->map.height - 1; ++ty)
            for (int tx = 1; tx + want < w->map.width; ++tx) {
                bool open = true;
                for (int dx = -2; dx <= want + 2 && open; ++dx)
                    for (int dy = -1; dy <= 1 && open; ++dy) open = !ktr_kmap_is_solid(&w->map, tx + dx, ty + dy);
                if (open) return {tx * 16.0f + 8.0f, ty * 16.0f + 8.0f};
            }
        return {0, 0};
    }

    ktr_vec2_t pos_{}, server_{};
    float max_jump_ = 0.0f;
    int snaps_ = 0;
};

TEST_F(Lag, TheOwnPlayerMovesSmoothlyAndEndsWhereTheServerHasIt) {
    struct Case {
        int64_t latency_ms;
        float loss;
        bool sprint;
    } cases[] = {{0, 0.0f, false},   {50, 0.0f, false},  {150, 0.0f, false}, {0, 0.1f, false},
                 {50, 0.1f, false},  {150, 0.1f, false}, {50, 0.0f, true},   {150, 0.1f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.latency_ms << " ms, " << c.loss * 100 << " % lost"
                                        << (c.sprint ? ", sprinting" : ""));
        run(c.latency_ms, c.loss, 127, 0, c.sprint, 60);
        // A step is 3.2 px walking, 4.8 sprinting. The prediction agrees with
        // the server but for the whole pixels the wire carries, so a frame
        // adds at most a fraction of a pixel to its step (a real disagreement
        // would blend in a quarter of itself every frame; a snap is 16 px).
        EXPECT_LT(max_jump_, (c.sprint ? 4.8f : 3.2f) + 1.0f);
        EXPECT_EQ(snaps_, 0) << "never snapped";
        EXPECT_LT(std::sqrt(ktr_vec2_dist2(pos_, server_)), 1.0f)
            << "shown at " << pos_.x << "," << pos_.y << "; the server has " << server_.x << "," << server_.y;
        EXPECT_GT(server_.x, find_open_row(srv_->zones[0].world.get(), 24).x + 100.0f) << "it really walked";
    }
}

}  // namespace

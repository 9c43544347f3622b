// The own player in multiplayer under lag and loss: a client that predicts
// every command on the prison's real map and reconciles with the server's
// snapshots, its commands and the snapshots delayed and dropped on the way.
// In steady walking and sprinting the shown position never jumps (no snap),
// and once the player stands still it agrees with the server's within a
// pixel. With nothing lost, a thousand random commands (walking, sprinting
// until out of breath, standing, striking, into walls) are predicted exactly:
// every acknowledged command's prediction is the server's own position, and
// no snapshot corrects anything. With loss, and the server's player pushed
// where the client cannot know, the corrections still bring the two together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <memory>

#include "hand_core.h"
#include "net/msg_play.h"
#include "net/prediction.h"
#include "sim/move.h"
#include "sim/rng.h"
#include "sim/world.h"
#include "sim/zones.h"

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

    // Random commands, one a step, `latency_ms` and `loss` each way, on the
    // client's own copy of the prison's map. `pushes` maps a step to a push
    // the server gives its player there (unknown to the client). Then 60
    // steps standing still. Fills the figures below.
    void run_random(int64_t latency_ms, float loss, int steps, const std::map<int, ktr_vec2_t>& pushes = {}) {
        make(2, 9, true);
        hand_client* c = link(1);
        handshake(c);
        ktr_srv_session_t* s = nullptr;
        for (ktr_srv_session_t& o : srv_->sessions)
            if (o.state == KTR_SRV_PLAYING) s = &o;
        ASSERT_NE(s, nullptr);
        ktr_world_t* w = srv_->zones[0].world.get();
        // Nothing else moves: nobody but the player in the prison.
        ktr_npc_arena_init(&w->npcs);
        ktr_zombie_arena_init(&w->zombies);
        // The client's map is its own copy, loaded as the client loads it.
        auto mine = std::make_unique<ktr_world_t>();
        ktr_world_init(mine.get(), 1);
        std::array<char, 1024> path{};
        ASSERT_EQ(ktr_zone_map_file(assets_.c_str(), KTR_ZONE_PRISON, path), 0);
        ASSERT_EQ(ktr_world_load_map_file(mine.get(), KTR_ZONE_PRISON, path.data(), KTR_ZONE_PRISON), 0);
        ktr_world_player_t* theirs = ktr_world_player(w, s->player.slot);
        pos_ = find_open_row(w, 24);
        theirs->body.pos = pos_;

        ktr_rng_t rng{};
        ktr_rng_seed(&rng, 1234);
        ktr_prediction_t pred;
        ktr_prediction_init(&pred);
        ktr_reconcile_t rec;
        ktr_reconcile_init(&rec);
        std::deque<delayed_t> up, down;
        std::array<ktr_input_command_t, 4> recent{};
        uint8_t recent_n = 0;
        float stamina = 100.0f;
        std::map<uint32_t, ktr_vec2_t> server_after;  // the server's own position after each command it applied
        checked_ = corrections_ = mismatches_ = 0;
        sprinted_out_ = false;
        rec_.sent.clear();
        for (int step = 0; step < steps + 60; ++step) {
            ktr_input_command_t cmd{static_cast<uint32_t>(step + 1), 0, 0, 0, 0, 0, 0};
            if (step < steps) {
                const uint32_t roll = ktr_rng_next_u32(&rng);
                if (roll % 8 != 0) {  // now and then it stands
                    cmd.move_x = static_cast<int8_t>(static_cast<int>(ktr_rng_next_u32(&rng) % 255) - 127);
                    cmd.move_y = static_cast<int8_t>(static_cast<int>(ktr_rng_next_u32(&rng) % 255) - 127);
                }
                // Sprinting now and then, and for long stretches until out of
                // breath (and on, as a player holding the key does).
                const bool stretch = (step / 150) % 2 == 1;
                if ((roll >> 8) % 10 < (stretch ? 9u : 2u)) cmd.flags = KTR_INPUT_FLAG_SPRINT;
                if ((roll >> 16) % 10 == 0) cmd.buttons = KTR_BUTTON_MELEE;
                cmd.aim = static_cast<uint16_t>(ktr_rng_next_u32(&rng));
            }
            pos_ = ktr_prediction_apply(&pred, cmd, ktr_world_is_solid, mine.get(), pos_, KTR_PREDICTION_STEP_S, stamina);
            ktr_reconcile_follow_command(&rec, cmd, ktr_world_is_solid, mine.get(), KTR_PREDICTION_STEP_S, stamina);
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
            if (const auto push = pushes.find(step); push != pushes.end())
                theirs->body.pos = ktr_collision_move_body(KTR_BODY_HITBOX, KTR_TILE_SIZE, ktr_world_is_solid, w,
                                                           theirs->body.pos, push->second);
            tick(now_ + KTR_SRV_TICK_MS);
            if (s->player.has_applied) server_after[s->player.last_applied_tick] = theirs->body.pos;
            sprinted_out_ = sprinted_out_ || theirs->body.stamina == 0.0f;
            for (const sent_t& out : rec_.sent) {
                ktr_packet_view_t v{};
                if (out.link != c->link || ktr_packet_parse(out.packet, &v) != 0 || v.header.type != KTR_MSG_SNAPSHOT)
                    continue;
                if (ktr_rng_next_unit(&rng) >= loss) down.push_back({now_ + latency_ms, bytes(v.payload.begin(), v.payload.end())});
            }
            rec_.sent.clear();
            while (!down.empty() && down.front().at_ms <= now_) {
                auto snap = std::make_unique<ktr_snapshot_t>();
                if (ktr_snapshot_decode(down.front().payload, snap.get()) >= 1 && snap->records[0].base.entity_id == s->player.entity_id) {
                    const ktr_snapshot_record_t& own = snap->records[0];
                    const uint32_t ack = snap->header.ack_tick;
                    if (own.ext.present & KTR_EXT_STAMINA) stamina = own.ext.stamina;
                    // What the client predicted for the acknowledged command,
                    // against where the server really has the player.
                    const ktr_prediction_entry_t* predicted = nullptr;
                    for (uint32_t i = 0; i < ktr_prediction_count(&pred); ++i)
                        if (ktr_prediction_at(&pred, i)->command.tick == ack) predicted = ktr_prediction_at(&pred, i);
                    if (!predicted && pred.acked_known && pred.acked.command.tick == ack) predicted = &pred.acked;
                    if (predicted && server_after.count(ack)) {
                        ++checked_;
                        const ktr_vec2_t exact = server_after[ack];
                        if (predicted->position.x != exact.x || predicted->position.y != exact.y) ++mismatches_;
                    }
                    const int r = ktr_reconcile_apply(&rec, &pos_, &pred, ack, ktr_world_is_solid, mine.get(),
                                                      {static_cast<float>(own.base.x), static_cast<float>(own.base.y)},
                                                      KTR_PREDICTION_STEP_S, stamina);
                    if (r != KTR_RECONCILE_AGREED) {
                        ++corrections_;
                        last_correction_ = step;
                    }
                }
                down.pop_front();
            }
            ktr_reconcile_step_blend(&rec, &pos_);
        }
        server_ = theirs->body.pos;
        ktr_world_unload(mine.get());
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
    int checked_ = 0, mismatches_ = 0, corrections_ = 0, last_correction_ = -1;
    bool sprinted_out_ = false;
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

TEST_F(Lag, WithNothingLostAThousandRandomCommandsArePredictedExactly) {
    for (const int64_t latency_ms : {int64_t{0}, int64_t{100}}) {
        SCOPED_TRACE(testing::Message() << latency_ms << " ms each way");
        run_random(latency_ms, 0.0f, 1000);
        EXPECT_GE(checked_, 1000) << "every acknowledged command was compared";
        EXPECT_EQ(mismatches_, 0) << "a prediction that was not the server's own position";
        EXPECT_EQ(corrections_, 0) << "the last at step " << last_correction_;
        EXPECT_TRUE(sprinted_out_) << "the run sprinted until out of breath";
        EXPECT_EQ(pos_.x, server_.x);
        EXPECT_EQ(pos_.y, server_.y);
    }
}

TEST_F(Lag, UnderFivePercentLossCorrectionsBringThePredictionBack) {
    // Pushed twice where the client cannot know: a small push is blended
    // in, a large one snapped to.
    const std::map<int, ktr_vec2_t> pushes = {{300, {6.0f, 0.0f}}, {600, {0.0f, -30.0f}}};
    run_random(100, 0.05f, 1000, pushes);
    EXPECT_GE(corrections_, 2) << "both pushes were corrected";
    EXPECT_LT(last_correction_, 1000 + 20) << "standing still, nothing is left to correct";
    EXPECT_LT(std::sqrt(ktr_vec2_dist2(pos_, server_)), 1.0f)
        << "shown at " << pos_.x << "," << pos_.y << "; the server has " << server_.x << "," << server_.y;
}

}  // namespace

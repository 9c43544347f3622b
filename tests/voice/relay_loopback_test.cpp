// Voice end to end over real sockets on loopback, without sound devices:
// the server host with its ENet port and voice port, two network clients
// that join, one talking through the real voice transport and the other
// through a bare UDP socket that speaks the frame format. Both directions,
// a rekey in the middle (handed from the network client to the transport),
// and a mute sent as MUTE_TALKER.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "net/net_client.h"
#include "server/srv_host.h"
#include "voice/voice_transport.h"
#include "voice_test_util.h"

namespace {

using ktr_test::bytes;
using ktr_test::FakeRelay;

struct joined_t {
    ktr_client_identity_t identity;
    ktr_net_client_ptr client;
    uint32_t voice_id = 0;
    std::array<uint8_t, 16> voice_key{};
};

class VoiceLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        ktr_srv_config_t config{};
        config.max_players = 4;
        config.seed = 5;
        ktr_srv_host_config_t host{};
        host.bind_address = "127.0.0.1";
        host.port = 0;
        host.voice_port = 0;
        ASSERT_EQ(ktr_srv_host_create(&server_, &config, &host), 0);
        ASSERT_NE(server_->voice_port, 0);
        a_ = join("alice");
        b_ = join("bob");
    }
    void TearDown() override {
        ktr_net_voice_stop();
        a_.reset();
        b_.reset();
        server_.reset();
    }

    void pump() {
        ktr_srv_host_service(server_.get());
        for (joined_t* p : {a_.get(), b_.get()})
            if (p) ktr_net_client_pump(p->client.get(), 1.0f / 60);
    }

    // Services everything until pred holds (about 3 s at most).
    bool pump_until(const std::function<bool()>& pred) {
        return ktr_test::wait_until([&] {
            pump();
            return pred();
        });
    }

    std::unique_ptr<joined_t> join(const char* name) {
        auto p = std::make_unique<joined_t>();
        EXPECT_EQ(ktr_client_identity_generate(&p->identity), 0);
        EXPECT_EQ(ktr_net_client_create(&p->client, &p->identity), 0);
        ktr_net_client_set_display_name(p->client.get(), name);
        EXPECT_EQ(ktr_net_client_connect(p->client.get(), "127.0.0.1", server_->port), 0);
        joined_t* raw = p.get();
        EXPECT_TRUE(pump_until([&] {
            ktr_srv_host_service(server_.get());
            ktr_net_client_pump(raw->client.get(), 1.0f / 60);
            return ktr_net_client_state(raw->client.get()) == KTR_NET_CONNECTED;
        }));
        p->voice_id = ktr_net_client_welcome(p->client.get())->voice_session_id;
        EXPECT_NE(p->voice_id, 0u);
        EXPECT_EQ(ktr_net_client_voice_key(p->client.get(), p->voice_key), 0);
        return p;
    }

    const ktr_srv_session_t* session_of(const joined_t* p) {
        for (const ktr_srv_session_t& s : server_->core->sessions)
            if (s.state == KTR_SRV_PLAYING && s.voice_session_id == p->voice_id) return &s;
        return nullptr;
    }

    ktr_srv_host_ptr server_;
    std::unique_ptr<joined_t> a_, b_;
    FakeRelay b_socket_;  // B's voice socket
    std::vector<bytes> tone_ = ktr_test::tone_packets(440, 60);
};

TEST_F(VoiceLoopback, VoiceCrossesTheRelayBothWaysThroughARekeyAndStopsWhenMuted) {
    // A's transport registers itself; B registers by hand.
    ASSERT_EQ(ktr_net_voice_start(a_->voice_id, a_->voice_key, "127.0.0.1", server_->voice_port), 0);
    ktr_net_client_set_rekey_hook(
        a_->client.get(), [](void*, std::span<const uint8_t, 16> key) { ktr_net_voice_rekey(key); }, nullptr);
    uint32_t b_seq = 0;
    b_socket_.send(server_->voice_port, b_seq++, {}, b_->voice_key, b_->voice_id);
    ASSERT_TRUE(pump_until([&] { return session_of(a_.get())->voice.addr_known && session_of(b_.get())->voice.addr_known; }));

    // A to B: B gets A's frames under B's key and numbering.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(ktr_net_voice_send_opus(tone_[static_cast<size_t>(i)]), 0);
    uint32_t expect_seq = 0;
    for (int i = 0; i < 5; ++i) {
        std::optional<ktr_test::received_frame_t> f;
        ASSERT_TRUE(pump_until([&] { return (f = b_socket_.receive(b_->voice_key, 1)).has_value(); }));
        EXPECT_TRUE(f->tag_ok);
        EXPECT_EQ(f->header.seq, expect_seq++);
        EXPECT_EQ(f->opus, tone_[static_cast<size_t>(i)]);
    }

    // B to A: A's transport verifies, orders and decodes.
    for (uint32_t i = 0; i < 3; ++i) b_socket_.send(server_->voice_port, b_seq++, tone_[i], b_->voice_key, b_->voice_id);
    ASSERT_TRUE(pump_until([] { return ktr_net_voice_stats().frames_accepted == 3; }));
    std::array<int16_t, KTR_VOICE_PLAY_SAMPLES> pcm{};
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 3 * KTR_VOICE_BLOCK_SAMPLES);
    EXPECT_GT(ktr_test::rms(std::span<const int16_t>(pcm).first(3 * KTR_VOICE_BLOCK_SAMPLES)), 0.1);

    // The server rekeys A: the client hands the new voice key to the
    // transport, which numbers from 0 again; the relay follows.
    ASSERT_EQ(ktr_srv_rekey(server_->core.get(), ktr_srv_find(server_->core.get(), "alice")), 0);
    std::array<uint8_t, 16> a_new{};
    ASSERT_TRUE(pump_until([&] {
        return ktr_net_client_voice_key(a_->client.get(), a_new) == 0 && a_new != a_->voice_key;
    }));
    for (int i = 5; i < 8; ++i) ASSERT_EQ(ktr_net_voice_send_opus(tone_[static_cast<size_t>(i)]), 0);
    for (int i = 5; i < 8; ++i) {
        std::optional<ktr_test::received_frame_t> f;
        ASSERT_TRUE(pump_until([&] { return (f = b_socket_.receive(b_->voice_key, 1)).has_value(); }));
        EXPECT_TRUE(f->tag_ok);
        EXPECT_EQ(f->header.seq, expect_seq++) << "B's numbering is B's own";
    }
    for (uint32_t i = 3; i < 6; ++i) b_socket_.send(server_->voice_port, b_seq++, tone_[i], b_->voice_key, b_->voice_id);
    ASSERT_TRUE(pump_until([] { return ktr_net_voice_stats().frames_accepted == 6; }));
    EXPECT_EQ(ktr_net_voice_drain_pcm_stereo(pcm), 3 * KTR_VOICE_BLOCK_SAMPLES) << "the stream goes on under the new key";
    EXPECT_EQ(ktr_net_voice_stats().dropped_tag, 0u);
    EXPECT_EQ(ktr_net_voice_stats().dropped_late, 0u);

    // B mutes A: A's voice no longer reaches B.
    const uint32_t a_entity = ktr_net_client_self_entity_id(a_->client.get());
    ASSERT_EQ(ktr_net_client_send_mute_talker(b_->client.get(), 0, a_entity), 0);
    ASSERT_TRUE(pump_until([&] { return session_of(b_.get())->voice.muted_count == 1; }));
    const uint64_t skips = server_->core->voice.muted_skips;
    ASSERT_EQ(ktr_net_voice_send_opus(tone_[8]), 0);
    ASSERT_TRUE(pump_until([&] { return server_->core->voice.muted_skips == skips + 1; }));
    EXPECT_FALSE(b_socket_.receive(b_->voice_key, 100).has_value());
}

}  // namespace

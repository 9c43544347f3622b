// A server host and network clients in one process over real ENet on
// 127.0.0.1, on one hand-driven clock: the protocol's timers (handshake
// timeout, pings, idle and rekey deadlines) move only when a test moves the
// clock, while ENet delivers packets in real time on loopback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_client.h"
#include "server/srv_host.h"

namespace ktr_test {

struct manual_clock {
    int64_t ms = 1000000;
};

inline int64_t manual_clock_now(void* context) { return static_cast<manual_clock*>(context)->ms; }

struct test_player {
    ktr_client_identity_t identity;
    ktr_net_client_ptr client;
    std::vector<ktr_net_msg_t> last;  // the last drain (valid until the next pump)
};

class Loopback : public ::testing::Test {
protected:
    void TearDown() override {
        players_.clear();
        server_.reset();
    }

    // A server on a free loopback port, no voice socket, the compiled assets.
    void start_server(int max_players = 4, int64_t rekey_ms = 0, uint64_t seed = 7) {
        ktr_srv_config_t config{};
        config.max_players = max_players;
        config.seed = seed;
        config.rekey_interval_ms = rekey_ms;
        config.assets_dir = assets_dir_.c_str();
        config.log = [](void* context, const char* line) { static_cast<std::vector<std::string>*>(context)->push_back(line); };
        config.log_context = &log_;
        ktr_srv_host_config_t host_config{};
        host_config.bind_address = "127.0.0.1";
        host_config.port = 0;
        host_config.voice_port = -1;
        host_config.clock = manual_clock_now;
        host_config.clock_context = &clock_;
        ASSERT_EQ(ktr_srv_host_create(&server_, &config, &host_config), 0);
        ASSERT_NE(server_->port, 0);
    }

    ktr_srv_t* core() { return server_->core.get(); }

    // A client for an identity (a fresh one unless `same_as` is given), connecting.
    test_player* connect(const char* name, const test_player* same_as = nullptr) {
        auto p = std::make_unique<test_player>();
        if (same_as) {
            p->identity.pk = same_as->identity.pk;
            p->identity.sk = ktr_guarded_alloc(KTR_ED25519_SK_BYTES);
            ktr_guarded_access from(same_as->identity.sk.get(), KTR_GUARDED_READONLY);
            ktr_guarded_access to(p->identity.sk.get(), KTR_GUARDED_READWRITE);
            std::memcpy(p->identity.sk.get(), same_as->identity.sk.get(), KTR_ED25519_SK_BYTES);
        } else {
            EXPECT_EQ(ktr_client_identity_generate(&p->identity), 0);
        }
        EXPECT_EQ(ktr_net_client_create(&p->client, &p->identity), 0);
        ktr_net_client_set_clock(p->client.get(), manual_clock_now, &clock_);
        ktr_net_client_set_display_name(p->client.get(), name);
        EXPECT_EQ(ktr_net_client_connect(p->client.get(), "127.0.0.1", server_->port), 0);
        players_.push_back(std::move(p));
        return players_.back().get();
    }

    // One round: the server, then every client.
    void pump_once() {
        ktr_srv_host_service(server_.get());
        for (auto& p : players_) ktr_net_client_pump(p->client.get(), 1.0f / 60);
    }

    // Rounds (1 ms apart in real time) until pred holds, at most ~2 s.
    bool pump_until(const std::function<bool()>& pred, int max_rounds = 2000) {
        for (int i = 0; i < max_rounds; ++i) {
            pump_once();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // A few rounds for whatever is in flight to land.
    void settle(int rounds = 30) {
        for (int i = 0; i < rounds; ++i) {
            pump_once();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool wait_state(test_player* p, int32_t state) {
        return pump_until([&] { return ktr_net_client_state(p->client.get()) == state; });
    }

    // The server's session of a client (the newest connection in that state, when several).
    const ktr_srv_session_t* session_in(uint8_t state) {
        const ktr_srv_session_t* found = nullptr;
        for (const ktr_srv_session_t& s : core()->sessions)
            if (s.state == state && (!found || s.conn > found->conn)) found = &s;
        return found;
    }

    test_player* join(const char* name) {
        test_player* p = connect(name);
        EXPECT_TRUE(wait_state(p, KTR_NET_CONNECTED)) << name;
        return p;
    }

    uint32_t conn_of(const test_player* p) {
        for (const ktr_srv_session_t& s : core()->sessions)
            if (s.state == KTR_SRV_PLAYING && s.player.entity_id == ktr_net_client_self_entity_id(p->client.get()))
                return s.conn;
        return 0;
    }

    // Drains everything waiting and returns the messages of one type.
    std::vector<std::vector<uint8_t>> drain_type(test_player* p, uint8_t type) {
        std::vector<std::vector<uint8_t>> found;
        std::array<ktr_net_msg_t, KTR_INBOX_SLOTS> msgs{};
        const size_t n = ktr_net_client_drain(p->client.get(), msgs);
        for (size_t i = 0; i < n; ++i)
            if (msgs[i].type == type) found.emplace_back(msgs[i].payload.begin(), msgs[i].payload.end());
        return found;
    }

    void advance(int64_t ms) { clock_.ms += ms; }

    bool log_has(const std::string& needle) const {
        for (const std::string& line : log_)
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }

    manual_clock clock_;
    std::string assets_dir_ = std::string(KTR_BUILD_DIR) + "/assets";
    std::vector<std::string> log_;
    ktr_srv_host_ptr server_;
    std::vector<std::unique_ptr<test_player>> players_;
};

}  // namespace ktr_test

// The game client's multiplayer against the reference server core, in one
// process over real ENet on 127.0.0.1: the client's screen flow ticks as the
// frame loop would (no display; pictures live in memory), the server host is
// serviced between steps, and one hand-driven clock moves the protocol's
// timers on both ends. Scripted scenes reach the client through the
// server's test API; other players are plain network clients.
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../audio/fake_backend.h"
#include "app/app_state.h"
#include "app/solo_run.h"
#include "audio/audio_backend.h"
#include "base/asset_path.h"
#include "input/input.h"
#include "mp/mp_session.h"
#include "net/msg_play.h"
#include "net/packet.h"
#include "process.h"
#include "render/palette.h"
#include "server/srv_host.h"

namespace ktr_test {

inline constexpr float kStepDt = 1.0f / 60.0f;

struct mp_clock {
    int64_t ms = 5000000;
};

inline int64_t mp_clock_now(void* context) { return static_cast<mp_clock*>(context)->ms; }

// A message the game's client sent on its reliable channel.
struct sent_msg {
    uint8_t type;
    std::vector<uint8_t> payload;
};

// Another player: a bare network client with its own identity.
struct other_player {
    ktr_client_identity_t identity;
    ktr_net_client_ptr client;
    uint32_t tick = 0;
};

class MpGame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        s_home = make_temp_dir("mp");
        setenv("XDG_DATA_HOME", s_home.c_str(), 1);
        setenv("KTR_PROFILE_DIR_OVERRIDE", (s_home + "/profiles").c_str(), 1);
        ASSERT_EQ(ktr_asset_path_set_root(KTR_BUILD_DIR "/assets"), 0);
        ASSERT_EQ(ktr_render_palette_init(), 0);
        ktr_input_action_load_defaults();
        // Sounds are heard by a recording double of the sound library.
        FakeAudio::get().reset();
        ktr_audio_set_backend(fake_backend());
        ASSERT_EQ(ktr_app_state_init(nullptr), 0);
        ktr_app_state_mp_set_send_observer(
            [](void*, uint8_t type, std::span<const uint8_t> payload) {
                s_sent.push_back({type, std::vector<uint8_t>(payload.begin(), payload.end())});
            },
            nullptr);
    }
    static void TearDownTestSuite() {
        ktr_app_state_mp_set_send_observer(nullptr, nullptr);
        ktr_app_state_shutdown();
        ktr_audio_set_backend(nullptr);
        remove_tree(s_home);
    }

    void SetUp() override {
        ktr_rng_seed(&g_rng, 11);
        ktr_app_state_mp_set_clock(mp_clock_now, &clock_);
        ktr_app_state_mp_set_profile_name("tester");
        g_screen = KTR_SCREEN_TITLE;
        g_game_mode = KTR_GAME_MODE_SOLO;
        s_sent.clear();
        FakeAudio::get().plays.clear();
        start_server();
    }

    void TearDown() override {
        if (g_net_client) ktr_app_state_mp_leave();
        g_game_mode = KTR_GAME_MODE_SOLO;
        ktr_app_state_go_to_title();  // nothing a test opened stays open for the next
        others_.clear();
        server_.reset();
    }

    void start_server(int max_players = 8) {
        ktr_srv_config_t config{};
        config.max_players = max_players;
        config.seed = 3;
        config.rekey_interval_ms = 0;
        config.assets_dir = KTR_BUILD_DIR "/assets";
        config.peaceful = true;  // no zombie decides a scene for the test
        ktr_srv_host_config_t host{};
        host.bind_address = "127.0.0.1";
        host.port = 0;
        host.voice_port = -1;
        host.clock = mp_clock_now;
        host.clock_context = &clock_;
        ASSERT_EQ(ktr_srv_host_create(&server_, &config, &host), 0);
    }

    ktr_srv_t* core() { return server_->core.get(); }

    // One step of the game: keys held (a key's first held step is its
    // press), then the server's turn. `ms` moves the shared clock first.
    void step(std::initializer_list<int> held = {}, int64_t ms = 0) {
        clock_.ms += ms;
        ktr_keyset_t set{};
        for (int k : held) ktr_input_set_bit(&set, k);
        ALLEGRO_MOUSE_STATE mouse{};
        ktr_input_poll_states(set, mouse);
        ktr_app_state_tick(kStepDt);
        service();
    }

    // A chat line typed as a player types it: T opens the box (the opening
    // key is not typed into it), the characters, Enter; then one step.
    void type_chat_line(const std::string& line, int64_t ms = 0) {
        const auto key = [](ALLEGRO_EVENT_TYPE type, int keycode, int unichar) {
            ALLEGRO_EVENT e{};
            e.type = type;
            e.keyboard.keycode = keycode;
            e.keyboard.unichar = unichar;
            ktr_app_state_handle_event(&e);
        };
        key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_T, 0);
        key(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_T, 't');
        for (char c : line) key(ALLEGRO_EVENT_KEY_CHAR, 0, c);
        key(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ENTER, '\r');
        step({}, ms);
    }

    // One step with the mouse at internal pixel (x, y), the left button
    // down or not (the window is 960 x 540: two window pixels a pixel).
    void step_mouse(int x, int y, bool left) {
        ktr_keyset_t set{};
        ALLEGRO_MOUSE_STATE mouse{};
        mouse.x = x * 2 + 1;
        mouse.y = y * 2 + 1;
        mouse.buttons = left ? 1 : 0;
        ktr_input_poll_states(set, mouse);
        ktr_app_state_tick(kStepDt);
        service();
    }

    // The server and the other players' clients, once.
    void service() {
        if (server_) ktr_srv_host_service(server_.get());
        for (auto& o : others_) ktr_net_client_pump(o->client.get(), kStepDt);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Steps (with the clock still, unless `ms` is given) until pred holds.
    bool steps_until(const std::function<bool()>& pred, int max_steps = 2000, int64_t ms = 0) {
        for (int i = 0; i < max_steps; ++i) {
            if (pred()) return true;
            step({}, ms);
        }
        return pred();
    }

    // Joins with the default profile and plays until the first multiplayer step ran.
    void join() {
        ktr_app_state_mp_join("127.0.0.1", server_->port);
        ASSERT_EQ(g_screen, KTR_SCREEN_LOBBY);
        ASSERT_TRUE(steps_until([] { return g_screen == KTR_SCREEN_IN_GAME; })) << "never welcomed";
        // The first INPUT_FRAME tells the server that the client plays.
        ASSERT_TRUE(steps_until([&] {
            const ktr_srv_session_t* s = my_session();
            return s && s->in_play;
        }));
    }

    const ktr_srv_session_t* my_session() {
        const uint32_t id = ktr_app_state_mp_self_id();
        for (const ktr_srv_session_t& s : core()->sessions)
            if (s.state == KTR_SRV_PLAYING && id != 0 && s.player.entity_id == id) return &s;
        return nullptr;
    }

    uint32_t my_conn() {
        const ktr_srv_session_t* s = my_session();
        return s ? s->conn : 0;
    }

    // A message to the game's client as the session would send it.
    void send(uint8_t type, std::span<const uint8_t> payload, uint8_t channel = 0) {
        ASSERT_EQ(ktr_srv_test_send(core(), my_conn(), type, channel, channel == 0, payload), 0);
    }

    template <typename Body, typename Encode>
    void send_event(uint8_t kind, const Body& body, Encode encode) {
        std::array<uint8_t, 256> payload{};
        ktr_wire_writer_t w = ktr_wire_writer(payload);
        ktr_event_record_header_t h{1, kind, ++event_serial_, 0};
        ASSERT_EQ(ktr_event_record_encode_header(&w, &h), 0);
        ASSERT_GE(encode(&w, &body), 0);
        send(KTR_MSG_EVENT, std::span(payload).first(w.pos));
    }

    // A snapshot of the given records (their extensions as the records say).
    void send_snapshot(uint32_t tick, std::vector<ktr_snapshot_record_t> records, uint16_t time_of_day = 0,
                       uint16_t claimed_count = 0xFFFF, size_t cut = 0) {
        std::array<uint8_t, KTR_INBOX_PAYLOAD_MAX> payload{};
        ktr_wire_writer_t w = ktr_wire_writer(payload);
        const uint16_t count = claimed_count == 0xFFFF ? static_cast<uint16_t>(records.size()) : claimed_count;
        ktr_snapshot_header_t h{tick, 0, count, 1, static_cast<uint8_t>(time_of_day & 0xFF),
                                static_cast<uint8_t>(time_of_day >> 8)};
        ktr_wire_put_u32(&w, h.tick);  // written by hand: a count above 55 must reach the client
        ktr_wire_put_u32(&w, h.ack_tick);
        ktr_wire_put_u16(&w, h.entity_count);
        ktr_wire_put_u16(&w, h.opaque10);
        ktr_wire_put_u8(&w, h.opaque12);
        ktr_wire_put_u8(&w, h.opaque13);
        for (const ktr_snapshot_record_t& r : records) {
            ASSERT_EQ(ktr_snapshot_entity_encode_base(&w, &r.base), 0);
            ASSERT_EQ(ktr_snapshot_entity_encode_ext(&w, r.base.ext, &r.ext), 0);
        }
        send(KTR_MSG_SNAPSHOT, std::span(payload).first(w.pos - cut), 2);
    }

    // Steps until the messages sent so far have been handled.
    void deliver(int steps = 40) {
        for (int i = 0; i < steps; ++i) step();
    }

    other_player* other(const char* name) {
        auto o = std::make_unique<other_player>();
        EXPECT_EQ(ktr_client_identity_generate(&o->identity), 0);
        EXPECT_EQ(ktr_net_client_create(&o->client, &o->identity), 0);
        ktr_net_client_set_clock(o->client.get(), mp_clock_now, &clock_);
        ktr_net_client_set_display_name(o->client.get(), name);
        EXPECT_EQ(ktr_net_client_connect(o->client.get(), "127.0.0.1", server_->port), 0);
        others_.push_back(std::move(o));
        other_player* p = others_.back().get();
        EXPECT_TRUE(steps_until([&] { return ktr_net_client_state(p->client.get()) == KTR_NET_CONNECTED; }));
        return p;
    }

    // The other player walks one command (and says so in a frame).
    void walk(other_player* o, int8_t mx, int8_t my) {
        ktr_input_command_t cmd{};
        cmd.tick = o->tick++;
        cmd.move_x = mx;
        cmd.move_y = my;
        (void)ktr_net_client_send_input(o->client.get(), std::span(&cmd, 1));
        std::array<ktr_net_msg_t, KTR_INBOX_SLOTS> drained{};
        (void)ktr_net_client_drain(o->client.get(), drained);
    }

    static ktr_snapshot_record_t record(uint32_t id, uint8_t kind, int16_t x, int16_t y, uint8_t health = 100) {
        ktr_snapshot_record_t r{};
        r.base.entity_id = id;
        r.base.kind = kind;
        r.base.x = x;
        r.base.y = y;
        r.base.health = health;
        return r;
    }

    // The sent messages of one type.
    static std::vector<std::vector<uint8_t>> sent_of(uint8_t type) {
        std::vector<std::vector<uint8_t>> out;
        for (const sent_msg& m : s_sent)
            if (m.type == type) out.push_back(m.payload);
        return out;
    }
    // Effects played whose file name starts with `stem` ("pistol_fire").
    static int played(const std::string& stem) {
        int n = 0;
        for (const FakeAudio::Play& p : FakeAudio::get().plays)
            n += p.path.substr(p.path.rfind('/') + 1).rfind(stem, 0) == 0 ? 1 : 0;
        return n;
    }

    mp_clock clock_;
    ktr_srv_host_ptr server_;
    std::vector<std::unique_ptr<other_player>> others_;
    uint32_t event_serial_ = 0;
    static inline std::string s_home;
    static inline std::vector<sent_msg> s_sent;
};

}  // namespace ktr_test

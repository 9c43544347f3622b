// A voice peer for the real-audio test: a headless player that joins a
// server, runs the voice pipeline on the real sound devices (Allegro's audio
// through whatever PulseAudio the environment names) for a while, and says
// what happened on standard output:
//
//   joined <entity id> <voice session id> <identity key in hex>
//   muted <entity id>                      (a PLAYER_JOIN matched --mute-key)
//   done tx <frames sent> rx <frames accepted> played <blocks decoded> heard <ticks>
//
// Options: --host H --port P --voice-port V --seconds S [--stop-file F]
// [--talk] [--mute-key HEX]. --talk turns the open microphone on; without it
// the peer only listens. It leaves after S seconds, or as soon as F exists.
#include <sys/stat.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_audio.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "net/net_client.h"
#include "voice/voice_io.h"
#include "voice/voice_pipeline.h"
#include "voice/voice_transport.h"

namespace {

std::string hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// PLAYER_JOIN events in the inbox: the joining player's id and key.
void watch_joins(ktr_net_client_t* client, const std::string& mute_key) {
    std::array<ktr_net_msg_t, KTR_INBOX_SLOTS> msgs{};
    const size_t n = ktr_net_client_drain(client, msgs);
    for (size_t i = 0; i < n; ++i) {
        if (msgs[i].type != KTR_MSG_EVENT) continue;
        ktr_wire_reader_t r = ktr_wire_reader(msgs[i].payload);
        ktr_event_record_header_t h{};
        ktr_event_player_join_t join{};
        if (ktr_event_record_decode_header(&r, &h) != 0 || h.kind != KTR_EVENT_PLAYER_JOIN ||
            ktr_event_player_join_decode(&r, &join) < 0)
            continue;
        if (!mute_key.empty() && hex(join.identity_pk) == mute_key &&
            ktr_net_client_send_mute_talker(client, 0, join.entity_id) == 0) {
            std::printf("muted %u\n", join.entity_id);
            std::fflush(stdout);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", mute_key, stop_file;
    int port = 0, voice_port = 0;
    double seconds = 5;
    bool talk = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--host") host = v, ++i;
        else if (a == "--port") port = std::atoi(v), ++i;
        else if (a == "--voice-port") voice_port = std::atoi(v), ++i;
        else if (a == "--seconds") seconds = std::atof(v), ++i;
        else if (a == "--mute-key") mute_key = v, ++i;
        else if (a == "--stop-file") stop_file = v, ++i;
        else if (a == "--talk") talk = true;
        else {
            std::fprintf(stderr, "voice peer: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (!al_init()) return 1;
    if (al_install_audio()) al_reserve_samples(1);  // the default mixer
    (void)ktr_audio_voice_io_init(KTR_VOICE_RATE, KTR_VOICE_FRAME_SAMPLES);

    ktr_client_identity_t identity;
    ktr_net_client_ptr client;
    if (ktr_client_identity_generate(&identity) != 0 || ktr_net_client_create(&client, &identity) != 0) return 1;
    ktr_net_client_set_display_name(client.get(), talk ? "talker" : "listener");
    if (ktr_net_client_connect(client.get(), host.c_str(), static_cast<uint16_t>(port)) != 0) return 1;
    for (int i = 0; i < 1000 && ktr_net_client_state(client.get()) != KTR_NET_CONNECTED; ++i) {
        ktr_net_client_pump(client.get(), 0.01f);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const ktr_msg_welcome_t* welcome = ktr_net_client_welcome(client.get());
    std::array<uint8_t, 16> key{};
    if (!welcome || ktr_net_client_voice_key(client.get(), key) != 0) {
        std::fprintf(stderr, "voice peer: no session\n");
        return 1;
    }
    std::printf("joined %u %u %s\n", welcome->self_entity_id, welcome->voice_session_id, hex(identity.pk).c_str());
    std::fflush(stdout);

    ktr_voice_pipeline_set_io(ktr_audio_voice_io_ops());
    if (ktr_voice_pipeline_init(welcome->voice_session_id, key, host.c_str(), static_cast<uint16_t>(voice_port)) != 0)
        return 1;
    ktr_net_client_set_rekey_hook(
        client.get(), [](void*, std::span<const uint8_t, 16> k) { ktr_net_voice_rekey(k); }, nullptr);
    ktr_voice_pipeline_set_open_mic(talk);

    // Play along at 60 steps a second: an input command every three steps
    // puts the player in play (and so told about the others).
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    auto next = start;
    uint32_t tick = 0, heard = 0;
    struct stat st {};
    for (int step = 0; clock::now() - start < std::chrono::duration<double>(seconds); ++step) {
        if (!stop_file.empty() && step % 6 == 0 && stat(stop_file.c_str(), &st) == 0) break;
        ktr_net_client_pump(client.get(), 1.0f / 60);
        watch_joins(client.get(), mute_key);
        if (step % 3 == 0) {
            const ktr_input_command_t cmd{tick++, 0, 0, 0, 0, 0, 0};
            (void)ktr_net_client_send_input(client.get(), std::span<const ktr_input_command_t>(&cmd, 1));
        }
        ktr_voice_pipeline_tick(1.0f / 60);
        heard += ktr_voice_pipeline_heard() ? 1 : 0;
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    const ktr_net_voice_stats_t s = ktr_net_voice_stats();
    std::printf("done tx %u rx %u played %u heard %u\n", s.frames_sent, s.frames_accepted, s.blocks_decoded, heard);
    std::fflush(stdout);
    ktr_voice_pipeline_shutdown();
    ktr_net_client_destroy(&client);
    ktr_audio_voice_io_shutdown();
    al_uninstall_audio();
    return 0;
}

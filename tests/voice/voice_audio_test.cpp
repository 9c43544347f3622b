// Voice through real sound devices and the relay. A private PulseAudio has
// one stereo null sink whose left channel is the talker's microphone (the
// test plays a 440 Hz tone into it through a remapped sink, and a remapped
// source records only that channel) and whose right channel is the
// listener's speaker. Two voice peers (processes of their own, each with its
// own Allegro audio) join the server core, run in this process with its real
// ENet and voice sockets. One recording of the sink's monitor then holds the
// tone as it went into the microphone on the left and as the listener played
// it on the right: the frequency is measured on the right, and the delay
// between the two onsets is the end-to-end latency. A listener that saved
// the talker as muted hears nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "pulse.h"
#include "server/srv_host.h"
#include "voice_test_util.h"

namespace {

constexpr int kRecordRate = 44100;

// A 16-bit mono WAV of a sine.
void write_tone(const std::string& path, double hz, double seconds, double amplitude) {
    const int rate = 48000;
    const auto n = static_cast<uint32_t>(rate * seconds);
    std::ofstream f(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + n * 2);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(n * 2);
    for (uint32_t i = 0; i < n; ++i) u16(static_cast<uint16_t>(static_cast<int16_t>(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate))));
}

// Stretches louder than -40 dBFS in 10 ms windows, joined across gaps under
// `join_ms` (a late block or two on a busy machine is not the end of the
// tone): (first frame, end frame).
std::vector<std::pair<size_t, size_t>> sounds_in(const std::vector<float>& x, int join_ms = 100) {
    const size_t window = kRecordRate / 100;
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t at = 0; at + window <= x.size(); at += window) {
        double e = 0;
        for (size_t i = at; i < at + window; ++i) e += x[i] * x[i];
        if (e / window < 1e-4) continue;
        if (!found.empty() && at - found.back().second < static_cast<size_t>(kRecordRate * join_ms / 1000))
            found.back().second = at + window;
        else
            found.push_back({at, at + window});
    }
    return found;
}

// The first sample of a stretch that rises above a tenth of the stretch's peak.
size_t onset(const std::vector<float>& x, std::pair<size_t, size_t> stretch) {
    float peak = 0;
    for (size_t i = stretch.first; i < stretch.second; ++i) peak = std::max(peak, std::fabs(x[i]));
    const size_t from = stretch.first >= kRecordRate / 100 ? stretch.first - kRecordRate / 100 : 0;
    for (size_t i = from; i < stretch.second; ++i)
        if (std::fabs(x[i]) > peak / 10) return i;
    return stretch.first;
}

// Whether a child has ended (without waiting, and without killing it).
bool ended(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == pid; }

struct peer_t {
    pid_t pid = -1;
    std::string out, err;
    uint32_t entity = 0;
    std::string key;
};

class VoiceAudio : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.ok()) << pulse_.error();
        // Left channel: the microphone. Right channel: the speaker.
        ASSERT_TRUE(pulse_.load_module(
            "module-remap-sink sink_name=feed master=null channels=1 master_channel_map=front-left channel_map=mono"));
        ASSERT_TRUE(pulse_.load_module(
            "module-remap-sink sink_name=speaker master=null channels=1 master_channel_map=front-right channel_map=mono"));
        ASSERT_TRUE(pulse_.load_module("module-remap-source source_name=mic master=null.monitor channels=1 "
                                       "master_channel_map=front-left channel_map=mono"));
        dir_ = ktr_test::make_temp_dir("voice-audio");
        write_tone(dir_ + "/tone.wav", 440, 1.0, 0.5);
        write_tone(dir_ + "/blip.wav", 660, 0.2, 0.5);

        ktr_srv_config_t config{};
        config.max_players = 4;
        config.seed = 9;
        ktr_srv_host_config_t host{};
        host.bind_address = "127.0.0.1";
        host.port = 0;
        host.voice_port = 0;
        ASSERT_EQ(ktr_srv_host_create(&server_, &config, &host), 0);
    }

    void TearDown() override {
        for (const char* name : {"talker", "listener", "muted"}) std::ofstream(dir_ + "/" + name + ".stop").put('\n');
        for (peer_t* p : {&talker_, &listener_, &muted_listener_}) {
            if (p->pid <= 0) continue;
            int status = 0;
            if (!serve_until([&] { return ended(p->pid, &status); }, 5000)) ktr_test::wait_for(p->pid, 0, &status);
        }
        server_.reset();
        ktr_test::remove_tree(dir_);
    }

    // Services the server for about `ms` milliseconds (at least once).
    void serve_ms(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            ktr_srv_host_service(server_.get());
            (void)ktr_srv_host_wait(server_.get(), 2, -1);
        } while (std::chrono::steady_clock::now() < until);
    }

    bool serve_until(const std::function<bool()>& pred, int limit_ms) {
        for (int waited = 0; waited < limit_ms; waited += 10) {
            serve_ms(10);
            if (pred()) return true;
        }
        return false;
    }

    void start_peer(peer_t* p, const char* name, std::vector<std::string> extra, const std::string& device_env) {
        p->out = dir_ + "/" + name + ".out";
        p->err = dir_ + "/" + name + ".err";
        std::vector<std::string> argv = {KTR_VOICE_PEER_BINARY, "--port", std::to_string(server_->port),
                                          "--voice-port", std::to_string(server_->voice_port), "--seconds", "60",
                                          "--stop-file", dir_ + "/" + name + ".stop"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<std::string> env = pulse_.env();
        env.push_back(device_env);
        p->pid = ktr_test::spawn(argv, env, p->out, p->err);
        ASSERT_GT(p->pid, 0);
        ASSERT_TRUE(serve_until([&] { return ktr_test::read_text_file(p->out).rfind("joined ", 0) == 0; }, 10000))
            << name << ": " << ktr_test::read_text_file(p->err);
        std::istringstream line(ktr_test::read_text_file(p->out).substr(7));
        uint32_t voice = 0;
        line >> p->entity >> voice >> p->key;
    }

    // Plays a file into the microphone and services the server meanwhile.
    void play_into_mic(const std::string& file) {
        const pid_t pid = ktr_test::spawn({"paplay", "--device=feed", dir_ + "/" + file}, pulse_.env());
        ASSERT_GT(pid, 0);
        int status = 0;
        if (!serve_until([&] { return ended(pid, &status); }, 5000)) ktr_test::wait_for(pid, 0, &status);
    }

    // Stops a peer by its stop file and reads its last line.
    std::string finish(peer_t* p, const char* name) {
        std::ofstream(dir_ + "/" + name + ".stop").put('\n');
        int status = 0;
        const bool done = serve_until([&] { return ended(p->pid, &status); }, 10000);
        if (!done) ktr_test::wait_for(p->pid, 0, &status);
        p->pid = -1;
        EXPECT_TRUE(done && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the peer ends cleanly (no sanitizer report): " << ktr_test::read_text_file(p->err);
        const std::string out = ktr_test::read_text_file(p->out);
        const size_t last = out.rfind("done ");
        return last == std::string::npos ? "" : out.substr(last);
    }

    ktr_test::PulseServer pulse_;
    std::string dir_;
    ktr_srv_host_ptr server_;
    peer_t talker_, listener_, muted_listener_;
};

TEST_F(VoiceAudio, AToneIntoTheTalkersMicrophoneComesOutOfTheListenersSpeaker) {
    start_peer(&listener_, "listener", {}, "PULSE_SINK=speaker");
    start_peer(&talker_, "talker", {"--talk"}, "PULSE_SOURCE=mic");
    ktr_srv_t* core = server_->core.get();
    ASSERT_TRUE(serve_until([&] {
        int known = 0;
        for (const ktr_srv_session_t& s : core->sessions) known += s.state == KTR_SRV_PLAYING && s.voice.addr_known;
        return known == 2;
    }, 10000)) << "both registered their voice address";

    // The recorder takes a moment to deliver its first fragment: blip into
    // the microphone until the relay forwards something.
    for (int i = 0; i < 10 && core->voice.forwarded == 0; ++i) {
        play_into_mic("blip.wav");
        serve_ms(800);
    }
    ASSERT_GT(core->voice.forwarded, 0u) << "the talker's microphone never reached the relay: "
                                         << ktr_test::read_text_file(talker_.err);
    serve_ms(1000);  // quiet: the gate closes

    const std::string wav = dir_ + "/heard.wav";
    ASSERT_TRUE(pulse_.start_recording(wav));
    serve_ms(300);
    play_into_mic("tone.wav");
    serve_ms(1500);
    ASSERT_TRUE(pulse_.stop_recording());

    // A second listener that has the talker saved as muted tells the relay
    // so when the talker's PLAYER_JOIN reaches it, and hears nothing.
    const std::string listener_done = finish(&listener_, "listener");
    start_peer(&muted_listener_, "muted", {"--mute-key", talker_.key}, "PULSE_SINK=speaker");
    ASSERT_TRUE(serve_until([&] { return ktr_test::read_text_file(muted_listener_.out).find("muted ") != std::string::npos; },
                            10000))
        << ktr_test::read_text_file(muted_listener_.out) << ktr_test::read_text_file(muted_listener_.err);
    const uint64_t skipped_before = core->voice.muted_skips;
    const std::string muted_wav = dir_ + "/muted.wav";
    ASSERT_TRUE(pulse_.start_recording(muted_wav));
    serve_ms(300);
    play_into_mic("tone.wav");
    serve_ms(1500);
    ASSERT_TRUE(pulse_.stop_recording());
    const uint64_t muted_skips = core->voice.muted_skips - skipped_before;
    const std::string muted_done = finish(&muted_listener_, "muted");
    const std::string talker_done = finish(&talker_, "talker");

    // What the listener played: the tone, on the right, some time after it
    // went into the microphone on the left.
    std::vector<float> left, right;
    ASSERT_TRUE(ktr_test::read_stereo_wav(wav, &left, &right));
    const auto mic = sounds_in(left);
    const auto speaker = sounds_in(right, 300);
    std::string stretches;
    for (const auto& [a, b] : speaker)
        stretches += " " + std::to_string(a * 1000 / kRecordRate) + "-" + std::to_string(b * 1000 / kRecordRate) + " ms";
    for (const auto& [a, b] : mic)
        stretches += " (mic " + std::to_string(a * 1000 / kRecordRate) + "-" + std::to_string(b * 1000 / kRecordRate) + " ms)";
    SCOPED_TRACE("heard:" + stretches);
    ASSERT_FALSE(mic.empty()) << "the tone went into the microphone";
    ASSERT_FALSE(speaker.empty()) << "the listener played nothing; " << listener_done << "; " << talker_done;
    const auto& in = mic.back();
    const auto heard = std::find_if(speaker.begin(), speaker.end(), [&](const auto& s) { return s.second > in.first; });
    ASSERT_NE(heard, speaker.end());
    const double latency_ms = (static_cast<double>(onset(right, *heard)) - static_cast<double>(onset(left, in))) * 1000.0 /
                              kRecordRate;
    const double heard_s = static_cast<double>(heard->second - heard->first) / kRecordRate;
    const size_t from = heard->first + kRecordRate / 5;
    const size_t to = std::min(heard->second, from + kRecordRate / 2);
    ASSERT_GT(to, from + kRecordRate / 10) << "heard for " << heard_s << " s";
    const std::vector<float> middle(right.begin() + static_cast<std::ptrdiff_t>(from),
                                    right.begin() + static_cast<std::ptrdiff_t>(to));
    const double hz = ktr_test::peak_hz(middle, kRecordRate, 300, 600);
    std::printf("[ voice    ] 440 Hz in, %.0f Hz out on the listener's speaker, heard for %.2f s; "
                "end-to-end latency %.0f ms (microphone to speaker)\n",
                hz, heard_s, latency_ms);
    std::printf("[ voice    ] listener: %s[ voice    ] talker: %s", listener_done.c_str(), talker_done.c_str());
    EXPECT_NEAR(hz, 440.0, 3.0);
    EXPECT_GT(heard_s, 0.8) << "most of the second-long tone arrives";
    EXPECT_GT(latency_ms, 0.0);

    // The muted listener's speaker stayed silent while the talker talked.
    ASSERT_TRUE(ktr_test::read_stereo_wav(muted_wav, &left, &right));
    EXPECT_FALSE(sounds_in(left).empty()) << "the tone went in again";
    EXPECT_TRUE(sounds_in(right, 300).empty()) << "and the muted listener played nothing";
    EXPECT_GT(muted_skips, 20u) << "the relay held the talker's frames back";
    EXPECT_NE(muted_done.find(" rx 0 "), std::string::npos) << muted_done;
}

}  // namespace

// A sound library that records what the sound modules ask of it: samples are
// "loaded" when their file exists, plays are listed with their gain and pan,
// streams keep their gain and can be told to end. Also a small asset tree of
// empty sound files (one left out on request) and the real tracks.json.
#pragma once

#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_backend.h"
#include "audio/music_rules.h"
#include "audio/sfx_rules.h"
#include "base/asset_path.h"
#include "process.h"

namespace ktr_test {

struct FakeAudio {
    struct Sample {
        std::string path;
        bool destroyed = false;
    };
    struct Play {
        std::string path;
        float gain, pan;
    };
    struct Stream {
        std::string path;
        bool loop;
        float gain = -1;
        bool playing = true;
        bool destroyed = false;
    };

    ktr_audio_install_result install_result = KTR_AUDIO_INSTALLED;
    int installs = 0, uninstalls = 0;
    std::vector<std::unique_ptr<Sample>> samples;
    std::vector<Play> plays;
    std::vector<std::unique_ptr<Stream>> streams;

    static FakeAudio& get() {
        static FakeAudio f;
        return f;
    }
    void reset() { *this = FakeAudio{}; }
    // Streams not destroyed yet, oldest first.
    std::vector<Stream*> live() const {
        std::vector<Stream*> out;
        for (const auto& s : streams)
            if (!s->destroyed) out.push_back(s.get());
        return out;
    }
    // The last stream opened for a file name ending in `file`.
    Stream* last(const std::string& file) const {
        for (auto it = streams.rbegin(); it != streams.rend(); ++it)
            if ((*it)->path.ends_with("/" + file)) return it->get();
        return nullptr;
    }
};

inline const ktr_audio_backend_t* fake_backend() {
    static const ktr_audio_backend_t k = {
        [](int voices) {
            FakeAudio& f = FakeAudio::get();
            ++f.installs;
            EXPECT_EQ(voices, 16);
            return f.install_result;
        },
        []() { ++FakeAudio::get().uninstalls; },
        [](const char* path) -> void* {
            if (access(path, R_OK) != 0) return nullptr;
            FakeAudio& f = FakeAudio::get();
            f.samples.push_back(std::make_unique<FakeAudio::Sample>(FakeAudio::Sample{path}));
            return f.samples.back().get();
        },
        [](void* s) { static_cast<FakeAudio::Sample*>(s)->destroyed = true; },
        [](void* s, float gain, float pan) {
            EXPECT_FALSE(static_cast<FakeAudio::Sample*>(s)->destroyed);
            FakeAudio::get().plays.push_back({static_cast<FakeAudio::Sample*>(s)->path, gain, pan});
            return true;
        },
        [](const char* path, bool loop) -> void* {
            if (access(path, R_OK) != 0) return nullptr;
            FakeAudio& f = FakeAudio::get();
            f.streams.push_back(std::make_unique<FakeAudio::Stream>(FakeAudio::Stream{path, loop}));
            f.streams.back()->gain = 0;
            return f.streams.back().get();
        },
        [](void* s, float gain) { static_cast<FakeAudio::Stream*>(s)->gain = gain; },
        [](void* s) { return static_cast<FakeAudio::Stream*>(s)->playing; },
        [](void* s) { static_cast<FakeAudio::Stream*>(s)->destroyed = true; },
    };
    return &k;
}

// The track list the asset tool writes.
inline const char* const k_tracks_json =
    R"({"forest": "forest.ogg", "open_water": "open_water.ogg", "outro": "outro.ogg", "prison_day": "prison_day.ogg",
        "prison_night": "prison_night.ogg", "waves": {"file": "waves.ogg", "loop": false}})";

// An asset tree holding an empty file for every effect and music track, except
// those named in `leave_out`, and the given tracks.json ("" for none).
class FakeAssetTree {
public:
    FakeAssetTree(const std::vector<std::string>& leave_out, const std::string& tracks_json) {
        root_ = make_temp_dir("audio-tree");
        run({"mkdir", "-p", root_ + "/audio/sfx", root_ + "/audio/music"});
        auto keep = [&](const std::string& rel) {
            for (const std::string& l : leave_out)
                if (rel.ends_with(l)) return false;
            return true;
        };
        for (const ktr_sfx_descriptor_t& row : kSfxDescriptors) {
            const int first = row.last_variant ? row.first_variant : 0, last = row.last_variant ? row.last_variant : 0;
            for (int v = first; v <= last; ++v) {
                std::array<char, KTR_AUDIO_PATH_MAX> rel{};
                if (ktr_sfx_descriptor_path(row, v, rel) == 0 && keep(rel.data()))
                    std::ofstream(root_ + "/" + rel.data()) << "sound";
            }
        }
        for (const ktr_music_game_track_t& t : kMusicGameTracks)
            if (keep(std::string("audio/music/") + t.file)) std::ofstream(root_ + "/audio/music/" + t.file) << "music";
        if (!tracks_json.empty()) std::ofstream(root_ + "/" + KTR_MUSIC_TRACKS_JSON) << tracks_json;
        ktr_asset_path_set_root(root_.c_str());
    }
    ~FakeAssetTree() { remove_tree(root_); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

}  // namespace ktr_test

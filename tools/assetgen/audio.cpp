/*
 * Compiles a source tree's effect recipes and music scores into encoded audio files and the track
 * list the game reads. compile_audio parses every .sfx and .score file and checks them against the
 * game's effect table and track list. Each wanted file becomes a Job, and nothing is rendered
 * unless the global error count is zero. Jobs whose key RenderCache holds are loaded from there;
 * the rest run in a small thread pool through run_job. Successful results are stored back before
 * unused cache files are pruned. Jobs point into the recipe, score and text containers, so those
 * must not change once Jobs exist.
 */
#include "audio.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "audio/music_rules.h"
#include "audio/sfx_rules.h"
#include "audio_io.h"
#include "diag.h"
#include "score.h"
#include "sfx_recipe.h"
#include "text_source.h"

namespace assetgen {

namespace {

// Vorbis quality of effects (mono) and music (stereo).
constexpr float kEffectQuality = 0.4f;
constexpr float kMusicQuality = 0.3f;

// Errors while listing only set ec, so a missing or unreadable directory gives an empty list.
// Sorting fixes the order in which sources are parsed.
std::vector<std::string> sources_in(const std::string& dir, const char* extension) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == extension) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Needs at least one character before the extension; every other name is encoded as WAV by
// run_job.
bool is_ogg(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".ogg") == 0; }

// One output file to produce; exactly one of recipe and score is set, and run_job chooses the
// effect or music path by which one. bytes and ok are written by a single worker and read only
// after the pool is joined.
struct Job {
    const SoundRecipe* recipe = nullptr;
    const Score* score = nullptr;
    const std::string* source_text = nullptr;  // the whole source file, for the cache key
    int variant = 0;
    std::string relative;  // in the tree
    std::vector<uint8_t> bytes;
    bool ok = false;
};

// Vorbis may overshoot a sharp transient past the peak it was given. A loud
// recording is decoded again and, when it went above -0.5 dBFS, mastered
// again under a lower ceiling (to the same loudness) and encoded again.
bool encode_ogg_checked(Pcm pcm, float quality, float loudness, bool integrated, std::vector<uint8_t>* out) {
    // Each attempt encodes the current pcm. The 0.7 test looks at the input samples, so quieter
    // sounds skip the decode check entirely.
    float ceiling = kPeakCeiling;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (!encode_ogg_vorbis(pcm, quality, out)) return false;
        float peak = 0;
        for (float v : pcm.samples) peak = std::max(peak, std::fabs(v));
        if (peak < 0.7f) return true;
        Pcm decoded;
        if (!decode_ogg_vorbis(*out, &decoded)) return false;
        const float decoded_peak = measure_audio(decoded).peak;
        if (decoded_peak <= 0.944f) return true;
        // Example: a decoded peak of 0.98 scales the ceiling by 0.93 / 0.98, about 0.949, aiming
        // below 0.944 with margin. The fourth encoding is kept whatever its decoded peak.
        ceiling *= 0.93f / decoded_peak;
        master_to_loudness(&pcm.samples, pcm.channels, loudness, integrated, ceiling);
    }
    return true;
}

void run_job(Job* job) {
    if (job->recipe) {
        const Pcm pcm = render_sound(*job->recipe, job->variant);
        // Effects target kEffectLoudness plus the recipe's level with integrated false; music
        // targets kMusicLoudness plus the score's level with integrated true.
        if (is_ogg(job->relative))
            job->ok = encode_ogg_checked(pcm, kEffectQuality, kEffectLoudness + job->recipe->level, false, &job->bytes);
        else job->bytes = encode_wav(pcm), job->ok = true;
    } else {
        job->ok = encode_ogg_checked(render_score(*job->score), kMusicQuality, kMusicLoudness + job->score->level, true,
                                     &job->bytes);
    }
}

// FNV-1a over the bytes; the seed parameter lets hashes be chained, as key does with the tool
// hash, then the text, then the name.
uint64_t fnv64(const std::string& text, uint64_t h = 14695981039346656037ull) {
    for (char c : text) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    return h;
}

// Rendered files are kept in the cache directory under a key made of the
// tool itself, the whole source file and the recording's name, so only what
// changed is rendered again.
class RenderCache {
public:
    explicit RenderCache(std::string dir) : dir_(std::move(dir)) {
        // An empty dir disables caching: key returns an empty string, load reports a miss, and
        // store and prune do nothing.
        if (dir_.empty()) return;
        std::string tool;
        // The running executable's bytes seed every key, so a rebuilt tool makes every cached
        // render miss. If it cannot be read, or the directory cannot be made, caching is disabled.
        if (!read_file("/proc/self/exe", &tool) || !make_directories(dir_)) {
            dir_.clear();
            return;
        }
        tool_ = fnv64(tool);
    }
    std::string key(const Job& j) const {
        if (dir_.empty()) return {};
        uint64_t h = fnv64(*j.source_text, tool_);
        // The variant goes into the key because one recipe file yields several outputs from the
        // same source text.
        h = fnv64(j.relative + "#" + std::to_string(j.variant), h);
        char name[32];
        std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
        // The cached file takes the output's extension, so it holds the same format.
        return dir_ + "/" + name + (is_ogg(j.relative) ? ".ogg" : ".wav");
    }
    bool load(const std::string& key, std::vector<uint8_t>* bytes) {
        // Marked used before the lookup, hit or miss, so prune keeps the file that store writes
        // under this key.
        used_.insert(key);
        std::string data;
        if (key.empty() || !read_file(key, &data) || data.empty()) return false;
        bytes->assign(data.begin(), data.end());
        return true;
    }
    void store(const std::string& key, const std::vector<uint8_t>& bytes) {
        if (key.empty()) return;
        OutputTree tree(dir_);
        // The key is a full path; the directory and the slash are cut off to write relative to
        // dir_.
        tree.write(key.substr(dir_.size() + 1), bytes);
    }
    // Forgets the renders no source asked for this time.
    void prune() {
        // Must run after every key of this run has gone through load, because any file not in
        // used_ is deleted.
        if (dir_.empty()) return;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec))
            if (e.is_regular_file() && !used_.count(e.path().string())) std::filesystem::remove(e.path(), ec);
    }

private:
    std::string dir_;
    uint64_t tool_ = 0;
    std::set<std::string> used_;
};

// The effect files the game loads ("pistol_fire1.ogg", ...).
std::set<std::string> game_effect_files() {
    std::set<std::string> files;
    for (const ktr_sfx_descriptor_t& row : kSfxDescriptors) {
        // A row whose last_variant is 0 names a single file, variant 0; otherwise it names
        // variants first through last inclusive.
        const int first = row.last_variant ? row.first_variant : 0;
        const int last = row.last_variant ? row.last_variant : 0;
        for (int v = first; v <= last; ++v) {
            std::array<char, KTR_AUDIO_PATH_MAX> path{};
            // Rows whose path cannot be formed are left out of the set.
            if (ktr_sfx_descriptor_path(row, v, path) != 0) continue;
            std::string name = path.data();
            // Keeps only the base name; with no '/', rfind gives npos and npos + 1 wraps to 0,
            // keeping the whole name.
            files.insert(name.substr(name.rfind('/') + 1));
        }
    }
    return files;
}

std::string tracks_json(const std::vector<Score>& scores) {
    // The deleter frees the whole cJSON tree on every return path.
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_CreateObject(), cJSON_Delete);
    std::vector<const Score*> sorted;
    for (const Score& s : scores) sorted.push_back(&s);
    // Sorting by id makes the JSON order independent of the file order.
    std::sort(sorted.begin(), sorted.end(), [](const Score* a, const Score* b) { return a->id < b->id; });
    for (const Score* s : sorted) {
        // A looping track is written as "id": "file"; a non-looping one becomes an object with its
        // file and loop false.
        if (s->loop) {
            cJSON_AddStringToObject(root.get(), s->id.c_str(), s->file.c_str());
        } else {
            cJSON* entry = cJSON_AddObjectToObject(root.get(), s->id.c_str());
            cJSON_AddStringToObject(entry, "file", s->file.c_str());
            cJSON_AddBoolToObject(entry, "loop", false);
        }
    }
    char* text = cJSON_Print(root.get());
    // A failed print yields an empty string.
    std::string result = text ? std::string(text) + "\n" : std::string();
    cJSON_free(text);
    return result;
}

}  // namespace

bool compile_audio(const std::string& src_dir, OutputTree* out, const std::string& cache_dir) {
    const int errors_before = error_count();
    const auto started = std::chrono::steady_clock::now();
    const std::string sfx_dir = src_dir + "/audio/sfx", music_dir = src_dir + "/audio/music";

    // std::map keeps element addresses stable, so Jobs can point into texts while further entries
    // are added.
    std::map<std::string, std::string> texts;  // source file -> its text
    std::vector<SoundRecipe> recipes;
    for (const std::string& path : sources_in(sfx_dir, ".sfx")) {
        TextSource src;
        // The raw text is read as well as the parsed source because the cache key hashes the file
        // exactly as written.
        if (read_text_source(path, &src) && read_file(path, &texts[path])) parse_sfx_source(src, &recipes);
    }
    std::vector<Score> scores;
    for (const std::string& path : sources_in(music_dir, ".score")) {
        TextSource src;
        Score score;
        // Scores use a different comment mode from effects. A score that fails to parse is
        // dropped, and its errors block rendering below.
        if (read_text_source(path, &src, CommentStart::kWordStart) && read_file(path, &texts[path]) &&
            parse_score(src, &score))
            scores.push_back(std::move(score));
    }

    // Every file the game's effect table names is made, and nothing else.
    std::vector<Job> jobs;
    const std::set<std::string> wanted = game_effect_files();
    std::set<std::string> made;
    // recipes is complete here, so the &r pointers taken for Jobs stay valid.
    for (const SoundRecipe& r : recipes) {
        const int first = r.last_variant ? r.first_variant : 0, last = r.last_variant ? r.last_variant : 0;
        for (int v = first; v <= last; ++v) {
            const std::string name = sound_file_name(r, v);
            if (!wanted.count(name)) {
                error_at(r.path, r.line, "%s is not a file of the game's effect table", name.c_str());
                continue;
            }
            // The first recipe to claim a name keeps it; later claims are reported and skipped.
            if (!made.insert(name).second) {
                error_at(r.path, r.line, "%s is made by two recipes", name.c_str());
                continue;
            }
            Job j;
            j.recipe = &r;
            j.source_text = &texts[r.path];
            j.variant = v;
            j.relative = "audio/sfx/" + name;
            jobs.push_back(std::move(j));
        }
    }
    for (const std::string& name : wanted)
        if (!made.count(name)) error("%s: no recipe makes audio/sfx/%s", sfx_dir.c_str(), name.c_str());

    // Every track the game plays has a score, looping as the game needs.
    std::map<std::string, const Score*> by_id;
    std::set<std::string> files;
    for (const Score& s : scores) {
        if (!by_id.emplace(s.id, &s).second) error_at(s.path, 1, "track %s is scored twice", s.id.c_str());
        if (!files.insert(s.file).second) error_at(s.path, 1, "file %s is written by two scores", s.file.c_str());
    }
    if (scores.size() > static_cast<size_t>(KTR_MUSIC_MAX_TRACKS))
        error("%s: %zu scores; the game reads at most %d tracks", music_dir.c_str(), scores.size(), KTR_MUSIC_MAX_TRACKS);
    // Each game track needs a score with a matching loop setting. Scores beyond these tracks are
    // still rendered and listed.
    for (const ktr_music_game_track_t& g : kMusicGameTracks) {
        const auto it = by_id.find(g.id);
        if (it == by_id.end()) error("%s: no score for track %s", music_dir.c_str(), g.id);
        else if (it->second->loop != g.loop)
            error_at(it->second->path, 1, "track %s must be 'loop %s'%s", g.id, g.loop ? "yes" : "no",
                     g.loop ? "" : ": the game moves on when it ends");
    }
    for (const Score& s : scores) {
        Job j;
        j.score = &s;
        j.source_text = &texts[s.path];
        j.relative = "audio/music/" + s.file;
        jobs.push_back(std::move(j));
    }
    // Nothing is rendered for a tree that will not be finished anyway.
    if (error_count() > 0) return false;

    // Render and encode what the cache does not hold, on every core, the long
    // tracks first.
    RenderCache cache(cache_dir);
    std::vector<Job*> todo;
    // keys is indexed like jobs so results can be stored once the pool has finished.
    std::vector<std::string> keys(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        keys[i] = cache.key(jobs[i]);
        if (cache.load(keys[i], &jobs[i].bytes)) jobs[i].ok = true;
        else todo.push_back(&jobs[i]);
    }
    // The comparison orders music jobs before effect jobs and keeps each group's original order.
    std::stable_sort(todo.begin(), todo.end(), [](const Job* a, const Job* b) { return a->score && !b->score; });
    std::atomic<size_t> next{0};
    // hardware_concurrency may return 0, so the clamp also guarantees one worker; at most four
    // run.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w)
        pool.emplace_back([&]() {
            // fetch_add gives out each index exactly once, so no two workers take the same job.
            for (size_t i; (i = next.fetch_add(1)) < todo.size();) run_job(todo[i]);
        });
    for (std::thread& t : pool) t.join();
    // Stored from this thread after join; cache hits are written back under the same key too.
    for (size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].ok) cache.store(keys[i], jobs[i].bytes);
    cache.prune();

    // Failed jobs are reported while the others are still written.
    for (const Job& j : jobs) {
        if (!j.ok) {
            error("cannot encode %s", j.relative.c_str());
            continue;
        }
        out->write(j.relative, j.bytes);
    }
    out->write(KTR_MUSIC_TRACKS_JSON, tracks_json(scores));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    note("audio: %zu effect files and %zu tracks (%zu rendered) in %.1f s", made.size(), scores.size(), todo.size(),
         seconds);
    return error_count() == errors_before;
}

}  // namespace assetgen

// Replays of solo runs: the run's seed and every command and panel operation
// in the order the world received them, so that playing them back ends on the
// same world. A file is "KTRREPLY", a 16-bit version, the seed, the step
// length, the world clock at the start (it runs on from run to run), then
// records (1: a step's command, 2: an operation), then an end
// record with the checksum the recorded world ended on. Little-endian.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "sim/command.h"
#include "sim/world.h"

inline constexpr uint16_t KTR_REPLAY_VERSION = 1;
inline constexpr uint64_t KTR_REPLAY_MAX_BYTES = 256ull << 20;

enum ktr_replay_record_kind : uint8_t {
    KTR_REPLAY_STEP = 1,
    KTR_REPLAY_OP = 2,
    KTR_REPLAY_END = 3,
};

struct ktr_replay_record_t {
    uint8_t kind;  // KTR_REPLAY_STEP or KTR_REPLAY_OP
    ktr_player_command_t command;
    ktr_world_op_t op;
};

struct ktr_replay_run_t {
    uint64_t seed = 0;
    float dt = 0.0f;
    ktr_world_time_t clock{};
    float clock_accum = 0.0f;
    std::vector<ktr_replay_record_t> records;
    uint64_t checksum = 0;  // what the recorded world ended on
};

struct ktr_file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

struct ktr_replay_writer_t {
    std::unique_ptr<std::FILE, ktr_file_closer> file;
    uint64_t steps = 0;
    bool failed = false;
};

// Starts a recording of a run that begins with `seed` on a world whose clock
// stands at `clock`: 0, or -1 ("[replay] ..." printed) when the file cannot
// be written.
int ktr_replay_writer_open(ktr_replay_writer_t* writer, const char* path, uint64_t seed, float dt,
                           const ktr_world_time_t& clock, float clock_accum);
void ktr_replay_write_step(ktr_replay_writer_t* writer, const ktr_player_command_t& command);
void ktr_replay_write_op(ktr_replay_writer_t* writer, const ktr_world_op_t& op);
// Ends the recording with the world's checksum. 0, or -1 when any write failed.
int ktr_replay_writer_finish(ktr_replay_writer_t* writer, uint64_t checksum);
bool ktr_replay_writer_is_open(const ktr_replay_writer_t* writer);

// Reads a replay file whole. 0, or -1 with one line saying what is wrong
// ("[replay] <path>: ...").
int ktr_replay_load(const char* path, ktr_replay_run_t* out);
// The same over bytes; `why` gets the reason on failure.
int ktr_replay_parse(std::span<const uint8_t> bytes, ktr_replay_run_t* out, char* why, size_t why_size);
// The bytes of the file a recording of `replay` writes.
void ktr_replay_encode(const ktr_replay_run_t* replay, std::vector<uint8_t>* out);
// Plays a replay into `world` from a new run; returns the checksum it ends on.
uint64_t ktr_replay_play(const ktr_replay_run_t* replay, ktr_world_t* world);

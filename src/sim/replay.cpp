/*
 * Reads and writes replay files. Each record is built as a fixed-size byte array by one encode
 * helper. Both the streaming writer (open, then steps and ops, then finish) and ktr_replay_encode
 * use these helpers, so a file and an encoded buffer hold identical bytes. ktr_replay_load checks
 * the file and hands its bytes to ktr_replay_parse, which validates each field and stops at the
 * end record. ktr_replay_play reruns the records on a new solo run and returns the checksum, to
 * compare with the recorded one.
 */
#include "sim/replay.h"

#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include <array>

#include "base/wire_io.h"
#include "sim/solo.h"

namespace {

constexpr std::array<char, 8> kMagic = {'K', 'T', 'R', 'R', 'E', 'P', 'L', 'Y'};
// 30 bytes: magic 8, version 2, seed 8, then dt, clock ticks, clock day and clock fraction at 4
// each.
constexpr size_t kHeaderBytes = 8 + 2 + 8 + 4 + 4 + 4 + 4;
// 14 bytes: kind, move_x, move_y and aim as float bits, then the button byte.
constexpr size_t kStepBytes = 1 + 4 + 4 + 4 + 1;
// 8 bytes: kind, the five one-byte op fields and a 16-bit count.
constexpr size_t kOpBytes = 1 + 5 + 2;
constexpr size_t kEndBytes = 1 + 8;

// Copies the float's bit pattern so it is stored and read back exactly; playback needs dt and
// inputs bit-identical to reproduce the run.
uint32_t float_bits(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float bits_float(uint32_t u) {
    float f = 0.0f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

std::array<uint8_t, kHeaderBytes> encode_header(uint64_t seed, float dt, const ktr_world_time_t& clock,
                                               float clock_accum) {
    std::array<uint8_t, kHeaderBytes> head{};
    // The field order here must match kHeaderBytes and the reads in ktr_replay_parse.
    ktr_wire_writer_t out = ktr_wire_writer(head);
    ktr_wire_put_bytes(&out, {reinterpret_cast<const uint8_t*>(kMagic.data()), kMagic.size()});
    ktr_wire_put_u16(&out, KTR_REPLAY_VERSION);
    ktr_wire_put_u64(&out, seed);
    ktr_wire_put_u32(&out, float_bits(dt));
    ktr_wire_put_u32(&out, clock.ticks);
    ktr_wire_put_u32(&out, clock.day);
    ktr_wire_put_u32(&out, float_bits(clock_accum));
    return head;
}

std::array<uint8_t, kStepBytes> encode_step(const ktr_player_command_t& command) {
    std::array<uint8_t, kStepBytes> rec{};
    ktr_wire_writer_t out = ktr_wire_writer(rec);
    ktr_wire_put_u8(&out, KTR_REPLAY_STEP);
    ktr_wire_put_u32(&out, float_bits(command.move_x));
    ktr_wire_put_u32(&out, float_bits(command.move_y));
    ktr_wire_put_u32(&out, float_bits(command.aim));
    ktr_wire_put_u8(&out, command.buttons);
    return rec;
}

std::array<uint8_t, kOpBytes> encode_op(const ktr_world_op_t& op) {
    std::array<uint8_t, kOpBytes> rec{};
    ktr_wire_writer_t out = ktr_wire_writer(rec);
    ktr_wire_put_u8(&out, KTR_REPLAY_OP);
    for (uint8_t v : {op.kind, op.a, op.b, op.c, op.d}) ktr_wire_put_u8(&out, v);
    ktr_wire_put_u16(&out, op.count);
    return rec;
}

std::array<uint8_t, kEndBytes> encode_end(uint64_t checksum) {
    std::array<uint8_t, kEndBytes> rec{};
    ktr_wire_writer_t out = ktr_wire_writer(rec);
    ktr_wire_put_u8(&out, KTR_REPLAY_END);
    ktr_wire_put_u64(&out, checksum);
    return rec;
}

template <size_t N>
bool write(ktr_replay_writer_t* w, const std::array<uint8_t, N>& bytes) {
    if (!w || !w->file || w->failed) return false;
    if (std::fwrite(bytes.data(), 1, N, w->file.get()) != N) w->failed = true;
    return !w->failed;
}

template <size_t N>
void append(std::vector<uint8_t>* out, const std::array<uint8_t, N>& bytes) {
    out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace

int ktr_replay_writer_open(ktr_replay_writer_t* writer, const char* path, uint64_t seed, float dt,
                           const ktr_world_time_t& clock, float clock_accum) {
    if (!writer || !path) return -1;
    *writer = ktr_replay_writer_t{};
    writer->file.reset(std::fopen(path, "wb"));
    if (!writer->file) {
        std::fprintf(stderr, "[replay] %s: cannot write: %s\n", path, std::strerror(errno));
        return -1;
    }
    if (!write(writer, encode_header(seed, dt, clock, clock_accum))) {
        std::fprintf(stderr, "[replay] %s: cannot write\n", path);
        // A file whose header could not be written is closed at once, so ktr_replay_writer_is_open
        // then reports false.
        writer->file.reset();
        return -1;
    }
    return 0;
}

void ktr_replay_write_step(ktr_replay_writer_t* writer, const ktr_player_command_t& command) {
    // steps counts only records that were actually written; ops are not counted.
    if (write(writer, encode_step(command))) ++writer->steps;
}

void ktr_replay_write_op(ktr_replay_writer_t* writer, const ktr_world_op_t& op) { write(writer, encode_op(op)); }

int ktr_replay_writer_finish(ktr_replay_writer_t* writer, uint64_t checksum) {
    if (!writer || !writer->file) return -1;
    write(writer, encode_end(checksum));
    if (std::fflush(writer->file.get()) != 0) writer->failed = true;
    // release() hands the FILE to fclose so the closer does not close it again; after a failure
    // the writer keeps the file, and still reports it open, until it is reset or destroyed.
    const bool ok = !writer->failed && std::fclose(writer->file.release()) == 0;
    return ok ? 0 : -1;
}

bool ktr_replay_writer_is_open(const ktr_replay_writer_t* writer) { return writer && writer->file; }

void ktr_replay_encode(const ktr_replay_run_t* replay, std::vector<uint8_t>* out) {
    if (!replay || !out) return;
    out->clear();
    // Sized as if every record were a step; op records are smaller, so this is an upper bound.
    out->reserve(kHeaderBytes + replay->records.size() * kStepBytes + kEndBytes);
    append(out, encode_header(replay->seed, replay->dt, replay->clock, replay->clock_accum));
    for (const ktr_replay_record_t& rec : replay->records) {
        if (rec.kind == KTR_REPLAY_STEP)
            append(out, encode_step(rec.command));
        else
            append(out, encode_op(rec.op));
    }
    append(out, encode_end(replay->checksum));
}

int ktr_replay_parse(std::span<const uint8_t> bytes, ktr_replay_run_t* out, char* why, size_t why_size) {
    // Writes the reason into why, cut to why_size, and yields -1; every failure goes through here.
    auto fail = [&](const char* format, unsigned long a, unsigned long b) {
        if (why && why_size > 0) std::snprintf(why, why_size, format, a, b);
        return -1;
    };
    if (!out) return fail("no record to fill", 0, 0);
    *out = ktr_replay_run_t{};
    // Checked before reading, so the same 256 MiB bound as in ktr_replay_load holds for bytes from
    // any source.
    if (bytes.size() > KTR_REPLAY_MAX_BYTES) return fail("larger than %lu bytes", KTR_REPLAY_MAX_BYTES, 0);
    ktr_wire_reader_t in = ktr_wire_reader(bytes);
    std::array<uint8_t, 8> magic{};
    ktr_wire_get_bytes(&in, magic);
    if (in.failed || std::memcmp(magic.data(), kMagic.data(), kMagic.size()) != 0)
        return fail("not a replay file", 0, 0);
    const uint16_t version = ktr_wire_get_u16(&in);
    if (in.failed) return fail("truncated header", 0, 0);
    if (version != KTR_REPLAY_VERSION) return fail("unsupported version %lu (this game reads %lu)", version, KTR_REPLAY_VERSION);
    out->seed = ktr_wire_get_u64(&in);
    out->dt = bits_float(ktr_wire_get_u32(&in));
    out->clock.ticks = ktr_wire_get_u32(&in);
    out->clock.day = ktr_wire_get_u32(&in);
    out->clock_accum = bits_float(ktr_wire_get_u32(&in));
    if (in.failed) return fail("truncated header", 0, 0);
    // The negated tests also reject NaN: dt must lie in (0, 1], ticks below one day and the clock
    // fraction in [0, 1).
    if (!(out->dt > 0.0f && out->dt <= 1.0f)) return fail("step length out of range", 0, 0);
    if (out->clock.ticks >= KTR_WORLD_TICKS_PER_DAY || !(out->clock_accum >= 0.0f && out->clock_accum < 1.0f))
        return fail("clock out of range", 0, 0);
    for (;;) {
        const size_t at = in.pos;
        const uint8_t kind = ktr_wire_get_u8(&in);
        if (in.failed) return fail("truncated at byte %lu (no end record)", at, 0);
        if (kind == KTR_REPLAY_END) {
            out->checksum = ktr_wire_get_u64(&in);
            if (in.failed) return fail("truncated at byte %lu", at, 0);
            // Bytes after the end record make the whole replay invalid.
            if (ktr_wire_remaining(&in) != 0) return fail("%lu bytes after the end record", ktr_wire_remaining(&in), 0);
            return 0;
        }
        ktr_replay_record_t rec{};
        rec.kind = kind;
        if (kind == KTR_REPLAY_STEP) {
            rec.command.move_x = bits_float(ktr_wire_get_u32(&in));
            rec.command.move_y = bits_float(ktr_wire_get_u32(&in));
            rec.command.aim = bits_float(ktr_wire_get_u32(&in));
            rec.command.buttons = ktr_wire_get_u8(&in);
            if (in.failed) return fail("truncated at byte %lu", at, 0);
            // Moves must be finite and within -1..1 on each axis; aim only has to be finite.
            if (!std::isfinite(rec.command.move_x) || !std::isfinite(rec.command.move_y) || !std::isfinite(rec.command.aim) ||
                std::fabs(rec.command.move_x) > 1.0f || std::fabs(rec.command.move_y) > 1.0f)
                return fail("a command out of range at byte %lu", at, 0);
        } else if (kind == KTR_REPLAY_OP) {
            rec.op.kind = ktr_wire_get_u8(&in);
            rec.op.a = ktr_wire_get_u8(&in);
            rec.op.b = ktr_wire_get_u8(&in);
            rec.op.c = ktr_wire_get_u8(&in);
            rec.op.d = ktr_wire_get_u8(&in);
            rec.op.count = ktr_wire_get_u16(&in);
            if (in.failed) return fail("truncated at byte %lu", at, 0);
            // Op kinds outside KTR_OP_INV_USE..KTR_OP_TALK_END are rejected here, before any op is
            // applied.
            if (rec.op.kind < KTR_OP_INV_USE || rec.op.kind > KTR_OP_TALK_END)
                return fail("unknown operation %lu at byte %lu", rec.op.kind, at);
        } else {
            return fail("unknown record %lu at byte %lu", kind, at);
        }
        out->records.push_back(rec);
    }
}

int ktr_replay_load(const char* path, ktr_replay_run_t* out) {
    if (!path || !out) return -1;
    struct stat st {};
    // Only regular files are read, and the size is checked before the buffer is allocated.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "[replay] %s: not a readable file\n", path);
        return -1;
    }
    if (static_cast<uint64_t>(st.st_size) > KTR_REPLAY_MAX_BYTES) {
        std::fprintf(stderr, "[replay] %s: larger than %llu bytes\n", path,
                     static_cast<unsigned long long>(KTR_REPLAY_MAX_BYTES));
        return -1;
    }
    std::unique_ptr<std::FILE, ktr_file_closer> file(std::fopen(path, "rb"));
    if (!file) {
        std::fprintf(stderr, "[replay] %s: cannot open: %s\n", path, std::strerror(errno));
        return -1;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    // An empty file skips the read and then fails in the parser, which finds no magic.
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        std::fprintf(stderr, "[replay] %s: cannot read\n", path);
        return -1;
    }
    char why[128];
    if (ktr_replay_parse(bytes, out, why, sizeof why) != 0) {
        std::fprintf(stderr, "[replay] %s: %s\n", path, why);
        return -1;
    }
    return 0;
}

uint64_t ktr_replay_play(const ktr_replay_run_t* replay, ktr_world_t* world) {
    if (!replay || !world) return 0;
    // The recorded clock is set before the new run, so the run begins on it.
    world->clock = replay->clock;
    world->clock_accum = replay->clock_accum;
    ktr_solo_new_run(world, replay->seed);
    // Events are cleared before the first record and after each one, so they never build up over
    // the replay.
    ktr_world_clear_events(world);
    for (const ktr_replay_record_t& rec : replay->records) {
        if (rec.kind == KTR_REPLAY_STEP)
            ktr_solo_step(world, rec.command, replay->dt);
        else
            ktr_world_apply_op(world, KTR_SOLO_SLOT, &rec.op);
        ktr_world_clear_events(world);
    }
    return ktr_world_checksum(world);
}

// Message codecs: every message round-trips through one table, which also
// proves that every shorter input is refused and every smaller output buffer
// is refused without a byte written past it; fixed byte vectors pin the
// layouts; edge cases of each message's value rules.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "net/msg_control.h"
#include "net/msg_inventory.h"
#include "net/msg_play.h"
#include "net/packet.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- the round-trip table -------------------------------------------------

struct codec_case {
    // Shown by SCOPED_TRACE when a case fails. The fuzz-seed test also turns it into a file name
    // by lowercasing it and replacing spaces with underscores, so "EMOTE c2s" becomes "emote_c2s";
    // names must therefore stay distinct after that change.
    const char* name;
    // The catalog-size test skips a zero type. The fuzz-seed test also skips it unless event_kind
    // is set, in which case the body travels as an event.
    uint8_t type;  // catalog code whose payload this is, 0 for records inside a payload
    // Returns the byte count written, or -1 when `out` is too small. The round-trip test calls it
    // with every output size from 0 up to one byte short and expects -1 for each.
    int (*encode_sample)(std::span<uint8_t> out);
    // Any decode refusal becomes -1 before the encoder runs. That lets the prefix checks expect
    // exactly -1, whatever code the decoder itself returns.
    int (*reencode)(std::span<const uint8_t> in, std::span<uint8_t> out);  // decode, then encode again
    // Zero for every entry built by buffer_case and for records like headers. When non-zero, the
    // fuzz-seed test writes an event record header of this kind ahead of the body and sends the
    // whole thing as KTR_MSG_EVENT.
    uint8_t event_kind;  // event bodies: their kind
};

// The codec functions and the sample factory are template arguments, not captured values. The
// lambdas below therefore capture nothing and convert to the plain function pointers that
// codec_case holds.
template <typename T, int (*Enc)(std::span<uint8_t>, const T*), int (*Dec)(std::span<const uint8_t>, T*),
          T (*Sample)()>
constexpr codec_case buffer_case(const char* name, uint8_t type) {
    // Whole-payload messages are never wrapped as events, so their event_kind is fixed at 0.
    return {name, type,
            [](std::span<uint8_t> out) {
                // The sample is built afresh on each call, so repeated calls with different output
                // sizes all encode the same value.
                const T m = Sample();
                return Enc(out, &m);
            },
            [](std::span<const uint8_t> in, std::span<uint8_t> out) {
                // The message is value-initialised, so fields the decoder does not set still
                // re-encode as zero, never as leftover data.
                T m{};
                return Dec(in, &m) == 0 ? Enc(out, &m) : -1;
            },
            0};
}

// Records read and written at a cursor: the sample is written into a writer
// over the whole output, which must then be used exactly.
template <typename T, int (*Enc)(ktr_wire_writer_t*, const T*), int (*Dec)(ktr_wire_reader_t*, T*), T (*Sample)()>
constexpr codec_case cursor_case(const char* name, uint8_t event_kind = 0) {
    // Records inside a payload have no catalog code of their own, so type is 0. The catalog-size
    // test skips them, and the fuzz seeds include them only when an event_kind is given.
    return {name, 0,
            [](std::span<uint8_t> out) {
                const T m = Sample();
                ktr_wire_writer_t w = ktr_wire_writer(out);
                // A negative encoder return is mapped to -1 without asking the writer. Otherwise
                // the writer's result is returned, which the round-trip test requires to be -1
                // whenever the output was too small.
                return Enc(&w, &m) < 0 ? -1 : ktr_wire_writer_result(&w);
            },
            [](std::span<const uint8_t> in, std::span<uint8_t> out) {
                T m{};
                ktr_wire_reader_t r = ktr_wire_reader(in);
                // A refused decode returns before any writer over `out` is created, so nothing is
                // written for a bad prefix.
                if (Dec(&r, &m) != 0) return -1;
                ktr_wire_writer_t w = ktr_wire_writer(out);
                return Enc(&w, &m) < 0 ? -1 : ktr_wire_writer_result(&w);
            },
            event_kind};
}

// Produces 32 consecutive byte values starting at `base`, wrapping modulo 256: base 0x80 gives
// 0x80 through 0x9F. Each sample passes a different base, so two 32-byte fields swapped by a codec
// would change the encoded bytes.
std::array<uint8_t, 32> pattern32(uint8_t base) {
    std::array<uint8_t, 32> a{};
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(base + i);
    return a;
}

// Precondition: `name` is no longer than N. The copy is not bounded by the destination. Zeroing
// first leaves every byte after the name as NUL, so the re-encoded padding matches.
template <size_t N>
void set_name(char (&dst)[N], uint8_t* len, std::string_view name) {
    std::memset(dst, 0, N);
    std::memcpy(dst, name.data(), name.size());
    *len = static_cast<uint8_t>(name.size());
}

// Gender 2 is used because the decoder turns 3 or more into 0 (see DecodersNormaliseAndSanitise);
// a larger sample value would not round-trip.
ktr_msg_hello_t sample_hello() {
    ktr_msg_hello_t m{};
    m.protocol_version = KTR_PROTOCOL_VERSION;
    m.identity_pk = pattern32(1);
    set_name(m.name, &m.name_len, "Mira");
    m.gender = 2;
    return m;
}
// Two different patterns, so a decoder that swapped the two keys would fail the byte comparison.
ktr_msg_challenge_t sample_challenge() { return {pattern32(0x10), pattern32(0x80)}; }
ktr_msg_auth_t sample_auth() {
    ktr_msg_auth_t m{};
    // i * 3 wraps modulo 256 through the uint8_t cast, giving a signature with no run of equal
    // bytes.
    for (size_t i = 0; i < m.signature.size(); ++i) m.signature[i] = static_cast<uint8_t>(i * 3);
    m.client_eph_pk = pattern32(0xA0);
    return m;
}
// The name has exactly 24 characters. spawn_x -2048 sits at the lower edge the decoder accepts;
// the rules table refuses 2048 and -2049. spawn_y 2047 sits at the upper edge.
ktr_msg_welcome_t sample_welcome() {
    ktr_msg_welcome_t m{};
    m.opaque0 = 0x11223344;
    m.self_entity_id = 42;
    m.opaque8 = 7;
    m.opaque12 = 9;
    m.voice_session_id = 0xABCD;
    set_name(m.name, &m.name_len, "Cole the Twenty-Fourchar");
    m.spawn_x = -2048;
    m.spawn_y = 2047;
    // Comma expressions, one statement setting five one-byte fields to distinct values, so a
    // shifted byte is noticed.
    m.opaque_b0 = 1, m.opaque_b1 = 2, m.opaque_b2 = 3, m.infection_stage = 3, m.opaque_b4 = 5;
    m.zone = 9;
    m.opaque_b6 = 2;
    m.flags = 1;
    return m;
}
ktr_msg_ping_t sample_ping() { return {0xDEADBEEF}; }
// The negative second field checks that a signed value survives the round trip, not just its low
// bits.
ktr_msg_pong_t sample_pong() { return {0xDEADBEEF, -5}; }
ktr_msg_rekey_t sample_rekey() {
    ktr_msg_rekey_t m{};
    m.opaque0 = 3;
    // Salt bytes count down from 0xF0 to 0xE1, so the salt cannot be mistaken for the rising
    // `material` pattern.
    for (size_t i = 0; i < 16; ++i) m.salt[i] = static_cast<uint8_t>(0xF0 - i);
    m.material = pattern32(0x40);
    return m;
}
// 513 needs both of its low two bytes, so an encoder that dropped the high byte would not
// round-trip.
ktr_msg_queued_t sample_queued() { return {513}; }
ktr_msg_mute_talker_t sample_mute() { return {1, 77}; }
ktr_msg_shutdown_notice_t sample_shutdown() { return {30}; }

// -127 and 127 sit at the edges of the move range; the rules table refuses -128. 40000 lies above
// the int16 range, so that field must travel unsigned.
ktr_input_command_t sample_command() { return {1000, -127, 127, 40000, KTR_BUTTON_MELEE | KTR_BUTTON_FIRE, 8, 0}; }
ktr_msg_input_frame_t sample_input_frame() {
    ktr_msg_input_frame_t m{};
    m.count = 4;
    // The ticks come out as 10, 11, 11, 13: at i == 2, 12 - 1 gives 11. A repeated tick and a gap
    // are both allowed, while ticks that go backwards (10 12 11) are refused by the rules table.
    for (uint32_t i = 0; i < 4; ++i) m.commands[i] = {10 + i - (i == 2 ? 1u : 0u), static_cast<int8_t>(i), -3, 1, 0, 0, 0};
    return m;
}
ktr_msg_interact_t sample_interact() { return {99, KTR_INTERACT_SEARCH}; }
// 55 entities and 32 in the fifth field are the largest values the header decoder accepts; the
// rules table refuses 56 and 33.
ktr_snapshot_header_t sample_snapshot_header() { return {500, 498, 55, 32, 1, 2}; }
// The cursor case encodes only the base record, so the 0xFF extension byte travels as a plain
// value with no extension fields behind it. 100 is the largest value in that slot; the snapshot
// test refuses 101.
ktr_snapshot_entity_t sample_entity() { return {0x01020304, KTR_ENTITY_ZOMBIE, 0x1B, -100, 2000, 0xE000, 1, 100, 0xFF}; }

ktr_msg_inv_drop_t sample_inv_drop() { return {0, 5, 3}; }
ktr_msg_inv_use_t sample_inv_use() { return {0, 2, 0, KTR_INV_USE_CRAFT}; }
ktr_msg_inv_move_t sample_inv_move() { return {1, 2, 3, 0, 5}; }
ktr_msg_inv_sync_t sample_inv_sync() {
    ktr_msg_inv_sync_t m{};
    m.width = 6, m.height = 4;
    // Fills cells 0, 5, 10, 15 and 20 and sets their occupancy bits. The decoder rebuilds
    // occupancy from the counts, so the bits must match the filled cells for the re-encoded bytes
    // to equal the first encoding.
    for (size_t i = 0; i < KTR_INV_CELLS; i += 5) {
        m.definitions[i] = static_cast<uint16_t>(100 + i);
        // Cell 20 carries 65535, the largest 16-bit count. Every other filled cell gets its index
        // plus one, so no count is zero.
        m.counts[i] = static_cast<uint16_t>(i == 20 ? 65535 : i + 1);
        m.occupancy |= uint64_t{1} << i;
    }
    // Comma expressions set three fields in one statement.
    m.rounds = 5, m.capacity = 8, m.reload_ms = 1500;
    return m;
}
ktr_msg_npc_trade_exec_t sample_npc_trade() { return {123456, 3}; }
ktr_msg_trade_open_t sample_trade_open() { return {55}; }
ktr_msg_trade_offer_t sample_trade_offer() {
    ktr_msg_trade_offer_t m{};
    m.count = 8;
    // Eight stacks, the most an offer holds. The cells 0, 3, ..., 21 all lie inside the 24-cell
    // grid and are all distinct; the decoder refuses cell 24 and any cell offered twice.
    for (uint8_t i = 0; i < 8; ++i) m.entries[i] = {static_cast<uint8_t>(i * 3), static_cast<uint8_t>(i * 2)};
    return m;
}
ktr_msg_trade_offer_update_t sample_offer_update() {
    ktr_msg_trade_offer_update_t m{};
    m.entity_id = 77;
    m.count = 3;
    // Three items with definitions 300 to 302 and counts 1 to 3, so a swapped pair of fields shows
    // in the bytes.
    for (uint8_t i = 0; i < 3; ++i) m.items[i] = {static_cast<uint16_t>(300 + i), static_cast<uint16_t>(i + 1), i, 9};
    return m;
}
// 1 is used because the encoder writes any non-zero confirm as 1, so only 1 round-trips unchanged.
ktr_msg_trade_confirm_t sample_confirm() { return {1}; }
// 4 is the largest reason the decoder accepts; 0 and 5 are refused.
ktr_msg_trade_cancel_t sample_cancel() { return {4}; }
ktr_msg_trade_result_t sample_result() { return {5}; }
// 6 is the top of the emote range; the rules table refuses 0 and 7.
ktr_msg_emote_c2s_t sample_emote_c2s() { return {6}; }
ktr_msg_emote_s2c_t sample_emote_s2c() { return {5, 1}; }
ktr_run_stats_t sample_stats() {
    static_assert(sizeof(ktr_run_stats_t) == KTR_RUN_STATS_BYTES);
    // Fifteen 32-bit counters make the 60 bytes that the static_assert and the run-statistics test
    // require.
    std::array<uint32_t, 15> counters{};
    // Counter i holds i in both its highest and lowest byte, for example 0x03000003. A byte-order
    // mistake therefore changes the value. The last counter is set to all ones.
    for (uint32_t i = 0; i < 15; ++i) counters[i] = 0x01000000u * i + i;
    counters[14] = 0xFFFFFFFF;
    ktr_run_stats_t s{};
    // Copies the counters straight into the struct, which relies on ktr_run_stats_t being exactly
    // those 15 consecutive 32-bit fields; the static_assert checks the size.
    std::memcpy(&s, counters.data(), sizeof s);
    return s;
}
ktr_msg_stats_response_t sample_stats_response() { return {sample_stats(), -7}; }
ktr_leaderboard_row_t sample_row(uint8_t i, std::string_view name) {
    ktr_leaderboard_row_t r{};
    r.identity_pk = pattern32(i);
    set_name(r.name, &r.name_len, name);
    r.score = 1000 * i;
    r.opaque_i = -i;
    // Only row 2 is marked as self, and the player row below is also built from index 2, so the
    // two agree.
    r.is_self = i == 2;
    return r;
}
ktr_msg_run_complete_t sample_run_complete() {
    ktr_msg_run_complete_t m{};
    m.stats = sample_stats();
    m.score = 4321;
    m.self_listed = 1;
    m.row_count = 5;
    // Five rows, the most accepted (the rules table refuses 6). Four rows carry a name of exactly
    // 32 characters, the longest accepted (33 is refused), and row 4 has an empty name.
    for (uint8_t i = 0; i < 5; ++i) m.rows[i] = sample_row(i, i == 4 ? "" : "Thirty-two characters long name!");
    m.player_row = sample_row(2, "Tess");
    return m;
}
ktr_msg_players_list_t sample_players() {
    ktr_msg_players_list_t m{};
    m.count = 3;
    // An empty name and a name of exactly 24 characters cover both ends; the rules table refuses
    // 25.
    const char* names[] = {"Knox", "", "Twenty-four chars name!!"};
    for (int i = 0; i < 3; ++i) {
        set_name(m.entries[i].name, &m.entries[i].name_len, names[i]);
        m.entries[i].online = i != 1;
        // Seconds come out as 0, 3600 and 7200, and entry 1 alone is offline.
        m.entries[i].seconds = 3600u * i;
    }
    return m;
}

ktr_event_damage_t sample_damage() { return {1, 2, 30, 70, -5, 12}; }
ktr_event_death_t sample_death() { return {1, 0, 0}; }
// -1 and 65535 check that a signed field and an unsigned 16-bit field each keep their extremes.
ktr_event_item_drop_t sample_item_drop() { return {9, -1, 65535}; }
ktr_event_infection_start_t sample_infection() { return {42, 1}; }
// -32768, 32767 and 255 sit at the ends of int16 and uint8.
ktr_event_sound_t sample_sound() { return {9, -32768, 32767, 255}; }
ktr_event_zombie_birth_t sample_birth() { return {5, 6}; }
ktr_event_dialogue_open_t sample_dialogue() { return {0xBEEF}; }
ktr_event_interact_deny_t sample_deny() { return {7}; }
ktr_event_player_join_t sample_join() {
    ktr_event_player_join_t e{};
    e.entity_id = 8;
    e.identity_pk = pattern32(0x33);
    // The name is exactly 32 bytes. The decoder refuses 33, and the encoder caps a longer length
    // at 32 (see EncodersRefuseWhatDecodersRefuse).
    set_name(e.name, &e.name_len, "A name of exactly thirty-two by!");
    return e;
}
ktr_event_player_leave_t sample_leave() { return {8, 2}; }
ktr_event_climb_begin_t sample_climb() { return {42, -64}; }
ktr_event_zone_change_t sample_zone() { return {7, 100, -100}; }
ktr_event_bed_harvested_t sample_bed() { return {16, 32}; }
ktr_event_bullet_trace_t sample_trace() { return {1, 2, 3, 4}; }
ktr_event_bullet_impact_t sample_impact() { return {5, 6, 2}; }
ktr_event_burn_begin_t sample_burn() { return {42, 800, 900, 200}; }
ktr_event_door_state_t sample_door() { return {70, 1}; }
ktr_event_corpse_searched_t sample_corpse() { return {11, -2, 42}; }
// A sequence number of all ones checks that the top bit of the 32-bit field survives.
ktr_packet_header_t sample_packet_header() { return {KTR_PROTOCOL_VERSION, KTR_MSG_SNAPSHOT, 1216, 0xFFFFFFFF}; }
// The last field, 10, equals the count the DEATH encoder returns in the fixed byte-vector test.
ktr_event_record_header_t sample_event_header() { return {1, KTR_EVENT_DEATH, 2, 10}; }

// Messages with text take the text beside the record.
template <size_t N>
std::string_view view(const std::array<char, N>& buf, size_t len) {
    // Decoded text sits in a separate buffer, and the record carries only its length. This turns
    // the two back into the text argument the encoders take.
    return {buf.data(), len};
}

// Each entry needs a catalog type or an event kind to yield a fuzz seed; entries with neither are
// still round-tripped. Messages with text are written as explicit lambdas because their text lives
// outside the record.
const codec_case k_cases[] = {
    buffer_case<ktr_msg_hello_t, ktr_msg_hello_encode, ktr_msg_hello_decode, sample_hello>("HELLO", KTR_MSG_HELLO),
    buffer_case<ktr_msg_challenge_t, ktr_msg_challenge_encode, ktr_msg_challenge_decode, sample_challenge>(
        "CHALLENGE", KTR_MSG_CHALLENGE),
    buffer_case<ktr_msg_auth_t, ktr_msg_auth_encode, ktr_msg_auth_decode, sample_auth>("AUTH", KTR_MSG_AUTH),
    buffer_case<ktr_msg_welcome_t, ktr_msg_welcome_encode, ktr_msg_welcome_decode, sample_welcome>("WELCOME",
                                                                                                   KTR_MSG_WELCOME),
    {"BYE", KTR_MSG_BYE, [](std::span<uint8_t> out) { return ktr_msg_bye_encode(out, 3, "server restarting"); },
     [](std::span<const uint8_t> in, std::span<uint8_t> out) {
         ktr_msg_bye_t m{};
         // 513 bytes hold the longest BYE text, 512 (the encoder refuses 513), plus the
         // terminator. The rules table shows a 64-byte buffer refusing a 64-byte text while
         // accepting 63.
         std::array<char, 513> text{};
         return ktr_msg_bye_decode(in, &m, text) == 0 ? ktr_msg_bye_encode(out, m.reason, view(text, m.text_len)) : -1;
     }},
    buffer_case<ktr_msg_ping_t, ktr_msg_ping_encode, ktr_msg_ping_decode, sample_ping>("PING", KTR_MSG_PING),
    buffer_case<ktr_msg_pong_t, ktr_msg_pong_encode, ktr_msg_pong_decode, sample_pong>("PONG", KTR_MSG_PONG),
    buffer_case<ktr_msg_rekey_t, ktr_msg_rekey_encode, ktr_msg_rekey_decode, sample_rekey>("REKEY", KTR_MSG_REKEY),
    buffer_case<ktr_msg_queued_t, ktr_msg_queued_encode, ktr_msg_queued_decode, sample_queued>("QUEUED",
                                                                                               KTR_MSG_QUEUED),
    buffer_case<ktr_msg_mute_talker_t, ktr_msg_mute_talker_encode, ktr_msg_mute_talker_decode, sample_mute>(
        "MUTE_TALKER", KTR_MSG_MUTE_TALKER),
    {"KICKED", KTR_MSG_KICKED, [](std::span<uint8_t> out) { return ktr_msg_kicked_encode(out, 4, "cheating"); },
     [](std::span<const uint8_t> in, std::span<uint8_t> out) {
         ktr_msg_kicked_t m{};
         // 256 text bytes plus the terminator. The rules table accepts a 256-byte KICKED text and
         // refuses an announced 300.
         std::array<char, 257> text{};
         return ktr_msg_kicked_decode(in, &m, text) == 0 ? ktr_msg_kicked_encode(out, m.reason, view(text, m.text_len))
                                                         : -1;
     }},
    buffer_case<ktr_msg_shutdown_notice_t, ktr_msg_shutdown_notice_encode, ktr_msg_shutdown_notice_decode,
                sample_shutdown>("SHUTDOWN_NOTICE", KTR_MSG_SHUTDOWN_NOTICE),
    {"BROADCAST", KTR_MSG_BROADCAST, [](std::span<uint8_t> out) { return ktr_msg_broadcast_encode(out, "dawn soon"); },
     [](std::span<const uint8_t> in, std::span<uint8_t> out) {
         ktr_msg_broadcast_t m{};
         // The same 257-byte layout as KICKED: up to 256 text bytes and a terminator.
         std::array<char, 257> text{};
         return ktr_msg_broadcast_decode(in, &m, text) == 0 ? ktr_msg_broadcast_encode(out, view(text, m.text_len))
                                                            : -1;
     }},
    buffer_case<ktr_msg_input_frame_t, ktr_input_frame_encode, ktr_input_frame_decode, sample_input_frame>(
        "INPUT_FRAME", KTR_MSG_INPUT_FRAME),
    buffer_case<ktr_msg_interact_t, ktr_msg_interact_encode, ktr_msg_interact_decode, sample_interact>(
        "INTERACT", KTR_MSG_INTERACT),
    {"SNAPSHOT", KTR_MSG_SNAPSHOT,
     [](std::span<uint8_t> out) {
         ktr_wire_writer_t w = ktr_wire_writer(out);
         ktr_snapshot_header_t h = sample_snapshot_header();
         // The header is made to announce the two records written below, so the decoder's count
         // check matches.
         h.entity_count = 2;
         (void)ktr_snapshot_header_encode(&w, &h);
         ktr_snapshot_entity_t e = sample_entity();
         ktr_snapshot_entity_ext_t ext{};
         set_name(ext.name, &ext.name_len, "Walker");
         // Gives every extension field a distinct value; since the sample's ext byte has all bits
         // set, each of them is written.
         ext.held_item = 3, ext.opaque_x2 = 4, ext.opaque_x3 = 5, ext.infection_ticks = 6, ext.hunger = 7;
         ext.stamina = 8, ext.item_def = 9;
         (void)ktr_snapshot_entity_encode_base(&w, &e);
         (void)ktr_snapshot_entity_encode_ext(&w, e.ext, &ext);
         // The second record has no extension bits, so only its base is written and a decoder must
         // not read extension fields for it.
         e.ext = 0;
         (void)ktr_snapshot_entity_encode_base(&w, &e);
         return ktr_wire_writer_result(&w);
     },
     [](std::span<const uint8_t> in, std::span<uint8_t> out) {
         ktr_snapshot_t s{};
         // The snapshot decoder keeps the records read before running out of bytes and returns
         // their count. Requiring exactly 2 is what makes every cut-short input fail here.
         if (ktr_snapshot_decode(in, &s) != 2 || s.header.entity_count != 2) return -1;
         ktr_wire_writer_t w = ktr_wire_writer(out);
         (void)ktr_snapshot_header_encode(&w, &s.header);
         for (uint16_t i = 0; i < s.count; ++i) {
             (void)ktr_snapshot_entity_encode_base(&w, &s.records[i].base);
             (void)ktr_snapshot_entity_encode_ext(&w, s.records[i].ext.present, &s.records[i].ext);
         }
         return ktr_wire_writer_result(&w);
     }},
    buffer_case<ktr_msg_inv_drop_t, ktr_msg_inv_drop_encode, ktr_msg_inv_drop_decode, sample_inv_drop>(
        "INV_DROP", KTR_MSG_INV_DROP),
    buffer_case<ktr_msg_inv_use_t, ktr_msg_inv_use_encode, ktr_msg_inv_use_decode, sample_inv_use>("INV_USE",
                                                                                                   KTR_MSG_INV_USE),
    buffer_case<ktr_msg_inv_move_t, ktr_msg_inv_move_encode, ktr_msg_inv_move_decode, sample_inv_move>(
        "INV_MOVE", KTR_MSG_INV_MOVE),
    buffer_case<ktr_msg_inv_sync_t, ktr_msg_inv_sync_encode, ktr_msg_inv_sync_decode, sample_inv_sync>(
        "INV_SYNC", KTR_MSG_INV_SYNC),
    buffer_case<ktr_msg_npc_trade_exec_t, ktr_msg_npc_trade_exec_encode, ktr_msg_npc_trade_exec_decode,
                sample_npc_trade>("NPC_TRADE_EXEC", KTR_MSG_NPC_TRADE_EXEC),
    buffer_case<ktr_msg_trade_open_t, ktr_msg_trade_open_encode, ktr_msg_trade_open_decode, sample_trade_open>(
        "TRADE_OPEN", KTR_MSG_TRADE_OPEN),
    buffer_case<ktr_msg_trade_offer_t, ktr_msg_trade_offer_encode, ktr_msg_trade_offer_decode, sample_trade_offer>(
        "TRADE_OFFER", KTR_MSG_TRADE_OFFER),
    buffer_case<ktr_msg_trade_offer_update_t, ktr_msg_trade_offer_update_encode, ktr_msg_trade_offer_update_decode,
                sample_offer_update>("TRADE_OFFER_UPDATE", KTR_MSG_TRADE_OFFER_UPDATE),
    buffer_case<ktr_msg_trade_confirm_t, ktr_msg_trade_confirm_encode, ktr_msg_trade_confirm_decode, sample_confirm>(
        "TRADE_CONFIRM", KTR_MSG_TRADE_CONFIRM),
    buffer_case<ktr_msg_trade_cancel_t, ktr_msg_trade_cancel_encode, ktr_msg_trade_cancel_decode, sample_cancel>(
        "TRADE_CANCEL", KTR_MSG_TRADE_CANCEL),
    buffer_case<ktr_msg_trade_result_t, ktr_msg_trade_result_encode, ktr_msg_trade_result_decode, sample_result>(
        "TRADE_RESULT", KTR_MSG_TRADE_RESULT),
    {"CHAT_SEND", KTR_MSG_CHAT_SEND,
     [](std::span<uint8_t> out) { return ktr_msg_chat_send_encode(out, KTR_CHAT_WHISPER, std::string(64, 'w')); },
     [](std::span<const uint8_t> in, std::span<uint8_t> out) {
         ktr_msg_chat_send_t m{};
         std::array<char, 257> text{};
         return ktr_msg_chat_send_decode(in, &m, text) == 0
                    ? ktr_msg_chat_send_encode(out, m.channel, view(text, m.text_len))
                    : -1;
     }},
    {"CHAT_RECV", KTR_MSG_CHAT_RECV,
     [](std::span<uint8_t> out) { return ktr_msg_chat_recv_encode(out, KTR_CHAT_NORMAL, 7, std::string(256, 'c')); },
     [](std::span<const uint8_t> in, std::span<uint8_t> out) {
         ktr_msg_chat_recv_t m{};
         std::array<char, 257> text{};
         return ktr_msg_chat_recv_decode(in, &m, text) == 0
                    ? ktr_msg_chat_recv_encode(out, m.channel, m.sender_id, view(text, m.text_len))
                    : -1;
     }},
    buffer_case<ktr_msg_emote_c2s_t, ktr_msg_emote_c2s_encode, ktr_msg_emote_c2s_decode, sample_emote_c2s>(
        "EMOTE c2s", KTR_MSG_EMOTE),
    buffer_case<ktr_msg_emote_s2c_t, ktr_msg_emote_s2c_encode, ktr_msg_emote_s2c_decode, sample_emote_s2c>(
        "EMOTE s2c", KTR_MSG_EMOTE),
    buffer_case<ktr_msg_stats_response_t, ktr_msg_stats_response_encode, ktr_msg_stats_response_decode,
                sample_stats_response>("STATS_RESPONSE", KTR_MSG_STATS_RESPONSE),
    buffer_case<ktr_msg_run_complete_t, ktr_msg_run_complete_encode, ktr_msg_run_complete_decode,
                sample_run_complete>("RUN_COMPLETE", KTR_MSG_RUN_COMPLETE),
    buffer_case<ktr_msg_players_list_t, ktr_msg_players_list_encode, ktr_msg_players_list_decode, sample_players>(
        "PLAYERS_LIST", KTR_MSG_PLAYERS_LIST),
    cursor_case<ktr_packet_header_t, ktr_packet_header_encode, ktr_packet_header_decode, sample_packet_header>(
        "packet header"),
    cursor_case<ktr_event_record_header_t, ktr_event_record_encode_header, ktr_event_record_decode_header,
                sample_event_header>("event record header"),
    cursor_case<ktr_input_command_t, ktr_input_command_encode, ktr_input_command_decode, sample_command>(
        "input command"),
    cursor_case<ktr_snapshot_header_t, ktr_snapshot_header_encode, ktr_snapshot_header_decode,
                sample_snapshot_header>("snapshot header"),
    cursor_case<ktr_snapshot_entity_t, ktr_snapshot_entity_encode_base, ktr_snapshot_entity_decode_base,
                sample_entity>("snapshot entity"),
    cursor_case<ktr_run_stats_t, ktr_run_stats_encode, ktr_run_stats_decode, sample_stats>("run statistics"),
    cursor_case<ktr_event_damage_t, ktr_event_damage_encode, ktr_event_damage_decode, sample_damage>("DAMAGE", KTR_EVENT_DAMAGE),
    cursor_case<ktr_event_death_t, ktr_event_death_encode, ktr_event_death_decode, sample_death>("DEATH", KTR_EVENT_DEATH),
    cursor_case<ktr_event_item_drop_t, ktr_event_item_drop_encode, ktr_event_item_drop_decode, sample_item_drop>(
        "ITEM_DROP", KTR_EVENT_ITEM_DROP),
    cursor_case<ktr_event_infection_start_t, ktr_event_infection_start_encode, ktr_event_infection_start_decode,
                sample_infection>("INFECTION_START", KTR_EVENT_INFECTION_START),
    cursor_case<ktr_event_sound_t, ktr_event_sound_encode, ktr_event_sound_decode, sample_sound>("SOUND", KTR_EVENT_SOUND),
    cursor_case<ktr_event_zombie_birth_t, ktr_event_zombie_birth_encode, ktr_event_zombie_birth_decode,
                sample_birth>("ZOMBIE_BIRTH", KTR_EVENT_ZOMBIE_BIRTH),
    cursor_case<ktr_event_dialogue_open_t, ktr_event_dialogue_open_encode, ktr_event_dialogue_open_decode,
                sample_dialogue>("DIALOGUE_OPEN", KTR_EVENT_DIALOGUE_OPEN),
    cursor_case<ktr_event_interact_deny_t, ktr_event_interact_deny_encode, ktr_event_interact_deny_decode,
                sample_deny>("INTERACT_DENY", KTR_EVENT_INTERACT_DENY),
    cursor_case<ktr_event_player_join_t, ktr_event_player_join_encode, ktr_event_player_join_decode, sample_join>(
        "PLAYER_JOIN", KTR_EVENT_PLAYER_JOIN),
    cursor_case<ktr_event_player_leave_t, ktr_event_player_leave_encode, ktr_event_player_leave_decode,
                sample_leave>("PLAYER_LEAVE", KTR_EVENT_PLAYER_LEAVE),
    cursor_case<ktr_event_climb_begin_t, ktr_event_climb_begin_encode, ktr_event_climb_begin_decode, sample_climb>(
        "CLIMB_BEGIN", KTR_EVENT_CLIMB_BEGIN),
    cursor_case<ktr_event_zone_change_t, ktr_event_zone_change_encode, ktr_event_zone_change_decode, sample_zone>(
        "ZONE_CHANGE", KTR_EVENT_ZONE_CHANGE),
    cursor_case<ktr_event_bed_harvested_t, ktr_event_bed_harvested_encode, ktr_event_bed_harvested_decode,
                sample_bed>("BED_HARVESTED", KTR_EVENT_BED_HARVESTED),
    cursor_case<ktr_event_bullet_trace_t, ktr_event_bullet_trace_encode, ktr_event_bullet_trace_decode,
                sample_trace>("BULLET_TRACE", KTR_EVENT_BULLET_TRACE),
    cursor_case<ktr_event_bullet_impact_t, ktr_event_bullet_impact_encode, ktr_event_bullet_impact_decode,
                sample_impact>("BULLET_IMPACT", KTR_EVENT_BULLET_IMPACT),
    cursor_case<ktr_event_burn_begin_t, ktr_event_burn_begin_encode, ktr_event_burn_begin_decode, sample_burn>(
        "BURN_BEGIN", KTR_EVENT_BURN_BEGIN),
    cursor_case<ktr_event_door_state_t, ktr_event_door_state_encode, ktr_event_door_state_decode, sample_door>(
        "DOOR_STATE", KTR_EVENT_DOOR_STATE),
    cursor_case<ktr_event_corpse_searched_t, ktr_event_corpse_searched_encode, ktr_event_corpse_searched_decode,
                sample_corpse>("CORPSE_SEARCHED", KTR_EVENT_CORPSE_SEARCHED),
};

TEST(CodecTable, EveryMessageRoundTripsAndRefusesShortInputAndOutput) {
    for (const codec_case& c : k_cases) {
        SCOPED_TRACE(c.name);
        // 2048 bytes is room enough for the largest sample, so a failure here means a codec fault,
        // not a short buffer.
        std::array<uint8_t, 2048> first{};
        const int n = c.encode_sample(first);
        ASSERT_GT(n, 0);
        // Copied into a vector of exactly n bytes, so the decoder sees no bytes beyond the
        // message.
        const bytes encoded(first.begin(), first.begin() + n);

        // Decoding and encoding again gives the same bytes; a longer input is
        // accepted and its tail ignored.
        std::array<uint8_t, 2048> second{};
        // Both the count and the bytes must match, which shows that decoding loses nothing the
        // encoder wrote.
        EXPECT_EQ(c.reencode(encoded, second), n);
        EXPECT_EQ(bytes(second.begin(), second.begin() + n), encoded);
        bytes longer = encoded;
        // Three trailing 0xEE bytes: the re-encode must still return n, showing that the decoder
        // stops at the message's own length.
        longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
        EXPECT_EQ(c.reencode(longer, second), n);

        // Every prefix is refused; each sits in a heap block of its exact size
        // so that a read past it is caught by the address sanitizer.
        for (int k = 0; k < n; ++k) {
            // k runs from 0, so the empty input is also required to be refused.
            const bytes prefix(encoded.begin(), encoded.begin() + k);
            EXPECT_EQ(c.reencode(prefix, second), -1) << "prefix of " << k << " bytes";
        }
        // Every output smaller than the message is refused.
        for (int k = 0; k < n; ++k) {
            // A vector of k bytes, so an encoder that writes past the end of its span lands
            // outside the heap block.
            bytes small(static_cast<size_t>(k));
            EXPECT_EQ(c.encode_sample(small), -1) << "output of " << k << " bytes";
        }
    }
}

TEST(CodecTable, EncodedPayloadsLieWithinTheirCatalogSizes) {
    for (const codec_case& c : k_cases) {
        if (c.type == 0) continue;
        SCOPED_TRACE(c.name);
        // Every non-zero type in the table must be known to the catalog; a null lookup stops this
        // case before the size checks.
        const ktr_msg_info_t* info = ktr_msg_info(c.type);
        ASSERT_NE(info, nullptr);
        std::array<uint8_t, 2048> out{};
        const int n = c.encode_sample(out);
        // The sample's length must fall inside the catalog's bounds. Samples at value limits, such
        // as 8 offer entries or a 256-byte chat line, probe the maximum.
        EXPECT_GE(n, info->min_payload);
        EXPECT_LE(n, info->max_payload);
    }
}

// ---- fixed byte vectors ----------------------------------------------------

bytes hex(std::string_view s) {
    bytes out;
    // Reads two hex digits at a time and skips single spaces between pairs, so "10 05" gives
    // {0x10, 0x05}. A lone final digit is dropped because the loop needs two characters left.
    for (size_t i = 0; i + 1 < s.size();) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

template <typename F>
bytes encoded_by(F&& encode) {
    std::array<uint8_t, 512> out{};
    // A 512-byte buffer covers every vector below. A refused encode yields an empty vector, so the
    // comparison fails, showing an empty result instead of crashing.
    const int n = encode(std::span<uint8_t>(out));
    return n < 0 ? bytes{} : bytes(out.begin(), out.begin() + n);
}

TEST(CodecBytes, LayoutsAreFixed) {
    EXPECT_EQ(encoded_by([](std::span<uint8_t> o) {
                  ktr_wire_writer_t w = ktr_wire_writer(o);
                  // Expected layout: two single bytes, then the 16-bit length 3 as "03 00" and the
                  // 32-bit value 7 as "07 00 00 00", all little-endian.
                  const ktr_packet_header_t h{KTR_PROTOCOL_VERSION, KTR_MSG_BYE, 3, 7};
                  return ktr_packet_header_encode(&w, &h) == 0 ? ktr_wire_writer_result(&w) : -1;
              }),
              hex("10 05 03 00 07 00 00 00"));
    EXPECT_EQ(encoded_by([](std::span<uint8_t> o) {
                  // The 32-bit id appears low byte first as "0D 0C 0B 0A", followed by one action
                  // byte.
                  ktr_msg_interact_t m{0x0A0B0C0D, KTR_INTERACT_BURN};
                  return ktr_msg_interact_encode(o, &m);
              }),
              hex("0D 0C 0B 0A 09"));
    EXPECT_EQ(encoded_by([](std::span<uint8_t> o) {
                  // -2 travels as four bytes of two's complement, "FE FF FF FF".
                  ktr_msg_pong_t m{0x01020304, -2};
                  return ktr_msg_pong_encode(o, &m);
              }),
              hex("04 03 02 01 FE FF FF FF"));
    // One channel byte, sender 0x100 as "00 01 00 00", length 2 as "02 00", then the two letters
    // with no terminator.
    EXPECT_EQ(encoded_by([](std::span<uint8_t> o) { return ktr_msg_chat_recv_encode(o, 2, 0x100, "hi"); }),
              hex("02 00 01 00 00 02 00 68 69"));
    EXPECT_EQ(encoded_by([](std::span<uint8_t> o) {
                  ktr_msg_input_frame_t m{};
                  m.count = 1;
                  // One count byte and then 12 bytes per command: tick, -1 as "FF", 5, 0xFFFE as
                  // "FE FF", 3, 8 and a 16-bit zero. The rules table refuses three commands in 35
                  // bytes because they need 36.
                  m.commands[0] = {0x11223344, -1, 5, 0xFFFE, 3, 8, 0};
                  return ktr_input_frame_encode(o, &m);
              }),
              hex("01 44 33 22 11 FF 05 FE FF 03 08 00 00"));
    // HELLO with an empty name: version, key, a zero length byte and the gender.
    EXPECT_EQ(encoded_by([](std::span<uint8_t> o) {
                  ktr_msg_hello_t m{};
                  // With an empty name the message is 35 bytes: version, 32-byte key, length byte
                  // 0 and gender 1.
                  m.protocol_version = 16;
                  m.identity_pk = pattern32(0);
                  m.gender = 1;
                  return ktr_msg_hello_encode(o, &m);
              }),
              hex("10 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F 00 01"));
    EXPECT_EQ(encoded_by([](std::span<uint8_t> o) {
                  ktr_wire_writer_t w = ktr_wire_writer(o);
                  // The header takes 14 bytes: two 32-bit fields, two 16-bit fields and two bytes.
                  // The snapshot tests copy the first 14 bytes of an encoded header for this
                  // reason.
                  const ktr_snapshot_header_t h{0x100, 0xFF, 1, 0, 0, 0};
                  // The base record takes 15 bytes (the first 15 after the header in the expected
                  // vector). The value 100 shows as "64", and the extension byte is followed only
                  // by item_def as "34 12".
                  const ktr_snapshot_entity_t e{7, KTR_ENTITY_ITEM, 1, -16, 32, 0x8000, 0, 100, KTR_EXT_ITEM_DEF};
                  ktr_snapshot_entity_ext_t ext{};
                  ext.item_def = 0x1234;
                  (void)ktr_snapshot_header_encode(&w, &h);
                  (void)ktr_snapshot_entity_encode_base(&w, &e);
                  (void)ktr_snapshot_entity_encode_ext(&w, e.ext, &ext);
                  return ktr_wire_writer_result(&w);
              }),
              hex("00 01 00 00 FF 00 00 00 01 00 00 00 00 00 "
                  "07 00 00 00 04 01 F0 FF 20 00 00 80 00 64 80 34 12"));
    EXPECT_EQ(encoded_by([](std::span<uint8_t> o) {
                  ktr_wire_writer_t w = ktr_wire_writer(o);
                  const ktr_event_record_header_t h{0xAABBCCDD, KTR_EVENT_DEATH, 1, 10};
                  // The DEATH body is 10 bytes: the id 42 as "2A 00 00 00" followed by six zero
                  // bytes. The encoder's return of 10 is checked before the bytes are compared.
                  const ktr_event_death_t d{42, 0, 0};
                  (void)ktr_event_record_encode_header(&w, &h);
                  return ktr_event_death_encode(&w, &d) == 10 ? ktr_wire_writer_result(&w) : -1;
              }),
              hex("DD CC BB AA 02 01 00 00 00 0A 00 2A 00 00 00 00 00 00 00 00 00"));
}

// ---- value rules -----------------------------------------------------------

struct decode_case {
    const char* what;
    bytes input;
    int (*decode)(std::span<const uint8_t>);
    int expected;
};

// Each wrapper gives its decoder fresh output storage and returns its code, so one table can check
// many message types.
int decode_hello(std::span<const uint8_t> in) {
    ktr_msg_hello_t m{};
    return ktr_msg_hello_decode(in, &m);
}
int decode_welcome(std::span<const uint8_t> in) {
    ktr_msg_welcome_t m{};
    return ktr_msg_welcome_decode(in, &m);
}
int decode_bye64(std::span<const uint8_t> in) {
    ktr_msg_bye_t m{};
    // Deliberately only 64 bytes: the BYE cases show a text must leave room for a terminator, so
    // 63 fits and 64 does not.
    std::array<char, 64> text{};
    return ktr_msg_bye_decode(in, &m, text);
}
int decode_kicked(std::span<const uint8_t> in) {
    ktr_msg_kicked_t m{};
    std::array<char, 257> text{};
    return ktr_msg_kicked_decode(in, &m, text);
}
int decode_mute(std::span<const uint8_t> in) {
    ktr_msg_mute_talker_t m{};
    return ktr_msg_mute_talker_decode(in, &m);
}
int decode_input_frame(std::span<const uint8_t> in) {
    ktr_msg_input_frame_t m{};
    return ktr_input_frame_decode(in, &m);
}
int decode_interact(std::span<const uint8_t> in) {
    ktr_msg_interact_t m{};
    return ktr_msg_interact_decode(in, &m);
}
int decode_snapshot_header(std::span<const uint8_t> in) {
    ktr_snapshot_header_t h{};
    ktr_wire_reader_t r = ktr_wire_reader(in);
    return ktr_snapshot_header_decode(&r, &h);
}
int decode_inv_sync(std::span<const uint8_t> in) {
    ktr_msg_inv_sync_t m{};
    return ktr_msg_inv_sync_decode(in, &m);
}
int decode_inv_use(std::span<const uint8_t> in) {
    ktr_msg_inv_use_t m{};
    return ktr_msg_inv_use_decode(in, &m);
}
int decode_trade_offer(std::span<const uint8_t> in) {
    ktr_msg_trade_offer_t m{};
    return ktr_msg_trade_offer_decode(in, &m);
}
int decode_inv_move(std::span<const uint8_t> in) {
    ktr_msg_inv_move_t m{};
    return ktr_msg_inv_move_decode(in, &m);
}
int decode_chat_send(std::span<const uint8_t> in) {
    ktr_msg_chat_send_t m{};
    // 1024 bytes is far above any chat limit, so only the channel's own length rule can refuse,
    // not the buffer.
    std::array<char, 1024> text{};
    return ktr_msg_chat_send_decode(in, &m, text);
}
int decode_chat_recv(std::span<const uint8_t> in) {
    ktr_msg_chat_recv_t m{};
    std::array<char, 1024> text{};
    return ktr_msg_chat_recv_decode(in, &m, text);
}
int decode_trade_cancel(std::span<const uint8_t> in) {
    ktr_msg_trade_cancel_t m{};
    return ktr_msg_trade_cancel_decode(in, &m);
}
int decode_run_complete(std::span<const uint8_t> in) {
    ktr_msg_run_complete_t m{};
    return ktr_msg_run_complete_decode(in, &m);
}
int decode_players(std::span<const uint8_t> in) {
    ktr_msg_players_list_t m{};
    return ktr_msg_players_list_decode(in, &m);
}
int decode_player_join(std::span<const uint8_t> in) {
    ktr_event_player_join_t e{};
    ktr_wire_reader_t r = ktr_wire_reader(in);
    return ktr_event_player_join_decode(&r, &e);
}
int decode_emote(std::span<const uint8_t> in) {
    ktr_msg_emote_c2s_t m{};
    return ktr_msg_emote_c2s_decode(in, &m);
}

// Joins the parts in order; it builds every byte input below.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
bytes fill(size_t n, uint8_t v) { return bytes(n, v); }
bytes u16le(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
bytes u32le(uint32_t v) { return cat({u16le(static_cast<uint16_t>(v)), u16le(static_cast<uint16_t>(v >> 16))}); }
// A 12-byte command with the given tick and all other fields zero, which the decoder accepts.
bytes command(uint32_t tick) { return cat({u32le(tick), fill(8, 0)}); }
bytes welcome_with_spawn_x(int16_t x) {
    // 34 bytes: 18 zeros, a zero name length, spawn_x, spawn_y 0, seven zeros and a 32-bit zero.
    // Byte 29 is the last of the seven zeros, which DecodersNormaliseAndSanitise sets to 5.
    return cat({fill(18, 0), {0}, u16le(static_cast<uint16_t>(x)), u16le(0), fill(7, 0), u32le(0)});
}
// Width and height bytes followed by 108 zeros, 110 bytes in all, the same size the INV_SYNC
// encoder returns.
bytes inv_sync(uint8_t w, uint8_t h) { return cat({{w, h}, fill(108, 0)}); }
// A 32-byte key of ones, the name length and that many 'n' bytes, then nine zeros.
bytes leaderboard_row(uint8_t name_len) { return cat({fill(32, 1), {name_len}, fill(name_len, 'n'), fill(9, 0)}); }
bytes run_complete(uint8_t self_listed, uint8_t rows) {
    bytes b = cat({fill(64, 0), {self_listed, rows}});
    // Writes rows + 1 rows, one more than announced, so run_complete(1, 0) still carries a single
    // row of 4-character name.
    for (int i = 0; i <= rows; ++i) b = cat({b, leaderboard_row(4)});
    return b;
}
// Ten bytes: length 4, "pppp", online 1 and 60 seconds. An entry with an empty name is 6 bytes, so
// "201 announced" gives 201 well-formed entries and is refused for the count alone.
bytes player_entry() { return cat({{4}, fill(4, 'p'), {1}, u32le(60)}); }

TEST(CodecRules, RefuseOutOfRangeValuesAndShortData) {
    // Cases come in pairs where possible: the last accepted value beside the first refused one,
    // for example a 24-byte name beside a 25-byte one.
    const decode_case cases[] = {
        {"HELLO with 24-byte name", cat({{16}, fill(32, 0), {24}, fill(24, 'a'), {0}}), decode_hello, 0},
        {"HELLO with 25-byte name", cat({{16}, fill(32, 0), {25}, fill(25, 'a'), {0}}), decode_hello, -1},
        {"WELCOME spawn_x 2047", welcome_with_spawn_x(2047), decode_welcome, 0},
        {"WELCOME spawn_x 2048", welcome_with_spawn_x(2048), decode_welcome, -1},
        {"WELCOME spawn_x -2049", welcome_with_spawn_x(-2049), decode_welcome, -1},
        {"BYE 63-byte text, 64-byte buffer", cat({{9}, u16le(63), fill(63, 't')}), decode_bye64, 0},
        {"BYE 64-byte text, 64-byte buffer", cat({{9}, u16le(64), fill(64, 't')}), decode_bye64, -1},
        {"BYE 513 announced", cat({{9}, u16le(513), fill(513, 't')}), decode_bye64, -1},
        {"KICKED 256 bytes", cat({{1}, u16le(256), fill(256, 'k')}), decode_kicked, 0},
        {"KICKED 300 announced", cat({{1}, u16le(300), fill(300, 'k')}), decode_kicked, -1},
        {"MUTE_TALKER audible 2", cat({{2}, u32le(5)}), decode_mute, -1},
        {"INPUT_FRAME ticks 10 11 11 12", cat({{4}, command(10), command(11), command(11), command(12)}),
         decode_input_frame, 0},
        {"INPUT_FRAME ticks 10 12 11", cat({{3}, command(10), command(12), command(11)}), decode_input_frame, -1},
        {"INPUT_FRAME ticks across the wrap", cat({{2}, command(0xFFFFFFFF), command(0)}), decode_input_frame, 0},
        {"INPUT_FRAME 3 commands in 35 bytes", cat({{3}, fill(35, 0)}), decode_input_frame, -1},
        {"INPUT_FRAME count 0", {0}, decode_input_frame, -1},
        {"INPUT_FRAME count 5", cat({{5}, fill(60, 0)}), decode_input_frame, -1},
        {"INPUT_FRAME move_x -128", cat({{1}, u32le(1), {0x80}, fill(7, 0)}), decode_input_frame, -1},
        {"INTERACT action 0", cat({u32le(1), {0}}), decode_interact, -1},
        {"INTERACT action 11", cat({u32le(1), {11}}), decode_interact, -1},
        {"SNAPSHOT header 55 entities", cat({fill(8, 0), u16le(55), u16le(32), {0, 0}}), decode_snapshot_header, 0},
        {"SNAPSHOT header 56 entities", cat({fill(8, 0), u16le(56), u16le(0), {0, 0}}), decode_snapshot_header, -1},
        {"SNAPSHOT header opaque10 33", cat({fill(8, 0), u16le(0), u16le(33), {0, 0}}), decode_snapshot_header, -1},
        {"INV_SYNC 6 x 4", inv_sync(6, 4), decode_inv_sync, 0},
        {"INV_SYNC 4 x 6", inv_sync(4, 6), decode_inv_sync, -1},
        {"INV_USE mode 4", {0, 2, 0, 4}, decode_inv_use, 0},
        {"INV_USE mode 5", {0, 1, 1, 5}, decode_inv_use, -1},
        {"INV_USE cell outside the grid", {0, 6, 0, 0}, decode_inv_use, -1},
        {"INV_MOVE corner to corner", {0, 0, 5, 3, 0, 0}, decode_inv_move, 0},
        {"TRADE_OFFER two stacks", {2, 0, 0, 23, 4}, decode_trade_offer, 0},
        {"TRADE_OFFER a cell off the grid", {1, 24, 0}, decode_trade_offer, -1},
        {"TRADE_OFFER one stack twice", {2, 5, 1, 5, 2}, decode_trade_offer, -1},
        {"INV_MOVE from outside the grid", {6, 0, 0, 0, 1, 0}, decode_inv_move, -1},
        {"INV_MOVE to outside the grid", {0, 0, 0, 4, 1, 0}, decode_inv_move, -1},
        {"CHAT_SEND whisper 64", cat({{2}, u16le(64), fill(64, 'w')}), decode_chat_send, 0},
        {"CHAT_SEND whisper 65", cat({{2}, u16le(65), fill(65, 'w')}), decode_chat_send, -1},
        {"CHAT_SEND normal 256", cat({{0}, u16le(256), fill(256, 'c')}), decode_chat_send, 0},
        {"CHAT_SEND normal 257", cat({{0}, u16le(257), fill(257, 'c')}), decode_chat_send, -1},
        {"CHAT_SEND channel 3", cat({{3}, u16le(1), {'x'}}), decode_chat_send, -1},
        {"CHAT_RECV 300 announced", cat({{0}, u32le(1), u16le(300), fill(300, 'c')}), decode_chat_recv, -1},
        {"TRADE_CANCEL reason 0", {0}, decode_trade_cancel, -1},
        {"TRADE_CANCEL reason 5", {5}, decode_trade_cancel, -1},
        {"TRADE_CANCEL reason 4", {4}, decode_trade_cancel, 0},
        {"RUN_COMPLETE no rows, self listed", run_complete(1, 0), decode_run_complete, 0},
        {"RUN_COMPLETE 5 rows", run_complete(0, 5), decode_run_complete, 0},
        {"RUN_COMPLETE 6 rows", run_complete(0, 6), decode_run_complete, -1},
        {"RUN_COMPLETE name of 33", cat({fill(64, 0), {0, 0}, fill(32, 1), {33}, fill(42, 'n')}),
         decode_run_complete, -1},
        {"PLAYERS_LIST 3 announced, 2 given", cat({u16le(3), player_entry(), player_entry()}), decode_players, -1},
        {"PLAYERS_LIST 2 entries", cat({u16le(2), player_entry(), player_entry()}), decode_players, 0},
        {"PLAYERS_LIST 201 announced", cat({u16le(201), fill(201 * 6, 0)}), decode_players, -1},
        {"PLAYERS_LIST name of 25", cat({u16le(1), {25}, fill(30, 'p')}), decode_players, -1},
        {"PLAYER_JOIN name of 33", cat({u32le(1), fill(32, 0), {33}, fill(33, 'n')}), decode_player_join, -1},
        {"PLAYER_JOIN name cut short", cat({u32le(1), fill(32, 0), {5}, fill(4, 'n')}), decode_player_join, -1},
        {"EMOTE 0", {0}, decode_emote, -1},
        {"EMOTE 7", {7}, decode_emote, -1},
    };
    // The message names the case, since one loop covers them all.
    for (const decode_case& c : cases) EXPECT_EQ(c.decode(c.input), c.expected) << c.what;
}

TEST(CodecRules, EncodersRefuseWhatDecodersRefuse) {
    std::array<uint8_t, 1024> out{};
    ktr_msg_hello_t hello = sample_hello();
    // name_len 25 is one past the 24 the decoder accepts, and the encoder refuses it as well.
    hello.name_len = 25;
    EXPECT_EQ(ktr_msg_hello_encode(out, &hello), -1);
    ktr_msg_mute_talker_t mute{2, 1};
    EXPECT_EQ(ktr_msg_mute_talker_encode(out, &mute), -1);
    ktr_msg_inv_use_t use{0, 0, 0, 5};
    EXPECT_EQ(ktr_msg_inv_use_encode(out, &use), -1);
    EXPECT_EQ(ktr_msg_chat_send_encode(out, KTR_CHAT_WHISPER, std::string(65, 'x')), -1);
    // 256 characters encode to 259 bytes: the channel byte, a 16-bit length and the text.
    EXPECT_EQ(ktr_msg_chat_send_encode(out, KTR_CHAT_NORMAL, std::string(256, 'x')), 259);
    EXPECT_EQ(ktr_msg_chat_send_encode(out, KTR_CHAT_NORMAL, std::string(257, 'x')), -1);
    EXPECT_EQ(ktr_msg_bye_encode(out, 0, std::string(513, 'x')), -1);
    ktr_msg_trade_cancel_t cancel{0};
    EXPECT_EQ(ktr_msg_trade_cancel_encode(out, &cancel), -1);
    ktr_msg_input_frame_t frame{};
    // A value-initialised frame has count 0, which the encoder refuses, as does the count 5 set
    // next.
    EXPECT_EQ(ktr_input_frame_encode(out, &frame), -1);  // count 0
    frame.count = 5;
    EXPECT_EQ(ktr_input_frame_encode(out, &frame), -1);
    ktr_msg_welcome_t welcome = sample_welcome();
    welcome.spawn_x = 2048;
    EXPECT_EQ(ktr_msg_welcome_encode(out, &welcome), -1);
    ktr_msg_trade_confirm_t confirm{7};  // any non-zero value travels as 1
    ASSERT_EQ(ktr_msg_trade_confirm_encode(out, &confirm), 1);
    EXPECT_EQ(out[0], 1);
    // PLAYER_JOIN caps the name at 32 bytes instead of failing.
    ktr_event_player_join_t join = sample_join();
    join.name_len = 40;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // 37 + 32 is the 4-byte id, the 32-byte key, the length byte and the name cut to 32 bytes.
    EXPECT_EQ(ktr_event_player_join_encode(&w, &join), 37 + 32);
}

TEST(CodecRules, DecodersNormaliseAndSanitise) {
    std::array<uint8_t, 256> out{};
    // A tab in a HELLO name becomes '_'; a gender of 3 or more becomes 0.
    ktr_msg_hello_t hello = sample_hello();
    // A four-character name containing a tab and a DEL byte.
    set_name(hello.name, &hello.name_len, "a\tb\x7f");
    const int n = ktr_msg_hello_encode(out, &hello);
    ASSERT_GT(n, 0);
    // The last encoded byte is the gender; overwriting it with 7 tests the decoder's rule that 3
    // or more becomes 0.
    out[static_cast<size_t>(n) - 1] = 7;
    ktr_msg_hello_t decoded{};
    ASSERT_EQ(ktr_msg_hello_decode(std::span<const uint8_t>(out.data(), static_cast<size_t>(n)), &decoded), 0);
    // Both the tab and the DEL byte have become '_', while the letters are kept.
    EXPECT_STREQ(decoded.name, "a_b_");
    EXPECT_EQ(decoded.gender, 0);

    // WELCOME's opaque_b6 of 5 decodes as 0.
    bytes welcome = welcome_with_spawn_x(0);
    // Byte 29 of the 34-byte WELCOME is opaque_b6.
    welcome[29] = 5;
    ktr_msg_welcome_t w{};
    ASSERT_EQ(ktr_msg_welcome_decode(welcome, &w), 0);
    EXPECT_EQ(w.opaque_b6, 0);

    // KICKED and BROADCAST cut a long text to the buffer instead of failing.
    const bytes kicked = cat({{1}, u16le(10), fill(10, 'k')});
    ktr_msg_kicked_t k{};
    std::array<char, 5> small{};
    // A 5-byte buffer keeps four characters and a terminator of the 10-byte text, and the decode
    // still succeeds.
    ASSERT_EQ(ktr_msg_kicked_decode(kicked, &k, small), 0);
    EXPECT_STREQ(small.data(), "kkkk");
    // text_len still reports the 10 bytes that were announced, not the 4 that were kept.
    EXPECT_EQ(k.text_len, 10);
    // With no buffer at all the decode is refused rather than cut short.
    EXPECT_EQ(ktr_msg_kicked_decode(kicked, &k, std::span<char>()), -1);

    // INV_SYNC rebuilds the occupancy from the cells that hold a count.
    ktr_msg_inv_sync_t sync = sample_inv_sync();
    // Every occupancy bit is set, yet the decoded value must equal the sample's five bits, since
    // the decoder ignores the wire bits.
    sync.occupancy = ~uint64_t{0};
    sync.definitions[1] = 55;  // a definition without a count is cleared
    // 110 bytes, the same size the inv_sync helper builds by hand.
    ASSERT_EQ(ktr_msg_inv_sync_encode(out, &sync), 110);
    ktr_msg_inv_sync_t got{};
    ASSERT_EQ(ktr_msg_inv_sync_decode(std::span<const uint8_t>(out.data(), 110), &got), 0);
    EXPECT_EQ(got.occupancy, sample_inv_sync().occupancy);
    EXPECT_EQ(got.definitions[1], 0);

    // Chat sanitising turns control bytes into spaces and keeps the letters.
    char text[] = "a\tb\x1f" "c\x7f";
    // Only the 6 text bytes are passed, so the terminator stays in place for EXPECT_STREQ.
    ktr_chat_sanitize_text(std::span<char>(text, 6));
    EXPECT_STREQ(text, "a b c ");
}

TEST(CodecRules, RunStatisticsNeedSixtyBytesAndConsumeNothingOnFailure) {
    // 59 bytes, one short of the 60 the block needs.
    const bytes block = fill(59, 1);
    ktr_wire_reader_t r = ktr_wire_reader(block);
    ktr_run_stats_t stats{};
    EXPECT_EQ(ktr_run_stats_decode(&r, &stats), -1);
    // The reader's position is unchanged, so a caller can report the failure without having
    // skipped any bytes.
    EXPECT_EQ(r.pos, 0u);
}

// ---- snapshot extension fields ---------------------------------------------

bytes entity(uint8_t kind, uint8_t ext) { return cat({u32le(9), {kind, 0}, fill(6, 0), {0, 50, ext}}); }

TEST(SnapshotRecords, ExtensionFieldsFollowTheirBitsAndLongNamesAreCut) {
    // ext 0x03: a 30-byte name (24 kept, 6 skipped), then the held item.
    const bytes in = cat({entity(KTR_ENTITY_PLAYER, 0x03), {30}, fill(30, 'n'), u16le(0x0102), entity(4, 0)});
    ktr_wire_reader_t r = ktr_wire_reader(in);
    ktr_snapshot_entity_t base{};
    ktr_snapshot_entity_ext_t ext{};
    ASSERT_EQ(ktr_snapshot_entity_decode_base(&r, &base), 0);
    ASSERT_EQ(ktr_snapshot_entity_decode_ext(&r, &base, &ext), 0);
    EXPECT_EQ(ext.present, 0x03);
    // 30 name bytes arrive, 24 are kept, and the other 6 must be skipped so that the held item is
    // read from the right place.
    EXPECT_EQ(ext.name_len, 24);
    EXPECT_EQ(std::string(ext.name), std::string(24, 'n'));
    EXPECT_EQ(ext.held_item, 0x0102);
    // A second base record decodes cleanly, which shows the skipped name bytes were consumed
    // exactly.
    EXPECT_EQ(ktr_snapshot_entity_decode_base(&r, &base), 0);  // the next record is intact

    // NPC names keep 23 bytes.
    const bytes npc = cat({entity(KTR_ENTITY_NPC, KTR_EXT_NAME), {30}, fill(30, 'm')});
    r = ktr_wire_reader(npc);
    ASSERT_EQ(ktr_snapshot_entity_decode_base(&r, &base), 0);
    ASSERT_EQ(ktr_snapshot_entity_decode_ext(&r, &base, &ext), 0);
    // The same 30-byte name on an NPC keeps one byte fewer than on a player.
    EXPECT_EQ(ext.name_len, 23);
}

TEST(SnapshotRecords, RunningOutOfBytesEndsTheSnapshotKeepingWhatWasRead) {
    // Two records announced; the first's item_def is cut short, so it has no
    // item_def and the second record is never read.
    ktr_snapshot_header_t h{10, 9, 2, 0, 0, 0};
    std::array<uint8_t, 64> head{};
    ktr_wire_writer_t w = ktr_wire_writer(head);
    // The header encodes into the first 14 bytes of `head`, which the inputs below copy.
    ASSERT_EQ(ktr_snapshot_header_encode(&w, &h), 0);
    // Hunger and item_def are both flagged, but after the hunger byte 77 only one of item_def's
    // two bytes follows.
    const bytes in = cat({bytes(head.begin(), head.begin() + 14), entity(KTR_ENTITY_ITEM, KTR_EXT_HUNGER | KTR_EXT_ITEM_DEF),
                          {77}, {0x34}});
    ktr_snapshot_t snap{};
    // One record is kept even though two were announced. Its hunger field was read, while the
    // incomplete item_def is left out of `present`.
    EXPECT_EQ(ktr_snapshot_decode(in, &snap), 1);
    EXPECT_EQ(snap.records[0].ext.present, KTR_EXT_HUNGER);
    EXPECT_EQ(snap.records[0].ext.hunger, 77);

    // A bad header refuses the whole snapshot; a bad record ends it.
    EXPECT_EQ(ktr_snapshot_decode(cat({fill(8, 0), u16le(56), fill(4, 0)}), &snap), -1);
    const bytes bad_kind = cat({bytes(head.begin(), head.begin() + 14), entity(5, 0), entity(1, 0)});
    // A first record of kind 5 is refused, which ends the snapshot with zero records. The valid
    // record after it is never read.
    EXPECT_EQ(ktr_snapshot_decode(bad_kind, &snap), 0);
    const bytes bad_health = cat({bytes(head.begin(), head.begin() + 14), entity(1, 0), u32le(1), {1, 0},
                                  fill(6, 0), {0, 101, 0}});
    // The first record is fine and the second carries 101 where 100 is the most allowed, so one
    // record is kept.
    EXPECT_EQ(ktr_snapshot_decode(bad_health, &snap), 1);
}

TEST(EventHelpers, SoundTableAndDenyTexts) {
    // Expected effect for each sound value 0 to 10. Several values share an effect, and the last
    // value maps back to 0.
    const int expected[] = {0, 1, 2, 3, 4, 2, 4, 6, 3, 7, 0};
    for (uint8_t s = 0; s <= 10; ++s) EXPECT_EQ(ktr_event_sound_effect_id(s), expected[s]) << int(s);
    EXPECT_STREQ(ktr_event_interact_deny_text(1), "marked: NPC refuses");
    EXPECT_STREQ(ktr_event_interact_deny_text(7), "locked.  find the key.");
    EXPECT_STREQ(ktr_event_interact_deny_text(0), "denied");
    // Both 0 and an unknown value like 200 fall back to the generic text.
    EXPECT_STREQ(ktr_event_interact_deny_text(200), "denied");
}

// ---- fuzz seeds --------------------------------------------------------------

// One framed packet per message and event of the table: the seed corpus of the
// packet fuzz target. With KTR_FUZZ_CORPUS_OUT set to a directory the seeds are
// written there (that is how fuzz/corpus/packet is made).
TEST(CodecTable, FuzzSeedsAreWellFormedPackets) {
    std::vector<std::pair<std::string, bytes>> seeds;
    // Crypto must be initialised before the session keys are set and the authenticated packets are
    // built below; it is shut down after the loop.
    ASSERT_EQ(ktr_client_crypto_init(), 0);
    ktr_session_keys_t keys{};
    std::array<uint8_t, 32> k{};
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i + 1);  // the fuzz target's key
    ASSERT_EQ(ktr_session_keys_set(&keys, k), 0);
    for (const codec_case& c : k_cases) {
        std::array<uint8_t, 2048> payload{};
        ktr_wire_writer_t w = ktr_wire_writer(payload);
        uint8_t type = c.type;
        // Event bodies travel inside a KTR_MSG_EVENT payload, behind a record header of the case's
        // kind whose other fields are 0. Other records without a catalog type are skipped.
        if (c.event_kind) {
            type = KTR_MSG_EVENT;
            const ktr_event_record_header_t h{0, c.event_kind, 0, 0};
            ASSERT_EQ(ktr_event_record_encode_header(&w, &h), 0);
        } else if (c.type == 0) {
            continue;
        }
        // The body is written right after any event header, at the writer's position, so the
        // payload is the header followed by the body.
        const int n = c.encode_sample(std::span<uint8_t>(payload).subspan(w.pos));
        ASSERT_GT(n, 0) << c.name;
        const std::span<const uint8_t> body(payload.data(), w.pos + static_cast<size_t>(n));
        std::array<uint8_t, KTR_PACKET_MAX> packet{};
        // Message types the catalog flags as pre-handshake are framed without keys. All others are
        // built as authenticated packets with the test's session keys.
        const int len = (ktr_msg_info(type)->flags & KTR_MSGF_PREHS)
                            ? ktr_packet_build_prehs(packet, type, 1, body)
                            : ktr_packet_build_authed(packet, type, 2, body, &keys);
        ASSERT_GT(len, 0) << c.name;
        ktr_packet_view_t view{};
        // Each seed must parse as a packet, so the corpus starts from inputs the parser accepts.
        ASSERT_EQ(ktr_packet_parse(std::span<const uint8_t>(packet.data(), static_cast<size_t>(len)), &view), 0);
        if (!(ktr_msg_info(type)->flags & KTR_MSGF_PREHS)) {
            // Only authenticated packets carry something to verify against the keys.
            EXPECT_EQ(ktr_packet_verify(&view, &keys), 0) << c.name;
        }
        std::string name = c.name;
        // Lowercases the name and replaces spaces with underscores, so "EMOTE s2c" is written as
        // "emote_s2c.bin".
        for (char& ch : name) ch = ch == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        seeds.emplace_back(name, bytes(packet.begin(), packet.begin() + len));
    }
    ktr_client_crypto_shutdown();
    // A lower bound on the seed count, so that dropping many table entries is noticed.
    EXPECT_GE(seeds.size(), 50u);

    const char* dir = std::getenv("KTR_FUZZ_CORPUS_OUT");
    // Without the variable, or with it set empty, the seeds are only checked and nothing is
    // written.
    if (!dir || !*dir) return;
    for (const auto& [name, data] : seeds) {
        const std::string path = std::string(dir) + "/" + name + ".bin";
        // Each seed goes to its own file in binary mode. A file that cannot be opened fails the
        // test and names the path.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
        std::fclose(f);
    }
}

}  // namespace

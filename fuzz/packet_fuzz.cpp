// Arbitrary bytes against the packet parser, the tag check and every message
// decoder. Whatever a decoder accepts must encode again, and that encoding
// must decode to the same encoding: a decoder that accepts what its encoder
// refuses, or loses a field, stops the run.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "net/msg_control.h"
#include "net/msg_inventory.h"
#include "net/msg_play.h"
#include "net/packet.h"

namespace {

using in_t = std::span<const uint8_t>;
using out_t = std::span<uint8_t>;

// Aborting turns a broken check into a crash that the fuzzer records and keeps as a reproducing
// input; being noreturn, it can end any branch without a return value.
[[noreturn]] void fail() { std::abort(); }

// Encodes what was decoded, decodes that again and checks it encodes the same.
template <typename T, int (*Enc)(out_t, const T*), int (*Dec)(in_t, T*)>
void check_buffer_codec(in_t in) {
    // Value-initialised so that fields the decoder leaves untouched hold zeros, not stack garbage
    // that would differ between the two decoded copies.
    T first{};
    // Refused input is an acceptable outcome; only input the decoder accepts has to survive the
    // round trip.
    if (Dec(in, &first) != 0) return;
    // Both encodings go into fixed 2048-byte buffers, so any accepted message must encode within
    // that size, or the negative return below stops the run.
    std::array<uint8_t, 2048> a{}, b{};
    const int n = Enc(a, &first);
    if (n < 0) fail();
    T second{};
    // The second decode sees exactly the n bytes the encoder reported, so a decoder that needs
    // bytes beyond its own encoding is caught here.
    if (Dec(in_t(a.data(), static_cast<size_t>(n)), &second) != 0) fail();
    // The encodings are compared, not the structs, so padding or fields outside the wire format
    // cannot cause a false mismatch; length and bytes must both agree.
    if (Enc(b, &second) != n || std::memcmp(a.data(), b.data(), static_cast<size_t>(n)) != 0) fail();
}

// Same round trip for codecs that read and write through a cursor, which also lets the check
// compare how many bytes each side consumed or produced.
template <typename T, int (*Enc)(ktr_wire_writer_t*, const T*), int (*Dec)(ktr_wire_reader_t*, T*)>
void check_cursor_codec(in_t in) {
    ktr_wire_reader_t r = ktr_wire_reader(in);
    T first{};
    if (Dec(&r, &first) != 0) return;
    // A decoder that advances its cursor past the end of the input has read out of range even when
    // it reports success.
    if (r.pos > in.size()) fail();
    std::array<uint8_t, 2048> a{}, b{};
    ktr_wire_writer_t wa = ktr_wire_writer(a);
    if (Enc(&wa, &first) < 0) fail();
    ktr_wire_reader_t ra = ktr_wire_reader(in_t(a.data(), wa.pos));
    T second{};
    // The decoder must consume exactly what the encoder wrote: stopping short or reading on would
    // both shift the fields of a following message.
    if (Dec(&ra, &second) != 0 || ra.pos != wa.pos) fail();
    ktr_wire_writer_t wb = ktr_wire_writer(b);
    // The re-encoding must match the first encoding in position and in every byte, which catches a
    // field that is lost or altered on decode.
    if (Enc(&wb, &second) < 0 || wb.pos != wa.pos || std::memcmp(a.data(), b.data(), wa.pos) != 0) fail();
}

// Text messages: the text decodes into buffers of several sizes.
void check_text_codecs(in_t in) {
    // The 513-byte buffer takes the full text, while the 64-byte one and the empty span below
    // drive the decoders' paths for a destination that is too small; those results are ignored.
    std::array<char, 513> big{};
    std::array<char, 64> small{};
    std::array<uint8_t, 1024> out{};
    ktr_msg_bye_t bye{};
    // For bye, the encoded size is checked exactly: the text plus 3 bytes of framing, so with
    // text_len 10 the encoder must return 13.
    if (ktr_msg_bye_decode(in, &bye, big) == 0 &&
        ktr_msg_bye_encode(out, bye.reason, std::string_view(big.data(), bye.text_len)) != bye.text_len + 3)
        fail();
    (void)ktr_msg_bye_decode(in, &bye, small);
    (void)ktr_msg_bye_decode(in, &bye, {});
    // The kicked, broadcast, chat send and chat receive checks only require that accepted text
    // encodes again, not any particular length.
    ktr_msg_kicked_t kicked{};
    if (ktr_msg_kicked_decode(in, &kicked, big) == 0 &&
        ktr_msg_kicked_encode(out, kicked.reason, std::string_view(big.data(), kicked.text_len)) < 0)
        fail();
    (void)ktr_msg_kicked_decode(in, &kicked, small);
    ktr_msg_broadcast_t broadcast{};
    if (ktr_msg_broadcast_decode(in, &broadcast, big) == 0 &&
        ktr_msg_broadcast_encode(out, std::string_view(big.data(), broadcast.text_len)) < 0)
        fail();
    (void)ktr_msg_broadcast_decode(in, &broadcast, small);
    ktr_msg_chat_send_t send{};
    if (ktr_msg_chat_send_decode(in, &send, big) == 0 &&
        ktr_msg_chat_send_encode(out, send.channel, std::string_view(big.data(), send.text_len)) < 0)
        fail();
    (void)ktr_msg_chat_send_decode(in, &send, small);
    ktr_msg_chat_recv_t recv{};
    if (ktr_msg_chat_recv_decode(in, &recv, big) == 0 &&
        ktr_msg_chat_recv_encode(out, recv.channel, recv.sender_id, std::string_view(big.data(), recv.text_len)) < 0)
        fail();
    (void)ktr_msg_chat_recv_decode(in, &recv, small);
}

void check_snapshot(in_t in) {
    // Static storage persists across runs; only the first n records, which this run's decode
    // filled, are inspected.
    static ktr_snapshot_t snap;  // 55 records: too big to want on the stack each run
    const int n = ktr_snapshot_decode(in, &snap);
    // A result of -1 means refusal; any other result is a record count and must lie between 0 and
    // the decoded header's entity_count.
    if (n < -1 || n > snap.header.entity_count) fail();
    for (int i = 0; i < n; ++i) {
        const ktr_snapshot_record_t& rec = snap.records[static_cast<size_t>(i)];
        // Extension fields may appear only where the base record's ext mask allows them, and a
        // decoded name may not exceed KTR_SNAPSHOT_NAME_MAX.
        if ((rec.ext.present & ~rec.base.ext) != 0 || rec.ext.name_len > KTR_SNAPSHOT_NAME_MAX) fail();
    }
}

void check_event(in_t in) {
    // An event is a header followed by a kind-specific body; the body starts where the header
    // decoder left the cursor.
    ktr_wire_reader_t r = ktr_wire_reader(in);
    ktr_event_record_header_t h{};
    if (ktr_event_record_decode_header(&r, &h) != 0) return;
    // subspan is valid because a successful header decode leaves r.pos within the input.
    const in_t body = in.subspan(r.pos);
    // Each kind with a body has its own codec pair, so the body is round-tripped with the type its
    // kind names.
    switch (h.kind) {
        case KTR_EVENT_DAMAGE: check_cursor_codec<ktr_event_damage_t, ktr_event_damage_encode, ktr_event_damage_decode>(body); break;
        case KTR_EVENT_DEATH: check_cursor_codec<ktr_event_death_t, ktr_event_death_encode, ktr_event_death_decode>(body); break;
        case KTR_EVENT_ITEM_DROP: check_cursor_codec<ktr_event_item_drop_t, ktr_event_item_drop_encode, ktr_event_item_drop_decode>(body); break;
        case KTR_EVENT_INFECTION_START: check_cursor_codec<ktr_event_infection_start_t, ktr_event_infection_start_encode, ktr_event_infection_start_decode>(body); break;
        case KTR_EVENT_SOUND: check_cursor_codec<ktr_event_sound_t, ktr_event_sound_encode, ktr_event_sound_decode>(body); break;
        case KTR_EVENT_ZOMBIE_BIRTH: check_cursor_codec<ktr_event_zombie_birth_t, ktr_event_zombie_birth_encode, ktr_event_zombie_birth_decode>(body); break;
        case KTR_EVENT_DIALOGUE_OPEN: check_cursor_codec<ktr_event_dialogue_open_t, ktr_event_dialogue_open_encode, ktr_event_dialogue_open_decode>(body); break;
        case KTR_EVENT_INTERACT_DENY: check_cursor_codec<ktr_event_interact_deny_t, ktr_event_interact_deny_encode, ktr_event_interact_deny_decode>(body); break;
        case KTR_EVENT_PLAYER_JOIN: check_cursor_codec<ktr_event_player_join_t, ktr_event_player_join_encode, ktr_event_player_join_decode>(body); break;
        case KTR_EVENT_PLAYER_LEAVE: check_cursor_codec<ktr_event_player_leave_t, ktr_event_player_leave_encode, ktr_event_player_leave_decode>(body); break;
        case KTR_EVENT_CLIMB_BEGIN: check_cursor_codec<ktr_event_climb_begin_t, ktr_event_climb_begin_encode, ktr_event_climb_begin_decode>(body); break;
        case KTR_EVENT_ZONE_CHANGE: check_cursor_codec<ktr_event_zone_change_t, ktr_event_zone_change_encode, ktr_event_zone_change_decode>(body); break;
        case KTR_EVENT_BED_HARVESTED: check_cursor_codec<ktr_event_bed_harvested_t, ktr_event_bed_harvested_encode, ktr_event_bed_harvested_decode>(body); break;
        case KTR_EVENT_BULLET_TRACE: check_cursor_codec<ktr_event_bullet_trace_t, ktr_event_bullet_trace_encode, ktr_event_bullet_trace_decode>(body); break;
        case KTR_EVENT_BULLET_IMPACT: check_cursor_codec<ktr_event_bullet_impact_t, ktr_event_bullet_impact_encode, ktr_event_bullet_impact_decode>(body); break;
        case KTR_EVENT_BURN_BEGIN: check_cursor_codec<ktr_event_burn_begin_t, ktr_event_burn_begin_encode, ktr_event_burn_begin_decode>(body); break;
        case KTR_EVENT_DOOR_STATE: check_cursor_codec<ktr_event_door_state_t, ktr_event_door_state_encode, ktr_event_door_state_decode>(body); break;
        case KTR_EVENT_CORPSE_SEARCHED: check_cursor_codec<ktr_event_corpse_searched_t, ktr_event_corpse_searched_encode, ktr_event_corpse_searched_decode>(body); break;
        default: break;  // kinds without a body, and unknown kinds, are ignored
    }
}

// Every decoder of the protocol, whatever the type byte says: the fuzzer
// then explores each layout from every input.
void check_every_decoder(in_t p) {
    // Every codec sees the same bytes whatever type byte they carry, so one input exercises all
    // layouts at once.
    check_buffer_codec<ktr_msg_hello_t, ktr_msg_hello_encode, ktr_msg_hello_decode>(p);
    check_buffer_codec<ktr_msg_challenge_t, ktr_msg_challenge_encode, ktr_msg_challenge_decode>(p);
    check_buffer_codec<ktr_msg_auth_t, ktr_msg_auth_encode, ktr_msg_auth_decode>(p);
    check_buffer_codec<ktr_msg_welcome_t, ktr_msg_welcome_encode, ktr_msg_welcome_decode>(p);
    check_buffer_codec<ktr_msg_ping_t, ktr_msg_ping_encode, ktr_msg_ping_decode>(p);
    check_buffer_codec<ktr_msg_pong_t, ktr_msg_pong_encode, ktr_msg_pong_decode>(p);
    check_buffer_codec<ktr_msg_rekey_t, ktr_msg_rekey_encode, ktr_msg_rekey_decode>(p);
    check_buffer_codec<ktr_msg_queued_t, ktr_msg_queued_encode, ktr_msg_queued_decode>(p);
    check_buffer_codec<ktr_msg_mute_talker_t, ktr_msg_mute_talker_encode, ktr_msg_mute_talker_decode>(p);
    check_buffer_codec<ktr_msg_shutdown_notice_t, ktr_msg_shutdown_notice_encode, ktr_msg_shutdown_notice_decode>(p);
    check_buffer_codec<ktr_msg_input_frame_t, ktr_input_frame_encode, ktr_input_frame_decode>(p);
    check_buffer_codec<ktr_msg_interact_t, ktr_msg_interact_encode, ktr_msg_interact_decode>(p);
    check_buffer_codec<ktr_msg_inv_drop_t, ktr_msg_inv_drop_encode, ktr_msg_inv_drop_decode>(p);
    check_buffer_codec<ktr_msg_inv_use_t, ktr_msg_inv_use_encode, ktr_msg_inv_use_decode>(p);
    check_buffer_codec<ktr_msg_inv_move_t, ktr_msg_inv_move_encode, ktr_msg_inv_move_decode>(p);
    check_buffer_codec<ktr_msg_inv_sync_t, ktr_msg_inv_sync_encode, ktr_msg_inv_sync_decode>(p);
    check_buffer_codec<ktr_msg_npc_trade_exec_t, ktr_msg_npc_trade_exec_encode, ktr_msg_npc_trade_exec_decode>(p);
    check_buffer_codec<ktr_msg_trade_open_t, ktr_msg_trade_open_encode, ktr_msg_trade_open_decode>(p);
    check_buffer_codec<ktr_msg_trade_offer_t, ktr_msg_trade_offer_encode, ktr_msg_trade_offer_decode>(p);
    check_buffer_codec<ktr_msg_trade_offer_update_t, ktr_msg_trade_offer_update_encode,
                       ktr_msg_trade_offer_update_decode>(p);
    check_buffer_codec<ktr_msg_trade_confirm_t, ktr_msg_trade_confirm_encode, ktr_msg_trade_confirm_decode>(p);
    check_buffer_codec<ktr_msg_trade_cancel_t, ktr_msg_trade_cancel_encode, ktr_msg_trade_cancel_decode>(p);
    check_buffer_codec<ktr_msg_trade_result_t, ktr_msg_trade_result_encode, ktr_msg_trade_result_decode>(p);
    check_buffer_codec<ktr_msg_emote_c2s_t, ktr_msg_emote_c2s_encode, ktr_msg_emote_c2s_decode>(p);
    check_buffer_codec<ktr_msg_emote_s2c_t, ktr_msg_emote_s2c_encode, ktr_msg_emote_s2c_decode>(p);
    check_buffer_codec<ktr_msg_stats_response_t, ktr_msg_stats_response_encode, ktr_msg_stats_response_decode>(p);
    check_buffer_codec<ktr_msg_run_complete_t, ktr_msg_run_complete_encode, ktr_msg_run_complete_decode>(p);
    check_buffer_codec<ktr_msg_players_list_t, ktr_msg_players_list_encode, ktr_msg_players_list_decode>(p);
    // The cursor-based codecs and the packet header codec run on the same bytes as the buffer
    // codecs above.
    check_cursor_codec<ktr_input_command_t, ktr_input_command_encode, ktr_input_command_decode>(p);
    check_cursor_codec<ktr_snapshot_header_t, ktr_snapshot_header_encode, ktr_snapshot_header_decode>(p);
    check_cursor_codec<ktr_snapshot_entity_t, ktr_snapshot_entity_encode_base, ktr_snapshot_entity_decode_base>(p);
    check_cursor_codec<ktr_run_stats_t, ktr_run_stats_encode, ktr_run_stats_decode>(p);
    check_cursor_codec<ktr_packet_header_t, ktr_packet_header_encode, ktr_packet_header_decode>(p);
    // Text, snapshot and event checks come last; they have their own rules rather than the plain
    // round trip.
    check_text_codecs(p);
    check_snapshot(p);
    check_event(p);
}

// Keys are set up on the first call and reused by every later run, so crypto initialisation
// happens only once per process.
const ktr_session_keys_t* fuzz_keys() {
    static ktr_session_keys_t keys;
    static bool ready = false;
    if (!ready) {
        if (ktr_client_crypto_init() != 0) fail();
        std::array<uint8_t, 32> k{};
        // The key bytes run 1, 2, …, 32, a fixed key that makes tag verification behave the same
        // for a given input in every run.
        for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i + 1);
        if (ktr_session_keys_set(&keys, k) != 0) fail();
        ready = true;
    }
    return &keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const in_t in(data, size);
    ktr_packet_view_t view{};
    // A successful parse must yield slices that agree with the header and fit the input, whether
    // or not the tag later verifies.
    if (ktr_packet_parse(in, &view) == 0) {
        // The payload length must equal the header's payload_len, the tag must be exactly the
        // trailer size, and the authenticated bytes plus the trailer may not exceed the input
        // size.
        if (view.payload.size() != view.header.payload_len || view.tag.size() != KTR_PACKET_TRAILER_BYTES ||
            view.authed.size() + KTR_PACKET_TRAILER_BYTES > size)
            fail();
        (void)ktr_packet_verify(&view, fuzz_keys());
        (void)ktr_msg_info(view.header.type);
        // Only the payload slice goes to the decoders here, which is how they see input once it
        // has passed packet parsing.
        check_every_decoder(view.payload);
    } else {
        // When framing is refused, the raw input still goes to every decoder, so their coverage
        // never depends on first producing a well-formed packet.
        check_every_decoder(in);
    }
    return 0;
}

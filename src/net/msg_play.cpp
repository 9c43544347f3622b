// Gameplay message codecs: see msg_play.h.
#include "net/msg_play.h"

#include <cstring>

namespace {

// Ends a cursor encoder: the bytes written since start, or -1 (the cursor
// stays failed and where it was).
int cursor_encoded(ktr_wire_writer_t* w, size_t start) {
    // On failure the writer is rewound to where this record began, so the caller never sees half a
    // record. The failed flag is left set, so any later puts on the same cursor also fail.
    if (w->failed) {
        w->pos = start;
        return -1;
    }
    // On success the result is the byte count of this record alone, not the writer's total
    // position.
    return static_cast<int>(w->pos - start);
}

// Ends a cursor decoder: 0, or -1 with the cursor failed and back at start.
int cursor_decoded(ktr_wire_reader_t* r, size_t start) {
    // The reader is rewound to the record's first byte on failure and stays failed, so a caller
    // that ignores the result still reads nothing past the bad record.
    if (r->failed) {
        r->pos = start;
        return -1;
    }
    return 0;
}

}  // namespace

// ---- input ----------------------------------------------------------------

int ktr_input_command_encode(ktr_wire_writer_t* w, const ktr_input_command_t* cmd) {
    if (!w || !cmd) return -1;
    const size_t start = w->pos;
    // Only the lower bound needs checking because the wire type is i8. Rejecting -128 keeps each
    // axis symmetric at -127..127, and the decoder applies the same rule.
    ktr_wire_require(w, cmd->move_x >= -127 && cmd->move_y >= -127);
    ktr_wire_put_u32(w, cmd->tick);
    ktr_wire_put_i8(w, cmd->move_x);
    ktr_wire_put_i8(w, cmd->move_y);
    ktr_wire_put_u16(w, cmd->aim);
    ktr_wire_put_u8(w, cmd->buttons);
    ktr_wire_put_u8(w, cmd->flags);
    ktr_wire_put_u16(w, cmd->reserved);
    // The cursor result is a byte count. Input commands report only 0 or -1, while the event
    // codecs below pass the count through.
    return cursor_encoded(w, start) < 0 ? -1 : 0;
}

int ktr_input_command_decode(ktr_wire_reader_t* r, ktr_input_command_t* out) {
    if (!r || !out) return -1;
    const size_t start = r->pos;
    // The fields add up to 12 bytes. Checking the whole record up front makes short input fail
    // before any field of `out` is written.
    ktr_wire_require(r, ktr_wire_remaining(r) >= KTR_INPUT_COMMAND_BYTES);
    out->tick = ktr_wire_get_u32(r);
    out->move_x = ktr_wire_get_i8(r);
    out->move_y = ktr_wire_get_i8(r);
    out->aim = ktr_wire_get_u16(r);
    out->buttons = ktr_wire_get_u8(r);
    out->flags = ktr_wire_get_u8(r);
    out->reserved = ktr_wire_get_u16(r);
    // The range is checked after reading, so a bad axis fails the record and rewinds the reader
    // through cursor_decoded.
    ktr_wire_require(r, out->move_x >= -127 && out->move_y >= -127);
    return cursor_decoded(r, start);
}

int ktr_input_frame_encode(std::span<uint8_t> out, const ktr_msg_input_frame_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // A count of 0 or more than the maximum marks the writer failed before anything is written.
    // The loop then runs no iterations because it checks `w.failed`.
    ktr_wire_require(&w, msg->count >= 1 && msg->count <= KTR_INPUT_FRAME_MAX);
    ktr_wire_put_u8(&w, msg->count);
    // The result is ignored on purpose: a failing command leaves `w` failed, which stops the loop
    // and is reported by ktr_wire_writer_result.
    for (uint8_t i = 0; i < msg->count && !w.failed; ++i) (void)ktr_input_command_encode(&w, &msg->commands[i]);
    return ktr_wire_writer_result(&w);
}

int ktr_input_frame_decode(std::span<const uint8_t> in, ktr_msg_input_frame_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->count = ktr_wire_get_u8(&r);
    // The count byte is read before it is checked, so `out->count` can hold a rejected value when
    // the decode fails.
    ktr_wire_require(&r, out->count >= 1 && out->count <= KTR_INPUT_FRAME_MAX);
    for (uint8_t i = 0; i < out->count && !r.failed; ++i) {
        (void)ktr_input_command_decode(&r, &out->commands[i]);
        if (i > 0) {
            // Ticks are compared as a signed 32-bit difference, so counter wraparound still counts
            // as forward. For example, 0xFFFFFFFE followed by 0x00000001 gives a step of 3 and is
            // accepted, while 10 followed by 7 gives -3 and fails the frame. Equal ticks give 0
            // and are allowed.
            const auto step = static_cast<int32_t>(out->commands[i].tick - out->commands[i - 1].tick);
            ktr_wire_require(&r, step >= 0);
        }
    }
    return ktr_wire_reader_result(&r);
}

int ktr_msg_interact_encode(std::span<uint8_t> out, const ktr_msg_interact_t* msg) {
    if (!msg) return -1;
    ktr_wire_writer_t w = ktr_wire_writer(out);
    // Actions outside 1..10 are refused on both sides, and here the check happens before the 5
    // bytes are written.
    ktr_wire_require(&w, msg->action >= 1 && msg->action <= 10);
    ktr_wire_put_u32(&w, msg->target);
    ktr_wire_put_u8(&w, msg->action);
    return ktr_wire_writer_result(&w);
}

int ktr_msg_interact_decode(std::span<const uint8_t> in, ktr_msg_interact_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    out->target = ktr_wire_get_u32(&r);
    out->action = ktr_wire_get_u8(&r);
    ktr_wire_require(&r, out->action >= 1 && out->action <= 10);
    return ktr_wire_reader_result(&r);
}

// ---- snapshots ------------------------------------------------------------

int ktr_snapshot_header_encode(ktr_wire_writer_t* w, const ktr_snapshot_header_t* h) {
    if (!w || !h) return -1;
    const size_t start = w->pos;
    // The header takes 14 bytes. Both the entity count and opaque10 are bounded on encode and
    // again on decode, so neither side emits or accepts a header the other would reject.
    ktr_wire_require(w, h->entity_count <= KTR_SNAPSHOT_ENTITIES_MAX && h->opaque10 <= 32);
    ktr_wire_put_u32(w, h->tick);
    ktr_wire_put_u32(w, h->ack_tick);
    ktr_wire_put_u16(w, h->entity_count);
    ktr_wire_put_u16(w, h->opaque10);
    ktr_wire_put_u8(w, h->opaque12);
    ktr_wire_put_u8(w, h->opaque13);
    return cursor_encoded(w, start) < 0 ? -1 : 0;
}

int ktr_snapshot_header_decode(ktr_wire_reader_t* r, ktr_snapshot_header_t* out) {
    if (!r || !out) return -1;
    const size_t start = r->pos;
    out->tick = ktr_wire_get_u32(r);
    out->ack_tick = ktr_wire_get_u32(r);
    out->entity_count = ktr_wire_get_u16(r);
    out->opaque10 = ktr_wire_get_u16(r);
    out->opaque12 = ktr_wire_get_u8(r);
    out->opaque13 = ktr_wire_get_u8(r);
    ktr_wire_require(r, out->entity_count <= KTR_SNAPSHOT_ENTITIES_MAX && out->opaque10 <= 32);
    return cursor_decoded(r, start);
}

// Writes 15 bytes. `e->ext` travels as the bitmask that the decoder later uses to find the
// extension fields.
int ktr_snapshot_entity_encode_base(ktr_wire_writer_t* w, const ktr_snapshot_entity_t* e) {
    if (!w || !e) return -1;
    const size_t start = w->pos;
    // Both bounds on kind rely on the enum ordering between KTR_ENTITY_PLAYER and KTR_ENTITY_ITEM.
    // Health above 100 is refused.
    ktr_wire_require(w, e->kind >= KTR_ENTITY_PLAYER && e->kind <= KTR_ENTITY_ITEM && e->health <= 100);
    ktr_wire_put_u32(w, e->entity_id);
    ktr_wire_put_u8(w, e->kind);
    ktr_wire_put_u8(w, e->state);
    ktr_wire_put_i16(w, e->x);
    ktr_wire_put_i16(w, e->y);
    ktr_wire_put_u16(w, e->facing);
    ktr_wire_put_u8(w, e->anim);
    ktr_wire_put_u8(w, e->health);
    ktr_wire_put_u8(w, e->ext);
    return cursor_encoded(w, start) < 0 ? -1 : 0;
}

int ktr_snapshot_entity_decode_base(ktr_wire_reader_t* r, ktr_snapshot_entity_t* out) {
    if (!r || !out) return -1;
    const size_t start = r->pos;
    // The 15-byte check up front means a truncated tail record fails cleanly. ktr_snapshot_decode
    // uses that failure to stop its loop.
    ktr_wire_require(r, ktr_wire_remaining(r) >= KTR_SNAPSHOT_ENTITY_BYTES);
    out->entity_id = ktr_wire_get_u32(r);
    out->kind = ktr_wire_get_u8(r);
    out->state = ktr_wire_get_u8(r);
    out->x = ktr_wire_get_i16(r);
    out->y = ktr_wire_get_i16(r);
    out->facing = ktr_wire_get_u16(r);
    out->anim = ktr_wire_get_u8(r);
    out->health = ktr_wire_get_u8(r);
    out->ext = ktr_wire_get_u8(r);
    ktr_wire_require(r, out->kind >= KTR_ENTITY_PLAYER && out->kind <= KTR_ENTITY_ITEM && out->health <= 100);
    return cursor_decoded(r, start);
}

// `ext_bits` is taken separately from the base record, but the decoder reads by `base->ext`. The
// caller must pass the same bits that were written in the base record, or the fields will not line
// up.
int ktr_snapshot_entity_encode_ext(ktr_wire_writer_t* w, uint8_t ext_bits, const ktr_snapshot_entity_ext_t* ext) {
    if (!w || !ext) return -1;
    const size_t start = w->pos;
    if (ext_bits & KTR_EXT_NAME) {
        // The length is checked before the name bytes are copied, so an oversized `name_len` never
        // reads past the name buffer.
        ktr_wire_require(w, ext->name_len <= KTR_SNAPSHOT_NAME_MAX);
        ktr_wire_put_u8(w, ext->name_len);
        if (!w->failed) ktr_wire_put_bytes(w, {reinterpret_cast<const uint8_t*>(ext->name), ext->name_len});
    }
    // The fields are written in bit order 0..7, matching the decoder's loop and its size table.
    // Reordering these lines changes the wire format.
    if (ext_bits & KTR_EXT_HELD_ITEM) ktr_wire_put_u16(w, ext->held_item);
    if (ext_bits & KTR_EXT_OPAQUE_X2) ktr_wire_put_u8(w, ext->opaque_x2);
    if (ext_bits & KTR_EXT_OPAQUE_X3) ktr_wire_put_u32(w, ext->opaque_x3);
    if (ext_bits & KTR_EXT_INFECTION_TICKS) ktr_wire_put_u16(w, ext->infection_ticks);
    if (ext_bits & KTR_EXT_HUNGER) ktr_wire_put_u8(w, ext->hunger);
    if (ext_bits & KTR_EXT_STAMINA) ktr_wire_put_u8(w, ext->stamina);
    if (ext_bits & KTR_EXT_ITEM_DEF) ktr_wire_put_u16(w, ext->item_def);
    return cursor_encoded(w, start) < 0 ? -1 : 0;
}

int ktr_snapshot_entity_decode_ext(ktr_wire_reader_t* r, const ktr_snapshot_entity_t* base,
                                   ktr_snapshot_entity_ext_t* out) {
    if (!r || !base || !out) return -1;
    *out = ktr_snapshot_entity_ext_t{};
    // Field sizes by bit; the name's is its length byte plus the name.
    constexpr size_t kSize[8] = {1, 2, 1, 4, 2, 1, 1, 2};
    // Extension fields are read in ascending bit order. Only bits set in the base record's `ext`
    // byte take any wire bytes.
    for (int bit = 0; bit < 8; ++bit) {
        if (!(base->ext & (1u << bit))) continue;
        size_t need = kSize[bit];
        // A name needs its length byte plus that many bytes. For example, a length byte of 5 makes
        // `need` equal 6.
        if (bit == 0 && ktr_wire_remaining(r) >= 1) need += r->in[r->pos];
        if (ktr_wire_remaining(r) < need) {
            // A field cut short is treated as absent, not as an error. The reader jumps to the end
            // of the input, so the next base record fails its length check and the snapshot decode
            // stops there.
            r->pos = r->failed ? r->pos : r->in.size();  // out of bytes: the rest is absent
            return 0;
        }
        switch (bit) {
            case 0: {
                const uint8_t n = ktr_wire_get_u8(r);
                const std::span<const uint8_t> name = ktr_wire_take(r, n);
                const uint8_t keep_max =
                    base->kind == KTR_ENTITY_NPC ? KTR_SNAPSHOT_NPC_NAME_MAX : KTR_SNAPSHOT_NAME_MAX;
                // A name longer than the limit for this kind is cut to that limit. All of its
                // bytes were already taken from the reader, so the following fields stay aligned.
                out->name_len = n < keep_max ? n : keep_max;
                std::memcpy(out->name, name.data(), out->name_len);
                out->name[out->name_len] = '\0';
                break;
            }
            case 1: out->held_item = ktr_wire_get_u16(r); break;
            case 2: out->opaque_x2 = ktr_wire_get_u8(r); break;
            case 3: out->opaque_x3 = ktr_wire_get_u32(r); break;
            case 4: out->infection_ticks = ktr_wire_get_u16(r); break;
            case 5: out->hunger = ktr_wire_get_u8(r); break;
            case 6: out->stamina = ktr_wire_get_u8(r); break;
            default: out->item_def = ktr_wire_get_u16(r); break;
        }
        // `present` records only the fields actually decoded, which can be fewer than `base->ext`
        // asks for when the input ran short.
        out->present |= static_cast<uint8_t>(1u << bit);
    }
    return 0;
}

int ktr_snapshot_decode(std::span<const uint8_t> in, ktr_snapshot_t* out) {
    if (!out) return -1;
    ktr_wire_reader_t r = ktr_wire_reader(in);
    // The count is reset first, so after an early stop it reflects only the records that decoded
    // fully.
    out->count = 0;
    if (ktr_snapshot_header_decode(&r, &out->header) != 0) return -1;
    // The function returns the number of records decoded, not a byte count. Callers compare it
    // with `header.entity_count` to detect a cut-off snapshot.
    while (out->count < out->header.entity_count) {
        ktr_snapshot_record_t& rec = out->records[out->count];
        // A failed base record is not counted. Its reader is rewound, and every record after it is
        // dropped.
        if (ktr_snapshot_entity_decode_base(&r, &rec.base) != 0) break;
        (void)ktr_snapshot_entity_decode_ext(&r, &rec.base, &rec.ext);
        ++out->count;
    }
    return out->count;
}

// ---- events ---------------------------------------------------------------

// Every event codec is the same frame around its field list: FIELDS(op)
// applies op to each (wire type, field) pair in wire order.
#define KTR_EVENT_FIXED_CODEC(name, FIELDS)                                                   \
    int ktr_event_##name##_encode(ktr_wire_writer_t* w, const ktr_event_##name##_t* ev) {     \
        if (!w || !ev) return -1;                                                             \
        const size_t start = w->pos;                                                          \
        FIELDS(KTR_PUT)                                                                       \
        return cursor_encoded(w, start);                                                      \
    }                                                                                         \
    int ktr_event_##name##_decode(ktr_wire_reader_t* r, ktr_event_##name##_t* out) {          \
        if (!r || !out) return -1;                                                            \
        const size_t start = r->pos;                                                          \
        FIELDS(KTR_GET)                                                                       \
        return cursor_decoded(r, start);                                                      \
    }
// KTR_PUT and KTR_GET name `w`/`ev` and `r`/`out` directly. They only work inside the bodies that
// KTR_EVENT_FIXED_CODEC generates, where those parameters exist.
#define KTR_PUT(type, field) ktr_wire_put_##type(w, ev->field);
#define KTR_GET(type, field) out->field = ktr_wire_get_##type(r);

// Each list fixes the wire order and size of its event. DAMAGE, for example, is 4+4+1+1+2+2 = 14
// bytes. These codecs check no ranges.
#define DAMAGE(op) op(u32, target_id) op(u32, source_id) op(u8, amount) op(u8, health_left) \
    op(i16, knockback) op(u16, weapon_def)
#define DEATH(op) op(u32, victim_id) op(u32, source_id) op(u16, source_code)
#define ITEM_DROP(op) op(u32, entity_id) op(i16, offset) op(u16, item_def)
#define INFECTION_START(op) op(u32, entity_id) op(u8, stage)
#define SOUND(op) op(u8, sound) op(i16, x) op(i16, y) op(u8, volume)
#define ZOMBIE_BIRTH(op) op(u32, zombie_id) op(u32, origin_id)
#define DIALOGUE_OPEN(op) op(u16, dialogue_id)
#define INTERACT_DENY(op) op(u8, reason)
#define PLAYER_LEAVE(op) op(u32, entity_id) op(u8, reason)
#define CLIMB_BEGIN(op) op(u32, entity_id) op(i16, climb_y)
#define ZONE_CHANGE(op) op(u8, zone) op(i16, x) op(i16, y)
#define BED_HARVESTED(op) op(i16, x) op(i16, y)
#define BULLET_TRACE(op) op(i16, x0) op(i16, y0) op(i16, x1) op(i16, y1)
#define BULLET_IMPACT(op) op(i16, x) op(i16, y) op(u8, impact)
#define BURN_BEGIN(op) op(u32, entity_id) op(i16, x) op(i16, y) op(u16, duration)
#define DOOR_STATE(op) op(u32, door_index) op(u8, open)
#define CORPSE_SEARCHED(op) op(u32, corpse_id) op(i16, found_item) op(u32, searcher_id)

// Each line defines an encode/decode pair. The encoder returns the bytes written; the decoder
// returns 0, or -1 with the reader rewound.
KTR_EVENT_FIXED_CODEC(damage, DAMAGE)
KTR_EVENT_FIXED_CODEC(death, DEATH)
KTR_EVENT_FIXED_CODEC(item_drop, ITEM_DROP)
KTR_EVENT_FIXED_CODEC(infection_start, INFECTION_START)
KTR_EVENT_FIXED_CODEC(sound, SOUND)
KTR_EVENT_FIXED_CODEC(zombie_birth, ZOMBIE_BIRTH)
KTR_EVENT_FIXED_CODEC(dialogue_open, DIALOGUE_OPEN)
KTR_EVENT_FIXED_CODEC(interact_deny, INTERACT_DENY)
KTR_EVENT_FIXED_CODEC(player_leave, PLAYER_LEAVE)
KTR_EVENT_FIXED_CODEC(climb_begin, CLIMB_BEGIN)
KTR_EVENT_FIXED_CODEC(zone_change, ZONE_CHANGE)
KTR_EVENT_FIXED_CODEC(bed_harvested, BED_HARVESTED)
KTR_EVENT_FIXED_CODEC(bullet_trace, BULLET_TRACE)
KTR_EVENT_FIXED_CODEC(bullet_impact, BULLET_IMPACT)
KTR_EVENT_FIXED_CODEC(burn_begin, BURN_BEGIN)
KTR_EVENT_FIXED_CODEC(door_state, DOOR_STATE)
KTR_EVENT_FIXED_CODEC(corpse_searched, CORPSE_SEARCHED)

int ktr_event_player_join_encode(ktr_wire_writer_t* w, const ktr_event_player_join_t* ev) {
    if (!w || !ev) return -1;
    const size_t start = w->pos;
    // An oversized name is cut to the maximum instead of failing, so the encoder never produces a
    // length that the decoder's check below would reject.
    const uint8_t n = ev->name_len < KTR_PLAYER_JOIN_NAME_MAX ? ev->name_len : KTR_PLAYER_JOIN_NAME_MAX;
    ktr_wire_put_u32(w, ev->entity_id);
    ktr_wire_put_bytes(w, ev->identity_pk);
    ktr_wire_put_u8(w, n);
    ktr_wire_put_bytes(w, {reinterpret_cast<const uint8_t*>(ev->name), n});
    return cursor_encoded(w, start);
}

int ktr_event_player_join_decode(ktr_wire_reader_t* r, ktr_event_player_join_t* out) {
    if (!r || !out) return -1;
    const size_t start = r->pos;
    out->entity_id = ktr_wire_get_u32(r);
    ktr_wire_get_bytes(r, out->identity_pk);
    out->name_len = ktr_wire_get_u8(r);
    // The length is checked before the take, and the copy happens only while the reader is still
    // good. A rejected length therefore never reaches `memcpy`.
    ktr_wire_require(r, out->name_len <= KTR_PLAYER_JOIN_NAME_MAX);
    const std::span<const uint8_t> name = ktr_wire_take(r, out->name_len);
    if (!r->failed) {
        std::memcpy(out->name, name.data(), name.size());
        // The name is NUL-terminated just after the copied bytes.
        out->name[name.size()] = '\0';
    }
    return cursor_decoded(r, start);
}

int ktr_event_sound_effect_id(uint8_t sound) {
    // Several sound codes share one effect id. Any code of 10 or more gives 0.
    constexpr int k_sound_effects[10] = {0, 1, 2, 3, 4, 2, 4, 6, 3, 7};
    return sound < 10 ? k_sound_effects[sound] : 0;
}

const char* ktr_event_interact_deny_text(uint8_t reason) {
    constexpr const char* k_deny_texts[8] = {
        "denied",        "marked: NPC refuses", "item locked",    "infected: cure yourself first",
        "missing ingredients", "no bed nearby", "inventory full", "locked.  find the key.",
    };
    // Any reason of 8 or more falls back to the same text as reason 0.
    return reason < 8 ? k_deny_texts[reason] : "denied";
}

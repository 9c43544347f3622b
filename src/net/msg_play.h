// Bodies of the messages that carry play: INPUT_FRAME and its input
// commands, INTERACT, SNAPSHOT (header, entity records and their extension
// fields) and the body of every world event. Records that sit inside a larger
// payload use cursor codecs over the shared reader and writer: an encoder
// writes at the writer's position and returns 0 (headers) or the bytes
// written (event bodies), a decoder reads at the reader's position; both fail
// with -1, marking the cursor failed, when the record does not fit or a value
// is out of range.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/wire_io.h"
#include "sim/command.h"
#include "sim/entity_pool.h"

// ---- input ----------------------------------------------------------------

inline constexpr size_t KTR_INPUT_COMMAND_BYTES = 12;
inline constexpr uint8_t KTR_INPUT_FRAME_MAX = 4;
inline constexpr uint8_t KTR_BUTTON_MELEE = 1 << 0;
inline constexpr uint8_t KTR_BUTTON_FIRE = 1 << 1;
inline constexpr uint8_t KTR_INPUT_FLAG_SPRINT = 1 << 3;

struct ktr_input_command_t {
    uint32_t tick;
    int8_t move_x;  // -127..127
    int8_t move_y;
    uint16_t aim;  // radians * 65535 / 2pi
    uint8_t buttons;
    uint8_t flags;
    uint16_t reserved;
};

struct ktr_msg_input_frame_t {
    uint8_t count;  // 1..4
    std::array<ktr_input_command_t, KTR_INPUT_FRAME_MAX> commands;  // oldest first
};

// INTERACT actions: ktr_interact_action (sim/command.h).
struct ktr_msg_interact_t {
    uint32_t target;
    uint8_t action;  // 1..10
};

[[nodiscard]] int ktr_input_command_encode(ktr_wire_writer_t* cursor, const ktr_input_command_t* cmd);
[[nodiscard]] int ktr_input_command_decode(ktr_wire_reader_t* cursor, ktr_input_command_t* out);
[[nodiscard]] int ktr_input_frame_encode(std::span<uint8_t> out, const ktr_msg_input_frame_t* msg);
// Refuses a tick that goes backwards between consecutive commands.
[[nodiscard]] int ktr_input_frame_decode(std::span<const uint8_t> in, ktr_msg_input_frame_t* out);
[[nodiscard]] int ktr_msg_interact_encode(std::span<uint8_t> out, const ktr_msg_interact_t* msg);
[[nodiscard]] int ktr_msg_interact_decode(std::span<const uint8_t> in, ktr_msg_interact_t* out);

// ---- snapshots ------------------------------------------------------------

inline constexpr size_t KTR_SNAPSHOT_HEADER_BYTES = 14;
inline constexpr size_t KTR_SNAPSHOT_ENTITY_BYTES = 15;
inline constexpr uint16_t KTR_SNAPSHOT_ENTITIES_MAX = 55;
inline constexpr uint8_t KTR_SNAPSHOT_NAME_MAX = 24;      // kept of a longer name
inline constexpr uint8_t KTR_SNAPSHOT_NPC_NAME_MAX = 23;

inline constexpr uint8_t KTR_ENTITY_STATE_REMOVED = 1 << 0;
inline constexpr uint8_t KTR_ENTITY_STATE_DOWN = 1 << 1;
inline constexpr uint8_t KTR_ENTITY_STATE_INFECTED = 1 << 2;
inline constexpr int KTR_ENTITY_STATE_VARIANT_SHIFT = 3;  // two bits

// Extension bits of an entity record, in the order their fields follow.
enum ktr_entity_ext_t : uint8_t {
    KTR_EXT_NAME = 1 << 0,
    KTR_EXT_HELD_ITEM = 1 << 1,
    KTR_EXT_OPAQUE_X2 = 1 << 2,
    KTR_EXT_OPAQUE_X3 = 1 << 3,
    KTR_EXT_INFECTION_TICKS = 1 << 4,
    KTR_EXT_HUNGER = 1 << 5,
    KTR_EXT_STAMINA = 1 << 6,
    KTR_EXT_ITEM_DEF = 1 << 7,
};

struct ktr_snapshot_header_t {
    uint32_t tick;
    uint32_t ack_tick;
    uint16_t entity_count;  // 0..55
    uint16_t opaque10;      // 0..32
    uint8_t opaque12;
    uint8_t opaque13;
};

struct ktr_snapshot_entity_t {
    uint32_t entity_id;
    uint8_t kind;  // 1..4
    uint8_t state;
    int16_t x;
    int16_t y;
    uint16_t facing;
    uint8_t anim;    // 1 walking
    uint8_t health;  // 0..100
    uint8_t ext;     // ktr_entity_ext_t bits
};

// The extension fields of one record; `present` has a bit for every field
// that was actually read.
struct ktr_snapshot_entity_ext_t {
    uint8_t present;
    uint8_t name_len;  // kept bytes
    char name[KTR_SNAPSHOT_NAME_MAX + 1];
    uint16_t held_item;
    uint8_t opaque_x2;
    uint32_t opaque_x3;
    uint16_t infection_ticks;  // 1/20 s
    uint8_t hunger;
    uint8_t stamina;
    uint16_t item_def;
};

struct ktr_snapshot_record_t {
    ktr_snapshot_entity_t base;
    ktr_snapshot_entity_ext_t ext;
};

// A whole decoded SNAPSHOT: `count` records were read (at most entity_count).
struct ktr_snapshot_t {
    ktr_snapshot_header_t header;
    uint16_t count;
    std::array<ktr_snapshot_record_t, KTR_SNAPSHOT_ENTITIES_MAX> records;
};

[[nodiscard]] int ktr_snapshot_header_encode(ktr_wire_writer_t* cursor, const ktr_snapshot_header_t* header);
[[nodiscard]] int ktr_snapshot_header_decode(ktr_wire_reader_t* cursor, ktr_snapshot_header_t* out);
[[nodiscard]] int ktr_snapshot_entity_encode_base(ktr_wire_writer_t* cursor, const ktr_snapshot_entity_t* entity);
// Refuses a kind outside 1..4 and a health above 100.
[[nodiscard]] int ktr_snapshot_entity_decode_base(ktr_wire_reader_t* cursor, ktr_snapshot_entity_t* out);
// Writes the fields named by `ext_bits`, in bit order; a name longer than 24
// bytes is refused. 0 or -1.
[[nodiscard]] int ktr_snapshot_entity_encode_ext(ktr_wire_writer_t* cursor, uint8_t ext_bits,
                                                 const ktr_snapshot_entity_ext_t* ext);
// Reads the fields named by base->ext. A field that does not fit in what
// remains is absent, and so is everything after it: the rest of the input is
// consumed, so the next base record fails. Names keep at most 24 bytes (23
// for NPCs); the rest is skipped. Always 0 for valid arguments.
int ktr_snapshot_entity_decode_ext(ktr_wire_reader_t* cursor, const ktr_snapshot_entity_t* base,
                                   ktr_snapshot_entity_ext_t* out);
// Header, then records until entity_count or the first record that does not
// decode; the records read stay in `out`. The count read, or -1 when the
// header does not decode.
int ktr_snapshot_decode(std::span<const uint8_t> in, ktr_snapshot_t* out);

// ---- events ---------------------------------------------------------------

enum ktr_event_kind_t : uint8_t {
    KTR_EVENT_DAMAGE = 1,
    KTR_EVENT_DEATH = 2,
    KTR_EVENT_ITEM_DROP = 3,
    KTR_EVENT_INFECTION_START = 4,
    KTR_EVENT_SOUND = 5,
    KTR_EVENT_ZOMBIE_BIRTH = 8,
    KTR_EVENT_DIALOGUE_OPEN = 9,
    KTR_EVENT_INTERACT_DENY = 10,
    KTR_EVENT_PLAYER_JOIN = 11,
    KTR_EVENT_PLAYER_LEAVE = 12,
    KTR_EVENT_CLIMB_BEGIN = 13,
    KTR_EVENT_ZONE_CHANGE = 14,
    KTR_EVENT_BED_HARVESTED = 15,
    KTR_EVENT_BULLET_TRACE = 20,
    KTR_EVENT_BULLET_IMPACT = 21,
    KTR_EVENT_BURN_BEGIN = 22,
    KTR_EVENT_DOOR_STATE = 23,
    KTR_EVENT_CORPSE_SEARCHED = 24,
    KTR_EVENT_KIND_MAX = 24,
};

inline constexpr uint8_t KTR_PLAYER_JOIN_NAME_MAX = 32;

struct ktr_event_damage_t {
    uint32_t target_id;
    uint32_t source_id;
    uint8_t amount;
    uint8_t health_left;
    int16_t knockback;
    uint16_t weapon_def;
};
struct ktr_event_death_t {
    uint32_t victim_id;
    uint32_t source_id;  // source_id and source_code 0: death by infection
    uint16_t source_code;
};
struct ktr_event_item_drop_t {
    uint32_t entity_id;
    int16_t offset;
    uint16_t item_def;
};
struct ktr_event_infection_start_t {
    uint32_t entity_id;
    uint8_t stage;
};
struct ktr_event_sound_t {
    uint8_t sound;  // 1..9; other values play nothing
    int16_t x;
    int16_t y;
    uint8_t volume;
};
struct ktr_event_zombie_birth_t {
    uint32_t zombie_id;
    uint32_t origin_id;
};
struct ktr_event_dialogue_open_t {
    uint16_t dialogue_id;
};
struct ktr_event_interact_deny_t {
    uint8_t reason;
};
struct ktr_event_player_join_t {
    uint32_t entity_id;
    std::array<uint8_t, 32> identity_pk;
    uint8_t name_len;  // 0..32
    char name[KTR_PLAYER_JOIN_NAME_MAX + 1];
};
struct ktr_event_player_leave_t {
    uint32_t entity_id;
    uint8_t reason;
};
struct ktr_event_climb_begin_t {
    uint32_t entity_id;
    int16_t climb_y;
};
struct ktr_event_zone_change_t {
    uint8_t zone;  // 0..9; larger zones are ignored by the client
    int16_t x;
    int16_t y;
};
struct ktr_event_bed_harvested_t {
    int16_t x;
    int16_t y;
};
struct ktr_event_bullet_trace_t {
    int16_t x0;
    int16_t y0;
    int16_t x1;
    int16_t y1;
};
struct ktr_event_bullet_impact_t {
    int16_t x;
    int16_t y;
    uint8_t impact;
};
struct ktr_event_burn_begin_t {
    uint32_t entity_id;
    int16_t x;
    int16_t y;
    uint16_t duration;
};
struct ktr_event_door_state_t {
    uint32_t door_index;
    uint8_t open;
};
struct ktr_event_corpse_searched_t {
    uint32_t corpse_id;
    int16_t found_item;  // 0: nothing found
    uint32_t searcher_id;
};

#define KTR_EVENT_CODEC(name)                                                                           \
    [[nodiscard]] int ktr_event_##name##_encode(ktr_wire_writer_t* cursor, const ktr_event_##name##_t* ev); \
    [[nodiscard]] int ktr_event_##name##_decode(ktr_wire_reader_t* cursor, ktr_event_##name##_t* out);
KTR_EVENT_CODEC(damage)
KTR_EVENT_CODEC(death)
KTR_EVENT_CODEC(item_drop)
KTR_EVENT_CODEC(infection_start)
KTR_EVENT_CODEC(sound)
KTR_EVENT_CODEC(zombie_birth)
KTR_EVENT_CODEC(dialogue_open)
KTR_EVENT_CODEC(interact_deny)
KTR_EVENT_CODEC(player_join)
KTR_EVENT_CODEC(player_leave)
KTR_EVENT_CODEC(climb_begin)
KTR_EVENT_CODEC(zone_change)
KTR_EVENT_CODEC(bed_harvested)
KTR_EVENT_CODEC(bullet_trace)
KTR_EVENT_CODEC(bullet_impact)
KTR_EVENT_CODEC(burn_begin)
KTR_EVENT_CODEC(door_state)
KTR_EVENT_CODEC(corpse_searched)
#undef KTR_EVENT_CODEC

// The sound effect a SOUND event's `sound` selects, or 0 for none.
int ktr_event_sound_effect_id(uint8_t sound);
// The toast an INTERACT_DENY reason shows.
const char* ktr_event_interact_deny_text(uint8_t reason);

// The multiplayer message handling: see mp_dispatch.h.
#include "mp/mp_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "app/scenes.h"
#include "app/solo_run.h"
#include "app/sound_cues.h"
#include "audio/audio.h"
#include "base/asset_path.h"
#include "mp/mp_session.h"
#include "net/msg_control.h"
#include "net/msg_play.h"
#include "net/packet.h"
#include "net/prediction.h"
#include "net/trade_client.h"
#include "persist/settings.h"
#include "render/palette.h"
#include "render/particles.h"
#include "sim/combat.h"
#include "sim/infection.h"
#include "sim/items.h"
#include "sim/map_tiles.h"
#include "sim/zones.h"
#include "ui/chat.h"
#include "ui/dialogue_overlay.h"
#include "ui/hud.h"
#include "ui/inventory_screen.h"
#include "ui/players_overlay.h"
#include "ui/stats_view.h"
#include "ui/survived.h"
#include "ui/widgets.h"
#include "voice/voice_session.h"

namespace {

// Pixels per tile, used to turn world pixel positions into the tile units the audio calls take;
// for example, x = 48 becomes 3.0.
constexpr float kTile = 16.0f;
// Milliseconds per world tick. Interpolation timestamps are built from it, so snapshot tick 200
// becomes 10000 ms.
constexpr uint32_t kMsPerTick = 50;
// Width of the `open_doors` bitmask. A door index of 64 or more gets no bit, but `door_state`
// still updates its tile.
constexpr int kDoorBits = 64;

// One decode buffer reused for every snapshot, so each decode overwrites the records of the
// previous one. Nothing may keep pointers into it across calls.
ktr_snapshot_t s_snap;  // one decoded snapshot at a time

// The local player's record in the solo slot. It can be null, and every caller checks.
ktr_world_player_t* me() { return ktr_world_player(&g_world, KTR_SOLO_SLOT); }

// Two bits of the entity state, read at the variant shift, give a value from 0 to 3.
uint8_t variant_of(uint8_t state) { return static_cast<uint8_t>((state >> KTR_ENTITY_STATE_VARIANT_SHIFT) & 3u); }

// Only variant 2 selects the female voice; variants 0, 1 and 3 all use the male voice.
uint32_t voice_of(uint8_t state) { return variant_of(state) == 2 ? KTR_SFX_VOICE_FEMALE : KTR_SFX_VOICE_MALE; }

// Posts a line on the system channel under the fixed label "[server]".
void system_line(const char* text) { ktr_ui_chat_on_recv(&g_chat, KTR_CHAT_SYSTEM, "[server]", text); }

// Closes the dialogue, the trade overlay and the inventory at once. Scene changes and the trade
// window call it.
void close_panels() {
    ktr_ui_dialogue_close();
    ktr_ui_trade_overlay_close();
    ktr_ui_inventory_close_now();
}

// ---- snapshots ---------------------------------------------------------------

// The day's time from the header's free bytes (world ticks, 20 a second),
// the days counted here across midnight.
void follow_clock(const ktr_snapshot_header_t& h) {
    // Time of day from two header bytes, low byte first: opaque12 = 0x34 and opaque13 = 0x12 give
    // 0x1234.
    const uint32_t tod = static_cast<uint32_t>(h.opaque12) | (static_cast<uint32_t>(h.opaque13) << 8);
    // A value of a full day or more is rejected, and the clock is left as it was.
    if (tod >= KTR_WORLD_TICKS_PER_DAY) return;
    ktr_world_time_t& c = g_world.clock;
    // Where the client's own clock is within its current day; it is compared with the server's
    // value to detect a day boundary.
    const uint32_t local = c.ticks % KTR_WORLD_TICKS_PER_DAY;
    uint32_t day = c.day;
    constexpr uint32_t quarter = KTR_WORLD_TICKS_PER_DAY / 4;
    // With D ticks per day: local = 0.9·D and tod = 0.1·D means the server passed midnight, so the
    // day goes up by one. The reverse case moves the day back one, but never below 0. Any other
    // pair keeps the day.
    if (local >= 3 * quarter && tod < quarter) ++day;                       // midnight passed
    else if (local < quarter && tod >= 3 * quarter && day > 0) --day;       // ran ahead of it here
    // Keeps day·D + D within uint32 range. Because tod < D, this also guarantees the rebuilt tick
    // count cannot wrap; if it could, the clock is left alone.
    if (day > (UINT32_MAX - KTR_WORLD_TICKS_PER_DAY) / KTR_WORLD_TICKS_PER_DAY) return;
    c.day = day;
    // The client clock is set to exactly the server's day and time of day.
    c.ticks = day * KTR_WORLD_TICKS_PER_DAY + tod;
    // Any partial tick the client had accumulated is dropped, so local time restarts from the
    // server's value.
    g_world.clock_accum = 0.0f;
}

// ack_tick is the last command tick the server applied; reconciliation replays the commands after
// it.
void apply_own(const ktr_snapshot_record_t& rec, uint32_t ack_tick) {
    ktr_world_player_t* p = me();
    if (!p) return;
    ktr_player_t& body = p->body;
    const ktr_snapshot_entity_ext_t& ext = rec.ext;
    // Hunger, stamina and the held item change only when their presence bits are set; health
    // always comes from the base record.
    if (ext.present & KTR_EXT_HUNGER) body.food = ext.hunger;
    if (ext.present & KTR_EXT_STAMINA) body.stamina = ext.stamina;
    body.health = rec.base.health;
    if (ext.present & KTR_EXT_HELD_ITEM) body.equipped = ext.held_item;
    // Where the server has the player after the command it applied last; the
    // commands it has not applied yet are replayed from there.
    if (!body.on_boat)
        ktr_reconcile_apply(&g_reconcile, &body.pos, &g_prediction, ack_tick, ktr_world_is_solid, &g_world,
                            {static_cast<float>(rec.base.x), static_cast<float>(rec.base.y)}, KTR_PREDICTION_STEP_S,
                            body.stamina);
    // Infection sync comes after position, so a player without a tracker still gets health and
    // position. While on a boat the position is not reconciled at all.
    ktr_infection_tracker_t* tracker = body.infection.get();
    if (!tracker) return;
    // The server's infected flag decides. Server clean while the local tracker is exposed or
    // incubating: reset. Server infected while the tracker is clean: expose. Any other pair is
    // left alone.
    const bool infected = rec.base.state & KTR_ENTITY_STATE_INFECTED;
    const uint32_t local = ktr_infection_state_get(tracker);
    const bool running = local == KTR_INFECTION_EXPOSED || local == KTR_INFECTION_INCUBATING;
    if (!infected && running) ktr_infection_reset(tracker);
    if (infected && local == KTR_INFECTION_CLEAN) ktr_infection_expose(tracker);
    // The state is read again so that a tracker exposed just above can be resumed in this same
    // snapshot.
    const uint32_t now = ktr_infection_state_get(tracker);
    // Server infection ticks become seconds at 20 ticks per second; 600 ticks resume at 30 s.
    if (infected && (ext.present & KTR_EXT_INFECTION_TICKS) &&
        (now == KTR_INFECTION_EXPOSED || now == KTR_INFECTION_INCUBATING))
        (void)ktr_infection_resume(tracker, now, static_cast<float>(ext.infection_ticks) / 20.0f);
}

// A fresh record for each snapshot. Fields whose ext bit is absent stay zero, so a missing
// item_def reads 0 and a missing name is empty.
ktr_remote_entity_t remote_record(const ktr_snapshot_record_t& rec, uint32_t tick) {
    ktr_remote_entity_t r{};
    r.entity_id = rec.base.entity_id;
    r.used = 1;
    r.kind = rec.base.kind;
    r.x = rec.base.x;
    r.y = rec.base.y;
    r.facing = rec.base.facing;
    r.anim = rec.base.anim;
    r.health = rec.base.health;
    r.state = rec.base.state;
    // The reap calls after the record loop compare against this tick.
    r.last_seen_tick = tick;
    if (rec.ext.present & KTR_EXT_ITEM_DEF) r.item_def = static_cast<int16_t>(rec.ext.item_def);
    if (rec.base.kind == KTR_ENTITY_NPC && (rec.ext.present & KTR_EXT_NAME)) {
        // The name is clamped to KTR_REMOTE_NAME_MAX and terminated at that length; only NPC
        // records carry names.
        r.name_len = static_cast<uint8_t>(std::min<int>(rec.ext.name_len, KTR_REMOTE_NAME_MAX));
        std::memcpy(r.name, rec.ext.name, r.name_len);
        r.name[r.name_len] = '\0';
    }
    return r;
}

void apply_other(const ktr_snapshot_record_t& rec, uint32_t tick) {
    const ktr_snapshot_entity_t& b = rec.base;
    // A removed entity is dropped from the table for its kind. Any kind other than player, NPC or
    // zombie is treated as an item.
    if (b.state & KTR_ENTITY_STATE_REMOVED) {
        switch (b.kind) {
            case KTR_ENTITY_PLAYER: ktr_interp_remove(&g_interp, b.entity_id); break;  // no ghost stays behind
            case KTR_ENTITY_NPC: ktr_remote_npc_mark_dead(&g_remote_npcs, b.entity_id); break;
            case KTR_ENTITY_ZOMBIE: ktr_remote_zombie_mark_dead(&g_remote_zombies, b.entity_id); break;
            default: ktr_remote_item_mark_dead(&g_remote_items, b.entity_id); break;
        }
        return;
    }
    if (b.kind == KTR_ENTITY_PLAYER) {
        // Players go to the interpolation buffer, timestamped with the snapshot tick in ms, rather
        // than to the remote tables.
        ktr_interp_ingest(&g_interp, b.entity_id, tick * kMsPerTick, b.facing, b.anim,
                          {static_cast<float>(b.x), static_cast<float>(b.y)});
        ktr_interp_set_health(&g_interp, b.entity_id, b.health);
        // The variant bits double as the remote player's gender.
        ktr_interp_set_gender(&g_interp, b.entity_id, variant_of(b.state));
        if (rec.ext.present & KTR_EXT_NAME) ktr_interp_set_name(&g_interp, b.entity_id, rec.ext.name, rec.ext.name_len);
        return;
    }
    // NPCs, zombies and items are inserted or updated by entity id in their own tables.
    const ktr_remote_entity_t r = remote_record(rec, tick);
    if (b.kind == KTR_ENTITY_NPC) ktr_remote_npc_upsert(&g_remote_npcs, &r);
    else if (b.kind == KTR_ENTITY_ZOMBIE) ktr_remote_zombie_upsert(&g_remote_zombies, &r);
    else ktr_remote_item_upsert(&g_remote_items, &r);
}

// The zombies still on their feet groan; the down ones are quiet.
void sync_groans() {
    // Gathers the actors in a fixed array; only the first n entries are filled and passed on.
    std::array<ktr_audio_ambient_actor_t, KTR_REMOTE_ZOMBIES> actors{};
    size_t n = 0;
    for (size_t i = 0; i < g_remote_zombies.records.size(); ++i) {
        const ktr_remote_entity_t& z = g_remote_zombies.records[i];
        if (!z.used || (z.state & KTR_ENTITY_STATE_DOWN)) continue;
        // Each actor id is its slot index plus one, so slot 0 becomes id 1. Positions are
        // converted to tiles.
        actors[n++] = {static_cast<uint16_t>(i + 1), voice_of(z.state), z.x / kTile, z.y / kTile};
    }
    // The whole set of groaning zombies is handed over after every snapshot, including an empty
    // set when none stand.
    ktr_audio_ambient_sync(std::span<const ktr_audio_ambient_actor_t>(actors.data(), n));
}

int apply_snapshot(std::span<const uint8_t> payload) {
    // A snapshot that fails to decode changes nothing, not even the clock.
    if (ktr_snapshot_decode(payload, &s_snap) < 0) return KTR_MP_SKIPPED;
    const uint32_t self = ktr_app_state_mp_self_id();
    follow_clock(s_snap.header);
    for (uint16_t i = 0; i < s_snap.count; ++i) {
        const ktr_snapshot_record_t& rec = s_snap.records[i];
        // The own record must match both the id and the player kind. A removed own record, or
        // another kind that carries the self id, is applied nowhere.
        const bool own = rec.base.entity_id == self && rec.base.kind == KTR_ENTITY_PLAYER;
        if (own && !(rec.base.state & KTR_ENTITY_STATE_REMOVED))
            apply_own(rec, s_snap.header.ack_tick);
        else if (rec.base.entity_id != self)
            apply_other(rec, s_snap.header.tick);
    }
    // Reaping runs after this snapshot has refreshed last_seen_tick on every record it carried, so
    // only entities it did not mention can age out.
    ktr_remote_npc_reap(&g_remote_npcs, s_snap.header.tick, KTR_REMOTE_MAX_AGE_TICKS);
    ktr_remote_zombie_reap(&g_remote_zombies, s_snap.header.tick, KTR_REMOTE_MAX_AGE_TICKS);
    ktr_remote_item_reap(&g_remote_items, s_snap.header.tick, KTR_REMOTE_MAX_AGE_TICKS);
    // Groans are resynced after reaping, so dropped zombies fall silent.
    sync_groans();
    return KTR_MP_HANDLED;
}

// ---- events --------------------------------------------------------------------

void own_death(const ktr_event_death_t& ev) {
    ktr_world_player_t* p = me();
    // The hit flash lasts 8 frames, twice the 4 frames a damage event gives.
    ktr_palette_blended_buffer()->hit_flash_frames = 8;
    ktr_audio_play_sfx(KTR_SFX_PLAYER_DEAD, 1.0f);
    ktr_scene_escape_reset();
    if (p) {
        p->body.health = 0;
        // A death with source id 0 and source code 0 is treated as infection: zombie groans in
        // both voices at the player's tile, a toast and a 2.5 s fade out.
        if (ev.source_id == 0 && ev.source_code == 0) {
            const float x = p->body.pos.x / kTile, y = p->body.pos.y / kTile;
            ktr_audio_play_sfx_actor(KTR_SFX_ZOMBIE_AMBIENT, KTR_SFX_VOICE_MALE, x, y, 1.0f);
            ktr_audio_play_sfx_actor(KTR_SFX_ZOMBIE_AMBIENT, KTR_SFX_VOICE_FEMALE, x, y, 0.85f);
        }
    }
    // The toast and fade happen even when the local player record is missing.
    if (ev.source_id == 0 && ev.source_code == 0) {
        ktr_ui_hud_set_toast("You have succumbed to infection.");
        ktr_ui_transition_start(KTR_TRANSITION_FADE_OUT, 2.5f);
    }
    // The post-game screen, on the same connection: nothing pumps it for
    // those 3 s, and the inbox keeps what arrives meanwhile.
    close_panels();
    // Switches to the post-game screen with the died cause and restarts its countdown.
    g_screen = KTR_SCREEN_POST_GAME;
    g_post_game_cause = KTR_POST_GAME_DIED;
    g_post_game_timer = KTR_MP_POST_GAME_SECONDS;
}

void door_state(const ktr_event_door_state_t& ev) {
    // Without a loaded map the event is ignored, including the bitmask.
    if (!g_world.map_loaded) return;
    // Sets or clears one bit: door 3 opening ORs in 0x8, and closing clears it.
    if (ev.door_index < static_cast<uint32_t>(kDoorBits)) {
        const uint64_t bit = uint64_t{1} << ev.door_index;
        g_world.open_doors = ev.open ? (g_world.open_doors | bit) : (g_world.open_doors & ~bit);
    }
    // door_index counts door objects in map order, so index 2 is the third door object found. Its
    // tile becomes an open door with last argument 0, or a closed door with 1.
    uint32_t rank = 0;
    for (const ktr_kmap_object_t& o : ktr_kmap_objects(&g_world.map)) {
        if (o.kind != KTR_MAPOBJ_DOOR) continue;
        if (rank++ != ev.door_index) continue;
        const int tx = o.x / KTR_TILE_SIZE, ty = o.y / KTR_TILE_SIZE;
        (void)ktr_kmap_set_tile(&g_world.map, tx, ty, ev.open ? KTR_TILE_DOOR_OPEN : KTR_TILE_DOOR, ev.open ? 0 : 1);
        // Only the first match is changed. An index past the last door changes no tile.
        return;
    }
}

void corpse_searched(const ktr_event_corpse_searched_t& ev) {
    (void)ktr_remote_zombie_mark_searched(&g_remote_zombies, ev.corpse_id);
    // Only the searcher gets a toast, and a searcher id of 0 never matches.
    if (ev.searcher_id == 0 || ev.searcher_id != ktr_app_state_mp_self_id()) return;
    if (ev.found_item == 0) {
        ktr_ui_hud_set_toast("Found nothing.");
        return;
    }
    const ktr_item_def_t* def = ktr_item_lookup(static_cast<uint16_t>(ev.found_item));
    // Name fallbacks: no definition gives "item", and an empty display name falls back to the key.
    const char* name = !def ? "item" : (def->name && def->name[0] ? def->name : def->key);
    char text[KTR_HUD_TOAST_MAX];
    // snprintf truncates long names to the toast size.
    std::snprintf(text, sizeof text, "Found %s", name ? name : "item");
    ktr_ui_hud_set_toast(text);
}

void player_join(const ktr_event_player_join_t& ev) {
    // The HUD learns the player; one muted in an earlier game stays unheard
    // (the relay is told).
    ktr_voice_session_on_player_join(g_net_client.get(), ev.entity_id, ev.identity_pk.data(), ev.name,
                                     &g_app_settings);
    // Logs the join to stderr only; the voice session already received the player.
    std::fprintf(stderr, "[mp] player %u joined: %s\n", ev.entity_id, ev.name);
}

void burn_begin(const ktr_event_burn_begin_t& ev) {
    // Outside the river zone, or with zero duration, the bales are marked burned and collapsed at
    // once with no scene.
    if (ev.duration == 0 || g_world.zone != KTR_ZONE_RIVER) {
        ktr_mp_bales_burned(true);  // the state without the scene
        return;
    }
    // In the river the flag is set, but the bales stay until the burn sequence brings them down.
    // The sequence starts only if it is not already running, so a repeated event does not restart
    // it.
    ktr_mp_bales_burned(false);
    if (g_world.burn.state != KTR_SEQUENCE_RUNNING) ktr_burn_begin(&g_world.burn);
    (void)ev;
}

int apply_event(std::span<const uint8_t> payload) {
    // The record header is read first; each case then decodes its own body from the same reader.
    ktr_wire_reader_t r = ktr_wire_reader(payload);
    ktr_event_record_header_t h{};
    if (ktr_event_record_decode_header(&r, &h) != 0) return KTR_MP_SKIPPED;
    const uint32_t self = ktr_app_state_mp_self_id();
    ktr_world_player_t* p = me();
// KTR_DECODE declares the typed event and returns SKIPPED if its body fails to decode, so a bad
// body has no effect.
#define KTR_DECODE(name, var)                                                   \
    ktr_event_##name##_t var{};                                                 \
    if (ktr_event_##name##_decode(&r, &var) != 0) return KTR_MP_SKIPPED;
    switch (h.kind) {
        // Damage decodes no body. It plays a sound and a 4-frame flash whoever was hit.
        case KTR_EVENT_DAMAGE:
            ktr_audio_play_sfx(KTR_SFX_ATTACK_KNIFE, 1.0f);
            ktr_palette_blended_buffer()->hit_flash_frames = 4;
            return KTR_MP_HANDLED;
        case KTR_EVENT_DEATH: {
            KTR_DECODE(death, ev)
            if (ev.victim_id == self && self != 0) {
                own_death(ev);
            } else if (const ktr_remote_entity_t* z = ktr_remote_find(g_remote_zombies.records, ev.victim_id)) {
                ktr_audio_play_sfx_actor(KTR_SFX_ZOMBIE_DEATH, voice_of(z->state), z->x / kTile, z->y / kTile, 0.8f);
            } else {
                ktr_audio_play_sfx(KTR_SFX_ZOMBIE_DEATH, 0.8f);
            }
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_ITEM_DROP: {
            // The body is decoded only so that a malformed record is skipped.
            KTR_DECODE(item_drop, ev)
            ktr_audio_play_sfx(KTR_SFX_ATTACK_KNIFE, 0.4f);
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_INFECTION_START: {
            KTR_DECODE(infection_start, ev)
            if (ev.entity_id == self && p && p->body.infection &&
                ktr_infection_state_get(p->body.infection.get()) == KTR_INFECTION_CLEAN)
                ktr_infection_expose(p->body.infection.get());
            // The alarm plays for any entity's infection start. Exposure happens only for self
            // when the tracker is clean.
            ktr_audio_play_sfx(KTR_SFX_INFECTION_ALARM, 1.0f);
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_SOUND: {
            KTR_DECODE(sound, ev)
            const int effect = ktr_event_sound_effect_id(ev.sound);
            if (effect == 0) return KTR_MP_SKIPPED;
            ktr_audio_play_sfx_at(static_cast<uint32_t>(effect), ev.x / kTile, ev.y / kTile, ev.volume / 255.0f);
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_ZOMBIE_BIRTH: {
            KTR_DECODE(zombie_birth, ev)
            std::fprintf(stderr, "[mp] event: zombie birth\n");
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_DIALOGUE_OPEN: {
            KTR_DECODE(dialogue_open, ev)
            g_dialogue_npc_eid = g_pending_talk_npc_eid;
            g_pending_talk_npc_eid = 0;
            if (p) (void)ktr_ui_dialogue_open(ev.dialogue_id, &p->body.inventory);
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_INTERACT_DENY: {
            KTR_DECODE(interact_deny, ev)
            ktr_ui_hud_set_toast(ktr_event_interact_deny_text(ev.reason));
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_PLAYER_JOIN: {
            KTR_DECODE(player_join, ev)
            player_join(ev);
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_PLAYER_LEAVE: {
            KTR_DECODE(player_leave, ev)
            ktr_voice_session_on_player_leave(ev.entity_id);
            ktr_interp_remove(&g_interp, ev.entity_id);  // no ghost stays behind
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_CLIMB_BEGIN: {
            KTR_DECODE(climb_begin, ev)
            if (ev.entity_id == self && p) p->climb = {KTR_SEQUENCE_RUNNING, 0.0f};
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_ZONE_CHANGE: {
            KTR_DECODE(zone_change, ev)
            return ktr_mp_zone_change(ev.zone, {static_cast<float>(ev.x), static_cast<float>(ev.y)}) == 0
                       ? KTR_MP_HANDLED
                       : KTR_MP_SKIPPED;
        }
        case KTR_EVENT_BULLET_TRACE: {
            KTR_DECODE(bullet_trace, ev)
            ktr_bullet_fx_push_trace({static_cast<float>(ev.x0), static_cast<float>(ev.y0)},
                                     {static_cast<float>(ev.x1), static_cast<float>(ev.y1)});
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_BULLET_IMPACT: {
            KTR_DECODE(bullet_impact, ev)
            ktr_bullet_fx_push_impact(ev.impact != 0, {static_cast<float>(ev.x), static_cast<float>(ev.y)});
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_BURN_BEGIN: {
            KTR_DECODE(burn_begin, ev)
            burn_begin(ev);
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_DOOR_STATE: {
            KTR_DECODE(door_state, ev)
            door_state(ev);
            return KTR_MP_HANDLED;
        }
        case KTR_EVENT_CORPSE_SEARCHED: {
            KTR_DECODE(corpse_searched, ev)
            corpse_searched(ev);
            return KTR_MP_HANDLED;
        }
        // Unlisted kinds are skipped without reading their bodies.
        default: return KTR_MP_SKIPPED;  // bed harvests and kinds this client does not know
    }
#undef KTR_DECODE
}

// ---- the rest ------------------------------------------------------------------

int apply_chat(std::span<const uint8_t> payload) {
    ktr_msg_chat_recv_t m{};
    // One extra byte holds the terminator after the longest text.
    std::array<char, KTR_CHAT_TEXT_MAX + 1> text{};
    if (ktr_msg_chat_recv_decode(payload, &m, text) != 0) return KTR_MP_SKIPPED;
    // Sanitized in place up to the first null byte.
    ktr_chat_sanitize_text(std::span(text.data(), std::strlen(text.data())));
    char label[KTR_CHAT_SENDER_MAX + 1];
    ktr_mp_sender_label(m.sender_id, label);
    ktr_ui_chat_on_recv(&g_chat, m.channel, label, text.data());
    return KTR_MP_HANDLED;
}

int apply_kicked(std::span<const uint8_t> payload) {
    ktr_msg_kicked_t m{};
    std::array<char, KTR_NOTICE_TEXT_MAX + 1> text{};
    // The game ends whether or not the body decodes; decoding only feeds the log line.
    if (ktr_msg_kicked_decode(payload, &m, text) == 0) {
        ktr_chat_sanitize_text(std::span(text.data(), std::strlen(text.data())));
        std::fprintf(stderr, "[mp] kicked: reason=%u msg=%s\n", m.reason, text.data());
    }
    ktr_app_state_mp_end_game(KTR_MP_END_KICKED);
    return KTR_MP_ENDED;
}

// The trade between players: the mirror follows the server, the window
// shows the mirror, and the end of a session is said in a toast.
int apply_trade(const ktr_net_msg_t& msg) {
    // The default branch handles TRADE_RESULT; dispatch routes only the four trade types here.
    switch (msg.type) {
        case KTR_MSG_TRADE_OPEN: {
            ktr_msg_trade_open_t m{};
            if (ktr_msg_trade_open_decode(msg.payload, &m) != 0) return KTR_MP_SKIPPED;
            close_panels();  // the window reads the keys the pack would
            ktr_trade_client_handle_open(&g_trade, m.entity_id);
            return KTR_MP_HANDLED;
        }
        case KTR_MSG_TRADE_OFFER_UPDATE: {
            ktr_msg_trade_offer_update_t m{};
            if (ktr_msg_trade_offer_update_decode(msg.payload, &m) != 0) return KTR_MP_SKIPPED;
            // The own id lets the mirror tell which side of the offer is local.
            return ktr_trade_client_handle_offer_update(&g_trade, &m, ktr_app_state_mp_self_id()) == 0
                       ? KTR_MP_HANDLED
                       : KTR_MP_SKIPPED;
        }
        case KTR_MSG_TRADE_CANCEL: {
            ktr_msg_trade_cancel_t m{};
            if (ktr_msg_trade_cancel_decode(msg.payload, &m) != 0) return KTR_MP_SKIPPED;
            ktr_trade_client_handle_cancel(&g_trade, m.reason);
            ktr_ui_hud_set_toast(ktr_trade_client_cancel_text(m.reason));
            return KTR_MP_HANDLED;
        }
        default: {
            ktr_msg_trade_result_t m{};
            if (ktr_msg_trade_result_decode(msg.payload, &m) != 0) return KTR_MP_SKIPPED;
            ktr_trade_client_handle_result(&g_trade, m.result);
            ktr_ui_hud_set_toast(ktr_trade_client_result_text(m.result));
            return KTR_MP_HANDLED;
        }
    }
}

int apply_stats(std::span<const uint8_t> payload) {
    // Decodes straight into the global stats; on failure the valid flag is not set here.
    if (ktr_msg_stats_response_decode(payload, &g_mp_stats) != 0) {
        std::fprintf(stderr, "[stats] failed to decode STATS_RESPONSE\n");
        return KTR_MP_SKIPPED;
    }
    g_mp_stats_valid = 1;
    ktr_ui_stats_overlay_show(&g_mp_stats.stats, g_mp_stats.score);
    return KTR_MP_HANDLED;
}

int apply_players(std::span<const uint8_t> payload) {
    auto list = std::make_unique<ktr_msg_players_list_t>();  // a scratch record for this message only
    if (ktr_msg_players_list_decode(payload, list.get()) != 0) {
        std::fprintf(stderr, "[players] failed to decode PLAYERS_LIST\n");
        return KTR_MP_SKIPPED;
    }
    // The rows are built on the heap as well, and the list count is clamped to KTR_PLAYERS_MAX.
    auto rows = std::make_unique<std::array<ktr_player_row_t, KTR_PLAYERS_MAX>>();
    const int count = std::min<int>(list->count, KTR_PLAYERS_MAX);
    for (int i = 0; i < count; ++i) {
        const ktr_player_entry_t& e = list->entries[static_cast<size_t>(i)];
        ktr_player_row_set(&(*rows)[static_cast<size_t>(i)], e.name, e.online != 0, e.seconds);
    }
    ktr_ui_players_overlay_set_data(rows->data(), count);
    return KTR_MP_HANDLED;
}

}  // namespace

bool ktr_mp_zone_loadable(int zone) {
    // A trial load into a temporary map that is always freed; the world is not touched.
    if (!ktr_zone_is_valid(zone)) return false;
    ktr_kmap_t map{};
    const bool ok = ktr_kmap_load_file(ktr_asset_path(ktr_zone_map_path(zone)), &map) == 0;
    ktr_kmap_free(&map);
    return ok;
}

void ktr_mp_sender_label(uint32_t sender_id, std::span<char> out) {
    // An empty buffer gets nothing. Otherwise the label is truncated to fit: id 7 gives
    // "player#7".
    if (out.empty()) return;
    if (sender_id == 0) std::snprintf(out.data(), out.size(), "[server]");
    else std::snprintf(out.data(), out.size(), "player#%u", sender_id);
}

void ktr_mp_apply_inv_sync(const ktr_msg_inv_sync_t& sync) {
    ktr_world_player_t* p = me();
    if (!p) return;
    ktr_inv_t& inv = p->body.inventory;
    // The grid size, occupancy, definitions and counts are all replaced by the server's copy.
    inv.width = sync.width;
    inv.height = sync.height;
    inv.occupancy = sync.occupancy;
    inv.definitions = sync.definitions;
    inv.counts = sync.counts;
    // A nonzero capacity means a loaded weapon: it is reinitialized from a held firearm, then the
    // server's rounds, capacity and reload override it. Reload ms become seconds, so 1500 gives
    // 1.5.
    if (sync.capacity != 0) {
        const ktr_item_def_t* held = ktr_item_lookup(p->body.equipped);
        if (held && held->category == KTR_ITEM_FIREARM) ktr_firearm_init_from_def(&p->firearm, held);
        p->firearm.rounds = sync.rounds;
        p->firearm.capacity = sync.capacity;
        p->firearm.reload_timer = static_cast<float>(sync.reload_ms) / 1000.0f;
    } else {
        // Capacity 0 clears the firearm and any reload in progress.
        ktr_firearm_init_from_def(&p->firearm, nullptr);
        p->firearm.reload_timer = 0.0f;
    }
}

int ktr_mp_apply_run_complete(std::span<const uint8_t> payload) {
    // Decodes into the global results, logging the outcome before checking it.
    const int rc = ktr_msg_run_complete_decode(payload, &g_mp_results);
    std::fprintf(stderr, "[mp.rescue] tick_outro: RUN_COMPLETE decode=%d row_count=%u score=%d\n", rc,
                 rc == 0 ? g_mp_results.row_count : 0u, rc == 0 ? g_mp_results.score : 0);
    if (rc != 0) return -1;
    g_mp_results_valid = 1;
    // The local player's stats take the server's run statistics.
    if (ktr_world_player_t* p = me()) p->stats = g_mp_results.stats;
    // The survival screen: the run, its score and the server's leaderboard.
    ktr_run_result_t result{};
    result.stats = g_mp_results.stats;
    result.score = g_mp_results.score;
    result.made_board = g_mp_results.self_listed;
    // The row count is clamped to what the result screen holds.
    result.row_count = std::min<uint8_t>(g_mp_results.row_count, KTR_RUN_RESULT_ROWS);
    auto row = [](ktr_run_result_row_t* out, const ktr_leaderboard_row_t& in) {
        // A negative opaque_i is clamped to 0 before the unsigned cast, so -5 becomes 0.
        ktr_run_result_row_set(out, in.name, in.score, static_cast<uint32_t>(std::max(0, in.opaque_i)), in.is_self);
    };
    for (uint8_t i = 0; i < result.row_count; ++i) row(&result.rows[i], g_mp_results.rows[i]);
    // The own row is always marked as self, whatever the server sent.
    row(&result.own, g_mp_results.player_row);
    result.own.is_self = 1;
    ktr_ui_survived_set_data(&result);
    return 0;
}

void ktr_mp_bales_burned(bool at_once) {
    ktr_world_t* w = &g_world;
    // The flag is always set.
    w->bales_burned = 1;
    // An immediate collapse needs the request, the river zone, a loaded map and at least one bale.
    if (!at_once || w->zone != KTR_ZONE_RIVER || !w->map_loaded || w->bale_count == 0) return;
    const auto& first = w->bales[0];
    // The first bale's tile is checked so the collapse runs only while the bales are still
    // standing.
    if (ktr_kmap_tile_at(&w->map, first[0], first[1]) == KTR_TILE_HAY_BALES) ktr_world_collapse_bales(w);
}

int ktr_mp_zone_change(int zone, ktr_vec2_t pos) {
    // An invalid zone fails before anything changes.
    if (!ktr_zone_is_valid(zone)) return -1;
    // A map that cannot load leaves the world, panels and escape state untouched.
    if (!ktr_mp_zone_loadable(zone)) {
        std::fprintf(stderr, "[app_state] ZONE_CHANGE load failed (target=%d) — staying on previous tilemap\n", zone);
        return -1;
    }
    const int from = g_world.zone;
    ktr_world_player_t* p = me();
    // The position before the move, falling back to the target when there is no local player; the
    // shove-off plays there.
    const ktr_vec2_t was = p ? p->body.pos : pos;
    // Off the beach in the dinghy: the shove-off plays on the water.
    const bool shove_off = zone == KTR_ZONE_OPEN_WATER && from == KTR_ZONE_BEACH && p &&
                           (p->escape.state == KTR_ESCAPE_NOT_STARTED || p->escape.state == KTR_ESCAPE_FINISHED);
    // A finished escape is reset on entering open water. shove_off was computed first, so a
    // finished escape still counts as a shove-off.
    if (zone == KTR_ZONE_OPEN_WATER && p && p->escape.state == KTR_ESCAPE_FINISHED) ktr_escape_reset(&p->escape);
    if (shove_off) {
        ktr_escape_begin_shove_off(&p->escape);
        p->escape_at = was;
        p->escape_moments = 0;
    }
    close_panels();
    // Returns -1 if the world's own zone load fails.
    if (ktr_world_load_zone(&g_world, zone, from) != 0) return -1;
    // The local simulation arenas start empty in the new zone.
    ktr_npc_arena_init(&g_world.npcs);
    ktr_zombie_arena_init(&g_world.zombies);
    ktr_item_entity_arena_init(&g_world.items);
    // The player pointer is fetched again after the load rather than reused.
    p = me();
    if (p) {
        p->body.pos = pos;
        // A player on a boat gets the boat placed at the new position with its animation
        // restarted.
        if (p->body.on_boat) {
            ktr_boat_init(&p->boat, pos);
            p->body.anim_time = 0.0f;
        }
        ktr_climb_reset(&p->climb);
    }
    // Nothing of the old zone stays: not its people, not its players.
    ktr_interp_init(&g_interp);
    ktr_remote_npc_init(&g_remote_npcs);
    ktr_remote_zombie_init(&g_remote_zombies);
    ktr_remote_item_init(&g_remote_items);
    // Particles are cleared only when the particle system exists.
    if (g_particles) ktr_particle_clear(g_particles.get());
    ktr_app_state_arrive_in_zone();
    // The shove-off event is sent after arrival, at the pre-move position.
    if (shove_off) {
        ktr_world_event_t e{};
        e.kind = KTR_EV_SHOVE_OFF;
        e.player = KTR_SOLO_SLOT;
        e.pos = was;
        ktr_scene_escape_event(e);
        ktr_sound_cue_event(&g_world, KTR_SOLO_SLOT, e);
    }
    // A fade out still running on arrival in the prison (as after an infection death) is turned
    // into a 1.5 s fade in.
    if (zone == KTR_ZONE_PRISON && ktr_ui_transition_active() && ktr_ui_transition_kind() == KTR_TRANSITION_FADE_OUT)
        ktr_ui_transition_start(KTR_TRANSITION_FADE_IN, 1.5f);
    // Any burn sequence from the previous zone is reset.
    ktr_burn_reset(&g_world.burn);
    // The server placed the player afresh: nothing of the old zone's walk is replayed.
    ktr_app_state_mp_reset_prediction();
    return 0;
}

int ktr_mp_dispatch(const ktr_net_msg_t& msg) {
    // Each message yields HANDLED, SKIPPED or ENDED; unknown types are skipped.
    switch (msg.type) {
        case KTR_MSG_SNAPSHOT: return apply_snapshot(msg.payload);
        case KTR_MSG_EVENT: return apply_event(msg.payload);
        case KTR_MSG_CHAT_RECV: return apply_chat(msg.payload);
        case KTR_MSG_EMOTE: {
            ktr_msg_emote_s2c_t m{};
            if (ktr_msg_emote_s2c_decode(msg.payload, &m) != 0) return KTR_MP_SKIPPED;
            // Emotes are only logged.
            std::fprintf(stderr, "[mp] emote %u from entity %u\n", m.emote, m.entity_id);
            return KTR_MP_HANDLED;
        }
        case KTR_MSG_INV_SYNC: {
            ktr_msg_inv_sync_t m{};
            if (ktr_msg_inv_sync_decode(msg.payload, &m) != 0) return KTR_MP_SKIPPED;
            ktr_mp_apply_inv_sync(m);
            return KTR_MP_HANDLED;
        }
        case KTR_MSG_TRADE_OPEN:
        case KTR_MSG_TRADE_OFFER_UPDATE:
        case KTR_MSG_TRADE_CANCEL:
        // The four trade types share one handler.
        case KTR_MSG_TRADE_RESULT: return apply_trade(msg);
        case KTR_MSG_BROADCAST: {
            ktr_msg_broadcast_t m{};
            std::array<char, KTR_NOTICE_TEXT_MAX + 1> text{};
            if (ktr_msg_broadcast_decode(msg.payload, &m, text) != 0) return KTR_MP_SKIPPED;
            ktr_chat_sanitize_text(std::span(text.data(), std::strlen(text.data())));
            ktr_ui_chat_on_broadcast(&g_chat, text.data());
            return KTR_MP_HANDLED;
        }
        case KTR_MSG_SHUTDOWN_NOTICE: {
            ktr_msg_shutdown_notice_t m{};
            if (ktr_msg_shutdown_notice_decode(msg.payload, &m) != 0) return KTR_MP_SKIPPED;
            // Sized for the fixed text plus a 32-bit count.
            char line[64];
            std::snprintf(line, sizeof line, "Server shutting down in %u seconds", m.seconds);
            system_line(line);
            return KTR_MP_HANDLED;
        }
        case KTR_MSG_KICKED: return apply_kicked(msg.payload);
        // A run result that fails to decode maps to SKIPPED.
        case KTR_MSG_RUN_COMPLETE: return ktr_mp_apply_run_complete(msg.payload) == 0 ? KTR_MP_HANDLED : KTR_MP_SKIPPED;
        case KTR_MSG_STATS_RESPONSE: return apply_stats(msg.payload);
        case KTR_MSG_PLAYERS_LIST: return apply_players(msg.payload);
        default: return KTR_MP_SKIPPED;
    }
}

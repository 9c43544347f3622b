// The server's world, as far as sessions need one: the zone maps, spawn
// points, movement from input commands and the players' snapshots. The world
// record of the simulation (NPCs, zombies, items, doors, events) takes over
// in ktr_srv_world_step_zone, one step per zone per tick.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/srv_internal.h"
#include "sim/move.h"

namespace {

// Snapshot positions are i16 from -2048 to 2047: maps wider than 2048 pixels
// cannot be described.
constexpr int k_max_map_tiles = 2048 / KTR_TILE_SIZE;
// Unreliable snapshots stay within one ENet datagram.
constexpr size_t k_snapshot_budget = 1176;

int16_t wire_coord(float v) {
    return static_cast<int16_t>(std::clamp(static_cast<int>(std::lround(v)), -2048, 2047));
}

// Applies one command exactly as the client's prediction does.
void apply_command(const ktr_kmap_t* map, ktr_srv_player_t* p, const ktr_input_command_t& cmd) {
    float mx = cmd.move_x / 127.0f, my = cmd.move_y / 127.0f;
    const float len2 = mx * mx + my * my;
    if (len2 > 1.0f) {  // an honest client stays within the unit circle
        const float len = std::sqrt(len2);
        mx /= len;
        my /= len;
    }
    const float step = KTR_SRV_WALK_SPEED * (KTR_SRV_TICK_MS / 1000.0f);
    const ktr_vec2_t delta{mx * step, my * step};
    p->pos = ktr_collision_resolve_axes(KTR_BODY_HITBOX, KTR_TILE_SIZE, ktr_kmap_is_solid_cb, map, p->pos, delta);
    const bool moving = len2 > 0.01f;
    p->anim = moving ? 1 : 0;
    if (moving) p->facing = static_cast<uint8_t>(ktr_facing_from_vec(mx, my));
    p->has_applied = true;
    p->last_applied_tick = cmd.tick;
    ++p->commands_applied;
}

ktr_snapshot_record_t player_record(const ktr_srv_session_t& s, bool own) {
    ktr_snapshot_record_t rec{};
    rec.base.entity_id = s.player.entity_id;
    rec.base.kind = KTR_ENTITY_PLAYER;
    rec.base.state = static_cast<uint8_t>((s.gender & 3) << KTR_ENTITY_STATE_VARIANT_SHIFT);
    rec.base.x = wire_coord(s.player.pos.x);
    rec.base.y = wire_coord(s.player.pos.y);
    rec.base.facing = static_cast<uint16_t>(s.player.facing * 8192);  // the direction index, as renderers read it
    rec.base.anim = s.player.anim;
    rec.base.health = 100;
    if (own) {
        rec.base.ext = KTR_EXT_HELD_ITEM;  // nothing in hand
    } else {
        rec.base.ext = KTR_EXT_NAME;
        rec.ext.name_len = s.name_len;
        std::memcpy(rec.ext.name, s.name, s.name_len);
    }
    return rec;
}

size_t record_bytes(const ktr_snapshot_record_t& rec) {
    return KTR_SNAPSHOT_ENTITY_BYTES + ((rec.base.ext & KTR_EXT_NAME) ? 1u + rec.ext.name_len : 0u) +
           ((rec.base.ext & KTR_EXT_HELD_ITEM) ? 2u : 0u);
}

// Records into SNAPSHOT messages of at most 55 records and about 1176
// bytes, all with the same tick and acknowledgement.
void send_records(ktr_srv_t* srv, ktr_srv_session_t* s, std::span<const ktr_snapshot_record_t> records,
                  uint16_t players_in_zone) {
    const uint32_t ack = s->player.has_applied ? s->player.last_applied_tick : 0;
    size_t next = 0;
    do {
        std::array<uint8_t, k_snapshot_budget> payload{};
        size_t count = 0, bytes = KTR_SNAPSHOT_HEADER_BYTES;
        while (next + count < records.size() && count < KTR_SNAPSHOT_ENTITIES_MAX &&
               bytes + record_bytes(records[next + count]) <= payload.size())
            bytes += record_bytes(records[next + count++]);
        ktr_wire_writer_t w = ktr_wire_writer(payload);
        const ktr_snapshot_header_t h{srv->tick, ack, static_cast<uint16_t>(count), players_in_zone, 0, 0};
        bool ok = ktr_snapshot_header_encode(&w, &h) == 0;
        for (size_t i = 0; i < count && ok; ++i) {
            const ktr_snapshot_record_t& rec = records[next + i];
            ok = ktr_snapshot_entity_encode_base(&w, &rec.base) == 0 &&
                 ktr_snapshot_entity_encode_ext(&w, rec.base.ext, &rec.ext) == 0;
        }
        if (!ok) return;
        (void)ktr_srv_send_authed(srv, s, KTR_MSG_SNAPSHOT, 2, std::span(payload).first(w.pos));
        next += count;
    } while (next < records.size());
}

}  // namespace

int ktr_srv_world_load(ktr_srv_t* srv, const char* assets_dir) {
    constexpr std::string_view prefix = "assets/";
    for (int zone = 0; zone < KTR_ZONE_COUNT; ++zone) {
        std::string_view rel = ktr_zone_map_path(zone);
        if (rel.substr(0, prefix.size()) == prefix) rel.remove_prefix(prefix.size());
        const std::string path = std::string(assets_dir) + "/" + std::string(rel);
        ktr_kmap_t& map = srv->zones[static_cast<size_t>(zone)];
        if (ktr_kmap_load_file(path.c_str(), &map) != 0) {
            ktr_srv_log(srv, "[server] cannot load the map of zone %d: %s", zone, path.c_str());
            return -1;
        }
        if (map.width > k_max_map_tiles || map.height > k_max_map_tiles) {
            ktr_srv_log(srv, "[server] the map of zone %d is %ux%u tiles; at most %dx%d fit the wire", zone, map.width,
                        map.height, k_max_map_tiles, k_max_map_tiles);
            return -1;
        }
    }
    return 0;
}

ktr_vec2_t ktr_srv_world_spawn(ktr_srv_t* srv, uint8_t zone) {
    ktr_vec2_t pos{0, 0};
    if (zone < KTR_ZONE_COUNT) (void)ktr_player_spawn_pick(&srv->zones[zone], &srv->rng, &pos);
    return pos;
}

void ktr_srv_world_step_zone(ktr_srv_t* srv, uint8_t zone) {
    const ktr_kmap_t* map = &srv->zones[zone];
    for (ktr_srv_session_t& s : srv->sessions) {
        if (s.state != KTR_SRV_PLAYING || !s.in_play || s.player.zone != zone) continue;
        for (uint8_t i = 0; i < s.player.due_count; ++i) apply_command(map, &s.player, s.player.due[i]);
        s.player.due_count = 0;
    }
}

void ktr_srv_world_send_snapshots(ktr_srv_t* srv, uint8_t zone) {
    std::array<ktr_srv_session_t*, KTR_SRV_MAX_CONNECTIONS> here{};
    size_t n = 0;
    for (ktr_srv_session_t& s : srv->sessions)
        if (s.state == KTR_SRV_PLAYING && s.player.zone == zone) here[n++] = &s;
    const uint16_t players = static_cast<uint16_t>(std::min<size_t>(n, KTR_SRV_MAX_PLAYERS));
    std::array<ktr_snapshot_record_t, KTR_SRV_MAX_CONNECTIONS> records{};
    for (size_t i = 0; i < n; ++i) {
        ktr_srv_session_t* s = here[i];
        if (!s->in_play) continue;  // the lobby drops snapshots
        size_t count = 0;
        records[count++] = player_record(*s, true);
        for (size_t j = 0; j < n; ++j)
            if (j != i) records[count++] = player_record(*here[j], false);
        send_records(srv, s, std::span(records).first(count), players);
    }
}

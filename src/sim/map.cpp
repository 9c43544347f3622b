/*
 * Turns a .kmap byte image into an owning ktr_kmap_t, writes such a record back in the same
 * layout, and answers tile and placed-object queries over it. Loading goes from
 * ktr_kmap_load_reported to ktr_kmap_load_file, which reads the file into memory, to
 * ktr_kmap_load_alloc, which parses it with ByteReader and fills the caller's record only once
 * every check has passed. The tile queries index the row-major layers as y * width + x, and treat
 * anything outside the map as solid or empty. The object queries scan ktr_kmap_objects in file
 * order, so the first match, ranks and array positions all depend on the order the objects were
 * stored in.
 */
#include "sim/map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// Little-endian reads over the image with a sticky failure: a read past the
// end yields 0 and marks the reader, and nothing is ever read outside it.
struct ByteReader {
    std::span<const uint8_t> data;
    size_t pos = 0;
    bool overflow = false;

    // The subtraction cannot wrap, because pos only moves forward after a successful has() and so
    // never exceeds the size; with 10 bytes and pos 8, has(2) is true and has(3) is false.
    bool has(size_t n) const { return !overflow && n <= data.size() - pos; }
    uint8_t u8() {
        if (!has(1)) return fail<uint8_t>();
        return data[pos++];
    }
    uint16_t u16() {
        if (!has(2)) return fail<uint16_t>();
        // The first byte is the low half: bytes 0x34, 0x12 give 0x1234.
        const uint16_t v = static_cast<uint16_t>(data[pos] | (data[pos + 1] << 8));
        pos += 2;
        return v;
    }
    uint32_t u32() {
        if (!has(4)) return fail<uint32_t>();
        const uint32_t v = uint32_t{data[pos]} | (uint32_t{data[pos + 1]} << 8) | (uint32_t{data[pos + 2]} << 16) |
                           (uint32_t{data[pos + 3]} << 24);
        pos += 4;
        return v;
    }
    // The result is a view into the input image, not a copy, so it is valid only while the
    // caller's data lives; after an overflow it is an empty span.
    std::span<const uint8_t> bytes(size_t n) {
        if (!has(n)) {
            overflow = true;
            return {};
        }
        auto s = data.subspan(pos, n);
        pos += n;
        return s;
    }
    // Setting overflow makes every later has() false, so one short read fails all following reads
    // and a caller may check the flag once after several reads.
    template <typename T>
    T fail() {
        overflow = true;
        return T{};
    }
};

template <typename T>
ktr_kmap_block<T> alloc_block(size_t count) {
    // malloc reports failure as a null block, which callers test; the block is later released with
    // free by ktr_kmap_heap_free.
    return ktr_kmap_block<T>(static_cast<T*>(std::malloc(count * sizeof(T))));
}

void put_u16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

ktr_vec2_t object_pos(const ktr_kmap_object_t& o) { return {static_cast<float>(o.x), static_cast<float>(o.y)}; }

// A pixel position truncated toward zero; false when it has no int32 value.
bool truncate_position(ktr_vec2_t at, int32_t* x, int32_t* y) {
    // Both bounds are powers of two that a float holds exactly; the negated test also rejects NaN,
    // since every comparison with NaN is false.
    constexpr float lo = -2147483648.0f, hi = 2147483648.0f;
    if (!(at.x >= lo && at.x < hi && at.y >= lo && at.y < hi)) return false;
    *x = static_cast<int32_t>(at.x);
    *y = static_cast<int32_t>(at.y);
    return true;
}

// A map counts as having objects only with a non-null array and a non-zero count; every object
// query below goes through this test or through ktr_kmap_objects, which applies it.
bool has_objects(const ktr_kmap_t* map) { return map && map->objects && map->object_count > 0; }

// The first object of a kind in file order, or null.
const ktr_kmap_object_t* first_of(const ktr_kmap_t* map, uint16_t kind) {
    if (!has_objects(map)) return nullptr;
    for (const auto& o : ktr_kmap_objects(map))
        if (o.kind == kind) return &o;
    return nullptr;
}

// The nearest object of a kind within reach; ties keep the earlier one.
const ktr_kmap_object_t* nearest_of(const ktr_kmap_t* map, uint16_t kind, ktr_vec2_t at) {
    if (!has_objects(map)) return nullptr;
    const ktr_kmap_object_t* best = nullptr;
    // A candidate must come under 1025 squared pixels: 32 px away gives 1024 and qualifies, 33 px
    // gives 1089 and does not.
    float best_d = static_cast<float>(KTR_REACH_SQ + 1);
    for (const auto& o : ktr_kmap_objects(map)) {
        if (o.kind != kind) continue;
        const float dx = static_cast<float>(o.x) - at.x;
        const float dy = static_cast<float>(o.y) - at.y;
        const float d = dx * dx + dy * dy;
        // The comparison is strict, so an equally near object later in file order does not replace
        // the earlier one.
        if (d < best_d) {
            best_d = d;
            best = &o;
        }
    }
    return best;
}

}  // namespace

// --- loading ----------------------------------------------------------------

int ktr_kmap_load_alloc(const uint8_t* data, size_t length, ktr_kmap_t* out) {
    if (!data || !out) return -1;
    ByteReader r{std::span<const uint8_t>(data, length)};

    const uint32_t magic = r.u32();
    // Each header check reads the overflow flag, so a truncated header is rejected before its
    // zero-filled values are trusted.
    if (r.overflow || magic != KTR_KMAP_MAGIC) return -1;
    const uint32_t version = r.u32();
    if (r.overflow || (version != 1 && version != 2)) return -1;
    const uint16_t width = r.u16();
    const uint16_t height = r.u16();
    const uint16_t reserved = r.u16();
    const uint16_t zero = r.u16();
    if (r.overflow || zero != 0) return -1;
    // Widened to 32 bits before multiplying: 65535 * 65535 still fits, and a 3 by 2 map gives 6
    // cells.
    const uint32_t cells = uint32_t{width} * uint32_t{height};
    if (cells > KTR_KMAP_MAX_CELLS) return -1;
    const uint16_t name_len = r.u16();
    if (r.overflow || name_len > KTR_KMAP_MAX_NAME) return -1;
    const auto name = r.bytes(name_len);
    if (r.overflow) return -1;
    const uint8_t marker = r.u8();
    // The second byte of the marker pair is consumed so that the tile layer starts at 20 + L.
    r.u8();  // not interpreted
    if (r.overflow || marker != 1) return -1;
    // For 6 cells this takes 12 tile bytes and 6 solidity bytes; both views are taken before any
    // allocation, so a short file fails with nothing allocated.
    const auto tile_bytes = r.bytes(size_t{cells} * 2);
    const auto solid_bytes = r.bytes(cells);
    if (r.overflow) return -1;
    uint32_t count = 0;
    std::span<const uint8_t> object_bytes;
    // Version 1 images carry no object section, so count stays 0 and the map gets no object array.
    if (version == 2) {
        count = r.u32();
        if (r.overflow || count > KTR_KMAP_MAX_OBJECTS) return -1;
        object_bytes = r.bytes(size_t{count} * KTR_KMAP_OBJECT_BYTES);
        if (r.overflow) return -1;
    }

    // Everything is in range: build the record, then hand it over whole. A
    // failed allocation releases what was made through the owners.
    ktr_kmap_t map;
    map.magic = magic;
    map.version = version;
    map.width = width;
    map.height = height;
    map.reserved = reserved;
    map.zero = zero;
    map.name = alloc_block<char>(size_t{name_len} + 1);
    // An early return here or below destroys the local record, whose owners free any block already
    // made, and out keeps its previous contents.
    if (!map.name) return -1;
    if (name_len) std::memcpy(map.name.get(), name.data(), name_len);
    // The terminator makes name usable as a C string, which ktr_kmap_encode relies on through
    // strlen.
    map.name[name_len] = '\0';
    if (cells > 0) {
        map.tiles = alloc_block<uint16_t>(cells);
        map.solid = alloc_block<uint8_t>(cells);
        // If only one of the two allocations succeeded, returning releases it through its owner.
        if (!map.tiles || !map.solid) return -1;
        for (uint32_t i = 0; i < cells; ++i)
            map.tiles[i] = static_cast<uint16_t>(tile_bytes[2 * i] | (tile_bytes[2 * i + 1] << 8));
        std::memcpy(map.solid.get(), solid_bytes.data(), cells);
    }
    if (count > 0) {
        map.objects = alloc_block<ktr_kmap_object_t>(count);
        if (!map.objects) return -1;
        // This reader spans exactly count * 16 bytes, already checked above, so none of its reads
        // can overflow.
        ByteReader obj{object_bytes};
        for (uint32_t i = 0; i < count; ++i) {
            ktr_kmap_object_t& o = map.objects[i];
            o.kind = obj.u16();
            o.param = obj.u16();
            // The unsigned value converts to int32 by keeping its bits, so 0xFFFFFFF0 becomes -16
            // and negative positions survive a round trip through ktr_kmap_encode.
            o.x = static_cast<int32_t>(obj.u32());
            o.y = static_cast<int32_t>(obj.u32());
            o.reserved = obj.u32();
        }
    }
    map.object_count = count;
    *out = std::move(map);
    return 0;
}

int ktr_kmap_load_file(const char* path, ktr_kmap_t* out) {
    if (!path || !out) return -1;
    // O_NONBLOCK: a FIFO planted at the path must not hang the game in
    // open(); anything but a regular file is refused just below.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const off_t end = lseek(fd, 0, SEEK_END);
    // The size comes from seeking to the end, is bounded before any allocation, and the position
    // is then rewound for reading.
    if (end < 0 || static_cast<uint64_t>(end) > KTR_KMAP_MAX_FILE_BYTES) return -1;
    if (lseek(fd, 0, SEEK_SET) != 0) return -1;
    const size_t size = static_cast<size_t>(end);
    // At least one byte is requested, so an empty file is not confused with a failed allocation
    // when malloc(0) returns null; the parser then rejects the empty image.
    auto buffer = alloc_block<uint8_t>(size > 0 ? size : 1);
    if (!buffer) return -1;
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, buffer.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // A read error, or end of file before the measured size is reached (the file shrank),
        // fails the load.
        if (n <= 0) return -1;
        got += static_cast<size_t>(n);
    }
    return ktr_kmap_load_alloc(buffer.get(), size, out);
}

int ktr_kmap_load_reported(const char* path, ktr_kmap_t* out) {
    if (ktr_kmap_load_file(path, out) == 0) return 0;
    std::fprintf(stderr, "[tile] failed to load kmap: %s\n", path ? path : "(null)");
    return -1;
}

void ktr_kmap_free(ktr_kmap_t* map) {
    if (!map) return;
    *map = ktr_kmap_t{};
}

int ktr_kmap_create(ktr_kmap_t* out, uint16_t width, uint16_t height, const char* name) {
    if (!out) return -1;
    const size_t name_len = name ? std::strlen(name) : 0;
    const uint32_t cells = uint32_t{width} * height;
    if (name_len > KTR_KMAP_MAX_NAME || cells > KTR_KMAP_MAX_CELLS) return -1;
    ktr_kmap_t map;
    map.magic = KTR_KMAP_MAGIC;
    // Created maps are version 2, so ktr_kmap_encode writes an object section for them even before
    // any objects are set.
    map.version = 2;
    map.width = width;
    map.height = height;
    map.name = alloc_block<char>(name_len + 1);
    if (!map.name) return -1;
    if (name_len) std::memcpy(map.name.get(), name, name_len);
    map.name[name_len] = '\0';
    if (cells > 0) {
        map.tiles = alloc_block<uint16_t>(cells);
        map.solid = alloc_block<uint8_t>(cells);
        if (!map.tiles || !map.solid) return -1;
        std::memset(map.tiles.get(), 0, cells * sizeof(uint16_t));
        std::memset(map.solid.get(), 0, cells);
    }
    *out = std::move(map);
    return 0;
}

int ktr_kmap_set_objects(ktr_kmap_t* map, std::span<const ktr_kmap_object_t> objects) {
    if (!map || objects.size() > KTR_KMAP_MAX_OBJECTS) return -1;
    // The copy is built before the map is touched, so a failed allocation leaves the map's
    // existing objects in place; an empty span leaves the map with no array and a count of 0.
    ktr_kmap_block<ktr_kmap_object_t> copy;
    if (!objects.empty()) {
        copy = alloc_block<ktr_kmap_object_t>(objects.size());
        if (!copy) return -1;
        std::memcpy(copy.get(), objects.data(), objects.size_bytes());
    }
    // Moving in the new block frees the previous object array.
    map->objects = std::move(copy);
    map->object_count = static_cast<uint32_t>(objects.size());
    return 0;
}

int ktr_kmap_encode(const ktr_kmap_t* map, std::vector<uint8_t>* out) {
    if (!map || !out) return -1;
    const uint32_t cells = uint32_t{map->width} * map->height;
    const size_t name_len = map->name ? std::strlen(map->name.get()) : 0;
    if (cells > KTR_KMAP_MAX_CELLS || name_len > KTR_KMAP_MAX_NAME || map->object_count > KTR_KMAP_MAX_OBJECTS)
        return -1;
    // Every check runs before out is cleared, so a refused map leaves the caller's buffer as it
    // was.
    if (cells > 0 && (!map->tiles || !map->solid)) return -1;
    if (map->object_count > 0 && !map->objects) return -1;
    // A version 1 map that has gained objects is written as version 2, since version 1 has no
    // object section.
    const uint32_t version = (map->object_count > 0 || map->version == 2) ? 2 : 1;
    out->clear();
    put_u32(out, KTR_KMAP_MAGIC);
    put_u32(out, version);
    put_u16(out, map->width);
    put_u16(out, map->height);
    put_u16(out, map->reserved);
    // The must-be-zero field is always written as 0, whatever the record's zero member holds.
    put_u16(out, 0);
    put_u16(out, static_cast<uint16_t>(name_len));
    out->insert(out->end(), map->name.get(), map->name.get() + name_len);
    out->push_back(1);
    out->push_back(0);
    for (uint32_t i = 0; i < cells; ++i) put_u16(out, map->tiles[i]);
    for (uint32_t i = 0; i < cells; ++i) out->push_back(map->solid[i]);
    if (version == 2) {
        put_u32(out, map->object_count);
        for (const auto& o : ktr_kmap_objects(map)) {
            put_u16(out, o.kind);
            put_u16(out, o.param);
            // Positions are written as their two's complement bits, which the loader converts back
            // to int32.
            put_u32(out, static_cast<uint32_t>(o.x));
            put_u32(out, static_cast<uint32_t>(o.y));
            put_u32(out, o.reserved);
        }
    }
    return 0;
}

std::span<const ktr_kmap_object_t> ktr_kmap_objects(const ktr_kmap_t* map) {
    if (!has_objects(map)) return {};
    return {map->objects.get(), map->object_count};
}

// --- tiles ------------------------------------------------------------------

int ktr_kmap_is_solid(const ktr_kmap_t* map, int tile_x, int tile_y) {
    if (!map || !map->solid) return 1;
    if (tile_x < 0 || tile_y < 0 || tile_x >= map->width || tile_y >= map->height) return 1;
    // Row-major index: in a map 10 tiles wide, tile (3, 2) is byte 23. The size_t arithmetic
    // avoids int overflow on large maps.
    return map->solid[static_cast<size_t>(tile_y) * map->width + static_cast<size_t>(tile_x)] != 0;
}

int ktr_kmap_is_solid_cb(const void* context, int tile_x, int tile_y) {
    return ktr_kmap_is_solid(static_cast<const ktr_kmap_t*>(context), tile_x, tile_y);
}

uint16_t ktr_kmap_tile_at(const ktr_kmap_t* map, int tile_x, int tile_y) {
    if (!map || !map->tiles) return 0;
    if (tile_x < 0 || tile_y < 0 || tile_x >= map->width || tile_y >= map->height) return 0;
    return map->tiles[static_cast<size_t>(tile_y) * map->width + static_cast<size_t>(tile_x)];
}

int ktr_kmap_set_tile(ktr_kmap_t* map, int tile_x, int tile_y, uint16_t tile_id, int solid) {
    if (!map || !map->tiles || !map->solid) return -1;
    if (tile_x < 0 || tile_y < 0 || tile_x >= map->width || tile_y >= map->height) return -1;
    const size_t i = static_cast<size_t>(tile_y) * map->width + static_cast<size_t>(tile_x);
    map->tiles[i] = tile_id;
    map->solid[i] = solid ? 1 : 0;
    return 0;
}

int ktr_kmap_clear_solid_by_tile(ktr_kmap_t* map, uint16_t tile_id) {
    if (!map || !map->tiles || !map->solid) return 0;
    const size_t cells = size_t{map->width} * map->height;
    int changed = 0;
    for (size_t i = 0; i < cells; ++i) {
        // Tiles that are already open are not counted, so the result is the number actually
        // changed.
        if (map->tiles[i] == tile_id && map->solid[i] != 0) {
            map->solid[i] = 0;
            ++changed;
        }
    }
    return changed;
}

// --- spawns and arrivals ----------------------------------------------------

int ktr_player_spawn_pick(const ktr_kmap_t* map, ktr_rng_t* rng, ktr_vec2_t* out) {
    if (!has_objects(map) || !rng || !out) return 0;
    uint32_t count = 0;
    for (const auto& o : ktr_kmap_objects(map))
        if (o.kind == KTR_MAPOBJ_PLAYER_SPAWN) ++count;
    if (count == 0) return 0;
    // The generator advances only when there is at least one spawn; with 3 spawns and v = 7, pick
    // is 1 and the second spawn in file order is chosen.
    uint32_t pick = ktr_rng_next_u32(rng) % count;
    for (const auto& o : ktr_kmap_objects(map)) {
        if (o.kind != KTR_MAPOBJ_PLAYER_SPAWN) continue;
        // The post-decrement tests the current value before lowering it, so pick 0 selects the
        // first spawn reached.
        if (pick-- == 0) {
            *out = object_pos(o);
            return 1;
        }
    }
    return 0;
}

int ktr_arrival_spawn_for(const ktr_kmap_t* map, uint8_t from_zone, ktr_vec2_t* out) {
    if (from_zone == 0 || !has_objects(map) || !out) return 0;
    for (const auto& o : ktr_kmap_objects(map)) {
        // The parameter is compared with the promoted zone byte, so an arrival whose parameter is
        // above 255 never matches.
        if (o.kind == KTR_MAPOBJ_ARRIVAL && o.param == from_zone) {
            *out = object_pos(o);
            return 1;
        }
    }
    return 0;
}

int ktr_player_spawn_pick_from(const ktr_kmap_t* map, ktr_rng_t* rng, uint8_t from_zone, ktr_vec2_t* out) {
    if (!map || !out) return 0;
    // An arrival for the zone wins; only without one does the random or first-spawn fallback run,
    // and with no rng nothing is drawn.
    if (from_zone != 0 && ktr_arrival_spawn_for(map, from_zone, out)) return 1;
    if (rng) return ktr_player_spawn_pick(map, rng, out);
    if (const auto* o = first_of(map, KTR_MAPOBJ_PLAYER_SPAWN)) {
        *out = object_pos(*o);
        return 1;
    }
    return 0;
}

// --- locators ---------------------------------------------------------------

int ktr_climb_point_locate(const ktr_kmap_t* map, ktr_vec2_t* out_pos) {
    return ktr_climb_point_locate_target(map, out_pos, nullptr);
}

int ktr_climb_point_locate_target(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint8_t* out_zone) {
    const auto* o = first_of(map, KTR_MAPOBJ_CLIMB_POINT);
    if (!o) return 0;
    if (out_pos) *out_pos = object_pos(*o);
    // Only the low byte of the parameter is the target zone; the high byte is dropped.
    if (out_zone) *out_zone = static_cast<uint8_t>(o->param & 0xFF);
    return 1;
}

int ktr_zone_transition_locate(const ktr_kmap_t* map, ktr_vec2_t* out_pos, int32_t* out_zone) {
    const auto* o = first_of(map, KTR_MAPOBJ_ZONE_EXIT);
    if (!o) return 0;
    if (out_pos) *out_pos = object_pos(*o);
    // The whole 16-bit parameter is widened to the zone value, without masking.
    if (out_zone) *out_zone = o->param;
    return 1;
}

int ktr_rescue_ship_locate(const ktr_kmap_t* map, ktr_vec2_t* out_pos) {
    const auto* o = first_of(map, KTR_MAPOBJ_RESCUE_SHIP);
    if (!o) return 0;
    if (out_pos) *out_pos = object_pos(*o);
    return 1;
}

int ktr_dinghy_locate_all(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint16_t* out_param, int max) {
    if (!has_objects(map) || max <= 0) return 0;
    int n = 0;
    for (const auto& o : ktr_kmap_objects(map)) {
        if (o.kind != KTR_MAPOBJ_DINGHY) continue;
        // Both output arrays, when given, must hold at least max entries; the loop stops as soon
        // as max dinghies have been written.
        if (out_pos) out_pos[n] = object_pos(o);
        if (out_param) out_param[n] = o.param;
        if (++n == max) break;
    }
    return n;
}

int ktr_building_door_locate_nearest(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint8_t* out_zone, ktr_vec2_t at) {
    const auto* o = nearest_of(map, KTR_MAPOBJ_BUILDING_DOOR, at);
    if (!o) return 0;
    if (out_pos) *out_pos = object_pos(*o);
    if (out_zone) *out_zone = static_cast<uint8_t>(o->param & 0xFF);
    return 1;
}

int ktr_locked_door_locate_nearest(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint8_t* out_high,
                                   uint8_t* out_low, ktr_vec2_t at) {
    const auto* o = nearest_of(map, KTR_MAPOBJ_LOCKED_DOOR, at);
    if (!o) return 0;
    if (out_pos) *out_pos = object_pos(*o);
    // The parameter is split into its two bytes: 0x0203 gives high 2 and low 3.
    if (out_high) *out_high = static_cast<uint8_t>(o->param >> 8);
    if (out_low) *out_low = static_cast<uint8_t>(o->param & 0xFF);
    return 1;
}

int ktr_door_locate_nearest(const ktr_kmap_t* map, ktr_vec2_t* out_pos, uint16_t* out_key, ktr_vec2_t at) {
    const auto* o = nearest_of(map, KTR_MAPOBJ_DOOR, at);
    if (!o) return 0;
    if (out_pos) *out_pos = object_pos(*o);
    if (out_key) *out_key = o->param;
    return 1;
}

int ktr_door_object_index(const ktr_kmap_t* map, ktr_vec2_t at) {
    int32_t ax = 0, ay = 0;
    if (!has_objects(map) || !truncate_position(at, &ax, &ay)) return -1;
    int rank = 0;
    for (const auto& o : ktr_kmap_objects(map)) {
        if (o.kind != KTR_MAPOBJ_DOOR) continue;
        // The rank counts doors only: with objects [door, spawn, door at `at`] the result is 1,
        // where ktr_locked_door_object_index counts every object.
        if (o.x == ax && o.y == ay) return rank;
        ++rank;
    }
    return -1;
}

int ktr_locked_door_object_index(const ktr_kmap_t* map, ktr_vec2_t at) {
    int32_t ax = 0, ay = 0;
    if (!has_objects(map) || !truncate_position(at, &ax, &ay)) return -1;
    const auto objects = ktr_kmap_objects(map);
    // The result indexes the full object array, so objects of other kinds before the locked door
    // raise it; with [spawn, item, locked door at `at`] it is 2.
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i].kind == KTR_MAPOBJ_LOCKED_DOOR && objects[i].x == ax && objects[i].y == ay)
            return static_cast<int>(i);
    return -1;
}

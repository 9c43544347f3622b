// The interpolation table and the remote tables: see remote.h.
#include "net/remote.h"

#include <cstring>

namespace {

// Mutable twin of ktr_interp_find: returns the first used slot with this id. Id 0 is refused, so a
// zeroed free slot can never match.
ktr_interp_slot_t* slot_of(ktr_interp_t* interp, uint32_t entity_id) {
    if (!interp || entity_id == 0) return nullptr;
    for (ktr_interp_slot_t& s : interp->slots)
        if (s.used && s.entity_id == entity_id) return &s;
    return nullptr;
}

// The newest valid sample (the earlier ring position on equal times), or null.
const ktr_interp_sample_t* newest(const ktr_interp_slot_t& s) {
    const ktr_interp_sample_t* best = nullptr;
    for (const ktr_interp_sample_t& smp : s.samples)
        if (smp.valid && (!best || smp.time_ms > best->time_ms)) best = &smp;
    return best;
}

// First used record with this id. Id 0 is refused. Shared by mark_dead and
// ktr_remote_zombie_mark_searched.
ktr_remote_entity_t* record_of(std::span<ktr_remote_entity_t> records, uint32_t entity_id) {
    if (entity_id == 0) return nullptr;
    for (ktr_remote_entity_t& r : records)
        if (r.used && r.entity_id == entity_id) return &r;
    return nullptr;
}

// One pass both looks for the id and remembers the first free record. A null record is ignored.
void upsert(std::span<ktr_remote_entity_t> records, const ktr_remote_entity_t* in) {
    if (!in) return;
    ktr_remote_entity_t* free_slot = nullptr;
    for (ktr_remote_entity_t& r : records) {
        if (r.used && r.entity_id == in->entity_id) {
            // The old record is copied first because the overwrite on the next line destroys the
            // name and the searched flag that are merged back below.
            const ktr_remote_entity_t old = r;
            r = *in;
            // The stored record is marked used whatever the incoming record says.
            r.used = 1;
            // An update without a name keeps the name the NPC had.
            if (in->kind == KTR_REMOTE_NPC && in->name_len == 0 && old.name_len > 0) {
                r.name_len = old.name_len;
                std::memcpy(r.name, old.name, sizeof r.name);
            }
            // A searched corpse stays searched.
            if (old.searched) r.searched = 1;
            return;
        }
        // The scan goes on after a free record is found, so an existing entry later in the table
        // still wins. With records [free, id 7], an update for 7 overwrites index 1 and leaves
        // index 0 free.
        if (!r.used && !free_slot) free_slot = &r;
    }
    // The table is full and the id is new: the record is silently dropped.
    if (!free_slot) return;
    *free_slot = *in;
    free_slot->used = 1;
}

// The subtraction is unsigned and then read as signed, so tick wrap is handled. With current_tick
// 10 and last_seen 4294967294 the age is 12 and the record goes. A last_seen ahead of current_tick
// gives a negative age and the record stays. With max_age 4, a record seen at tick 100 lasts
// through tick 104 and is freed at 105.
void reap(std::span<ktr_remote_entity_t> records, uint32_t current_tick, int32_t max_age) {
    for (ktr_remote_entity_t& r : records)
        if (r.used && static_cast<int32_t>(current_tick - r.last_seen_tick) > max_age) r = ktr_remote_entity_t{};
}

// Freeing resets the whole record, so the name and the searched flag go with it.
void mark_dead(std::span<ktr_remote_entity_t> records, uint32_t entity_id) {
    if (ktr_remote_entity_t* r = record_of(records, entity_id)) *r = ktr_remote_entity_t{};
}

void clear(std::span<ktr_remote_entity_t> records) {
    for (ktr_remote_entity_t& r : records) r = ktr_remote_entity_t{};
}

}  // namespace

// ---- players ----------------------------------------------------------------

void ktr_interp_init(ktr_interp_t* interp) {
    if (!interp) return;
    for (ktr_interp_slot_t& s : interp->slots) s = ktr_interp_slot_t{};
}

// Samples are stored in arrival order in a ring and are never sorted by time. ktr_interp_sample
// and newest pick by time_ms instead.
void ktr_interp_ingest(ktr_interp_t* interp, uint32_t entity_id, uint32_t time_ms, uint16_t facing, uint8_t anim,
                       ktr_vec2_t position) {
    if (!interp || entity_id == 0) return;
    ktr_interp_slot_t* s = slot_of(interp, entity_id);
    if (!s) {
        for (ktr_interp_slot_t& candidate : interp->slots) {
            if (candidate.used) continue;
            // The free slot is reset before use, so no samples or name left over from an earlier
            // player survive.
            candidate = ktr_interp_slot_t{};
            candidate.entity_id = entity_id;
            candidate.used = 1;
            candidate.health = 100;
            s = &candidate;
            break;
        }
        if (!s) return;  // 25 players already: this one waits for a free slot
    }
    s->samples[s->write] = {time_ms, position.x, position.y, facing, anim, 1};
    // The ring wraps after 8 writes, so the ninth sample overwrites the first one to arrive,
    // whatever its time.
    s->write = static_cast<uint8_t>((s->write + 1) % KTR_INTERP_SAMPLES);
}

int ktr_interp_sample(const ktr_interp_t* interp, uint32_t entity_id, uint32_t render_ms, ktr_interp_pose_t* out) {
    const ktr_interp_slot_t* s = ktr_interp_find(interp, entity_id);
    if (!s || !out) return 0;
    // Clamping to 0 keeps the unsigned subtraction from wrapping during the first 100 ms.
    const uint32_t t = render_ms < KTR_INTERP_DELAY_MS ? 0 : render_ms - KTR_INTERP_DELAY_MS;
    const ktr_interp_sample_t* r = nullptr;  // the newest at or before t
    const ktr_interp_sample_t* n = nullptr;  // the oldest at or after t
    // For samples at 1000 and 1050 and render_ms 1125, t is 1025: r is the 1000 sample and n the
    // 1050 sample.
    for (const ktr_interp_sample_t& smp : s->samples) {
        if (!smp.valid) continue;
        if (smp.time_ms <= t && (!r || smp.time_ms > r->time_ms)) r = &smp;
        if (smp.time_ms >= t && (!n || smp.time_ms < n->time_ms)) n = &smp;
    }
    if (!r) return 0;  // t lies before every sample: nothing to show yet
    // n is null once t is past the newest sample, so the player is held at r. When a sample sits
    // exactly at t, r and n share its time.
    if (!n || n == r || n->time_ms == r->time_ms) {
        *out = {{r->x, r->y}, r->facing, r->anim};
        return 1;
    }
    // Here r->time_ms < t < n->time_ms, so f lies strictly between 0 and 1. In the example above f
    // is 0.5, so the position is halfway and the facing is taken from n.
    const float f = static_cast<float>(t - r->time_ms) / static_cast<float>(n->time_ms - r->time_ms);
    out->pos = {r->x + (n->x - r->x) * f, r->y + (n->y - r->y) * f};
    out->facing = f >= 0.5f ? n->facing : r->facing;
    // Animation is not blended; it always comes from the earlier sample.
    out->anim = r->anim;
    return 1;
}

void ktr_interp_remove(ktr_interp_t* interp, uint32_t entity_id) {
    if (ktr_interp_slot_t* s = slot_of(interp, entity_id)) *s = ktr_interp_slot_t{};
}

void ktr_interp_set_name(ktr_interp_t* interp, uint32_t entity_id, const char* bytes, size_t len) {
    ktr_interp_slot_t* s = slot_of(interp, entity_id);
    // A null pointer with len 0 is allowed and clears the name to empty.
    if (!s || (!bytes && len > 0)) return;
    // The name buffer holds 24 bytes plus its terminator, so even a truncated name ends in '\0'.
    // Bytes of 128 and above are copied unchanged.
    const size_t n = len < KTR_INTERP_NAME_MAX ? len : KTR_INTERP_NAME_MAX;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        s->name[i] = (c < 32 || c == 127) ? '_' : static_cast<char>(c);
    }
    s->name[n] = '\0';
    s->name_len = static_cast<uint8_t>(n);
}

void ktr_interp_set_health(ktr_interp_t* interp, uint32_t entity_id, uint8_t health) {
    if (ktr_interp_slot_t* s = slot_of(interp, entity_id)) s->health = health > 100 ? 100 : health;
}

void ktr_interp_set_gender(ktr_interp_t* interp, uint32_t entity_id, uint8_t gender) {
    // An out-of-range gender falls back to 0; it is not clamped to 2.
    if (ktr_interp_slot_t* s = slot_of(interp, entity_id)) s->gender = gender > 2 ? 0 : gender;
}

const ktr_interp_slot_t* ktr_interp_find(const ktr_interp_t* interp, uint32_t entity_id) {
    if (!interp || entity_id == 0) return nullptr;
    for (const ktr_interp_slot_t& s : interp->slots)
        if (s.used && s.entity_id == entity_id) return &s;
    return nullptr;
}

uint32_t ktr_interp_closest_entity_within(const ktr_interp_t* interp, ktr_vec2_t position, float radius) {
    if (!interp) return 0;
    uint32_t best = 0;
    // Distances are compared squared. A radius of 0 matches nobody.
    float limit = radius * radius;
    for (const ktr_interp_slot_t& s : interp->slots) {
        // A slot that has no valid sample yet is skipped.
        if (!s.used || s.entity_id == 0) continue;
        const ktr_interp_sample_t* smp = newest(s);
        if (!smp) continue;
        const float dx = smp->x - position.x, dy = smp->y - position.y;
        const float d2 = dx * dx + dy * dy;
        if (d2 < limit) {
            best = s.entity_id;
            // The bound shrinks to the best distance found, so a later slot must be strictly
            // closer. On a tie the earlier slot wins.
            limit = d2;
        }
    }
    return best;
}

int ktr_interp_count(const ktr_interp_t* interp) {
    int n = 0;
    if (interp)
        for (const ktr_interp_slot_t& s : interp->slots) n += s.used ? 1 : 0;
    return n;
}

// ---- NPCs, zombies and ground items -------------------------------------------

void ktr_remote_npc_init(ktr_remote_npcs_t* t) {
    // The table wrappers for NPCs, zombies and items only guard against a null table and forward
    // to the shared helpers.
    if (t) clear(t->records);
}
void ktr_remote_npc_upsert(ktr_remote_npcs_t* t, const ktr_remote_entity_t* rec) {
    if (t) upsert(t->records, rec);
}
void ktr_remote_npc_reap(ktr_remote_npcs_t* t, uint32_t current_tick, int32_t max_age) {
    if (t) reap(t->records, current_tick, max_age);
}
void ktr_remote_npc_mark_dead(ktr_remote_npcs_t* t, uint32_t entity_id) {
    if (t) mark_dead(t->records, entity_id);
}

void ktr_remote_zombie_init(ktr_remote_zombies_t* t) {
    if (t) clear(t->records);
}
void ktr_remote_zombie_upsert(ktr_remote_zombies_t* t, const ktr_remote_entity_t* rec) {
    if (t) upsert(t->records, rec);
}
void ktr_remote_zombie_reap(ktr_remote_zombies_t* t, uint32_t current_tick, int32_t max_age) {
    if (t) reap(t->records, current_tick, max_age);
}
void ktr_remote_zombie_mark_dead(ktr_remote_zombies_t* t, uint32_t entity_id) {
    if (t) mark_dead(t->records, entity_id);
}
// The flag survives later upserts of the same id through upsert's merge, but a reap or mark_dead
// clears it with the record.
int ktr_remote_zombie_mark_searched(ktr_remote_zombies_t* t, uint32_t entity_id) {
    ktr_remote_entity_t* r = t ? record_of(t->records, entity_id) : nullptr;
    if (!r) return -1;
    r->searched = 1;
    return 0;
}

void ktr_remote_item_init(ktr_remote_items_t* t) {
    if (t) clear(t->records);
}
void ktr_remote_item_upsert(ktr_remote_items_t* t, const ktr_remote_entity_t* rec) {
    if (t) upsert(t->records, rec);
}
void ktr_remote_item_reap(ktr_remote_items_t* t, uint32_t current_tick, int32_t max_age) {
    if (t) reap(t->records, current_tick, max_age);
}
void ktr_remote_item_mark_dead(ktr_remote_items_t* t, uint32_t entity_id) {
    if (t) mark_dead(t->records, entity_id);
}

// Const twin of record_of. It takes any table's records as a span.
const ktr_remote_entity_t* ktr_remote_find(std::span<const ktr_remote_entity_t> records, uint32_t entity_id) {
    if (entity_id == 0) return nullptr;
    for (const ktr_remote_entity_t& r : records)
        if (r.used && r.entity_id == entity_id) return &r;
    return nullptr;
}

int ktr_remote_count(std::span<const ktr_remote_entity_t> records) {
    int n = 0;
    for (const ktr_remote_entity_t& r : records) n += r.used ? 1 : 0;
    return n;
}

/*
 * Runs three fixed-size slot pools (NPCs, zombies, ground items) through one set of templates. A
 * slot's generation is odd while it is free and even while it is live: take pops a free slot and
 * makes its generation even, release makes it odd again and pushes the slot back, and resolve
 * accepts a handle only when its generation matches an even slot generation. Each spawn function
 * takes a slot, wipes the record and writes a header that carries the new handle. Iterators scan
 * slots in order and yield only live ones. An arena must be initialised before any spawn.
 */
#include "sim/entity_pool.h"

namespace {

template <typename Arena>
void arena_init(Arena* arena) {
    if (!arena) return;
    *arena = Arena{};
    const int n = static_cast<int>(arena->records.size());
    // Starting every slot at odd 1 marks it free; the first take makes it 2.
    arena->generations.fill(1);
    // Bottom of the stack holds N-1, the top 0: the first spawn takes slot 0.
    for (int i = 0; i < n; ++i) arena->free_stack[i] = static_cast<uint16_t>(n - 1 - i);
    arena->free_count = static_cast<uint16_t>(n);
    arena->live_count = 0;
}

// Pops a free slot and makes it live; returns the slot or -1.
template <typename Arena>
int arena_take(Arena* arena) {
    if (!arena || arena->free_count == 0) return -1;
    const int slot = arena->free_stack[--arena->free_count];
    uint16_t& gen = arena->generations[slot];
    // Odd becomes even on take. A slot freed at 0xFFFF would wrap to 0, so it jumps to 2 instead;
    // a live generation is therefore never 0. Example: a fresh slot 3 goes from 1 to 2, and
    // handle_of then gives 0x00020003.
    gen = gen == 0xFFFF ? 2 : static_cast<uint16_t>(gen + 1);
    ++arena->live_count;
    return slot;
}

template <typename Arena>
ktr_handle_t handle_of(const Arena* arena, int slot) {
    return (static_cast<uint32_t>(arena->generations[slot]) << 16) | static_cast<uint32_t>(slot);
}

template <typename Arena>
int arena_resolve(const Arena* arena, ktr_handle_t handle) {
    if (!arena) return -1;
    const uint32_t slot = handle & 0xFFFFu;
    const uint32_t gen = handle >> 16;
    // Slot bits beyond the pool are rejected, which covers the 0xFFFF slot bits of
    // KTR_HANDLE_NONE.
    if (slot >= arena->records.size()) return -1;
    const uint16_t live = arena->generations[slot];
    // A handle matches only while its generation equals the slot's and that generation is even.
    // After a despawn the slot's generation is odd, and after a respawn it is a larger even
    // number, so the old handle fails either way.
    if (live != gen || (live & 1u) != 0) return -1;
    return static_cast<int>(slot);
}

template <typename Arena>
void arena_release(Arena* arena, ktr_handle_t handle) {
    // Resolving first means a stale handle, or a second despawn with the same handle, does nothing
    // instead of pushing the slot twice.
    const int slot = arena_resolve(arena, handle);
    if (slot < 0) return;
    // Even becomes odd to mark the slot free; the largest even value 0xFFFE becomes 0xFFFF, which
    // take later turns into 2. The slot goes on top of the stack, so the next spawn reuses it
    // first.
    ++arena->generations[slot];
    arena->free_stack[arena->free_count++] = static_cast<uint16_t>(slot);
    if (arena->live_count > 0) --arena->live_count;
}

template <typename Arena>
auto* arena_next(ktr_arena_iter_t<Arena>* it) {
    using Record = typename decltype(it->arena->records)::value_type;
    Record* found = nullptr;
    if (!it || !it->arena) return found;
    const int n = static_cast<int>(it->arena->records.size());
    // next_slot moves past each slot before it is returned, so despawning the returned record
    // during the walk does not disturb the scan. A spawn into a slot ahead of the cursor is
    // visited in this walk; one behind it is not.
    while (it->next_slot < n) {
        const int slot = it->next_slot++;
        if ((it->arena->generations[slot] & 1u) == 0) return &it->arena->records[slot];
    }
    return found;
}

// Every spawn starts at health 100. This must run after arena_take so that the handle carries the
// generation it just set.
ktr_entity_header_t make_header(const auto* arena, int slot, uint32_t kind, ktr_vec2_t position) {
    return ktr_entity_header_t{handle_of(arena, slot), kind, position, 100};
}

}  // namespace

// NPCs

void ktr_npc_arena_init(ktr_npc_arena_t* arena) { arena_init(arena); }

ktr_handle_t ktr_npc_spawn(ktr_npc_arena_t* arena, uint16_t type_id, ktr_vec2_t position) {
    const int slot = arena_take(arena);
    if (slot < 0) return KTR_HANDLE_NONE;
    ktr_npc_t& n = arena->records[slot];
    // Wiping the record clears what the slot's previous occupant left, such as name, infection and
    // guard fields, before the defaults below.
    n = ktr_npc_t{};
    n.header = make_header(arena, slot, KTR_ENTITY_NPC, position);
    n.facing = 4;
    n.state = KTR_NPC_IDLE;
    n.type_id = type_id;
    n.goal = position;
    n.home = position;
    return n.header.handle;
}

void ktr_npc_despawn(ktr_npc_arena_t* arena, ktr_handle_t handle) { arena_release(arena, handle); }

ktr_npc_t* ktr_npc_get(ktr_npc_arena_t* arena, ktr_handle_t handle) {
    const int slot = arena_resolve(arena, handle);
    // Null for a null arena and for out-of-range, released or stale handles.
    return slot < 0 ? nullptr : &arena->records[slot];
}

const ktr_npc_t* ktr_npc_get_const(const ktr_npc_arena_t* arena, ktr_handle_t handle) {
    const int slot = arena_resolve(arena, handle);
    return slot < 0 ? nullptr : &arena->records[slot];
}

void ktr_npc_iter_init(ktr_npc_iter_t* it, ktr_npc_arena_t* arena) {
    // Starts at slot 0; with a null arena every next call returns null.
    if (it) *it = ktr_npc_iter_t{arena, 0};
}

ktr_npc_t* ktr_npc_iter_next(ktr_npc_iter_t* it) { return arena_next(it); }

// Zombies

void ktr_zombie_arena_init(ktr_zombie_arena_t* arena) { arena_init(arena); }

ktr_handle_t ktr_zombie_spawn(ktr_zombie_arena_t* arena, ktr_vec2_t position) {
    const int slot = arena_take(arena);
    if (slot < 0) return KTR_HANDLE_NONE;
    ktr_zombie_t& z = arena->records[slot];
    z = ktr_zombie_t{};
    z.header = make_header(arena, slot, KTR_ENTITY_ZOMBIE, position);
    z.facing = 4;
    z.state = KTR_ZOMBIE_IDLE;
    z.goal = position;
    // Both goal and last_seen start at the spawn point.
    z.last_seen = position;
    return z.header.handle;
}

void ktr_zombie_despawn(ktr_zombie_arena_t* arena, ktr_handle_t handle) { arena_release(arena, handle); }

ktr_zombie_t* ktr_zombie_get(ktr_zombie_arena_t* arena, ktr_handle_t handle) {
    const int slot = arena_resolve(arena, handle);
    return slot < 0 ? nullptr : &arena->records[slot];
}

void ktr_zombie_iter_init(ktr_zombie_iter_t* it, ktr_zombie_arena_t* arena) {
    if (it) *it = ktr_zombie_iter_t{arena, 0};
}

ktr_zombie_t* ktr_zombie_iter_next(ktr_zombie_iter_t* it) { return arena_next(it); }

// Items on the ground

void ktr_item_entity_arena_init(ktr_item_entity_arena_t* arena) { arena_init(arena); }

ktr_handle_t ktr_item_entity_spawn(ktr_item_entity_arena_t* arena, uint16_t definition_id,
                                   uint16_t quantity, ktr_vec2_t position) {
    // Definition id 0 is refused before a slot is taken, so the rejected spawn uses no slot and
    // changes no generation.
    if (definition_id == 0) return KTR_HANDLE_NONE;
    const int slot = arena_take(arena);
    if (slot < 0) return KTR_HANDLE_NONE;
    ktr_item_entity_t& e = arena->records[slot];
    e = ktr_item_entity_t{};
    e.header = make_header(arena, slot, KTR_ENTITY_ITEM, position);
    e.definition_id = definition_id;
    // A quantity of 0 is stored as 1, so every ground item holds at least one.
    e.quantity = quantity == 0 ? 1 : quantity;
    return e.header.handle;
}

void ktr_item_entity_despawn(ktr_item_entity_arena_t* arena, ktr_handle_t handle) {
    arena_release(arena, handle);
}

ktr_item_entity_t* ktr_item_entity_get(ktr_item_entity_arena_t* arena, ktr_handle_t handle) {
    const int slot = arena_resolve(arena, handle);
    return slot < 0 ? nullptr : &arena->records[slot];
}

const ktr_item_entity_t* ktr_item_entity_get_const(const ktr_item_entity_arena_t* arena,
                                                   ktr_handle_t handle) {
    const int slot = arena_resolve(arena, handle);
    return slot < 0 ? nullptr : &arena->records[slot];
}

void ktr_item_entity_iter_init(ktr_item_entity_iter_t* it, ktr_item_entity_arena_t* arena) {
    if (it) *it = ktr_item_entity_iter_t{arena, 0};
}

// Returns null once all slots are scanned, and keeps doing so until the iterator is initialised
// again.
ktr_item_entity_t* ktr_item_entity_iter_next(ktr_item_entity_iter_t* it) { return arena_next(it); }

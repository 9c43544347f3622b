/*
 * Loads a flat JSON object of string members once and serves lookups from an open-addressing hash
 * table. ktr_strings_init reads the whole file, or ktr_strings_init_from_text takes the text, and
 * either hands it to build_table. build_table copies every key and text into one arena and indexes
 * them by hash with linear probing. ktr_strings_get walks the probe chain and falls back to the
 * caller's text on a miss. The table, arena, capacity and count are shared globals that are set
 * together and cleared together by ktr_strings_shutdown, after which init may load again.
 */
#include "ui/strings.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// One table entry; both pointers point into g_arena, and a null key marks a free slot, which
// calloc gives every slot to begin with.
struct Slot {
    const char* key;
    const char* text;
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::unique_ptr<Slot[], FreeDeleter> g_table;
std::unique_ptr<char[], FreeDeleter> g_arena;
// Zero or a power of two, so a hash masked with g_cap - 1 is a slot index.
unsigned g_cap = 0;
unsigned g_count = 0;
// Set by the first init whatever its outcome, so later inits do nothing until shutdown.
bool g_loaded = false;

// Xor-then-multiply byte hash (FNV-1a, 32 bits); callers use only its low bits.
uint32_t fnv1a(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; ++s) {
        h ^= static_cast<unsigned char>(*s);
        h *= 16777619u;
    }
    return h;
}

// Parses the JSON text and builds the table and the arena from its string
// members; on any failure the table stays empty.
void build_table(std::string_view json, const char* where) {
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(json.data(), json.size()));
    if (!root) {
        std::fprintf(stderr, "[strings] JSON parse error in %s — using fallbacks\n", where);
        return;
    }
    // Only an object has named members; anything else is a table of nothing.
    if (!cJSON_IsObject(root.get())) return;
    const int members = cJSON_GetArraySize(root.get());
    if (members <= 0) return;

    // Capacity is the smallest power of two from 16 up that is at least twice the member count, so
    // the table is at most half full and every probe below finds a free slot: 20 members go 16,
    // 32, then 64.
    unsigned cap = 16;
    while (cap < 2u * static_cast<unsigned>(members)) cap <<= 1;
    std::unique_ptr<Slot[], FreeDeleter> table(static_cast<Slot*>(std::calloc(cap, sizeof(Slot))));
    if (!table) {
        std::fprintf(stderr, "[strings] OOM for table\n");
        return;
    }
    // Each stored member needs its key, its text and two terminators.
    size_t arena_size = 1;
    for (const cJSON* m = root->child; m; m = m->next)
        if (cJSON_IsString(m) && m->string) arena_size += std::strlen(m->string) + std::strlen(m->valuestring) + 2;
    std::unique_ptr<char[], FreeDeleter> arena(static_cast<char*>(std::malloc(arena_size)));
    if (!arena) {
        std::fprintf(stderr, "[strings] OOM for strings buf\n");
        return;
    }
    char* at = arena.get();
    unsigned count = 0;
    for (const cJSON* m = root->child; m; m = m->next) {
        if (!cJSON_IsString(m) || !m->string) continue;
        const size_t kl = std::strlen(m->string), tl = std::strlen(m->valuestring);
        char* key = at;
        std::memcpy(key, m->string, kl + 1);
        char* text = key + kl + 1;
        std::memcpy(text, m->valuestring, tl + 1);
        at = text + tl + 1;
        // Linear probing: a duplicate key lands further along the chain than its first copy, so
        // lookups return the first occurrence in the file.
        unsigned slot = fnv1a(key) & (cap - 1);
        while (table[slot].key) slot = (slot + 1) & (cap - 1);
        table[slot] = Slot{key, text};
        ++count;
    }
    // The globals change only once both allocations succeeded, so a failure leaves the table
    // empty.
    g_table = std::move(table);
    g_arena = std::move(arena);
    g_cap = cap;
    g_count = count;
}

}  // namespace

int ktr_strings_init(const char* path) {
    if (g_loaded) return 0;
    g_loaded = true;
    if (!path) return 0;
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
    if (!f) {
        std::fprintf(stderr, "[strings] could not open %s — using fallbacks\n", path);
        return 0;
    }
    long size = -1;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) size = std::ftell(f.get());
    if (size <= 0) {
        std::fprintf(stderr, "[strings] %s is empty — using fallbacks\n", path);
        return 0;
    }
    std::rewind(f.get());
    std::unique_ptr<char[], FreeDeleter> buf(static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1)));
    if (!buf) {
        std::fprintf(stderr, "[strings] OOM for arena\n");
        return 0;
    }
    if (std::fread(buf.get(), 1, static_cast<size_t>(size), f.get()) != static_cast<size_t>(size)) {
        std::fprintf(stderr, "[strings] read error on %s\n", path);
        return 0;
    }
    // build_table copies what it keeps into its own arena, so buf is freed on return.
    build_table(std::string_view(buf.get(), static_cast<size_t>(size)), path);
    return 0;
}

int ktr_strings_init_from_text(std::string_view text, const char* where) {
    if (g_loaded) return 0;
    g_loaded = true;
    build_table(text, where ? where : "");
    return 0;
}

const char* ktr_strings_get(const char* key, const char* fallback) {
    if (key && g_table && g_cap) {
        unsigned slot = fnv1a(key) & (g_cap - 1);
        // The walk stops at a free slot or after g_cap steps, which bounds a miss whatever the
        // table holds.
        for (unsigned walked = 0; walked < g_cap && g_table[slot].key; ++walked) {
            if (std::strcmp(g_table[slot].key, key) == 0) return g_table[slot].text;
            slot = (slot + 1) & (g_cap - 1);
        }
    }
    // A null key, no table or a miss all give the fallback, and a null fallback gives an empty
    // string.
    return fallback ? fallback : "";
}

void ktr_strings_shutdown() {
    if (!g_loaded) return;
    g_table.reset();
    g_arena.reset();
    g_cap = 0;
    g_count = 0;
    g_loaded = false;
}

unsigned ktr_strings_capacity() { return g_cap; }
unsigned ktr_strings_count() { return g_count; }

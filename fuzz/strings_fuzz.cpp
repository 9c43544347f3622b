// Fuzzes the string table: any text either leaves the table empty (every
// lookup gives its fallback) or builds one in which every string member of the
// JSON object is found under its key, the first of two equal keys winning,
// with at least twice as many slots as members.
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "ui/strings.h"

namespace {

struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};

// The text of the first string member whose key reads as `key` (keys and texts
// are C strings, so a "\u0000" ends them), or null.
const char* first_text(const cJSON* root, const char* key) {
    for (const cJSON* m = root->child; m; m = m->next)
        if (cJSON_IsString(m) && m->string && std::strcmp(m->string, key) == 0) return m->valuestring;
    return nullptr;
}

constexpr const char* kFallback = "fallback";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ktr_strings_shutdown();
    ktr_strings_init_from_text(text, "fuzz.json");
    std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLength(text.data(), text.size()));
    const int members = root && cJSON_IsObject(root.get()) ? cJSON_GetArraySize(root.get()) : 0;

    if (members <= 0) {
        if (ktr_strings_capacity() != 0 || ktr_strings_count() != 0) std::abort();
        if (std::strcmp(ktr_strings_get("hud.label.hp", kFallback), kFallback) != 0) std::abort();
        ktr_strings_shutdown();
        return 0;
    }
    const unsigned cap = ktr_strings_capacity();
    if (cap < 16 || (cap & (cap - 1)) != 0 || cap < 2u * static_cast<unsigned>(members) ||
        (cap > 16 && cap / 2 >= 2u * static_cast<unsigned>(members)))
        std::abort();
    unsigned strings = 0;
    for (const cJSON* m = root->child; m; m = m->next) {
        if (!cJSON_IsString(m) || !m->string) continue;
        ++strings;
        const char* got = ktr_strings_get(m->string, kFallback);
        if (std::strcmp(got, first_text(root.get(), m->string)) != 0) std::abort();
    }
    if (ktr_strings_count() != strings) std::abort();
    // A key nobody wrote gives the fallback, and no fallback the empty text.
    const char* absent = "\x01 absent key";
    if (!first_text(root.get(), absent) &&
        (std::strcmp(ktr_strings_get(absent, kFallback), kFallback) != 0 || *ktr_strings_get(absent, nullptr) != '\0'))
        std::abort();
    ktr_strings_shutdown();
    return 0;
}

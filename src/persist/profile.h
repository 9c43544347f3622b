// Player profiles: named local players, each with its own Ed25519 identity.
//
// The profiles directory ($KTR_PROFILE_DIR_OVERRIDE, else "profiles" in the
// data directory) holds one text file "<slug>.profile" and one key file
// "<slug>.key" (net/identity.h) per profile, both mode 0600. A profile file is
// six lines:
//
//   display_name = "Ann"
//   pubkey_hex   = "<64 lowercase hex digits>"
//   created_at   = 1700000000
//   last_seen_at = 0
//   last_zone    = ""
//   gender       = 1
//
// Files are written to "<path>.tmp" (created exclusively, mode 0600, never
// through a link), flushed and renamed into place, so a profile is either
// absent or whole. A profile file that cannot be read, or whose key file is
// missing or is not its key, is reported with one "[profile]" line, recorded
// in the list as broken and left on disk as it is; the others still load.
// Once, while the directory holds no profile, an identity file
// "kestrune_client_identity.bin" in the working directory is copied (never
// moved) into "legacy.key" with a "legacy" profile.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "net/identity.h"

inline constexpr size_t KTR_PROFILE_NAME_MAX = 24;
inline constexpr size_t KTR_PROFILE_SLUG_MAX = 32;
inline constexpr size_t KTR_PROFILE_ZONE_MAX = 15;
inline constexpr int KTR_PROFILE_LIST_MAX = 16;
inline constexpr size_t KTR_PROFILE_PATH_MAX = 512;  // every path stays below this
inline constexpr size_t KTR_PROFILE_FILE_MAX = 4096;  // a larger profile file is not ours
inline constexpr size_t KTR_PROFILE_REASON_MAX = 64;
inline constexpr char KTR_PROFILE_DIR_ENV[] = "KTR_PROFILE_DIR_OVERRIDE";
inline constexpr char KTR_PROFILE_LEGACY_IDENTITY[] = "kestrune_client_identity.bin";

struct ktr_profile_t {
    char display_name[KTR_PROFILE_NAME_MAX + 1];
    char slug[KTR_PROFILE_SLUG_MAX + 1];  // file-name stem
    std::array<uint8_t, KTR_ED25519_PK_BYTES> pubkey;
    int64_t created_at;    // seconds since 1970, UTC
    int64_t last_seen_at;  // 0 until the first multiplayer join
    char last_zone[KTR_PROFILE_ZONE_MAX + 1];
    int32_t gender;  // 0..2
};

// A profile file that could not be used, and why.
struct ktr_profile_broken_t {
    char file[KTR_PROFILE_SLUG_MAX + 16];  // the file's name inside the directory (cut)
    char reason[KTR_PROFILE_REASON_MAX];
};

struct ktr_profile_list_t {
    std::array<ktr_profile_t, KTR_PROFILE_LIST_MAX> profiles;  // ordered by file name
    int32_t count;
    std::array<ktr_profile_broken_t, KTR_PROFILE_LIST_MAX> broken;
    int32_t broken_count;  // recorded ones; every broken file is reported on stderr
};

// Resolves the profiles directory and creates it (and missing parents) with
// mode 0700. 0, or -1 when the path does not fit or cannot be created.
[[nodiscard]] int ktr_profile_dir_path(char* dst, size_t size);

// The file-name stem of a display name: blanks around it ignored, at most 32
// characters, "A"-"Z" lowered, "a"-"z", "0"-"9" and "-" kept, every other
// byte "_". Nothing is written for a null name or output or a zero size.
void ktr_profile_slug_from_name(const char* name, char* out, size_t out_size);

// The name rules, for the profile form: what it may type and why a name is
// refused. The messages fit the form's 32-byte error line.
enum ktr_profile_name_status_t {
    KTR_PROFILE_NAME_OK = 0,
    KTR_PROFILE_NAME_EMPTY,          // nothing but blanks
    KTR_PROFILE_NAME_TOO_LONG,       // more than 24 characters
    KTR_PROFILE_NAME_BAD_CHARACTER,  // a control character or a double quote
    KTR_PROFILE_NAME_TAKEN,          // a profile of the same file name exists
    KTR_PROFILE_NAME_NO_DIRECTORY,   // the profiles directory cannot be used
};
[[nodiscard]] ktr_profile_name_status_t ktr_profile_name_check(const char* name);
[[nodiscard]] const char* ktr_profile_name_message(ktr_profile_name_status_t status);

// Empties the list and fills it from the directory (at most 16 profiles, in
// file-name order), first migrating a legacy identity when no profile loads.
// 0 when the directory could be read, even if empty; -1 otherwise.
[[nodiscard]] int ktr_profile_list_load(ktr_profile_list_t* list);

// Creates a profile and its identity: control characters dropped, blanks
// trimmed, at most 24 characters kept; gender outside 0..2 becomes 0. Fails for an
// empty name or slug, a double quote, or a name whose profile file exists. A
// key file left without its profile by an interrupted creation is taken over
// when it is a sound key (it is never replaced). On success both outputs are
// filled and the secret key is in guarded memory. 0 or -1.
[[nodiscard]] int ktr_profile_create(ktr_profile_t* profile_out, ktr_client_identity_t* identity_out,
                                     const char* name, int gender);

// Loads the profile's identity from "<slug>.key". 0, or -1 when the key file
// is missing, refused, or holds another public key than the profile's (a key
// is never generated here: the profile would silently change identity).
[[nodiscard]] int ktr_profile_load_identity(const ktr_profile_t* profile, ktr_client_identity_t* identity_out);

// Sets last_seen_at to now and rewrites the profile file. 0 or -1.
[[nodiscard]] int ktr_profile_touch_last_seen(ktr_profile_t* profile);

// ---- the file format, for the listing, the tests and the fuzzer -----------

// Parses the text of a profile file (the slug is left empty). 0, or -1 with a
// static reason when reason is given.
[[nodiscard]] int ktr_profile_parse(std::span<const uint8_t> text, ktr_profile_t* out, const char** reason);
// Reads and parses a profile file without following a link. 0, or -1 with the
// reason written to reason (unless it is empty).
[[nodiscard]] int ktr_profile_read_file(const char* path, ktr_profile_t* out, std::span<char> reason);
// Formats the six lines; the length written, or -1 when out is too small.
[[nodiscard]] int ktr_profile_format(const ktr_profile_t* profile, std::span<char> out);

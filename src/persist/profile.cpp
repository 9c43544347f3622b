// Player profiles: see profile.h.
#include "persist/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_dir.h"
#include "base/wire_io.h"

namespace {

constexpr std::string_view kProfileExt = ".profile";
constexpr std::string_view kKeyExt = ".key";
constexpr char kLegacySlug[] = "legacy";
constexpr size_t kLegacyReadMax = 112;
constexpr size_t kKeyHeaderBytes = 8 + KTR_ED25519_PK_BYTES;  // magic, version, public key
constexpr size_t kScanMax = 4096;  // directory entries looked at, at most

// The exact line prefixes of the format, spacing included.
constexpr std::string_view kName = "display_name = \"";
constexpr std::string_view kPubkey = "pubkey_hex   = \"";
constexpr std::string_view kCreated = "created_at   = ";
constexpr std::string_view kLastSeen = "last_seen_at = ";
constexpr std::string_view kZone = "last_zone    = \"";
// gender, like the two timestamps, has no opening quote: its value is a bare number.
constexpr std::string_view kGender = "gender       = ";

bool is_blank(char c) { return c == ' ' || c == '\t'; }
// NUL is not counted: the C strings passed here end at it, and ktr_profile_parse refuses any text
// that holds one.
bool is_control(unsigned char c) { return (c >= 1 && c <= 31) || c == 127; }

int64_t now_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// The longest prefix of text of at most max bytes that does not end inside a
// UTF-8 character.
size_t utf8_cut(std::string_view text, size_t max) {
    // When text is cut, n starts on the first byte left out; stepping back over continuation bytes
    // (10xxxxxx) lands on the start of the character that would be split, so that whole character
    // is dropped. Example: "aé" (61 C3 A9) with max 2: text[2] is A9, so n becomes 1 and only "a"
    // is kept.
    if (text.size() <= max) return text.size();
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

template <size_t N>
void copy_text(char (&dst)[N], std::string_view text) {
    // Cuts at N - 1 bytes without regard for UTF-8; callers that need whole characters cut with
    // utf8_cut first.
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

void set_reason(std::span<char> out, std::string_view text) {
    // An empty span takes nothing, so a caller may pass no buffer for the reason.
    if (out.empty()) return;
    const size_t n = std::min(text.size(), out.size() - 1);
    std::memcpy(out.data(), text.data(), n);
    out[n] = '\0';
}

// "<dir>/<slug><ext>", refused when it would reach 512 characters.
bool profile_path(std::string* out, const char* dir, const char* slug, std::string_view ext) {
    *out = std::string(dir) + "/" + slug + std::string(ext);
    // The test leaves room for the ".tmp" suffix write_atomic appends, so any path accepted here
    // can also be staged. Example, at 512: a path of 507 characters passes (507 + 4 < 512), one of
    // 508 does not.
    return out->size() + std::strlen(".tmp") < KTR_PROFILE_PATH_MAX;
}

// mkdir -p with mode 0700 for every missing component.
int make_dirs(const std::string& path) {
    std::string part;
    // i stops at each '/' and at the end, so "/a/b" tries "/a" then "/a/b"; starting at 1 keeps a
    // leading '/' from giving an empty prefix.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        part.assign(path, 0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
    struct stat st {};
    // EEXIST is accepted for every component, so only this stat tells whether the full path really
    // is a directory and not a file of that name.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// Flushes the directory holding path, so that a rename in it survives a crash.
void sync_parent_dir(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A path with no slash lives in the working directory and one like "/x" in the root, hence the
    // two cases before substr.
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

// Moves tmp to path; with keep_existing the move fails (EEXIST) rather than
// replace a file that appeared meanwhile.
int move_into_place(const std::string& tmp, const std::string& path, bool keep_existing) {
    if (!keep_existing) return rename(tmp.c_str(), path.c_str());
    // RENAME_NOREPLACE makes the existence test and the move one step, so a file created after the
    // caller's own check is not overwritten.
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS mean the flag itself is unsupported; any other error, EEXIST included, is
    // final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the flag: a hard link is just as exclusive.
    if (link(tmp.c_str(), path.c_str()) != 0) return -1;
    // Once linked, path is the file; if this unlink fails the tmp name stays as a second link,
    // which the next write_atomic removes before creating its own.
    unlink(tmp.c_str());
    return 0;
}

// Writes data to "<path>.tmp" (a stale one is removed first; created
// exclusively, mode 0600, never through a link) in one write, flushes it and
// renames it over path. Nothing is left behind on failure. 0 or -1 (errno).
int write_atomic(const std::string& path, std::span<const uint8_t> data, bool keep_existing) {
    const std::string tmp = path + ".tmp";
    if (tmp.size() >= KTR_PROFILE_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Removing a leftover lets O_EXCL succeed after a crashed earlier write, while O_EXCL and
    // O_NOFOLLOW still refuse anything that appears at that name in between.
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    ssize_t written;
    do {
        written = write(fd, data.data(), data.size());
    } while (written < 0 && errno == EINTR);
    // The record is written in one call with no retry of a short count: a short write becomes
    // failure with EIO, since errno is only meaningful when write returned -1.
    int saved = written < 0 ? errno : EIO;
    bool ok = written == static_cast<ssize_t>(data.size());
    if (ok && fsync(fd) != 0) {
        saved = errno;
        ok = false;
    }
    // A close failure is recorded only when every earlier step succeeded, so the first error is
    // the one reported.
    if (close(fd) != 0 && ok) {
        saved = errno;
        ok = false;
    }
    if (ok && move_into_place(tmp, path, keep_existing) != 0) {
        saved = errno;
        ok = false;
    }
    if (!ok) {
        // Only the tmp name is removed; path is not touched before the move, so a failure leaves
        // any old file as it was.
        unlink(tmp.c_str());
        errno = saved;
        return -1;
    }
    // Run only after a successful move, so the new directory entry, not just the file's data,
    // reaches the disk.
    sync_parent_dir(path);
    return 0;
}

int write_profile_file(const std::string& path, const ktr_profile_t* profile, bool keep_existing) {
    // The buffer has the largest size a profile may have, and format refuses text that fills it,
    // so every file written here passes the size check ktr_profile_parse makes on reading.
    std::array<char, KTR_PROFILE_FILE_MAX> text{};
    const int len = ktr_profile_format(profile, text);
    if (len < 0) {
        // A profile that cannot be formatted fails with EINVAL, so callers get an errno for it as
        // for a failed write.
        errno = EINVAL;
        return -1;
    }
    const int rc = write_atomic(path, {reinterpret_cast<const uint8_t*>(text.data()), static_cast<size_t>(len)},
                                keep_existing);
    if (rc != 0) {
        // errno is saved around fprintf and strerror, which may change it, so the caller still
        // sees the write's error.
        const int saved = errno;
        std::fprintf(stderr, "[profile] could not write %s: %s\n", path.c_str(), std::strerror(saved));
        errno = saved;
    }
    return rc;
}

// Opens a file for reading without following a final link or blocking on a
// FIFO, and checks it is a regular file. The descriptor, or -1 with the reason.
int open_regular(const char* path, struct stat* st, const char** reason) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = errno == ELOOP ? "symbolic link" : errno == ENOENT ? "missing" : std::strerror(errno);
        return -1;
    }
    // fstat on the descriptor checks the very file that will be read, not whatever the name refers
    // to afterwards.
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        *reason = "not a regular file";
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until size bytes or end of file, retrying on EINTR; a count below size means the file
// ended early.
ssize_t read_full(int fd, uint8_t* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, buf + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Whether 104 bytes are a key file of ours: magic, version, and a public key
// that is the secret key's own second half.
bool key_bytes_sound(std::span<const uint8_t> key) {
    if (key.size() != KTR_IDENTITY_FILE_BYTES) return false;
    ktr_wire_reader_t r = ktr_wire_reader(key);
    const uint32_t magic = ktr_wire_get_u32(&r);
    const uint32_t version = ktr_wire_get_u32(&r);
    return magic == KTR_IDENTITY_MAGIC && version == KTR_IDENTITY_VERSION &&
           std::memcmp(key.data() + 8, key.data() + 8 + KTR_ED25519_PK_BYTES + 32, KTR_ED25519_PK_BYTES) == 0;
}

// Why the key file at path cannot serve the profile with public key pk, or
// null when it can. Reads only the header, never the secret.
const char* key_file_problem(const std::string& path, const std::array<uint8_t, KTR_ED25519_PK_BYTES>& pk) {
    struct stat st {};
    const char* why = nullptr;
    const int fd = open_regular(path.c_str(), &st, &why);
    if (fd < 0) {
        if (std::strcmp(why, "missing") == 0) return "identity key missing";
        if (std::strcmp(why, "symbolic link") == 0) return "identity key is a symbolic link";
        return "identity key unreadable";
    }
    std::array<uint8_t, kKeyHeaderBytes> head{};
    const ssize_t n = read_full(fd, head.data(), head.size());
    close(fd);
    // The mode comes from the opened file; any group or other permission bit, even execute only,
    // makes the key unusable.
    if (st.st_mode & 077) return "identity key readable by others";
    // Both must hold: the file has exactly a key file's size, and the read delivered the whole
    // header.
    if (st.st_size != static_cast<off_t>(KTR_IDENTITY_FILE_BYTES) || n != static_cast<ssize_t>(head.size()))
        return "identity key has the wrong size";
    ktr_wire_reader_t r = ktr_wire_reader(head);
    if (ktr_wire_get_u32(&r) != KTR_IDENTITY_MAGIC) return "identity key is not a key file";
    if (ktr_wire_get_u32(&r) != KTR_IDENTITY_VERSION) return "identity key has the wrong version";
    // Comparing the stored public key with the profile's ties the key file to this profile, so a
    // key swapped in from another profile is refused.
    if (std::memcmp(head.data() + 8, pk.data(), pk.size()) != 0) return "identity key is not this profile's";
    return nullptr;
}

// Display name for creation: control characters dropped, blanks trimmed, at
// most 24 bytes kept (never half a character). Trimming comes first, so blanks
// typed around a name do not eat into its length.
std::string creation_name(const char* name) {
    std::string kept;
    for (const char* p = name; *p; ++p)
        if (!is_control(static_cast<unsigned char>(*p))) kept.push_back(*p);
    const std::string_view trimmed = trim_blanks(kept);
    // The second trim removes a blank that the cut left at the end. Example: a 26-byte name whose
    // 24th byte is a space is cut to 24 bytes and then loses that space.
    return std::string(trim_blanks(trimmed.substr(0, utf8_cut(trimmed, KTR_PROFILE_NAME_MAX))));
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // lstat, so a dangling symbolic link still counts as present and its name is never treated as
    // free.
    return lstat(path.c_str(), &st) == 0;
}

// ---- listing ------------------------------------------------------------------

void record_broken(ktr_profile_list_t* list, const std::string& file, const char* reason) {
    // Once the broken array is full, later failures are not recorded, though those files are still
    // left out of the list.
    if (list->broken_count >= KTR_PROFILE_LIST_MAX) return;
    ktr_profile_broken_t& b = list->broken[static_cast<size_t>(list->broken_count++)];
    copy_text(b.file, file);
    copy_text(b.reason, reason);
}

// Reads every "<slug>.profile" of dir in file-name order into list.
int scan_dir(ktr_profile_list_t* list, const char* dir, bool report) {
    DIR* d = opendir(dir);
    if (!d) {
        std::fprintf(stderr, "[profile] cannot open %s: %s\n", dir, std::strerror(errno));
        return -1;
    }
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string_view name = e->d_name;
        // Names are collected before any file is read so they can be sorted; the kScanMax cap
        // applies in readdir order, before sorting, and the size test excludes a bare ".profile"
        // that would give an empty slug.
        if (name.size() > kProfileExt.size() && name.ends_with(kProfileExt) && names.size() < kScanMax)
            names.emplace_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        // Once the list is full, the remaining files are neither read nor recorded as broken.
        if (list->count >= KTR_PROFILE_LIST_MAX) break;
        const std::string path = std::string(dir) + "/" + name;
        const std::string stem = name.substr(0, name.size() - kProfileExt.size());
        std::array<char, KTR_PROFILE_REASON_MAX> why{};
        ktr_profile_t p{};
        const char* problem = nullptr;
        std::string key_path;
        // Each check needs the one before: the slug must fit before a key path is built, and the
        // profile must parse before its public key can be compared with the key file.
        if (stem.size() > KTR_PROFILE_SLUG_MAX) {
            problem = "file name longer than 32 characters";
        } else if (!profile_path(&key_path, dir, stem.c_str(), kKeyExt)) {
            problem = "path too long";
        } else if (ktr_profile_read_file(path.c_str(), &p, why) != 0) {
            // problem may point into why, which lives only for this iteration; record_broken
            // copies the text at once.
            problem = why.data();
        } else {
            problem = key_file_problem(key_path, p.pubkey);
        }
        if (problem) {
            if (report) std::fprintf(stderr, "[profile] skipping corrupt profile: %s (%s)\n", path.c_str(), problem);
            record_broken(list, name, problem);
            continue;
        }
        // The slug comes from the file name; the file's text has no slug line.
        copy_text(p.slug, stem);
        list->profiles[static_cast<size_t>(list->count++)] = p;
    }
    return 0;
}

// Writes "legacy.profile" for the identity whose public key is pk. 0 or -1.
int write_legacy_profile(const char* dir, std::span<const uint8_t> pk) {
    ktr_profile_t p{};
    // Named and slugged "legacy" to match the "legacy.key" it belongs with; last_seen_at,
    // last_zone and gender stay zero or empty.
    copy_text(p.display_name, kLegacySlug);
    copy_text(p.slug, kLegacySlug);
    std::memcpy(p.pubkey.data(), pk.data(), p.pubkey.size());
    p.created_at = now_seconds();
    std::string path;
    if (!profile_path(&path, dir, kLegacySlug, kProfileExt)) return -1;
    // keep_existing: a legacy.profile that appeared meanwhile is not overwritten.
    return write_profile_file(path, &p, true);
}

// The one-time migration of the identity file of the working directory into
// "legacy.key" and "legacy.profile". The source is only ever read. A
// "legacy.key" left without its profile by an interrupted migration gets its
// profile. 1 when a legacy profile was written, 0 when there was nothing to
// do, -1 on failure.
int migrate_legacy(const char* dir) {
    std::string key_path, profile_file;
    if (!profile_path(&key_path, dir, kLegacySlug, kKeyExt) ||
        !profile_path(&profile_file, dir, kLegacySlug, kProfileExt))
        return -1;
    if (file_exists(profile_file)) return 0;  // migrated before (or broken, and left alone)

    if (file_exists(key_path)) {
        ktr_client_identity_t id{};
        // As in ktr_profile_create for a key already present, loading must return 0; any other
        // result fails the migration.
        if (ktr_client_identity_load_or_generate(&id, key_path.c_str()) != 0) return -1;
        const int rc = write_legacy_profile(dir, id.pk);
        ktr_client_identity_free(&id);
        if (rc != 0) return -1;
        std::fprintf(stderr, "[profile] wrote the missing profiles/legacy.profile for profiles/legacy.key\n");
        return 1;
    }

    struct stat st {};
    const char* why = nullptr;
    const int fd = open_regular(KTR_PROFILE_LEGACY_IDENTITY, &st, &why);
    if (fd < 0) {
        // A missing source is the ordinary fresh-install case and gives 0 silently; any other
        // reason it cannot be opened is printed and fails.
        if (std::strcmp(why, "missing") != 0)
            std::fprintf(stderr, "[profile] %s: %s; not migrated\n", KTR_PROFILE_LEGACY_IDENTITY, why);
        return std::strcmp(why, "missing") == 0 ? 0 : -1;
    }
    std::array<uint8_t, kLegacyReadMax> buf{};
    const ssize_t n = read_full(fd, buf.data(), buf.size());
    // errno is taken before close, which may overwrite it.
    const int read_errno = errno;
    close(fd);
    // The span covers a key file's bytes only; it is used only after n has been checked to be at
    // least that long.
    const std::span<const uint8_t> key(buf.data(), KTR_IDENTITY_FILE_BYTES);
    int rc = -1;
    if (n < 0) {
        std::fprintf(stderr, "[profile] %s: %s; not migrated\n", KTR_PROFILE_LEGACY_IDENTITY, std::strerror(read_errno));
    } else if (n < static_cast<ssize_t>(KTR_IDENTITY_FILE_BYTES)) {
        std::fprintf(stderr, "[profile] %s: %zd bytes, too short for an identity; not migrated\n",
                     KTR_PROFILE_LEGACY_IDENTITY, n);
    } else if (!key_bytes_sound(key)) {
        std::fprintf(stderr, "[profile] %s is not an identity key file; not migrated\n", KTR_PROFILE_LEGACY_IDENTITY);
    } else if (write_atomic(key_path, key, true) != 0) {
        std::fprintf(stderr, "[profile] could not write %s: %s\n", key_path.c_str(), std::strerror(errno));
    } else {
        // Check the copy before anything depends on it: it must read back as
        // the very same key.
        ktr_client_identity_t id{};
        const bool same = ktr_client_identity_load_or_generate(&id, key_path.c_str()) == 0 &&
                          std::memcmp(id.pk.data(), key.data() + 8, KTR_ED25519_PK_BYTES) == 0;
        ktr_client_identity_free(&id);
        if (!same) {
            std::fprintf(stderr, "[profile] %s did not read back as written; not migrated\n", key_path.c_str());
            // Only the copy is removed; the source stays, so a later start can try the migration
            // again.
            unlink(key_path.c_str());
        } else if (write_legacy_profile(dir, key.subspan(8, KTR_ED25519_PK_BYTES)) != 0) {
            unlink(key_path.c_str());  // our copy; the source is still in place
        } else {
            std::fprintf(stderr, "[profile] migrated %s -> profiles/legacy.{key,profile}\n", KTR_PROFILE_LEGACY_IDENTITY);
            rc = 1;
        }
    }
    // The buffer held the secret key, so it is wiped on every path that read into it.
    sodium_memzero(buf.data(), buf.size());
    return rc;
}

// ---- parsing --------------------------------------------------------------------

enum field_bit : unsigned {
    // One bit per line the writer emits; ktr_profile_parse sets each as its line is read and
    // requires all six at the end.
    kHasName = 1u << 0,
    kHasPubkey = 1u << 1,
    kHasCreated = 1u << 2,
    kHasLastSeen = 1u << 3,
    kHasZone = 1u << 4,
    kHasGender = 1u << 5,
};

// The value of a quoted field up to its closing quote: false when the quote
// is missing or the value holds a control character.
bool quoted_value(std::string_view rest, std::string_view* value) {
    // The value ends at the first quote and the rest of the line is ignored, so a stored name can
    // never hold a quote.
    const size_t q = rest.find('"');
    if (q == std::string_view::npos) return false;
    *value = rest.substr(0, q);
    return std::none_of(value->begin(), value->end(), [](char c) { return is_control(static_cast<unsigned char>(c)); });
}

// A whole signed decimal (trailing blanks allowed). With clamp_out_of_range a
// number too large for 64 bits reads as out_of_range_value.
bool decimal_value(std::string_view rest, int64_t* out, bool clamp_out_of_range, int64_t out_of_range_value) {
    rest = trim_blanks(rest);
    if (rest.empty()) return false;
    // from_chars takes a leading '-' but not '+', and ptr must reach the end, so trailing text
    // fails. Out of range, it still consumes every digit, so clamping applies only to an otherwise
    // well-formed number. Example: gender = 99999999999999999999 reads as -1, which the parser
    // then stores as 0.
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), *out);
    if (ptr != rest.data() + rest.size()) return false;
    if (ec == std::errc::result_out_of_range && clamp_out_of_range) {
        *out = out_of_range_value;
        return true;
    }
    return ec == std::errc();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool pubkey_value(std::string_view rest, std::array<uint8_t, KTR_ED25519_PK_BYTES>* out) {
    // The hex digits must be followed at once by the closing quote, and anything after it is
    // ignored. Each byte is two digits, high first: "a1" gives 0xA1.
    if (rest.size() < 2 * out->size() + 1 || rest[2 * out->size()] != '"') return false;
    for (size_t i = 0; i < out->size(); ++i) {
        const int hi = hex_digit(rest[2 * i]), lo = hex_digit(rest[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The text with control characters and double quotes left out, which the
// format could not carry.
std::string printable(const char* text, size_t max) {
    std::string out;
    // Reading stops at max bytes or the terminator, whichever comes first. The format puts these
    // strings between quotes and the parser ends a value at the first quote, so dropping quotes
    // keeps the written file readable.
    for (size_t i = 0; i < max && text[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!is_control(c) && c != '"') out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace

// ---- public interface -------------------------------------------------------------

int ktr_profile_dir_path(char* dst, size_t size) {
    if (!dst || size == 0) return -1;
    std::string dir;
    const char* override_dir = std::getenv(KTR_PROFILE_DIR_ENV);
    // An override is taken as it stands, without the data directory's length check; an empty value
    // counts as unset.
    if (override_dir && *override_dir) {
        dir = override_dir;
    } else {
        const char* data = ktr_platform_data_dir();
        // The data directory's buffer cuts long paths: a full buffer may be a cut one.
        if (std::strlen(data) + 1 >= static_cast<size_t>(KTR_DATA_PATH_MAX)) {
            std::fprintf(stderr, "[profile] data directory path too long\n");
            return -1;
        }
        dir = std::string(data) + "/profiles";
    }
    // The directory must fit the caller's buffer and the path limit, terminator included.
    if (dir.size() >= KTR_PROFILE_PATH_MAX || dir.size() >= size) {
        std::fprintf(stderr, "[profile] profiles directory path too long\n");
        return -1;
    }
    // Created on every call, so each public entry point works on a fresh install.
    if (make_dirs(dir) != 0) {
        std::fprintf(stderr, "[profile] cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
        return -1;
    }
    std::memcpy(dst, dir.c_str(), dir.size() + 1);
    return 0;
}

void ktr_profile_slug_from_name(const char* name, char* out, size_t out_size) {
    if (!name || !out || out_size == 0) return;
    const std::string_view trimmed = trim_blanks(name);
    // ASCII letters are lowercased, digits and '-' kept, and every other byte, blanks and each
    // byte of a multibyte character included, becomes '_'. Example: " Élan 2 " trims to "Élan 2"
    // and gives "__lan_2", É being two bytes. Different names can share a slug, such as "Ann" and
    // "ann".
    const size_t n = std::min({trimmed.size(), KTR_PROFILE_SLUG_MAX, out_size - 1});
    for (size_t i = 0; i < n; ++i) {
        const char c = trimmed[i];
        if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out[i] = c;
        else out[i] = '_';
    }
    out[n] = '\0';
}

ktr_profile_name_status_t ktr_profile_name_check(const char* name) {
    if (!name) return KTR_PROFILE_NAME_EMPTY;
    const std::string_view typed = trim_blanks(name);
    if (typed.empty()) return KTR_PROFILE_NAME_EMPTY;
    // The character test comes before the length test, so a name that is both too long and holds a
    // quote reports the character.
    for (const char c : typed)
        if (is_control(static_cast<unsigned char>(c)) || c == '"') return KTR_PROFILE_NAME_BAD_CHARACTER;
    if (typed.size() > KTR_PROFILE_NAME_MAX) return KTR_PROFILE_NAME_TOO_LONG;
    char slug[KTR_PROFILE_SLUG_MAX + 1];
    // The taken test goes through the slug, so "Ann" counts as taken once "ann.profile" exists.
    ktr_profile_slug_from_name(std::string(typed).c_str(), slug, sizeof slug);
    char dir[KTR_PROFILE_PATH_MAX];
    std::string profile_file;
    // This also creates the directory; failing there gets its own status rather than reading as a
    // taken name.
    if (ktr_profile_dir_path(dir, sizeof dir) != 0 || !profile_path(&profile_file, dir, slug, kProfileExt))
        return KTR_PROFILE_NAME_NO_DIRECTORY;
    return file_exists(profile_file) ? KTR_PROFILE_NAME_TAKEN : KTR_PROFILE_NAME_OK;
}

const char* ktr_profile_name_message(ktr_profile_name_status_t status) {
    switch (status) {
    case KTR_PROFILE_NAME_OK: return "";
    case KTR_PROFILE_NAME_EMPTY: return "Type a name first.";
    case KTR_PROFILE_NAME_TOO_LONG: return "At most 24 characters.";
    case KTR_PROFILE_NAME_BAD_CHARACTER: return "That character is not allowed.";
    case KTR_PROFILE_NAME_TAKEN: return "That name is already in use.";
    case KTR_PROFILE_NAME_NO_DIRECTORY: return "Profiles folder unavailable.";
    }
    // Reached only for a value outside the enumeration, since each listed status returns above.
    return "Name already in use or invalid.";
}

int ktr_profile_list_load(ktr_profile_list_t* list) {
    if (!list) return -1;
    *list = {};
    char dir[KTR_PROFILE_PATH_MAX];
    if (ktr_profile_dir_path(dir, sizeof dir) != 0) return -1;
    if (scan_dir(list, dir, true) != 0) return -1;
    // Migration is tried only when no valid profile was found. The list is cleared before the
    // second scan because scan_dir appends, and that scan runs without reporting so broken files
    // already printed are not printed twice.
    if (list->count == 0 && migrate_legacy(dir) == 1) {
        *list = {};
        if (scan_dir(list, dir, false) != 0) return -1;
    }
    return 0;
}

int ktr_profile_create(ktr_profile_t* profile_out, ktr_client_identity_t* identity_out, const char* name,
                       int gender) {
    if (!profile_out || !identity_out || !name) return -1;
    const std::string display = creation_name(name);
    // creation_name drops control characters but keeps quotes, which the file format could not
    // store, so they are refused here.
    if (display.empty() || display.find('"') != std::string::npos) return -1;
    char slug[KTR_PROFILE_SLUG_MAX + 1];
    ktr_profile_slug_from_name(display.c_str(), slug, sizeof slug);
    if (slug[0] == '\0') return -1;

    char dir[KTR_PROFILE_PATH_MAX];
    std::string key_path, profile_file;
    if (ktr_profile_dir_path(dir, sizeof dir) != 0 || !profile_path(&key_path, dir, slug, kKeyExt) ||
        !profile_path(&profile_file, dir, slug, kProfileExt))
        return -1;
    if (file_exists(profile_file)) return -1;  // the name is taken

    // A key without its profile is what an interrupted creation leaves: it is
    // taken over (and must load), never replaced.
    const bool adopted = file_exists(key_path);
    ktr_client_identity_t id{};
    const int rc = ktr_client_identity_load_or_generate(&id, key_path.c_str());
    // Adopting an existing key requires result 0 and a new key requires 1; any other combination
    // is refused.
    if (rc != (adopted ? 0 : 1)) {
        ktr_client_identity_free(&id);
        return -1;
    }

    ktr_profile_t p{};
    copy_text(p.display_name, display);
    copy_text(p.slug, slug);
    p.pubkey = id.pk;
    p.created_at = now_seconds();
    // A gender outside 0 to 2 is stored as 0, the same mapping ktr_profile_parse applies on
    // reading.
    p.gender = gender >= 0 && gender <= 2 ? gender : 0;
    // keep_existing: a profile another process created after the check above makes this write fail
    // instead of being replaced.
    if (write_profile_file(profile_file, &p, true) != 0) {
        if (!adopted) unlink(key_path.c_str());  // a fresh key nobody refers to
        ktr_client_identity_free(&id);
        return -1;
    }
    *profile_out = p;
    identity_out->pk = id.pk;
    identity_out->sk = std::move(id.sk);
    return 0;
}

int ktr_profile_load_identity(const ktr_profile_t* profile, ktr_client_identity_t* identity_out) {
    // A slug holding '/' would build a path outside the profiles directory, so it is refused
    // before any path is made.
    if (!profile || !identity_out || profile->slug[0] == '\0' || std::strchr(profile->slug, '/')) return -1;
    char dir[KTR_PROFILE_PATH_MAX];
    std::string key_path;
    if (ktr_profile_dir_path(dir, sizeof dir) != 0 || !profile_path(&key_path, dir, profile->slug, kKeyExt))
        return -1;
    // A missing key is reported and refused here rather than passed to the load below.
    if (!file_exists(key_path)) {
        std::fprintf(stderr, "[profile] %s: identity key missing\n", key_path.c_str());
        return -1;
    }
    ktr_client_identity_t id{};
    if (ktr_client_identity_load_or_generate(&id, key_path.c_str()) != 0) {
        ktr_client_identity_free(&id);
        return -1;
    }
    // The loaded key must be the one the profile records, so a key file replaced since listing is
    // refused.
    if (id.pk != profile->pubkey) {
        std::fprintf(stderr, "[profile] %s is not the key of profile \"%s\"\n", key_path.c_str(),
                     profile->display_name);
        ktr_client_identity_free(&id);
        return -1;
    }
    identity_out->pk = id.pk;
    identity_out->sk = std::move(id.sk);
    return 0;
}

int ktr_profile_touch_last_seen(ktr_profile_t* profile) {
    if (!profile || profile->slug[0] == '\0' || std::strchr(profile->slug, '/')) return -1;
    char dir[KTR_PROFILE_PATH_MAX];
    std::string path;
    if (ktr_profile_dir_path(dir, sizeof dir) != 0 || !profile_path(&path, dir, profile->slug, kProfileExt))
        return -1;
    // The stamp goes into a copy, so profile changes only after the file is on disk; keep_existing
    // is off because this replaces the profile's own file.
    ktr_profile_t stamped = *profile;
    stamped.last_seen_at = now_seconds();
    if (write_profile_file(path, &stamped, false) != 0) return -1;
    *profile = stamped;
    return 0;
}

int ktr_profile_parse(std::span<const uint8_t> text, ktr_profile_t* out, const char** reason) {
    auto fail = [reason](const char* why) {
        if (reason) *reason = why;
        return -1;
    };
    if (!out) return fail("no record");
    if (text.empty()) return fail("empty file");
    // Size is checked before anything is scanned; a NUL is refused because fields are copied into
    // C strings, where it would end them early.
    if (text.size() > KTR_PROFILE_FILE_MAX) return fail("larger than 4096 bytes");
    std::string_view rest(reinterpret_cast<const char*>(text.data()), text.size());
    if (rest.find('\0') != std::string_view::npos) return fail("holds a NUL byte");

    ktr_profile_t p{};
    unsigned seen = 0;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A last line without a newline is still read, and '\r' is stripped so CRLF files parse.
        // Lines that match no prefix, such as unknown fields, are ignored rather than failing.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        std::string_view value;
        int64_t number = 0;
        // Prefixes must match exactly, spacing included; a later line for the same field
        // overwrites an earlier one.
        if (line.starts_with(kName)) {
            if (!quoted_value(line.substr(kName.size()), &value)) return fail("display_name is not a closed string");
            // A name longer than the limit is cut at a character boundary rather than refused.
            value = value.substr(0, utf8_cut(value, KTR_PROFILE_NAME_MAX));
            copy_text(p.display_name, value);
            seen |= kHasName;
        } else if (line.starts_with(kPubkey)) {
            if (!pubkey_value(line.substr(kPubkey.size()), &p.pubkey)) return fail("pubkey_hex is not 64 hex digits");
            seen |= kHasPubkey;
        } else if (line.starts_with(kCreated)) {
            if (!decimal_value(line.substr(kCreated.size()), &number, false, 0)) return fail("created_at is not a number");
            p.created_at = number;
            seen |= kHasCreated;
        } else if (line.starts_with(kLastSeen)) {
            if (!decimal_value(line.substr(kLastSeen.size()), &number, false, 0))
                return fail("last_seen_at is not a number");
            p.last_seen_at = number;
            seen |= kHasLastSeen;
        } else if (line.starts_with(kZone)) {
            if (!quoted_value(line.substr(kZone.size()), &value)) return fail("last_zone is not a closed string");
            copy_text(p.last_zone, value.substr(0, utf8_cut(value, KTR_PROFILE_ZONE_MAX)));
            seen |= kHasZone;
        } else if (line.starts_with(kGender)) {
            if (!decimal_value(line.substr(kGender.size()), &number, true, -1)) return fail("gender is not a number");
            // Any value outside 0 to 2, the -1 of a clamped huge number included, becomes 0 rather
            // than failing.
            p.gender = number >= 0 && number <= 2 ? static_cast<int32_t>(number) : 0;
            seen |= kHasGender;
        }
    }
    // Every line the writer writes must be there: a file cut short is not a profile.
    if (!(seen & kHasName)) return fail("no display_name");
    if (!(seen & kHasPubkey)) return fail("no pubkey_hex");
    if (!(seen & kHasCreated)) return fail("no created_at");
    if (!(seen & kHasLastSeen)) return fail("no last_seen_at");
    if (!(seen & kHasZone)) return fail("no last_zone");
    if (!(seen & kHasGender)) return fail("no gender");
    // A name made only of blanks passes the quote test but is refused here.
    if (trim_blanks(p.display_name).empty()) return fail("empty display_name");
    *out = p;
    return 0;
}

int ktr_profile_read_file(const char* path, ktr_profile_t* out, std::span<char> reason) {
    if (!path || !out) return -1;
    struct stat st {};
    const char* why = nullptr;
    const int fd = open_regular(path, &st, &why);
    if (fd < 0) {
        set_reason(reason, why);
        return -1;
    }
    std::array<uint8_t, KTR_PROFILE_FILE_MAX + 1> buf{};  // one spare byte notices a larger file
    const ssize_t n = read_full(fd, buf.data(), buf.size());
    const int read_errno = errno;
    close(fd);
    if (n < 0) {
        set_reason(reason, std::strerror(read_errno));
        return -1;
    }
    // n is at most one byte over the limit, so a file larger than a profile may be fails in the
    // parser's size check.
    if (ktr_profile_parse({buf.data(), static_cast<size_t>(n)}, out, &why) != 0) {
        set_reason(reason, why);
        return -1;
    }
    return 0;
}

int ktr_profile_format(const ktr_profile_t* profile, std::span<char> out) {
    if (!profile || out.empty()) return -1;
    char hex[2 * KTR_ED25519_PK_BYTES + 1];
    // sodium_bin2hex writes lowercase digits and a terminator, which hex has room for.
    sodium_bin2hex(hex, sizeof hex, profile->pubkey.data(), profile->pubkey.size());
    const std::string name = printable(profile->display_name, KTR_PROFILE_NAME_MAX);
    const std::string zone = printable(profile->last_zone, KTR_PROFILE_ZONE_MAX);
    // The layout must match, byte for byte, the prefixes the parser looks for.
    const int len = std::snprintf(out.data(), out.size(),
                                  "display_name = \"%s\"\npubkey_hex   = \"%s\"\ncreated_at   = %lld\n"
                                  "last_seen_at = %lld\nlast_zone    = \"%s\"\ngender       = %d\n",
                                  name.c_str(), hex, static_cast<long long>(profile->created_at),
                                  static_cast<long long>(profile->last_seen_at), zone.c_str(),
                                  static_cast<int>(profile->gender));
    // snprintf returns the full length even when it cuts, so a length that reaches the buffer's
    // size means the text did not fit, and -1 is returned rather than a partial profile.
    return len >= 0 && static_cast<size_t>(len) < out.size() ? len : -1;
}

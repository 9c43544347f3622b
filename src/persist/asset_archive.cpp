/*
 * Checks and unpacks a gzip-compressed tar with libarchive. ktr_asset_archive_check opens the file
 * with open_archive, walks the headers with next_entry, passes each to judge_entry and skips its
 * data. ktr_asset_archive_unpack runs the same walk and judgement again, then rewrites each
 * entry's path under dest_dir, sets fixed modes, and copies the data blocks into a libarchive disk
 * writer. The unique_ptr deleters free both handles on every return. Every failure prints one
 * "[bootstrap]" line to stderr and returns -1.
 */
#include "persist/asset_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/asset_path.h"

namespace {

// Reader and writer need different libarchive free functions, so each handle type gets its own
// deleter.
struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReaderPtr = std::unique_ptr<archive, ReadDeleter>;
using WriterPtr = std::unique_ptr<archive, WriteDeleter>;

// Block size passed to archive_read_open_filename for each read from the file.
constexpr size_t kReadBlock = 64 * 1024;

// The archive's name as printed: at most 200 bytes, control bytes shown as
// '?' so that a hostile name cannot drive the terminal.
void print_rejected(const char* name) {
    // 200 bytes of name plus the terminator; a longer name is cut at 200 bytes.
    char shown[201];
    size_t n = 0;
    // Stops at the name's end, at 200 bytes, or at once when name is null, which prints an empty
    // name.
    for (; name && name[n] && n < sizeof shown - 1; ++n) {
        const auto c = static_cast<unsigned char>(name[n]);
        shown[n] = (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    }
    shown[n] = '\0';
    std::fprintf(stderr, "[bootstrap] unsafe tarball entry rejected: %s\n", shown);
}

// Plain files and directories only: no symbolic or hard links (a link placed
// first and a file written through it would land outside the tree), no
// devices, FIFOs or sockets.
bool entry_type_safe(archive_entry* entry) {
    // The link fields are checked before the type, so an entry that carries a link target is
    // refused whatever file type it reports.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return false;
    const mode_t type = archive_entry_filetype(entry);
    return type == AE_IFREG || type == AE_IFDIR;
}

// One entry judged: 0, or -1 after the refusal line. `count` is the number of
// entries seen including this one.
int judge_entry(archive_entry* entry, long count) {
    // The count is checked before the name, so the 200001st entry is refused even when its name
    // and type pass.
    if (count > KTR_ASSET_ARCHIVE_MAX_ENTRIES) {
        std::fprintf(stderr, "[bootstrap] tarball entry count exceeds 200000 \xE2\x80\x94 refusing\n");
        return -1;
    }
    const char* name = archive_entry_pathname(entry);
    // A null name fails ktr_asset_archive_name_safe and is printed as "(unnamed)".
    if (!ktr_asset_archive_name_safe(name) || !entry_type_safe(entry)) {
        print_rejected(name ? name : "(unnamed)");
        return -1;
    }
    return 0;
}

// Returns null after printing one line; on that path the unique_ptr frees the partly set-up
// reader.
ReaderPtr open_archive(const char* path) {
    ReaderPtr reader(archive_read_new());
    if (!reader) {
        std::fprintf(stderr, "[bootstrap] archive_read_new failed\n");
        return nullptr;
    }
    // The archive is a gzip-compressed tar and nothing else.
    if (archive_read_support_filter_gzip(reader.get()) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK ||
        archive_read_open_filename(reader.get(), path, kReadBlock) != ARCHIVE_OK) {
        std::fprintf(stderr, "[bootstrap] cannot read archive %s: %s\n", path, archive_error_string(reader.get()));
        return nullptr;
    }
    return reader;
}

// The next header: 1 for an entry, 0 at the end, -1 after a read error line.
int next_entry(archive* reader, archive_entry** entry) {
    // ARCHIVE_WARN still yields a usable header and counts as an entry; any other code except end
    // of archive is a read error.
    const int rc = archive_read_next_header(reader, entry);
    if (rc == ARCHIVE_EOF) return 0;
    if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return 1;
    std::fprintf(stderr, "[bootstrap] archive read error: %s\n", archive_error_string(reader));
    return -1;
}

// Copies the current entry's data one block at a time, passing each block's offset to the writer;
// 0 at the end of the data, -1 after a line on a read or write failure.
int copy_data(archive* reader, archive* writer, const char* path) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int rc = archive_read_data_block(reader, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return 0;
        if (rc != ARCHIVE_OK) {
            std::fprintf(stderr, "[bootstrap] archive read error: %s\n", archive_error_string(reader));
            return -1;
        }
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            std::fprintf(stderr, "[bootstrap] cannot write %s: %s\n", path, archive_error_string(writer));
            return -1;
        }
    }
}

}  // namespace

// Checks run in order: null or leading "/", control bytes, the "assets" prefix after "./" is
// stripped, then each component. Example: "././assets/a/../b" becomes "assets/a/../b"; its
// components are "assets", "a" and "..", so it fails.
bool ktr_asset_archive_name_safe(const char* name) {
    if (!name || name[0] == '/') return false;
    for (const char* p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 32 && c != '\t') return false;
    }
    std::string_view rest(name);
    while (rest.starts_with("./")) rest.remove_prefix(2);
    // Accepts the top entry "assets" itself or anything under "assets/"; a name such as
    // "assetsX/y" fails here.
    if (rest != "assets" && !rest.starts_with("assets/")) return false;
    // Splits at "/" and refuses a component that is exactly ".."; an empty component from "//"
    // passes.
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return false;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

// Writes nothing to disk, so every entry can be judged before ktr_asset_archive_unpack writes
// anything.
int ktr_asset_archive_check(const char* archive_path) {
    if (!archive_path) return -1;
    ReaderPtr reader = open_archive(archive_path);
    if (!reader) return -1;
    archive_entry* entry = nullptr;
    long count = 0;
    for (;;) {
        const int rc = next_entry(reader.get(), &entry);
        // 0 once the end is reached, which means every header passed; -1 after next_entry printed
        // a read error.
        if (rc <= 0) return rc;
        if (judge_entry(entry, ++count) != 0) return -1;
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) {
            std::fprintf(stderr, "[bootstrap] archive read error: %s\n", archive_error_string(reader.get()));
            return -1;
        }
    }
}

// Reader and disk writer run in step: header judged, path and mode rewritten, header written, data
// copied, entry finished. Entries written before a refused or failed one stay on disk.
int ktr_asset_archive_unpack(const char* archive_path, const char* dest_dir, void (*on_entry)(long written)) {
    if (!archive_path || !dest_dir) return -1;
    ReaderPtr reader = open_archive(archive_path);
    if (!reader) return -1;
    WriterPtr writer(archive_write_disk_new());
    if (!writer) {
        std::fprintf(stderr, "[bootstrap] archive_write_disk_new failed\n");
        return -1;
    }
    // The names were judged already; these flags are a second line of defence
    // (no writing through a symbolic link, no ".." even if a check slipped).
    const int flags = ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;
    // A failure to set the options stops the unpack before anything is written.
    if (archive_write_disk_set_options(writer.get(), flags) != ARCHIVE_OK) {
        std::fprintf(stderr, "[bootstrap] cannot set unpack options: %s\n", archive_error_string(writer.get()));
        return -1;
    }
    archive_entry* entry = nullptr;
    long count = 0;
    for (;;) {
        const int rc = next_entry(reader.get(), &entry);
        if (rc < 0) return -1;
        if (rc == 0) break;
        // Judged again here, so the name written is the name judged in this same pass.
        if (judge_entry(entry, ++count) != 0) return -1;
        char path[KTR_ASSET_PATH_MAX];
        // Example: dest_dir "D" and entry "assets/a.png" give "D/assets/a.png"; a result that
        // would not fit is refused with the entry's name printed.
        const int n = std::snprintf(path, sizeof path, "%s/%s", dest_dir, archive_entry_pathname(entry));
        if (n < 0 || n >= static_cast<int>(sizeof path)) {
            print_rejected(archive_entry_pathname(entry));
            return -1;
        }
        archive_entry_set_pathname(entry, path);
        const bool dir = archive_entry_filetype(entry) == AE_IFDIR;
        // Any execute bit counts: an archived 0700 becomes 0755 and 0600 becomes 0644.
        const bool exec = (archive_entry_perm(entry) & 0111) != 0;
        archive_entry_set_perm(entry, dir || exec ? 0755 : 0644);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            std::fprintf(stderr, "[bootstrap] cannot write %s: %s\n", path, archive_error_string(writer.get()));
            return -1;
        }
        // Directory entries carry no data, so only files are copied.
        if (!dir && copy_data(reader.get(), writer.get(), path) != 0) return -1;
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            std::fprintf(stderr, "[bootstrap] cannot write %s: %s\n", path, archive_error_string(writer.get()));
            return -1;
        }
        // count here equals the number of entries written so far.
        if (on_entry) on_entry(count);
    }
    // Closing lets the disk writer finish deferred work, so a failure there still fails the
    // unpack.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        std::fprintf(stderr, "[bootstrap] cannot finish unpacking: %s\n", archive_error_string(writer.get()));
        return -1;
    }
    return 0;
}

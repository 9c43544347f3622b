// Asset archives made by the tests themselves (libarchive's writer): a small
// good tree, and the hostile ones the game must refuse. Also a snapshot of a
// directory tree, to show that nothing changed where nothing may change.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ktr_test {

struct ArchiveEntry {
    enum Kind { kFile, kDir, kSymlink, kHardlink, kCharDevice, kFifo };
    std::string name;
    Kind kind = kFile;
    std::string data;    // file contents (also written after a hard link header)
    std::string target;  // link target
    int mode = 0644;
};

// A gzip-compressed pax tar of the entries, in order. `repeat` writes the
// entry list that many times (for archives with very many entries).
inline std::string make_archive(const std::vector<ArchiveEntry>& entries, long repeat = 1) {
    std::string bytes;
    struct Writer {
        void operator()(archive* a) const { archive_write_free(a); }
    };
    std::unique_ptr<archive, Writer> a(archive_write_new());
    archive_write_add_filter_gzip(a.get());
    archive_write_set_filter_option(a.get(), "gzip", "compression-level", "1");
    archive_write_set_format_pax_restricted(a.get());
    archive_write_open(
        a.get(), &bytes, nullptr,
        [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    archive_entry* e = archive_entry_new();
    for (long r = 0; r < repeat; ++r) {
        for (const ArchiveEntry& in : entries) {
            archive_entry_clear(e);
            archive_entry_set_pathname(e, in.name.c_str());
            archive_entry_set_perm(e, static_cast<mode_t>(in.mode));
            switch (in.kind) {
                case ArchiveEntry::kFile: archive_entry_set_filetype(e, AE_IFREG); break;
                case ArchiveEntry::kDir: archive_entry_set_filetype(e, AE_IFDIR); break;
                case ArchiveEntry::kSymlink:
                    archive_entry_set_filetype(e, AE_IFLNK);
                    archive_entry_set_symlink(e, in.target.c_str());
                    break;
                case ArchiveEntry::kHardlink:
                    archive_entry_set_filetype(e, AE_IFREG);
                    archive_entry_set_hardlink(e, in.target.c_str());
                    break;
                case ArchiveEntry::kCharDevice:
                    archive_entry_set_filetype(e, AE_IFCHR);
                    archive_entry_set_rdev(e, makedev(1, 3));
                    break;
                case ArchiveEntry::kFifo: archive_entry_set_filetype(e, AE_IFIFO); break;
            }
            const bool has_data = in.kind == ArchiveEntry::kFile || in.kind == ArchiveEntry::kHardlink;
            archive_entry_set_size(e, has_data ? static_cast<la_int64_t>(in.data.size()) : 0);
            archive_write_header(a.get(), e);
            if (has_data && !in.data.empty()) archive_write_data(a.get(), in.data.data(), in.data.size());
        }
    }
    archive_entry_free(e);
    archive_write_close(a.get());
    return bytes;
}

// The tree every good archive of these tests holds, as archive entries.
inline std::vector<ArchiveEntry> good_tree_entries(const std::string& version = "1.1.3") {
    return {
        {"assets/", ArchiveEntry::kDir, "", "", 0755},
        {"assets/.version", ArchiveEntry::kFile, version, "", 0644},
        {"assets/palette/", ArchiveEntry::kDir, "", "", 0755},
        {"assets/palette/master.gpl", ArchiveEntry::kFile, "GIMP Palette\nName: new\n", "", 0644},
        {"assets/maps/", ArchiveEntry::kDir, "", "", 0755},
        {"assets/maps/prison.kmap", ArchiveEntry::kFile, std::string("KMAP\0\x01\x02", 7), "", 0644},
        {"assets/strings/en.json", ArchiveEntry::kFile, "{\"title\": \"Kestrune\"}\n", "", 0644},
    };
}

inline std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

inline std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every path under `dir` (not following links) with what it is: "dir",
// "file:<bytes>", "link:<target>" or "other".
using TreeSnapshot = std::map<std::string, std::string>;
inline TreeSnapshot snapshot(const std::string& dir) {
    TreeSnapshot out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        const std::string rel = std::filesystem::relative(path, dir, ec).string();
        const auto status = it->symlink_status(ec);
        if (std::filesystem::is_symlink(status))
            out[rel] = "link:" + std::filesystem::read_symlink(path, ec).string();
        else if (std::filesystem::is_directory(status))
            out[rel] = "dir";
        else if (std::filesystem::is_regular_file(status))
            out[rel] = "file:" + file_bytes(path.string());
        else
            out[rel] = "other";
    }
    return out;
}

}  // namespace ktr_test

namespace ktr_test {

// A hostile archive and the line that must refuse it. `outside` is a
// directory the archive tries to reach; the unpack directory is expected at
// <base>/game/<dir>, three levels below <base>, with outside at <base>/outside.
struct HostileCase {
    std::string label;
    std::vector<ArchiveEntry> entries;
    long repeat = 1;
    std::string line;
};

inline std::vector<HostileCase> hostile_cases(const std::string& outside) {
    const std::string rejected = "[bootstrap] unsafe tarball entry rejected: ";
    // Each starts with a few good entries, so a refusal that came late would
    // already have written something.
    const auto after_good = [](std::vector<ArchiveEntry> bad) {
        std::vector<ArchiveEntry> all = good_tree_entries();
        all.insert(all.end(), bad.begin(), bad.end());
        return all;
    };
    return {
        {"AbsolutePath", after_good({{outside + "/abs.txt", ArchiveEntry::kFile, "pwned"}}), 1,
         rejected + outside + "/abs.txt"},
        {"DotDotComponent", after_good({{"assets/../../../outside/dotdot.txt", ArchiveEntry::kFile, "pwned"}}), 1,
         rejected + "assets/../../../outside/dotdot.txt"},
        {"ControlByteInName", after_good({{"assets/esc\x1b[2Jname.txt", ArchiveEntry::kFile, "x"}}), 1,
         rejected + "assets/esc?[2Jname.txt"},
        {"SymlinkOutThenFileThroughIt",
         after_good({{"assets/link", ArchiveEntry::kSymlink, "", outside},
                     {"assets/link/through.txt", ArchiveEntry::kFile, "pwned"}}),
         1, rejected + "assets/link"},
        {"HardLinkToOutside", after_good({{"assets/hard", ArchiveEntry::kHardlink, "pwned", outside + "/secret.txt"}}), 1,
         rejected + "assets/hard"},
        {"DeviceNode", after_good({{"assets/null", ArchiveEntry::kCharDevice}}), 1, rejected + "assets/null"},
        {"Fifo", after_good({{"assets/pipe", ArchiveEntry::kFifo}}), 1, rejected + "assets/pipe"},
        {"EntryBesideTheAssets", after_good({{"kestrune", ArchiveEntry::kFile, "#!/bin/sh\n", "", 0755}}), 1,
         rejected + "kestrune"},
        {"MoreThan200000Entries", {{"assets/f", ArchiveEntry::kFile}}, 200001,
         "[bootstrap] tarball entry count exceeds 200000 \xE2\x80\x94 refusing"},
    };
}

}  // namespace ktr_test

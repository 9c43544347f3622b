/*
 * Keeps the local asset tree in step with the binary's version. ktr_asset_bootstrap_check reads
 * the tree's ".version" sentinel and calls ktr_asset_bootstrap_run when the tree is missing or the
 * sentinel is unreadable or differs. The run fetches the manifest over HTTPS with libcurl into a
 * ManifestBody, requires its version to equal KTR_VERSION, streams the archive into a ".partial"
 * file while hashing it with libsodium's SHA-256, and gives it its final name only after the
 * digest matches. install_tree then checks and unpacks the archive into a staging directory,
 * writes the sentinel there and moves the new tree into place. The manifest URL, CA file and
 * unpack observer are file-level statics set through the public setters and read during a run.
 */
#include "persist/asset_bootstrap.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/asset_path.h"
#include "base/version.h"
#include "persist/asset_archive.h"
#include "persist/asset_manifest.h"
#include "sim/zones.h"

// Set by the build (KTR_ASSET_MANIFEST_URL); this one only names the shape.
#ifndef KTR_ASSET_MANIFEST_URL_DEFAULT
#define KTR_ASSET_MANIFEST_URL_DEFAULT "https://assets.kestrune.example/manifest.json"
#endif

namespace {

// The total limit covers a whole transfer, archive body included, so a download lasting longer
// than ten minutes fails.
constexpr long kTotalTimeoutSeconds = 600;
constexpr long kConnectTimeoutSeconds = 15;
// curl follows redirects without end by default; a loop would run until the
// total time limit.
constexpr long kMaxRedirects = 10;
// Size of the first manifest buffer; grow doubles from here.
constexpr size_t kManifestFirstCapacity = 4096;
constexpr size_t kDigestBytes = crypto_hash_sha256_BYTES;
// Beside the asset root: the new tree is unpacked here and moved into place
// only when it is whole.
constexpr char kStagingName[] = ".kestrune-assets-staging";

// Empty means unset, and the getters then fall back to the environment and the build default; the
// extra byte holds the terminator.
char s_manifest_url[KTR_ASSET_SOURCE_MAX + 1];
char s_ca_file[KTR_ASSET_SOURCE_MAX + 1];
// Passed by install_tree to ktr_asset_archive_unpack; null means no progress calls.
void (*s_unpack_observer)(long written) = nullptr;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFreeDeleter {
    void operator()(char* p) const { curl_free(p); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

// libcurl's global state, for one run of the refresh.
class CurlGlobal {
public:
    // Cleanup runs only if init succeeded; run holds one instance for its whole body, so every
    // return path cleans up.
    CurlGlobal() : ok_(curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {}
    ~CurlGlobal() {
        if (ok_) curl_global_cleanup();
    }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // 0, or -1 with errno set.
    int close() {
        // After the first close fd_ is -1, so the destructor's later call does nothing and cannot
        // close a descriptor number reused in between.
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// The manifest as it arrives: grows by doubling from 4 KiB, refused above
// 4 MiB, wiped before every free.
class ManifestBody {
public:
    ManifestBody() = default;
    ~ManifestBody() {
        if (data_) sodium_memzero(data_.get(), capacity_);
    }
    ManifestBody(const ManifestBody&) = delete;
    ManifestBody& operator=(const ManifestBody&) = delete;

    // False after printing why the transfer must stop.
    bool append(const char* bytes, size_t n) {
        // Written as a subtraction so that size_ + n cannot overflow; this holds because size_
        // never passes the maximum. Example: with 10 bytes short of the limit held, a 20-byte
        // chunk is refused.
        if (n > KTR_ASSET_MANIFEST_MAX_BYTES - size_) {
            std::fprintf(stderr, "[bootstrap] manifest response exceeds 4 MiB \xE2\x80\x94 aborting\n");
            return false;
        }
        // grow gets the total size needed, not the chunk length.
        if (size_ + n > capacity_ && !grow(size_ + n)) {
            std::fprintf(stderr, "[bootstrap] out of memory during manifest fetch\n");
            return false;
        }
        std::memcpy(data_.get() + size_, bytes, n);
        size_ += n;
        return true;
    }
    // Before any data arrives this returns a pointer to an empty string, so the parser gets a
    // valid pointer with size 0.
    const char* data() const { return data_ ? data_.get() : ""; }
    size_t size() const { return size_; }

private:
    bool grow(size_t needed) {
        // Example: capacity 4096 and needed 10000 double to 8192, then 16384.
        size_t capacity = capacity_ ? capacity_ : kManifestFirstCapacity;
        while (capacity < needed) capacity *= 2;
        std::unique_ptr<char, FreeDeleter> bigger(static_cast<char*>(std::malloc(capacity)));
        if (!bigger) return false;
        // The old buffer is wiped here and freed when data_ takes the new one below.
        if (data_) {
            std::memcpy(bigger.get(), data_.get(), size_);
            sodium_memzero(data_.get(), capacity_);
        }
        data_ = std::move(bigger);
        capacity_ = capacity;
        return true;
    }

    std::unique_ptr<char, FreeDeleter> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The archive as it arrives: every chunk goes to the partial file and into
// the running digest.
struct ArchiveSink {
    // Borrowed from download_archive's Fd, which owns and closes it.
    int fd = -1;
    crypto_hash_sha256_state sha{};
    // Lets download_archive tell a disk error, already printed, from a transfer error that libcurl
    // reports.
    bool write_failed = false;
};

size_t on_manifest_data(char* bytes, size_t one, size_t n, void* user) {
    // Returning anything but the full size makes libcurl abort the transfer with a write error;
    // ManifestBody has already printed why.
    return static_cast<ManifestBody*>(user)->append(bytes, one * n) ? one * n : 0;
}

size_t on_archive_data(char* bytes, size_t one, size_t n, void* user) {
    auto* sink = static_cast<ArchiveSink*>(user);
    const size_t total = one * n;
    // Loops over short writes; EINTR retries, and a write returning 0 is reported as EIO.
    for (size_t done = 0; done < total;) {
        const ssize_t w = ::write(sink->fd, bytes + done, total - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            std::fprintf(stderr, "[bootstrap] write to partial file failed: %s\n",
                         std::strerror(w < 0 ? errno : EIO));
            sink->write_failed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    // The digest is updated only after the whole chunk is on disk, so it covers exactly the bytes
    // in the partial file.
    crypto_hash_sha256_update(&sink->sha, reinterpret_cast<const unsigned char*>(bytes), total);
    return total;
}

// Uses libcurl's detailed message when it wrote one into errbuf, otherwise the generic text for
// the code.
const char* transfer_error(CURLcode rc, const char* errbuf) { return errbuf[0] ? errbuf : curl_easy_strerror(rc); }

// A transfer with the settings both downloads share: HTTPS only, also after a
// redirect; redirects followed; HTTP error statuses fail; the time limits; the
// configured CA bundle. Null after printing why.
CurlPtr make_transfer(const char* url, char* errbuf) {
    CurlPtr curl(curl_easy_init());
    if (!curl) {
        std::fprintf(stderr, "[bootstrap] curl_easy_init failed\n");
        return nullptr;
    }
    // Static, so the buffer outlives this call and the handle; every call writes the same text
    // into it.
    static char user_agent[32];
    std::snprintf(user_agent, sizeof user_agent, "kestrune/%s", KTR_VERSION);
    CURL* c = curl.get();
    // rc keeps the first failing code: set leaves a failure in place, so the message names the
    // first setopt that failed.
    CURLcode rc = curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    const auto set = [&rc](CURLcode r) {
        if (rc == CURLE_OK) rc = r;
    };
    set(curl_easy_setopt(c, CURLOPT_URL, url));
    set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects));
    set(curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L));
    set(curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent));
    set(curl_easy_setopt(c, CURLOPT_TIMEOUT, kTotalTimeoutSeconds));
    set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds));
    set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
    const char* ca = ktr_asset_bootstrap_ca_file();
    // An empty CA setting leaves CURLOPT_CAINFO at libcurl's default.
    if (ca[0]) set(curl_easy_setopt(c, CURLOPT_CAINFO, ca));
    if (rc != CURLE_OK) {
        std::fprintf(stderr, "[bootstrap] cannot set up the transfer: %s\n", curl_easy_strerror(rc));
        return nullptr;
    }
    // Cleared so that transfer_error sees only text from the coming transfer.
    errbuf[0] = '\0';
    return curl;
}

// Fetches the manifest into body; effective_url receives the URL it finally
// came from (after redirects), which a relative archive URL is resolved
// against. 0, or -1 after its lines.
int fetch_manifest(const char* url, ManifestBody* body, char* effective_url, size_t effective_size) {
    std::fprintf(stderr, "[bootstrap] fetching manifest from %s\n", url);
    char errbuf[CURL_ERROR_SIZE] = "";
    CurlPtr curl = make_transfer(url, errbuf);
    // Starts as a failure so that a null transfer skips the perform and still ends on the
    // cannot-reach line.
    CURLcode rc = CURLE_FAILED_INIT;
    if (curl) {
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_manifest_data);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, body);
        rc = curl_easy_perform(curl.get());
        if (rc != CURLE_OK) std::fprintf(stderr, "[bootstrap] manifest fetch failed: %s\n", transfer_error(rc, errbuf));
    }
    if (rc != CURLE_OK) {
        std::fprintf(stderr, "[bootstrap] cannot reach %s \xE2\x80\x94 check network connection\n", url);
        return -1;
    }
    const char* final_url = nullptr;
    // Falls back to the requested URL when libcurl reports none.
    if (curl_easy_getinfo(curl.get(), CURLINFO_EFFECTIVE_URL, &final_url) != CURLE_OK || !final_url) final_url = url;
    std::snprintf(effective_url, effective_size, "%s", final_url);
    return 0;
}

// The archive's URL: the manifest's "assets_url", resolved against the
// manifest's own URL when it is relative. 0, or -1 after a line.
int resolve_archive_url(const char* base, const char* reference, char* out, size_t size) {
    // The first curl_url_set stores the base; setting a second URL on the same handle resolves it
    // against the base when relative and replaces it when absolute. Example: reference
    // "files/a.tar.gz" replaces the manifest file name in the base's last path segment.
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    char* text = nullptr;
    if (url && curl_url_set(url.get(), CURLUPART_URL, base, 0) == CURLUE_OK &&
        curl_url_set(url.get(), CURLUPART_URL, reference, 0) == CURLUE_OK &&
        curl_url_get(url.get(), CURLUPART_URL, &text, 0) == CURLUE_OK) {
        std::unique_ptr<char, CurlFreeDeleter> owned(text);
        const int n = std::snprintf(out, size, "%s", text);
        // A URL that does not fit in out is refused rather than cut.
        if (n >= 0 && static_cast<size_t>(n) < size) return 0;
    }
    std::fprintf(stderr, "[bootstrap] manifest assets_url '%s' is not a usable URL\n", reference);
    return -1;
}

// Streams the archive into the partial file and its SHA-256 into digest.
// 0, or -1 after its own line; the caller removes the partial file.
int download_archive(const char* url, const char* partial_path, unsigned char digest[kDigestBytes]) {
    std::fprintf(stderr, "[bootstrap] downloading assets from %s\n", url);
    // Never through a link someone left at the partial file's name.
    Fd fd(::open(partial_path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        std::fprintf(stderr, "[bootstrap] cannot open %s for writing: %s\n", partial_path, std::strerror(errno));
        return -1;
    }
    ArchiveSink sink;
    sink.fd = fd.get();
    crypto_hash_sha256_init(&sink.sha);
    char errbuf[CURL_ERROR_SIZE] = "";
    CurlPtr curl = make_transfer(url, errbuf);
    // The Fd destructor closes the file on this return; the caller unlinks it.
    if (!curl) return -1;
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_archive_data);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl.get());
    int result = 0;
    // Checked first because a write failure also makes libcurl report an error, and the disk line
    // was already printed.
    if (sink.write_failed) {
        result = -1;
    } else if (rc != CURLE_OK) {
        std::fprintf(stderr, "[bootstrap] asset tarball fetch failed: %s\n", transfer_error(rc, errbuf));
        result = -1;
    } else if (::fsync(fd.get()) != 0 || fd.close() != 0) {
        std::fprintf(stderr, "[bootstrap] write to partial file failed: %s\n", std::strerror(errno));
        result = -1;
    } else {
        crypto_hash_sha256_final(&sink.sha, digest);
    }
    // The hash state is wiped on every path, success or failure.
    sodium_memzero(&sink.sha, sizeof sink.sha);
    return result;
}

// Compares the computed digest with the manifest's hex text in constant time
// (either case of hex digits matches). 0, or -1 after the mismatch line.
int verify_digest(const unsigned char digest[kDigestBytes], const char* expected_hex) {
    unsigned char expected[kDigestBytes];
    size_t len = 0;
    // Decodes exactly KTR_SHA256_HEX_LEN characters with no separators ignored; anything that does
    // not decode to 32 bytes counts as a mismatch.
    const bool decoded = sodium_hex2bin(expected, sizeof expected, expected_hex, KTR_SHA256_HEX_LEN, nullptr, &len,
                                        nullptr) == 0 &&
                         len == kDigestBytes;
    // sodium_memcmp takes the same time wherever the bytes differ.
    if (decoded && sodium_memcmp(digest, expected, kDigestBytes) == 0) return 0;
    char got[KTR_SHA256_HEX_LEN + 1];
    sodium_bin2hex(got, sizeof got, digest, kDigestBytes);
    std::fprintf(stderr,
                 "[bootstrap] SHA-256 mismatch \xE2\x80\x94 got %s expected %s \xE2\x80\x94 removing corrupted "
                 "download\n",
                 got, expected_hex);
    sodium_memzero(got, sizeof got);
    return -1;
}

// Removes a tree without following links. 0, or -1 after a line.
int remove_tree(const char* path) {
    std::error_code ec;
    // The error-code overload throws nothing, and a path that does not exist is not an error, so
    // removing an absent staging directory succeeds.
    std::filesystem::remove_all(path, ec);
    if (ec) {
        std::fprintf(stderr, "[bootstrap] cannot remove %s: %s\n", path, ec.message().c_str());
        return -1;
    }
    return 0;
}

// Writes KTR_VERSION with no newline as "<tree>/.version" and syncs it, since
// ktr_asset_bootstrap_check compares this file after install. 0, or -1 after a line.
int write_sentinel(const char* tree) {
    char path[KTR_ASSET_PATH_MAX];
    const int n = std::snprintf(path, sizeof path, "%s/.version", tree);
    if (n < 0 || n >= static_cast<int>(sizeof path)) {
        std::fprintf(stderr, "[bootstrap] sentinel path too long\n");
        return -1;
    }
    Fd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    const size_t len = std::strlen(KTR_VERSION);
    // A single write; a short write counts as a failure.
    if (fd.get() < 0 || ::write(fd.get(), KTR_VERSION, len) != static_cast<ssize_t>(len) || ::fsync(fd.get()) != 0 ||
        fd.close() != 0) {
        std::fprintf(stderr, "[bootstrap] cannot write sentinel %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    return 0;
}

// Puts the finished tree at the root in one step: exchanged with the old tree
// when there is one (the old tree lands in the staging directory), renamed
// when there is none. Where the file system cannot exchange, the old tree is
// moved aside first and put back if the second rename fails.
int move_into_place(const char* new_tree, const char* root, const char* staging) {
    struct stat st;
    // Any lstat failure is taken to mean there is no old tree, and a plain rename is used.
    if (::lstat(root, &st) != 0) return ::rename(new_tree, root);
    // RENAME_EXCHANGE swaps both paths atomically, so the root never goes missing; the old tree
    // ends up at new_tree's path inside the staging directory.
    if (::renameat2(AT_FDCWD, new_tree, AT_FDCWD, root, RENAME_EXCHANGE) == 0) return 0;
    // EINVAL and ENOSYS mean the file system or kernel cannot exchange; any other error is
    // returned with errno as set.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    char aside[KTR_ASSET_PATH_MAX];
    const int n = std::snprintf(aside, sizeof aside, "%s/old", staging);
    if (n < 0 || n >= static_cast<int>(sizeof aside)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Every unpacked entry lies under staging's "assets", so "old" beside it is free.
    if (::rename(root, aside) != 0) return -1;
    if (::rename(new_tree, root) == 0) return 0;
    // errno is saved so the caller's message names the failed rename, not the restore.
    const int saved = errno;
    if (::rename(aside, root) != 0) std::fprintf(stderr, "[bootstrap] cannot put the old tree back at %s\n", root);
    errno = saved;
    return -1;
}

// Unpacks the verified archive into a fresh staging directory beside the
// root, checks and completes the new tree there, and moves it into place.
// 0, or -1 with the old tree untouched and the staging directory gone.
int install_tree(const char* archive_path, const char* download_dir) {
    char staging[KTR_ASSET_PATH_MAX], new_tree[KTR_ASSET_PATH_MAX], root[KTR_ASSET_PATH_MAX],
        palette[KTR_ASSET_PATH_MAX];
    // Example: download_dir "D" gives staging "D/" plus kStagingName, new_tree inside it as
    // ".../assets", root "D/assets", and palette inside new_tree.
    const int a = std::snprintf(staging, sizeof staging, "%s/%s", download_dir, kStagingName);
    const int b = std::snprintf(new_tree, sizeof new_tree, "%s/assets", staging);
    const int c = std::snprintf(root, sizeof root, "%s/assets", download_dir);
    const int d = std::snprintf(palette, sizeof palette, "%s/palette/master.gpl", new_tree);
    for (int n : {a, b, c, d}) {
        if (n < 0 || n >= KTR_ASSET_PATH_MAX) {
            std::fprintf(stderr, "[bootstrap] staging path too long\n");
            return -1;
        }
    }
    // A staging directory left by an interrupted start is thrown away.
    if (remove_tree(staging) != 0) return -1;
    // Mode 0700 gives access to the owner only while the tree is built.
    if (::mkdir(staging, 0700) != 0) {
        std::fprintf(stderr, "[bootstrap] cannot create %s: %s\n", staging, std::strerror(errno));
        return -1;
    }
    int rc = 0;
    // The check reads the whole archive before unpack writes anything, so a refused entry anywhere
    // leaves the staging directory empty; unpack is skipped when the check fails.
    if (ktr_asset_archive_check(archive_path) != 0 ||
        ktr_asset_archive_unpack(archive_path, staging, s_unpack_observer) != 0) {
        rc = -1;
    } else if (struct stat st; ::stat(palette, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "[bootstrap] archive holds no assets/palette/master.gpl\n");
        rc = -1;
    }
    // The archive is deleted on these failures, so the next run downloads it again.
    if (rc != 0) {
        std::fprintf(stderr, "[bootstrap] tar extraction failed\n");
        ::unlink(archive_path);
        (void)remove_tree(staging);
        return -1;
    }
    // The sentinel goes into the new tree before the move, so the root gets the new version only
    // together with a whole tree.
    if (write_sentinel(new_tree) != 0) {
        (void)remove_tree(staging);
        return -1;
    }
    if (move_into_place(new_tree, root, staging) != 0) {
        std::fprintf(stderr, "[bootstrap] cannot move the new asset tree into place at %s: %s\n", root,
                     std::strerror(errno));
        (void)remove_tree(staging);
        return -1;
    }
    // The old tree went into the staging directory; a failure to remove it
    // costs disk space only, and the next refresh tries again.
    (void)remove_tree(staging);
    return 0;
}

}  // namespace

// Both lengths are checked before either slot is written, so a too-long argument changes neither;
// a null argument stores empty, meaning unset.
int ktr_asset_bootstrap_set_source(const char* manifest_url, const char* ca_file) {
    const char* texts[2] = {manifest_url, ca_file};
    char* slots[2] = {s_manifest_url, s_ca_file};
    for (int i = 0; i < 2; ++i) {
        if (texts[i] && std::strlen(texts[i]) > KTR_ASSET_SOURCE_MAX) {
            std::fprintf(stderr, "[bootstrap] %s longer than %zu characters\n", i ? "CA file name" : "manifest URL",
                         KTR_ASSET_SOURCE_MAX);
            return -1;
        }
    }
    for (int i = 0; i < 2; ++i) std::snprintf(slots[i], KTR_ASSET_SOURCE_MAX + 1, "%s", texts[i] ? texts[i] : "");
    return 0;
}

// The build-time default, whatever set_source or the environment hold.
const char* ktr_asset_bootstrap_default_manifest_url() { return KTR_ASSET_MANIFEST_URL_DEFAULT; }

// Order: the set_source value, then a non-empty environment variable, then the build default.
const char* ktr_asset_bootstrap_manifest_url() {
    if (s_manifest_url[0]) return s_manifest_url;
    const char* env = std::getenv(KTR_ASSET_MANIFEST_URL_ENV);
    return env && env[0] ? env : KTR_ASSET_MANIFEST_URL_DEFAULT;
}

// Unlike the URL, an environment value that is set but empty is returned as it is; "" means no CA
// file.
const char* ktr_asset_bootstrap_ca_file() {
    if (s_ca_file[0]) return s_ca_file;
    const char* env = std::getenv(KTR_ASSET_CA_FILE_ENV);
    return env ? env : "";
}

// Read by install_tree on each install, so it applies to the next run.
void ktr_asset_bootstrap_set_unpack_observer(void (*on_entry)(long written)) { s_unpack_observer = on_entry; }

// Reads at most 63 bytes, ends the text at the first newline, then truncates it to size - 1; a
// missing file gives -1.
int ktr_asset_bootstrap_read_sentinel(const char* path, char* out, int size) {
    if (!path || !out || size < 1) return -1;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return -1;
    char buf[64];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, file.get());
    buf[n] = '\0';
    buf[std::strcspn(buf, "\n")] = '\0';
    std::snprintf(out, static_cast<size_t>(size), "%s", buf);
    return 0;
}

// Example: "/g/x/assets/" loses its trailing slash, then "/assets", giving "/g/x". "/assets" alone
// is only 7 characters and is refused, as is any root not ending in "/assets".
int ktr_asset_bootstrap_download_dir(const char* root, char* out, size_t size) {
    if (!root || !out || size == 0) return -1;
    std::string_view dir(root);
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    if (dir.size() < 8 || !dir.ends_with("/assets")) return -1;
    dir.remove_suffix(std::string_view("/assets").size());
    // Room is needed for the terminator too.
    if (dir.size() >= size) return -1;
    std::memcpy(out, dir.data(), dir.size());
    out[dir.size()] = '\0';
    return 0;
}

int ktr_asset_bootstrap_check() {
    const char* root = ktr_asset_path_root();
    // A missing tree is downloaded; run's result is returned.
    if (!ktr_asset_path_assets_present()) {
        std::fprintf(stderr, "[bootstrap] no asset tree at %s \xE2\x80\x94 downloading it\n", root);
        return ktr_asset_bootstrap_run();
    }
    char sentinel[KTR_ASSET_PATH_MAX];
    std::snprintf(sentinel, sizeof sentinel, "%s/.version", root);
    char version[64];
    // An unreadable sentinel is handled like a stale one.
    if (ktr_asset_bootstrap_read_sentinel(sentinel, version, sizeof version) != 0) return ktr_asset_bootstrap_run();
    // Only an exact match counts; any other text refreshes the tree.
    if (std::strcmp(version, KTR_VERSION) == 0) return 0;
    std::fprintf(stderr, "[bootstrap] sentinel version '%s' != expected '%s' \xE2\x80\x94 refreshing assets\n", version,
                 KTR_VERSION);
    return ktr_asset_bootstrap_run();
}

int ktr_asset_bootstrap_check_zones() {
    const char* root = ktr_asset_path_root();
    // Never downloads: each zone's map and tilesheet must be a readable regular file, and the
    // first missing one ends the walk with -1.
    for (int zone = 0; zone < KTR_ZONE_COUNT; ++zone) {
        for (const char* asset : {ktr_zone_map_path(zone), ktr_zone_tilesheet_path(zone)}) {
            // The zone table names "assets/<file>"; the root is that "assets".
            std::string_view relative(asset ? asset : "");
            if (relative.starts_with("assets/")) relative.remove_prefix(std::string_view("assets/").size());
            char path[KTR_ASSET_PATH_MAX];
            std::snprintf(path, sizeof path, "%s/%.*s", root, static_cast<int>(relative.size()), relative.data());
            struct stat st {};
            // A null or empty name counts as missing; access checks read permission for the real
            // user and group.
            if (relative.empty() || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || access(path, R_OK) != 0) {
                std::fprintf(stderr, "[bootstrap] the asset tree at %s has no readable %.*s; reinstall the game\n",
                             root, static_cast<int>(relative.size()), relative.data());
                return -1;
            }
        }
    }
    return 0;
}

int ktr_asset_bootstrap_run() {
    // libsodium must be initialised before the hashing and wiping calls; it returns 1 when already
    // initialised, so only a negative result fails.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "[bootstrap] sodium_init failed\n");
        return -1;
    }
    // Lives until run returns, so libcurl's global state is released on every path.
    CurlGlobal curl_global;
    if (!curl_global.ok()) {
        std::fprintf(stderr, "[bootstrap] curl_global_init failed\n");
        return -1;
    }

    const char* manifest_url = ktr_asset_bootstrap_manifest_url();
    ktr_asset_manifest_t manifest;
    char manifest_final_url[KTR_ASSET_PATH_MAX];
    {
        // Kept in an inner scope so the raw manifest is wiped and freed once parsed, before the
        // long download; manifest keeps the parsed fields.
        ManifestBody body;
        if (fetch_manifest(manifest_url, &body, manifest_final_url, sizeof manifest_final_url) != 0) return -1;
        if (ktr_asset_manifest_parse(body.data(), body.size(), &manifest) != 0) return -1;
    }
    // The version must match exactly; on a mismatch nothing is downloaded.
    if (std::strcmp(manifest.version, KTR_VERSION) != 0) {
        std::fprintf(stderr, "[bootstrap] server has %s; this binary expects %s \xE2\x80\x94 please upgrade\n",
                     manifest.version, KTR_VERSION);
        return -1;
    }

    const char* root = ktr_asset_path_root();
    char download_dir[KTR_ASSET_PATH_MAX];
    // The archive, the partial file and the staging directory all sit in the directory that holds
    // the root.
    if (ktr_asset_bootstrap_download_dir(root, download_dir, sizeof download_dir) != 0) {
        std::fprintf(stderr, "[bootstrap] unexpected assets root '%s' (does not end in '/<dir>/assets')\n", root);
        return -1;
    }
    char partial[KTR_ASSET_PATH_MAX], final_path[KTR_ASSET_PATH_MAX];
    // Both archive names carry the manifest version.
    int n = std::snprintf(partial, sizeof partial, "%s/kestrune-assets-%s.tar.gz.partial", download_dir,
                          manifest.version);
    if (n < 0 || n >= KTR_ASSET_PATH_MAX) {
        std::fprintf(stderr, "[bootstrap] partial path too long\n");
        return -1;
    }
    n = std::snprintf(final_path, sizeof final_path, "%s/kestrune-assets-%s.tar.gz", download_dir, manifest.version);
    if (n < 0 || n >= KTR_ASSET_PATH_MAX) {
        std::fprintf(stderr, "[bootstrap] final tarball path too long\n");
        return -1;
    }
    char archive_url[KTR_ASSET_PATH_MAX];
    // A relative assets_url is resolved against where the manifest was finally fetched from, after
    // redirects.
    if (resolve_archive_url(manifest_final_url, manifest.assets_url, archive_url, sizeof archive_url) != 0) return -1;

    unsigned char digest[kDigestBytes];
    // A failed download leaves no partial file behind.
    if (download_archive(archive_url, partial, digest) != 0) {
        std::fprintf(stderr, "[bootstrap] asset tarball download failed\n");
        ::unlink(partial);
        return -1;
    }
    const int verified = verify_digest(digest, manifest.assets_sha256);
    // The computed digest is wiped as soon as it has been compared.
    sodium_memzero(digest, sizeof digest);
    if (verified != 0) {
        ::unlink(partial);
        return -1;
    }
    // Only a download whose digest matched gets the final name; both names lie in one directory,
    // so the rename replaces in one step.
    if (::rename(partial, final_path) != 0) {
        std::fprintf(stderr, "[bootstrap] rename partial \xE2\x86\x92 final failed: %s\n", std::strerror(errno));
        ::unlink(partial);
        return -1;
    }

    std::fprintf(stderr, "[bootstrap] unpacking assets\n");
    // install_tree deletes the archive when extraction fails; after success the archive stays.
    if (install_tree(final_path, download_dir) != 0) return -1;
    std::fprintf(stderr, "[bootstrap] assets ready (v%s)\n", manifest.version);
    return 0;
}

// Identity keys: see identity.h.
#include "net/identity.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/wire_io.h"

namespace {

// Bound for the path buffers; the path plus ".tmp" must fit in it.
constexpr size_t kPathMax = 1024;

// Reads exactly buf.size() bytes unless the file ends first; the count read, or -1.
ssize_t read_full(int fd, std::span<uint8_t> buf) {
    size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = read(fd, buf.data() + done, buf.size() - done);
        // An interrupted read is retried; zero bytes means end of file and stops with a short
        // count.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Parses a read key file into identity. 0, or -1 with errno EINVAL.
int parse_key_file(std::span<const uint8_t, KTR_IDENTITY_FILE_BYTES> file, ktr_client_identity_t* identity) {
    // The reader marks itself failed when bytes run out, so one check after all four reads covers
    // every field.
    ktr_wire_reader_t r = ktr_wire_reader(file);
    const uint32_t magic = ktr_wire_get_u32(&r);
    const uint32_t version = ktr_wire_get_u32(&r);
    const std::span<const uint8_t> pk = ktr_wire_take(&r, KTR_ED25519_PK_BYTES);
    const std::span<const uint8_t> sk = ktr_wire_take(&r, KTR_ED25519_SK_BYTES);
    // The secret key carries its public key in its second half: they must agree.
    if (r.failed || magic != KTR_IDENTITY_MAGIC || version != KTR_IDENTITY_VERSION ||
        sodium_memcmp(pk.data(), sk.data() + 32, KTR_ED25519_PK_BYTES) != 0) {
        errno = EINVAL;
        return -1;
    }
    // The secret goes straight into guarded memory; identity is touched only once everything has
    // succeeded.
    ktr_guarded_ptr secret = ktr_guarded_alloc(KTR_ED25519_SK_BYTES);
    if (!secret) {
        errno = ENOMEM;
        return -1;
    }
    {
        ktr_guarded_access access(secret.get(), KTR_GUARDED_READWRITE);
        if (!access.ok()) return -1;
        std::memcpy(secret.get(), sk.data(), KTR_ED25519_SK_BYTES);
    }
    std::memcpy(identity->pk.data(), pk.data(), KTR_ED25519_PK_BYTES);
    // Moving in frees any secret that identity held before.
    identity->sk = std::move(secret);
    return 0;
}

int load_identity(int fd, const char* path, ktr_client_identity_t* identity) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        std::fprintf(stderr, "[net] identity key %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "[net] identity key %s: not a regular file\n", path);
        errno = EINVAL;
        return -1;
    }
    // Any group or other permission bit refuses the file: 0644 gives 044, nonzero, refused; 0600
    // gives 0 and passes.
    if (st.st_mode & 077) {
        std::fprintf(stderr, "[net] identity key %s: readable by others (mode %03o), refused\n", path,
                     static_cast<unsigned>(st.st_mode & 0777));
        errno = EACCES;
        return -1;
    }
    // A file of exactly the record size reads that many bytes; a longer one reads one byte more
    // and is rejected as damaged.
    std::array<uint8_t, KTR_IDENTITY_FILE_BYTES + 1> buf{};  // one spare byte notices a longer file
    const ssize_t n = read_full(fd, buf);
    int rc = -1;
    if (n == static_cast<ssize_t>(KTR_IDENTITY_FILE_BYTES)) {
        rc = parse_key_file(std::span<const uint8_t, KTR_IDENTITY_FILE_BYTES>(buf.data(), KTR_IDENTITY_FILE_BYTES),
                            identity);
    } else if (n >= 0) {
        errno = EINVAL;
    }
    // errno is saved before the wipe and the message, then restored for the caller.
    const int saved = errno;
    sodium_memzero(buf.data(), buf.size());
    if (rc != 0) {
        std::fprintf(stderr, "[net] identity key %s: damaged key file, refused\n", path);
        errno = saved;
    }
    return rc;
}

}  // namespace

int ktr_client_identity_generate(ktr_client_identity_t* identity) {
    // sodium_init returns 1 when libsodium is already initialised, which also passes the < 0 test.
    if (!identity || sodium_init() < 0) return -1;
    ktr_guarded_ptr secret = ktr_guarded_alloc(KTR_ED25519_SK_BYTES);
    if (!secret) return -1;
    {
        ktr_guarded_access access(secret.get(), KTR_GUARDED_READWRITE);
        // The public key is written straight into identity; the secret is moved in only when
        // generation succeeds.
        if (!access.ok() || crypto_sign_ed25519_keypair(identity->pk.data(), secret.get()) != 0) return -1;
    }
    identity->sk = std::move(secret);
    return 0;
}

int ktr_client_identity_write(const char* path, const ktr_client_identity_t* identity) {
    if (!path || !*path || !identity || !identity->sk) return -1;
    char tmp[kPathMax];
    // snprintf returns the length it wanted, so a value of sizeof tmp or more means the name was
    // cut off.
    const int len = std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    if (len < 0 || static_cast<size_t>(len) >= sizeof tmp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // O_EXCL with O_NOFOLLOW creates a new file and never writes through an existing file or
    // symbolic link; mode 0600 passes the load check.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(tmp, kFlags, 0600);
    // The stale file is removed once and the open retried; a second failure is reported.
    if (fd < 0 && errno == EEXIST) {  // left over from an interrupted write
        unlink(tmp);
        fd = open(tmp, kFlags, 0600);
    }
    if (fd < 0) {
        std::fprintf(stderr, "[net] identity key %s: %s\n", tmp, std::strerror(errno));
        return -1;
    }

    std::array<uint8_t, KTR_IDENTITY_FILE_BYTES> record{};
    ktr_wire_writer_t w = ktr_wire_writer(record);
    ktr_wire_put_u32(&w, KTR_IDENTITY_MAGIC);
    ktr_wire_put_u32(&w, KTR_IDENTITY_VERSION);
    ktr_wire_put_bytes(&w, identity->pk);
    {
        ktr_guarded_access access(identity->sk.get(), KTR_GUARDED_READONLY);
        // If the secret cannot be opened, the writer is marked failed and nothing is written.
        if (access.ok()) ktr_wire_put_bytes(&w, {identity->sk.get(), KTR_ED25519_SK_BYTES});
        else w.failed = true;
    }
    ssize_t written = -1;
    if (!w.failed) {
        do {
            // A single write, retried only on EINTR; a short count is treated as failure.
            written = write(fd, record.data(), record.size());
        } while (written < 0 && errno == EINTR);
    }
    sodium_memzero(record.data(), record.size());

    if (written != static_cast<ssize_t>(KTR_IDENTITY_FILE_BYTES)) {
        // A short write sets no errno, so EIO is reported.
        const int saved = written < 0 ? errno : EIO;
        close(fd);
        unlink(tmp);
        std::fprintf(stderr, "[net] identity key %s: write failed: %s\n", tmp, std::strerror(saved));
        errno = saved;
        return -1;
    }
    // Both fsync and close run before the test; the file's contents reach disk before rename
    // replaces path.
    const bool synced = fsync(fd) == 0;
    const bool closed = close(fd) == 0;
    if (!synced || !closed || rename(tmp, path) != 0) {
        const int saved = errno;
        unlink(tmp);
        std::fprintf(stderr, "[net] identity key %s: %s\n", path, std::strerror(saved));
        errno = saved;
        return -1;
    }
    // Make the rename itself durable; a failure here only loses durability.
    char dir[kPathMax];
    // Directory of path: "/key" gives "/", "dir/key" gives "dir", "key" gives ".".
    std::snprintf(dir, sizeof dir, "%s", path);
    char* slash = std::strrchr(dir, '/');
    if (slash == dir) slash[1] = '\0';
    else if (slash) *slash = '\0';
    else std::snprintf(dir, sizeof dir, ".");
    const int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)fsync(dfd);
        close(dfd);
    }
    return 0;
}

// 0 when an existing key was loaded, 1 when a new one was generated and written, -1 on error.
int ktr_client_identity_load_or_generate(ktr_client_identity_t* identity, const char* path) {
    if (!identity || !path || !*path) {
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK: a FIFO planted under the key's name must not hang the game.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        const int rc = load_identity(fd, path, identity);
        // close may change errno, so the loader's errno is kept for the caller.
        const int saved = errno;
        close(fd);
        errno = saved;
        return rc;
    }
    // Only a missing file leads to generation.
    if (errno != ENOENT) {
        // A symbolic link (ELOOP), an unreadable file, an I/O error: never
        // replace what we could not read, or the player's identity is lost.
        const int saved = errno;
        std::fprintf(stderr, "[net] identity key %s: %s, refused\n", path, std::strerror(saved));
        errno = saved;
        return -1;
    }
    if (ktr_client_identity_generate(identity) != 0) return -1;
    if (ktr_client_identity_write(path, identity) != 0) {
        const int saved = errno;
        // A key that could not be saved is dropped, so the caller never uses an identity the next
        // run would not find.
        ktr_client_identity_free(identity);
        errno = saved;
        return -1;
    }
    return 1;
}

void ktr_client_identity_free(ktr_client_identity_t* identity) {
    if (!identity) return;
    // Resetting frees the secret block, which sodium_free wipes; the public key is zeroed as well.
    identity->sk.reset();
    sodium_memzero(identity->pk.data(), identity->pk.size());
}

int ktr_client_identity_sign(const ktr_client_identity_t* identity, std::span<uint8_t, KTR_ED25519_SIG_BYTES> sig_out,
                             std::span<const uint8_t> msg) {
    if (!identity || !identity->sk) return -1;
    // The secret is readable only while signing and becomes inaccessible again on return.
    ktr_guarded_access access(identity->sk.get(), KTR_GUARDED_READONLY);
    if (!access.ok()) return -1;
    return ktr_crypto_ed25519_sign(sig_out, msg, identity->sk.get());
}

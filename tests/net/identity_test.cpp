// Identity key files: creation with mode 0600, loading, and refusal of every
// file that is not a sound key file of ours, without ever replacing it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "net/identity.h"
#include "process.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each test gets its own temporary directory, removed with all its contents afterwards, and works
// on player.key inside it.
class IdentityFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = ktr_test::make_temp_dir("identity");
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/player.key";
    }
    void TearDown() override { ktr_test::remove_tree(dir_); }

    // A missing or unreadable file yields an empty vector.
    static bytes read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(in), {});
    }
    // The chmod after writing sets the exact mode, since the process umask reduces the mode given
    // to open. O_TRUNC lets each case overwrite the previous case's file.
    static void write_file(const std::string& path, const bytes& data, mode_t mode) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(fd);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // lstat reports on a symbolic link itself rather than its target. A result of 0 stands for a
    // path that cannot be stat'ed.
    static mode_t mode_of(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    // A return of 1 from load_or_generate means a new key was generated and written, 0 means an
    // existing key was loaded, and -1 means failure.
    bytes make_key_file() {
        ktr_client_identity_t id{};
        EXPECT_EQ(ktr_client_identity_load_or_generate(&id, path_.c_str()), 1);
        return read_file(path_);
    }

    std::string dir_, path_;
};

TEST_F(IdentityFile, GeneratesOnceThenLoadsTheSameKey) {
    ktr_client_identity_t first{};
    ASSERT_EQ(ktr_client_identity_load_or_generate(&first, path_.c_str()), 1);
    EXPECT_EQ(mode_of(path_), 0600u);
    const bytes file = read_file(path_);
    ASSERT_EQ(file.size(), KTR_IDENTITY_FILE_BYTES);
    // The file starts with four magic bytes, then a version byte and three zero bytes, followed by
    // the 32-byte public key.
    EXPECT_EQ(bytes(file.begin(), file.begin() + 8), (bytes{'K', 'D', 'I', 'K', 1, 0, 0, 0}));
    EXPECT_EQ(bytes(file.begin() + 8, file.begin() + 40), bytes(first.pk.begin(), first.pk.end()));
    // No temporary file is left beside the key after a successful write.
    EXPECT_EQ(access((path_ + ".tmp").c_str(), F_OK), -1);

    ktr_client_identity_t second{};
    ASSERT_EQ(ktr_client_identity_load_or_generate(&second, path_.c_str()), 0);
    EXPECT_EQ(second.pk, first.pk);

    // The loaded secret signs for the public key.
    const bytes msg = {'h', 'i'};
    std::array<uint8_t, 64> sig{};
    ASSERT_EQ(ktr_client_identity_sign(&second, sig, msg), 0);
    EXPECT_EQ(ktr_crypto_ed25519_verify(sig, msg, first.pk), 0);

    // Freeing releases the secret and zeroes the public key, after which signing returns -1.
    ktr_client_identity_free(&second);
    EXPECT_FALSE(second.sk);
    EXPECT_EQ(second.pk, (std::array<uint8_t, 32>{}));
    EXPECT_EQ(ktr_client_identity_sign(&second, sig, msg), -1);
}

TEST_F(IdentityFile, RefusesUnsoundFilesAndLeavesThemAlone) {
    const bytes good = make_key_file();
    ASSERT_EQ(good.size(), KTR_IDENTITY_FILE_BYTES);
    struct refusal {
        const char* what;
        bytes content;
        mode_t mode;
        int err;
    };
    bytes bad_magic = good, bad_version = good, wrong_pk = good;
    bad_magic[0] = 'X';
    bad_version[4] = 2;
    // Flipping the first byte of the stored public key keeps the file's size and header valid, so
    // only the comparison with the secret key's copy can catch it.
    wrong_pk[8] ^= 1;  // public key no longer matches the secret key's copy
    bytes longer = good;
    longer.push_back(0);
    const refusal cases[] = {
        {"readable by others", good, 0644, EACCES},
        {"writable by the group", good, 0620, EACCES},
        {"103 bytes", bytes(good.begin(), good.end() - 1), 0600, EINVAL},
        {"empty", {}, 0600, EINVAL},
        {"105 bytes", longer, 0600, EINVAL},
        {"wrong magic", bad_magic, 0600, EINVAL},
        {"wrong version", bad_version, 0600, EINVAL},
        {"public key not the secret key's", wrong_pk, 0600, EINVAL},
    };
    // Each case overwrites the same path. Loading must fail with the case's errno and leave the
    // identity without a secret. The file's bytes and mode must stay as written.
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path_, c.content, c.mode);
        ktr_client_identity_t id{};
        errno = 0;
        EXPECT_EQ(ktr_client_identity_load_or_generate(&id, path_.c_str()), -1);
        EXPECT_EQ(errno, c.err);
        EXPECT_FALSE(id.sk);
        EXPECT_EQ(read_file(path_), c.content) << "the file is never replaced";
        EXPECT_EQ(mode_of(path_), c.mode);
    }
}

TEST_F(IdentityFile, RefusesSymbolicLinksFifosAndDirectories) {
    const std::string target = dir_ + "/elsewhere.key";
    {
        ktr_client_identity_t id{};
        ASSERT_EQ(ktr_client_identity_load_or_generate(&id, target.c_str()), 1);
    }
    const bytes target_bytes = read_file(target);
    // path_ becomes a link to a valid key file. Loading refuses it with ELOOP and does not follow
    // it, and neither the link nor its target changes.
    ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0);
    ktr_client_identity_t id{};
    errno = 0;
    EXPECT_EQ(ktr_client_identity_load_or_generate(&id, path_.c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is not replaced";
    EXPECT_EQ(read_file(target), target_bytes);

    const std::string fifo = dir_ + "/fifo.key";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(ktr_client_identity_load_or_generate(&id, fifo.c_str()), -1);  // and does not hang

    // A directory, a path whose parent is missing, an empty path and a null identity each return
    // -1.
    EXPECT_EQ(ktr_client_identity_load_or_generate(&id, dir_.c_str()), -1);
    EXPECT_EQ(ktr_client_identity_load_or_generate(&id, (dir_ + "/missing/x.key").c_str()), -1);
    EXPECT_EQ(ktr_client_identity_load_or_generate(&id, ""), -1);
    EXPECT_EQ(ktr_client_identity_load_or_generate(nullptr, path_.c_str()), -1);
}

TEST_F(IdentityFile, LeftoverTemporaryFileIsReplacedNotFollowed) {
    // A junk leftover from an interrupted write.
    write_file(path_ + ".tmp", bytes(7, 'j'), 0644);
    // Generation succeeds over a junk temporary file and leaves none behind.
    ktr_client_identity_t id{};
    ASSERT_EQ(ktr_client_identity_load_or_generate(&id, path_.c_str()), 1);
    EXPECT_EQ(read_file(path_).size(), KTR_IDENTITY_FILE_BYTES);
    EXPECT_EQ(access((path_ + ".tmp").c_str(), F_OK), -1);

    // A leftover that is a link to someone else's file: the link goes, the
    // file it points to is untouched.
    const std::string victim = dir_ + "/victim";
    write_file(victim, bytes(5, 'v'), 0644);
    const std::string other = dir_ + "/other.key";
    // other.key.tmp is a link to victim. Generating other.key removes the link without writing
    // through it, so victim keeps its five bytes and the new key gets mode 0600.
    ASSERT_EQ(symlink(victim.c_str(), (other + ".tmp").c_str()), 0);
    ktr_client_identity_t id2{};
    ASSERT_EQ(ktr_client_identity_load_or_generate(&id2, other.c_str()), 1);
    EXPECT_EQ(read_file(victim), bytes(5, 'v'));
    EXPECT_EQ(mode_of(other), 0600u);
}

TEST(IdentityMemory, SecretKeyIsInaccessibleOutsideItsUses) {
    ktr_client_identity_t id{};
    ASSERT_EQ(ktr_client_identity_generate(&id), 0);
    // The read happens in a forked child so the expected fault ends only the child, and the parent
    // just inspects how it ended.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const volatile uint8_t* p = id.sk.get();
        const uint8_t first = p[0];  // must fault
        // Both branches exit with 0, so a read that does not fault ends the child normally with
        // status 0, the one outcome the parent treats as failure.
        _exit(first == 0xFF ? 0 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Killed by the fault, or ended by the sanitizer's fault handler.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

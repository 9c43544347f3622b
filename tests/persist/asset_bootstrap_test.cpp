// The start-up asset check and download against a real HTTPS server on
// loopback, with a certificate authority made for this run.
#include "persist/asset_bootstrap.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/asset_path.h"
#include "https_server.h"
#include "process.h"
#include "test_archives.h"

namespace {

using ktr_test::ArchiveEntry;

// Archive name used both for the file published on the test server and for the file expected
// beside the asset root after success. Its version part matches the 1.1.3 that every manifest here
// names.
const std::string kArchiveName = "kestrune-assets-1.1.3.tar.gz";
// Byte sequence the bootstrap messages place between clauses. The tests splice it into the
// expected lines rather than spelling it out.
const std::string kDash = "\xE2\x80\x94";

// Builds a one-line JSON object with the three members the bootstrap requires. Values go in
// verbatim without escaping, so callers pass only plain text. The URL is normally the bare archive
// name, which the bootstrap resolves against where the manifest was found.
std::string manifest_json(const std::string& version, const std::string& digest, const std::string& url) {
    return "{\"version\": \"" + version + "\", \"assets_sha256\": \"" + digest + "\", \"assets_url\": \"" + url +
           "\"}\n";
}

// What the good archive becomes once installed: its entries, with the
// sentinel written by the game.
ktr_test::TreeSnapshot good_tree() {
    ktr_test::TreeSnapshot tree;
    for (const ArchiveEntry& e : ktr_test::good_tree_entries()) {
        // Entry names are expected to start with "assets/". Stripping it gives paths relative to
        // the root: "assets/" itself becomes empty and is skipped, and "assets/palette/" becomes
        // "palette" once its trailing slash is dropped.
        std::string rel = e.name.substr(std::string("assets/").size());
        if (rel.empty()) continue;
        if (rel.back() == '/') rel.pop_back();
        // Directories map to "dir" and files to "file:" plus their bytes, the encoding this
        // expectation is compared in against ktr_test::snapshot.
        tree[rel] = e.kind == ArchiveEntry::kDir ? "dir" : "file:" + e.data;
    }
    // These three directories are expected in the installed tree whether or not good_tree_entries
    // lists them as entries of their own.
    tree["maps"] = tree["palette"] = tree["strings"] = "dir";
    // The sentinel is written by the bootstrap, not taken from the archive, and holds the bare
    // version with no newline.
    tree[".version"] = "file:1.1.3";
    return tree;
}

// Expects each of `lines` in `err`, in this order.
void expect_lines_in_order(const std::string& err, const std::vector<std::string>& lines) {
    // `at` moves past each match, so text found earlier cannot satisfy a later line. For example,
    // lines {"a", "b"} against "b a" fail, because "b" is searched for only after "a".
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = err.find(line, at);
        // ASSERT_ here returns only from this helper, so the calling test goes on to its later
        // checks.
        ASSERT_NE(found, std::string::npos) << "missing, in order: " << line << "\nin:\n" << err;
        at = found + line.size();
    }
}

// One HTTPS server for every test here; each test gets a fresh sandbox:
//   <base>/game/assets   the asset root (absent at first)
//   <base>/outside       what a hostile archive reaches for
class Bootstrap : public testing::Test {
protected:
    // Function-local static, built on first use and shared by every test of this fixture and its
    // subclasses.
    static ktr_test::HttpsServer& server() {
        static std::unique_ptr<ktr_test::HttpsServer> s = [] {
            auto made = std::make_unique<ktr_test::HttpsServer>();
            // A server that fails to start is dropped, so `s` is null from then on.
            if (!made->start()) made.reset();
            return made;
        }();
        // When the server could not start, each test records a failure and gets an unstarted
        // placeholder instead of dereferencing null.
        if (!s) {
            ADD_FAILURE() << "the HTTPS test server did not start";
            static ktr_test::HttpsServer none;
            return none;
        }
        return *s;
    }

    void SetUp() override {
        // Stops the test before anything touches the network if the shared server has no usable
        // port.
        ASSERT_GT(server().port(), 0);
        // Files published or moved by an earlier test are wiped from the served directory.
        std::filesystem::remove_all(server().root());
        std::filesystem::create_directories(server().root());
        // Resetting the request log makes each test's expected request list count only its own
        // requests.
        server().clear_requests();
        base_ = ktr_test::make_temp_dir("bootstrap");
        game_ = base_ + "/game";
        root_ = game_ + "/assets";
        // Only the root's parent is created. The asset root itself stays absent, which the
        // fresh-start test relies on.
        mkdir(game_.c_str(), 0755);
        mkdir((base_ + "/outside").c_str(), 0755);
        // The file outside the game directory lies within base_, so every snapshot of base_ would
        // reveal an overwrite or a new file beside it.
        std::ofstream(base_ + "/outside/secret.txt") << "secret";
        // The root is set before the source and archive; the bootstrap derives its download
        // directory from this path.
        ASSERT_EQ(ktr_asset_path_set_root(root_.c_str()), 0);
        point_at_server();
        // Each test starts with a good archive and a manifest matching it, and tests that need
        // other content publish over them.
        publish(ktr_test::make_archive(ktr_test::good_tree_entries()));
    }
    void TearDown() override {
        // Removes the whole sandbox, including the tree, the kept archive and the outside
        // directory.
        ktr_test::remove_tree(base_);
        (void)ktr_asset_bootstrap_set_source(nullptr, nullptr);
        // The source goes back to null and the unpack observer is cleared, so later tests see
        // neither this test's server nor its observer.
        ktr_asset_bootstrap_set_unpack_observer(nullptr);
    }

    void point_at_server() {
        // The CA file is the authority made for this run, so certificate checks against the
        // loopback server pass. CertificateFromAnotherAuthority swaps it out to show the check is
        // enforced.
        ASSERT_EQ(ktr_asset_bootstrap_set_source(server().url("/manifest.json").c_str(), server().ca_file().c_str()),
                  0);
    }
    // Serves `archive` and a manifest naming it by its digest (unless one is given).
    void publish(const std::string& archive, const std::string& manifest = "") {
        // The default manifest's digest is computed from the exact bytes served, so it always
        // matches. A non-empty `manifest` is served as given, for example WrongDigest's 64 'e'.
        server().put(kArchiveName, archive);
        server().put("manifest.json", manifest.empty() ? manifest_json("1.1.3", ktr_test::sha256_hex(archive),
                                                                       kArchiveName)
                                                       : manifest);
    }
    // A complete tree of an older version, with a file the new one lacks.
    void install_old_tree(const std::string& version = "1.1.2") {
        // The palette file makes the old tree look complete.
        std::filesystem::create_directories(root_ + "/palette");
        std::ofstream(root_ + "/palette/master.gpl") << "GIMP Palette\nName: old\n";
        // old-only.txt exists only in the old tree, so its absence afterwards proves the tree was
        // replaced rather than merged.
        std::ofstream(root_ + "/old-only.txt") << "old";
        // The version is written without a newline unless the caller includes one, as
        // CurrentSentinelMakesNoNetworkAccess does.
        std::ofstream(root_ + "/.version") << version;
    }
    int check(std::string* err) {
        // Capturing stderr around the call lets tests compare the bootstrap's messages exactly.
        // The return code is 0 on success.
        testing::internal::CaptureStderr();
        const int rc = ktr_asset_bootstrap_check();
        *err = testing::internal::GetCapturedStderr();
        return rc;
    }

    // base_ is the temporary sandbox. game_ is the root's parent, where the kept archive and the
    // staging directory live.
    std::string base_, game_, root_;
};

TEST_F(Bootstrap, FreshStartDownloadsVerifiesUnpacksAndWritesTheSentinel) {
    // Runs twice, with the root absent and with it an empty directory; both must be treated as
    // having no asset tree.
    for (const bool empty_dir_there : {false, true}) {
        SCOPED_TRACE(empty_dir_there ? "empty asset directory" : "no asset directory");
        // The tree and the archive kept by the previous pass are removed, so each pass starts from
        // the same state.
        ktr_test::remove_tree(root_);
        ktr_test::remove_tree(game_ + "/" + kArchiveName);
        if (empty_dir_there) mkdir(root_.c_str(), 0755);
        server().clear_requests();
        std::string err;
        ASSERT_EQ(check(&err), 0) << err;
        // Exact match on the whole sequence. The archive URL in it is the bare name resolved
        // against the manifest URL.
        EXPECT_EQ(err, "[bootstrap] no asset tree at " + root_ + " " + kDash + " downloading it\n" +
                           "[bootstrap] fetching manifest from " + server().url("/manifest.json") + "\n" +
                           "[bootstrap] downloading assets from " + server().url("/" + kArchiveName) + "\n" +
                           "[bootstrap] unpacking assets\n"
                           "[bootstrap] assets ready (v1.1.3)\n");
        EXPECT_EQ(ktr_test::snapshot(root_), good_tree());
        EXPECT_TRUE(ktr_asset_path_assets_present());
        // The verified archive stays beside the tree; nothing else is left there.
        ktr_test::TreeSnapshot game = ktr_test::snapshot(game_);
        // Drops every key beginning with "assets" (the tree). What remains must be the archive
        // alone, so no partial file or staging directory survived.
        std::erase_if(game, [](const auto& kv) { return kv.first.rfind("assets", 0) == 0; });
        EXPECT_EQ(game.size(), 1u);
        EXPECT_TRUE(game.count(kArchiveName));
        // Exactly two requests, the manifest and then the archive.
        EXPECT_EQ(server().requests(), (std::vector<std::string>{"/manifest.json", "/" + kArchiveName}));
    }
}

TEST_F(Bootstrap, ArchiveNamedRelativeToWhereTheManifestWasFound) {
    // The manifest moved to a mirror folder; the archive beside it is found
    // there, by the bare name `make package` writes.
    std::filesystem::create_directories(server().root() + "/mirror");
    std::filesystem::rename(server().root() + "/" + kArchiveName, server().root() + "/mirror/" + kArchiveName);
    std::filesystem::rename(server().root() + "/manifest.json", server().root() + "/mirror/manifest.json");
    // The original manifest URL now redirects. The bare archive name must resolve against the
    // final URL, since the archive was moved out of the top directory.
    server().redirect("manifest.json", server().url("/mirror/manifest.json"));
    std::string err;
    ASSERT_EQ(check(&err), 0) << err;
    // Three requests: the redirecting manifest URL, the mirror's manifest, and the archive inside
    // the mirror.
    EXPECT_EQ(server().requests(),
              (std::vector<std::string>{"/manifest.json", "/mirror/manifest.json", "/mirror/" + kArchiveName}));
    EXPECT_EQ(ktr_test::snapshot(root_), good_tree());
}

TEST_F(Bootstrap, CurrentSentinelMakesNoNetworkAccess) {
    // In each of these, the text before the first newline is "1.1.3", so the check succeeds
    // silently. Each iteration rewrites only the sentinel of the same tree.
    for (const char* sentinel : {"1.1.3", "1.1.3\n", "1.1.3\nmore text"}) {
        install_old_tree(sentinel);
        std::string err;
        EXPECT_EQ(check(&err), 0) << sentinel;
        EXPECT_EQ(err, "") << sentinel;
    }
    // No request reached the server in any of the three checks.
    EXPECT_TRUE(server().requests().empty());
    // Only the text before the newline counts: a CR makes it another version.
    install_old_tree("1.1.3\r\n");
    std::string err;
    EXPECT_EQ(check(&err), 0) << err;
    EXPECT_NE(err.find("[bootstrap] sentinel version '1.1.3\r' != expected '1.1.3'"), std::string::npos) << err;
    // The refresh fetched the manifest and then the archive.
    EXPECT_EQ(server().requests().size(), 2u);
}

TEST_F(Bootstrap, StaleSentinelRefreshesTheWholeTree) {
    install_old_tree("1.1.2");
    std::string err;
    ASSERT_EQ(check(&err), 0) << err;
    // rfind(..., 0) == 0 means err begins with this line, so the stale-sentinel message comes
    // first.
    EXPECT_EQ(err.rfind("[bootstrap] sentinel version '1.1.2' != expected '1.1.3' " + kDash + " refreshing assets\n", 0),
              0u)
        << err;
    EXPECT_EQ(ktr_test::snapshot(root_), good_tree()) << "the old tree's own files are gone";
    // The staging directory beside the root is gone after a successful refresh.
    EXPECT_FALSE(std::filesystem::exists(game_ + "/.kestrune-assets-staging"));
}

TEST_F(Bootstrap, TreeWithoutSentinelIsRefreshed) {
    // The tree is complete apart from its sentinel, and a missing sentinel leads to a refresh just
    // as a stale one does.
    install_old_tree("1.1.3");
    ::unlink((root_ + "/.version").c_str());
    std::string err;
    ASSERT_EQ(check(&err), 0) << err;
    EXPECT_EQ(ktr_test::snapshot(root_), good_tree());
}

// A failing refresh: how it is set up, the lines it must print (in order)
// and the requests the server must have seen.
struct FailureCase {
    // The label is the instantiated test's name, through both the name generator and PrintTo.
    const char* label;
    // Runs after the old tree is installed and before the check. The class is declared inline
    // because the fixture is defined below.
    std::function<void(class BootstrapFailures&)> setup;
    // Built when the test runs, since some lines depend on values known only then, such as the
    // sandbox path or the manifest URL.
    std::function<std::vector<std::string>(BootstrapFailures&)> lines;
    // The exact request log expected. It is empty where nothing reaches the test server.
    std::vector<std::string> requests;
};

// Makes gtest print just the label for a case instead of the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

// Public wrappers give the table's lambdas, which are not fixture members, access to the protected
// fixture helpers.
class BootstrapFailures : public Bootstrap, public testing::WithParamInterface<FailureCase> {
public:
    std::string base() const { return base_; }
    std::string manifest_url() const { return server().url("/manifest.json"); }
    void set_root(const std::string& root) { ASSERT_EQ(ktr_asset_path_set_root(root.c_str()), 0); }
    void publish_archive(const std::string& archive, const std::string& manifest = "") { publish(archive, manifest); }
    // Static, so lambdas that ignore their fixture argument can still reach the shared server.
    static ktr_test::HttpsServer& https() { return server(); }
};

TEST_P(BootstrapFailures, PrintTheirLinesAndLeaveTheOldTreeAlone) {
    const FailureCase& c = GetParam();
    install_old_tree("1.1.2");
    // Snapshot of all of base_ (old tree, game directory and outside) taken before the fault is
    // set up.
    const ktr_test::TreeSnapshot before = ktr_test::snapshot(base_);
    c.setup(*this);
    std::string err;
    // Any nonzero result counts as failure.
    EXPECT_NE(check(&err), 0);
    expect_lines_in_order(err, c.lines(*this));
    // The success line must not appear on any failure path.
    EXPECT_EQ(err.find("assets ready"), std::string::npos) << err;
    // Old tree, its surroundings and the outside are exactly as they were:
    // no partial or final archive, no staging directory.
    EXPECT_EQ(ktr_test::snapshot(base_), before);
    EXPECT_EQ(server().requests(), c.requests);

    // The next start, with the fault gone, gets a complete tree.
    ASSERT_EQ(ktr_asset_path_set_root(root_.c_str()), 0);
    point_at_server();
    // Clears whatever the case published, then serves a good archive again.
    std::filesystem::remove_all(server().root());
    std::filesystem::create_directories(server().root());
    publish(ktr_test::make_archive(ktr_test::good_tree_entries()));
    ASSERT_EQ(check(&err), 0) << err;
    EXPECT_EQ(ktr_test::snapshot(root_), good_tree());
}

// Pads a valid manifest with spaces up to exactly `size` bytes. 4194305 is one byte over 4 MiB
// (4194304), the smallest body that must be refused. `size` must be at least the unpadded length.
std::string padded_manifest(size_t size) {
    std::string body = manifest_json("1.1.3", std::string(64, 'a'), kArchiveName);
    // Inserting before the last two characters (the closing brace and newline) keeps the JSON
    // valid.
    body.insert(body.size() - 2, size - body.size(), ' ');
    return body;
}

const std::vector<std::string> kManifestOnly = {"/manifest.json"};
const std::vector<std::string> kBoth = {"/manifest.json", "/" + kArchiveName};

// The three lines of a failed manifest fetch. Lines are matched with find, so `reason` only needs
// to be a prefix of the real reason.
std::vector<std::string> unreachable(BootstrapFailures& fx, const std::string& reason) {
    return {"[bootstrap] fetching manifest from " + fx.manifest_url(), "[bootstrap] manifest fetch failed: " + reason,
            "[bootstrap] cannot reach " + fx.manifest_url() + " " + kDash + " check network connection\n"};
}

// The specific line and the generic parse-failure line form one string, so nothing may print
// between them.
std::vector<std::string> parse_failure(const std::string& line) {
    return {line + "\n[bootstrap] manifest parse failed\n"};
}

INSTANTIATE_TEST_SUITE_P(
    Table, BootstrapFailures,
    testing::Values(
        FailureCase{"WrongDigest",
                    [](BootstrapFailures& fx) {
                        // The archive is correct but the manifest names a digest of 64 'e'. The
                        // download completes (both requests) and only verification fails.
                        fx.publish_archive(ktr_test::make_archive(ktr_test::good_tree_entries()),
                                          manifest_json("1.1.3", std::string(64, 'e'), kArchiveName));
                    },
                    [](BootstrapFailures&) {
                        // The reported digest is recomputed from the bytes the server holds.
                        const std::string served =
                            ktr_test::file_bytes(BootstrapFailures::https().root() + "/" + kArchiveName);
                        return std::vector<std::string>{"[bootstrap] SHA-256 mismatch " + kDash + " got " +
                                                        ktr_test::sha256_hex(served) + " expected " + std::string(64, 'e') + " " +
                                                        kDash + " removing corrupted download\n"};
                    },
                    kBoth},
        FailureCase{"ManifestOver4MiB",
                    [](BootstrapFailures&) { BootstrapFailures::https().put("manifest.json", padded_manifest(4194305)); },
                    [](BootstrapFailures& fx) {
                        // The size message prints after the "fetching" line, so begin() + 1 drops
                        // that line to keep the order check valid. An empty reason matches any
                        // reason.
                        std::vector<std::string> lines = {"[bootstrap] manifest response exceeds 4 MiB " + kDash +
                                                          " aborting\n"};
                        const auto rest = unreachable(fx, "");
                        lines.insert(lines.end(), rest.begin() + 1, rest.end());
                        return lines;
                    },
                    kManifestOnly},
        FailureCase{"Digest63",
                    [](BootstrapFailures&) {
                        // A 63-character digest fails the length check before any hex check.
                        BootstrapFailures::https().put("manifest.json",
                                                       manifest_json("1.1.3", std::string(63, 'a'), kArchiveName));
                    },
                    [](BootstrapFailures&) {
                        return parse_failure("[bootstrap] manifest assets_sha256 wrong length 63 (expected 64)");
                    },
                    kManifestOnly},
        FailureCase{"DigestNonHex",
                    [](BootstrapFailures&) {
                        // 64 characters pass the length check, and the final 'z' fails the hex
                        // check.
                        BootstrapFailures::https().put(
                            "manifest.json", manifest_json("1.1.3", std::string(63, 'a') + "z", kArchiveName));
                    },
                    [](BootstrapFailures&) {
                        return parse_failure("[bootstrap] manifest assets_sha256 contains non-hex character");
                    },
                    kManifestOnly},
        FailureCase{"MissingMembers",
                    [](BootstrapFailures&) {
                        // Valid JSON that lacks two of the three required members.
                        BootstrapFailures::https().put("manifest.json", "{\"version\": \"1.1.3\"}");
                    },
                    [](BootstrapFailures&) {
                        return parse_failure(
                            "[bootstrap] manifest missing required fields (version, assets_sha256, assets_url)");
                    },
                    kManifestOnly},
        FailureCase{"NotJson",
                    [](BootstrapFailures&) { BootstrapFailures::https().put("manifest.json", "<html>"); },
                    [](BootstrapFailures&) { return parse_failure("[bootstrap] manifest JSON parse error"); },
                    kManifestOnly},
        FailureCase{"VersionMismatch",
                    [](BootstrapFailures&) {
                        // The server's version differs from the 1.1.3 this binary expects, and the
                        // check fails before the archive is requested.
                        BootstrapFailures::https().put("manifest.json",
                                                       manifest_json("1.2.0", std::string(64, 'a'), kArchiveName));
                    },
                    [](BootstrapFailures&) {
                        return std::vector<std::string>{"[bootstrap] server has 1.2.0; this binary expects 1.1.3 " +
                                                        kDash + " please upgrade\n"};
                    },
                    kManifestOnly},
        FailureCase{"ServerDown",
                    [](BootstrapFailures&) {
                        // Static, so the closed port's object outlives this lambda. The test
                        // server sees no request at all.
                        static ktr_test::ClosedPort closed;
                        ASSERT_EQ(ktr_asset_bootstrap_set_source(
                                      ("https://127.0.0.1:" + std::to_string(closed.port()) + "/manifest.json").c_str(),
                                      BootstrapFailures::https().ca_file().c_str()),
                                  0);
                    },
                    [](BootstrapFailures&) {
                        // Only prefixes are checked, since the reason text and the port vary.
                        return std::vector<std::string>{"[bootstrap] manifest fetch failed: ",
                                                        "[bootstrap] cannot reach https://127.0.0.1:"};
                    },
                    {}},
        FailureCase{"ManifestRedirectToPlainHttp",
                    [](BootstrapFailures&) {
                        auto& s = BootstrapFailures::https();
                        // The manifest redirects from HTTPS to plain http on the same port. The
                        // fetch refuses the protocol, so only the first request is logged.
                        s.redirect("manifest.json", "http://127.0.0.1:" + std::to_string(s.port()) + "/manifest.json");
                    },
                    [](BootstrapFailures& fx) { return unreachable(fx, "Protocol \"http\" not supported"); },
                    kManifestOnly},
        FailureCase{"ArchiveRedirectToPlainHttp",
                    [](BootstrapFailures&) {
                        auto& s = BootstrapFailures::https();
                        // The manifest is fetched normally, and the archive's redirect to plain
                        // http is refused.
                        s.redirect(kArchiveName, "http://127.0.0.1:" + std::to_string(s.port()) + "/" + kArchiveName);
                    },
                    [](BootstrapFailures&) {
                        return std::vector<std::string>{
                            "[bootstrap] asset tarball fetch failed: Protocol \"http\" not supported",
                            "[bootstrap] asset tarball download failed\n"};
                    },
                    kBoth},
        FailureCase{"CertificateFromAnotherAuthority",
                    [](BootstrapFailures& fx) {
                        // A CA of another authority makes the TLS handshake fail, so no HTTP
                        // request reaches the server's log.
                        ASSERT_EQ(ktr_asset_bootstrap_set_source(fx.manifest_url().c_str(),
                                                                 BootstrapFailures::https().other_ca_file().c_str()),
                                  0);
                    },
                    [](BootstrapFailures& fx) { return unreachable(fx, "SSL certificate problem"); },
                    {}},
        FailureCase{"ArchiveMissing",
                    [](BootstrapFailures&) { BootstrapFailures::https().remove(kArchiveName); },
                    [](BootstrapFailures&) {
                        // The archive was removed from the server, so its request answers 404.
                        return std::vector<std::string>{
                            "[bootstrap] asset tarball fetch failed: The requested URL returned error: 404",
                            "[bootstrap] asset tarball download failed\n"};
                    },
                    kBoth},
        FailureCase{"ArchiveWithoutPalette",
                    [](BootstrapFailures& fx) {
                        // The digest matches, since publish_archive computes it, but the archive
                        // lacks the palette file that unpacking requires.
                        fx.publish_archive(ktr_test::make_archive({{"assets/", ArchiveEntry::kDir},
                                                                  {"assets/x", ArchiveEntry::kFile, "x"}}));
                    },
                    [](BootstrapFailures&) {
                        return std::vector<std::string>{"[bootstrap] unpacking assets\n",
                                                        "[bootstrap] archive holds no assets/palette/master.gpl\n"
                                                        "[bootstrap] tar extraction failed\n"};
                    },
                    kBoth},
        FailureCase{"RootNotNamedAssets",
                    [](BootstrapFailures& fx) { fx.set_root(fx.base() + "/game/things"); },
                    [](BootstrapFailures& fx) {
                        // A root whose last component is not "assets" is refused. The request list
                        // shows this happens after the manifest fetch and before the archive
                        // download.
                        return std::vector<std::string>{"[bootstrap] unexpected assets root '" + fx.base() +
                                                        "/game/things' (does not end in '/<dir>/assets')\n"};
                    },
                    kManifestOnly}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.label); });

// The parameter indexes ktr_test::hostile_cases.
class BootstrapHostile : public Bootstrap, public testing::WithParamInterface<size_t> {};

TEST_P(BootstrapHostile, RefusedWithNothingWrittenAndTheOldTreeIntact) {
    // Cases are built with the outside directory's path, so their entries can aim at it.
    const ktr_test::HostileCase c = ktr_test::hostile_cases(base_ + "/outside")[GetParam()];
    install_old_tree("1.1.2");
    publish(ktr_test::make_archive(c.entries, c.repeat));
    const ktr_test::TreeSnapshot before = ktr_test::snapshot(base_);
    std::string err;
    EXPECT_NE(check(&err), 0);
    expect_lines_in_order(err, {"[bootstrap] unpacking assets\n", c.line + "\n[bootstrap] tar extraction failed\n"});
    // The refused archive is deleted, so the next start downloads it again.
    EXPECT_EQ(ktr_test::snapshot(base_), before);
}

// The path given here is used only to count and name the cases.
INSTANTIATE_TEST_SUITE_P(Table, BootstrapHostile, testing::Range<size_t>(0, ktr_test::hostile_cases("").size()),
                         [](const testing::TestParamInfo<size_t>& p) { return ktr_test::hostile_cases("")[p.param].label; });

TEST_F(Bootstrap, InterruptedDownloadLeavesNothingAndTheNextStartRecovers) {
    install_old_tree("1.1.2");
    std::vector<ArchiveEntry> entries = ktr_test::good_tree_entries();
    // 256 KiB of random bytes barely compress under gzip, so the archive stays large and a cut at
    // half its size interrupts the transfer midway.
    std::string noise(256 * 1024, '\0');
    randombytes_buf(noise.data(), noise.size());
    entries.push_back({"assets/noise.bin", ArchiveEntry::kFile, noise});
    const std::string archive = ktr_test::make_archive(entries);
    publish(archive);
    // The server is told to deliver the archive cut off at half its size.
    server().cut(kArchiveName, archive.size() / 2);
    const ktr_test::TreeSnapshot before = ktr_test::snapshot(base_);
    std::string err;
    EXPECT_NE(check(&err), 0);
    expect_lines_in_order(err, {"[bootstrap] asset tarball fetch failed: ", "[bootstrap] asset tarball download failed\n"});
    // The failed download left nothing behind in the sandbox.
    EXPECT_EQ(ktr_test::snapshot(base_), before);

    // Once this entry is removed, the full archive is served again, as the successful check after
    // it shows.
    server().remove(kArchiveName + ".cut");
    ASSERT_EQ(check(&err), 0) << err;
    // The large file arrived intact, and the old tree's own file is gone.
    EXPECT_EQ(ktr_test::file_bytes(root_ + "/noise.bin"), noise);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/old-only.txt"));
}

TEST_F(Bootstrap, LeftoversOfAKilledStartAreReplaced) {
    install_old_tree("1.1.2");
    // Leftovers of a killed start: a partial download and a half-filled staging tree.
    std::ofstream(game_ + "/" + kArchiveName + ".partial") << "half a download";
    std::filesystem::create_directories(game_ + "/.kestrune-assets-staging/assets/palette");
    std::ofstream(game_ + "/.kestrune-assets-staging/assets/palette/master.gpl") << "half a tree";
    std::string err;
    ASSERT_EQ(check(&err), 0) << err;
    EXPECT_EQ(ktr_test::snapshot(root_), good_tree());
    // Both leftovers are gone after the successful refresh.
    EXPECT_FALSE(std::filesystem::exists(game_ + "/" + kArchiveName + ".partial"));
    EXPECT_FALSE(std::filesystem::exists(game_ + "/.kestrune-assets-staging"));
}

TEST_F(Bootstrap, KilledWhileUnpackingTheNextStartRecovers) {
    install_old_tree("1.1.2");
    const ktr_test::TreeSnapshot old_tree = ktr_test::snapshot(root_);
    const std::string child_err = base_ + "/child.err";
    // The check runs in a forked child so it can be killed mid-unpack without ending the test
    // process.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child is killed with SIGKILL after the third entry is on disk.
        const int fd = ::open(child_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child's stderr goes to a file the parent reads. Exit 4 (redirect failed) and exit 3
        // (check returned without being killed) both fail the signal assertion below.
        if (fd < 0 || ::dup2(fd, 2) < 0) _exit(4);
        // The observer receives the count of entries written. At 3 the child raises SIGKILL, which
        // cannot be caught, so no cleanup runs.
        ktr_asset_bootstrap_set_unpack_observer([](long written) {
            if (written == 3) raise(SIGKILL);
        });
        (void)ktr_asset_bootstrap_check();
        // _exit skips gtest's exit handlers and destructors in the child.
        _exit(3);
    }
    int status = 0;
    // Waits up to 30000 ms for the child.
    ASSERT_TRUE(ktr_test::wait_for(pid, 30000, &status));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << ktr_test::read_text_file(child_err);
    EXPECT_NE(ktr_test::read_text_file(child_err).find("[bootstrap] unpacking assets\n"), std::string::npos);
    // Killed half way: the old tree is untouched, the half tree is in staging.
    EXPECT_EQ(ktr_test::snapshot(root_), old_tree);
    // The half-written tree stays in the staging directory, not in the root.
    EXPECT_TRUE(std::filesystem::exists(game_ + "/.kestrune-assets-staging/assets"));

    std::string err;
    // The next start discards the staging leftovers and installs the full tree.
    ASSERT_EQ(check(&err), 0) << err;
    EXPECT_EQ(ktr_test::snapshot(root_), good_tree());
    EXPECT_FALSE(std::filesystem::exists(game_ + "/.kestrune-assets-staging"));
}

TEST(BootstrapSource, CommandLineThenEnvironmentThenDefault) {
    unsetenv(KTR_ASSET_MANIFEST_URL_ENV);
    unsetenv(KTR_ASSET_CA_FILE_ENV);
    // With neither environment variable set, a null URL yields the built-in default and the CA
    // file reads back empty.
    ASSERT_EQ(ktr_asset_bootstrap_set_source(nullptr, ""), 0);
    EXPECT_STREQ(ktr_asset_bootstrap_manifest_url(), ktr_asset_bootstrap_default_manifest_url());
    // The built-in default is an HTTPS URL.
    EXPECT_EQ(std::string(ktr_asset_bootstrap_default_manifest_url()).rfind("https://", 0), 0u);
    EXPECT_STREQ(ktr_asset_bootstrap_ca_file(), "");

    // Set after set_source, these values are still returned, so the environment is consulted when
    // the getters are called and no command-line value is set.
    setenv(KTR_ASSET_MANIFEST_URL_ENV, "https://env.example/manifest.json", 1);
    setenv(KTR_ASSET_CA_FILE_ENV, "/env/ca.pem", 1);
    EXPECT_STREQ(ktr_asset_bootstrap_manifest_url(), "https://env.example/manifest.json");
    EXPECT_STREQ(ktr_asset_bootstrap_ca_file(), "/env/ca.pem");

    // Command-line values take precedence over the environment.
    ASSERT_EQ(ktr_asset_bootstrap_set_source("https://cli.example/manifest.json", "/cli/ca.pem"), 0);
    EXPECT_STREQ(ktr_asset_bootstrap_manifest_url(), "https://cli.example/manifest.json");
    EXPECT_STREQ(ktr_asset_bootstrap_ca_file(), "/cli/ca.pem");

    // One byte over KTR_ASSET_SOURCE_MAX is refused with -1 and a message, and the earlier value
    // is kept.
    const std::string too_long(KTR_ASSET_SOURCE_MAX + 1, 'x');
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr_asset_bootstrap_set_source(too_long.c_str(), nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[bootstrap] manifest URL longer than"), std::string::npos);
    EXPECT_STREQ(ktr_asset_bootstrap_manifest_url(), "https://cli.example/manifest.json") << "a refused text changes nothing";

    // Clears the source and the variables so later tests see the defaults.
    ASSERT_EQ(ktr_asset_bootstrap_set_source(nullptr, nullptr), 0);
    unsetenv(KTR_ASSET_MANIFEST_URL_ENV);
    unsetenv(KTR_ASSET_CA_FILE_ENV);
}

TEST(BootstrapDownloadDir, IsTheRootsParent) {
    const struct {
        const char* root;
        // In the table below, trailing slashes are ignored and the last component must be exactly
        // "assets". "//assets" gives "/", while "/assets" is refused.
        const char* dir;  // null: refused
    } cases[] = {
        {"/opt/game/assets", "/opt/game"}, {"/opt/game/assets/", "/opt/game"}, {"/opt/game/assets///", "/opt/game"},
        {"game/assets", "game"},           {"//assets", "/"},                  {"/assets", nullptr},
        {"/opt/myassets", nullptr},        {"/opt/assets/x", nullptr},         {"", nullptr},
    };
    for (const auto& c : cases) {
        // `out` starts as "unchanged", and its contents are not checked for refused roots.
        char out[64] = "unchanged";
        const int rc = ktr_asset_bootstrap_download_dir(c.root, out, sizeof out);
        if (c.dir) {
            EXPECT_EQ(rc, 0) << c.root;
            EXPECT_STREQ(out, c.dir) << c.root;
        } else {
            EXPECT_EQ(rc, -1) << c.root;
        }
    }
}

TEST(SentinelRead, StopsAtNewlineAndAt63Bytes) {
    const std::string dir = ktr_test::make_temp_dir("sentinel");
    const std::string path = dir + "/.version";
    // 100 'v' with no newline.
    std::ofstream(path) << std::string(100, 'v');
    char out[128];
    ASSERT_EQ(ktr_asset_bootstrap_read_sentinel(path.c_str(), out, sizeof out), 0);
    // Even with a 128-byte buffer, only 63 bytes are read.
    EXPECT_EQ(std::string(out), std::string(63, 'v'));
    // A missing file returns -1.
    EXPECT_EQ(ktr_asset_bootstrap_read_sentinel((dir + "/none").c_str(), out, sizeof out), -1);
    ktr_test::remove_tree(dir);
}

}  // namespace

// The updater against a loopback https server (trusted through the test CA of
// tests/run-with-test-ca.sh) and packages signed by Debian's minisign.
#include "update/updater/updater.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "nilo/build_settings.h"
#include "support/https_server.h"
#include "support/loopback.h"
#include "support/package.h"
#include "support/package_file.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

namespace nilo::update {
namespace {

using test::IsOk;
using test::FailsWith;
using ::testing::Not;
using ::testing::StartsWith;

using namespace nilo::test;
using nlohmann::json;
namespace fs = std::filesystem;

// Also the one name expected beside the installed bundle once an install has ended, see the last
// test.
constexpr const char* kBundleName = "Nilo AI.app";

// ---- building ------------------------------------------------------------------------

TEST(BuildUpdater, RefusesMissingOrInsecureEndpointsAndExecutablesOutsideABundle) {
  // The bundle is found by going up from the executable: dropping `Nilo AI`, `MacOS` and
  // `Contents` leaves `/Applications/Nilo AI.app`, which is the location expected below.
  const fs::path in_bundle = "/Applications/Nilo AI.app/Contents/MacOS/Nilo AI";
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    fs::path executable;
    std::string error;  // "" = builds
  };
  // When both endpoints and bundle are missing, the endpoint error is the one reported. One
  // insecure address refuses the whole list, even if the others are https.
  const Case cases[] = {
      {"https endpoint", {"https://download.vozoza.com/mac/latest.json"}, in_bundle, ""},
      {"no endpoint", {}, in_bundle, "Updater does not have any endpoints set."},
      {"no endpoint and no bundle", {}, "/usr/local/bin/nilo-ai", "Updater does not have any endpoints set."},
      {"http endpoint", {"http://download.vozoza.com/mac/latest.json"}, in_bundle,
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"one of two insecure", {"https://a.example/x", "ftp://b.example/x"}, in_bundle,
       "The configured updater endpoint must use a secure protocol like `https`."},
      {"not a URL", {"download.vozoza.com/mac/latest.json"}, in_bundle, "RelativeUrlWithoutBase"},
      {"executable in /usr/local/bin", {"https://a.example/x"}, "/usr/local/bin/nilo-ai",
       "Failed to determine updater package extract path."},
      {"executable in a plain folder", {"https://a.example/x"}, "/opt/nilo/nilo-ai",
       "Failed to determine updater package extract path."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterSettings s;
    s.endpoints = c.endpoints;
    s.executable_path = c.executable;
    s.current_version = "0.2.0";
    auto u = build_updater(s, {});
    if (c.error.empty()) {
      ASSERT_THAT(u, IsOk());
      EXPECT_EQ(u->bundle_location(), "/Applications/Nilo AI.app");
    } else {
      ASSERT_THAT(u, FailsWith(c.error));
    }
  }
}

// The target is `darwin` whatever system the test is built on; only the architecture follows the
// compiler, and on one other than these two it is not checked.
TEST(BuildUpdater, DefaultsToTheBuildsPlatform) {
  UpdaterSettings s;
  EXPECT_EQ(s.target, "darwin");
  EXPECT_EQ(s.bundle_type, "app");
#if defined(__x86_64__)
  EXPECT_EQ(s.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(s.arch, "aarch64");
#endif
}

// ---- against the server -------------------------------------------------------------------

class UpdaterServerTest : public ::testing::Test {
 protected:
  // Key pairs and server are made once for the suite. Without the test CA this returns early and
  // leaves server_ null, which is the sign SetUp uses to skip the tests.
  static void SetUpTestSuite() {
    auto tls = test_tls_dir();
    if (!tls) return;
    work_ = new TempDir();
    key_a_ = new KeyPair(minisign_keypair(work_->path(), "a"));
    key_b_ = new KeyPair(minisign_keypair(work_->path(), "b"));
    server_ = new HttpsServer(*tls, work_->path());
  }
  // The server goes first and work_ last, because the server was given a path inside that folder.
  // After an early return from the set-up the pointers are null, and deleting them does nothing.
  static void TearDownTestSuite() {
    delete server_;
    delete key_a_;
    delete key_b_;
    delete work_;
    server_ = nullptr;
  }
  // The server outlives a single test, so its request log is emptied here; tests that count
  // requests rely on that. The bundle is new every time, at version 0.2.0. The install test also
  // calls this by hand between its cases, so it has to work when repeated.
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "needs the test CA: run through tests/run-with-test-ca.sh (as root)";
    server_->clear_requests();
    bundle_dir_ = std::make_unique<TempDir>();
    bundle_ = bundle_dir_->path() / kBundleName;
    write_bundle(bundle_, "0.2.0");
  }

  // Settings that build and match the fixture: key a verifies, and the executable lies in this
  // test's bundle. An empty list selects the default manifest address, so it can't be used to ask
  // for an updater without endpoints.
  UpdaterSettings settings(std::vector<std::string> endpoints = {}) const {
    UpdaterSettings s;
    s.pubkey_b64 = base64_of_file(key_a_->public_key);
    s.endpoints = endpoints.empty() ? std::vector<std::string>{server_->url("/mac/latest.json")} : endpoints;
    s.current_version = "0.2.0";
    // Fixed instead of taken from the build, so that the manifests' `darwin-x86_64` keys fit on
    // every machine that runs the tests.
    s.arch = "x86_64";
    s.executable_path = bundle_ / "Contents/MacOS/Nilo AI";
    // Kept out of bundle_dir_, so downloads can't show up in the snapshots and listings taken of
    // that folder.
    s.download_folder = work_->path() / "downloads";
    return s;
  }
  // For settings that build_updater accepts, since the value is moved out right after the check.
  // Tests of refused settings call build_updater themselves.
  Updater updater(UpdaterSettings s) const {
    auto u = build_updater(std::move(s), {});
    EXPECT_THAT(u, IsOk());
    return std::move(*u);
  }

  // Writes a package and returns the Base64 of its minisign signature.
  static std::string publish(const std::string& name, const std::vector<std::uint8_t>& package,
                             const std::string& trusted_comment, const KeyPair* key = nullptr, bool legacy = false) {
    // The file stays in work_ after signing, so a route can serve the same bytes later through
    // `body_file`.
    fs::path file = work_->path() / name;
    write_file(file, std::string(package.begin(), package.end()));
    // Without a key the package is signed with key a, the one whose public half settings()
    // installs; key b is there to produce signatures the updater must refuse.
    return minisign_sign(key ? *key : *key_a_, file, trusted_comment, legacy);
  }
  static std::string package_path(const std::string& name) { return (work_->path() / name).string(); }

  static json route(int status, const std::string& body) { return {{"status", status}, {"body", body}}; }

  // Static because publish() and package_path() use them without a fixture object, and because
  // they are shared by all tests of the suite; the two members below belong to one test.
  static inline TempDir* work_ = nullptr;
  static inline KeyPair* key_a_ = nullptr;
  static inline KeyPair* key_b_ = nullptr;
  static inline HttpsServer* server_ = nullptr;
  std::unique_ptr<TempDir> bundle_dir_;
  fs::path bundle_;
};

// A manifest in the flat form, with address and signature at the top level. The defaults suit
// tests that stop after the check, which passes both on without fetching or verifying anything.
json release(const std::string& version, const std::string& url = "https://localhost/pkg",
             const std::string& signature = "c2lnbmF0dXJl") {
  return {{"version", version}, {"url", url}, {"signature", signature}};
}
// One value of the manifest's `platforms` object; the version stays at the top level, shared by
// all platforms.
json entry(const std::string& url, const std::string& sig) { return {{"url", url}, {"signature", sig}}; }

TEST_F(UpdaterServerTest, CheckReadsTheManifestAndComparesVersions) {
  json no_version = release("0.3.0");
  // Built by removing the field from a complete manifest, so the missing version is the sole
  // reason for the failure.
  no_version.erase("version");
  json by_name = release("0.3.0");
  by_name.erase("version");
  by_name["name"] = "v0.3.0";
  json full = release("0.3.0");
  full["notes"] = "Faster start-up.";
  full["pub_date"] = "2026-01-02T03:04:05Z";

  // With an error set, version and url are not looked at. With neither error nor version, the
  // check must succeed and find no update.
  struct Case {
    const char* name;
    json route;
    std::string current = "0.2.0";
    std::string error;            // check fails with this
    std::optional<std::string> version;  // else: the update's version, nullopt = no update
    std::string url = "https://localhost/pkg";
  };
  // The running version decides first: a manifest that isn't newer gives no update even if it
  // lacks this platform, while a newer one without an entry is an error. Entries are looked up as
  // `darwin-x86_64-app`, then `darwin-x86_64`. A pre-release ranks below its release, so
  // 0.2.0-rc.1 is no update for 0.2.0, but 0.3.0-beta.1 is. Build metadata counts as well: 0.2.0+2
  // is newer than 0.2.0+1.
  const std::vector<Case> cases = {
      {"204 means no update", route(204, ""), "0.2.0", "", std::nullopt},
      {"404", route(404, "missing"), "0.2.0", "Could not fetch a valid release JSON from the remote"},
      {"500", route(500, "oops"), "0.2.0", "Could not fetch a valid release JSON from the remote"},
      {"body is not JSON", route(200, "<html>not json</html>"), "0.2.0",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid "
       "literal; last read: '<'"},
      {"no version", route(200, no_version.dump()), "0.2.0", "missing field `version`"},
      {"name in place of version", route(200, by_name.dump()), "0.2.0", "", "0.3.0"},
      {"leading v", route(200, release("v0.3.0").dump()), "0.2.0", "", "0.3.0"},
      {"notes and date", route(200, full.dump()), "0.2.0", "", "0.3.0"},
      {"same version", route(200, release("0.2.0").dump()), "0.2.0", "", std::nullopt},
      {"lower version", route(200, release("0.1.9").dump()), "0.2.0", "", std::nullopt},
      {"newer pre-release", route(200, release("0.3.0-beta.1").dump()), "0.2.0", "", "0.3.0-beta.1"},
      {"pre-release of the running version", route(200, release("0.2.0-rc.1").dump()), "0.2.0", "", std::nullopt},
      {"build metadata breaks the tie", route(200, release("0.2.0+2").dump()), "0.2.0+1", "", "0.2.0+2"},
      {"second platform key",
       route(200, json{{"version", "0.3.0"},
                       {"platforms", {{"darwin-x86_64", entry("https://localhost/plain", "p")}}}}.dump()),
       "0.2.0", "", "0.3.0", "https://localhost/plain"},
      {"first platform key wins",
       route(200, json{{"version", "0.3.0"},
                       {"platforms",
                        {{"darwin-x86_64", entry("https://localhost/plain", "p")},
                         {"darwin-x86_64-app", entry("https://localhost/app", "a")}}}}.dump()),
       "0.2.0", "", "0.3.0", "https://localhost/app"},
      {"platforms beat top-level fields",
       route(200, json{{"version", "0.3.0"},
                       {"url", "https://localhost/top"},
                       {"signature", "t"},
                       {"platforms", {{"darwin-x86_64", entry("https://localhost/plain", "p")}}}}.dump()),
       "0.2.0", "", "0.3.0", "https://localhost/plain"},
      {"no entry for this platform",
       route(200, json{{"version", "0.3.0"},
                       {"platforms", {{"linux-x86_64", entry("https://localhost/l", "l")}}}}.dump()),
       "0.2.0",
       "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"no entry, but not newer either",
       route(200, json{{"version", "0.2.0"},
                       {"platforms", {{"linux-x86_64", entry("https://localhost/l", "l")}}}}.dump()),
       "0.2.0", "", std::nullopt},
      {"redirect to https is followed",
       json{{"status", 302}, {"headers", {{"Location", "/mac/moved.json"}}}, {"body", ""}}, "0.2.0", "", "0.3.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second route is the target of the redirect case. Its Location is a bare path, which
    // resolves against the first address and so stays on https and on this server.
    server_->set_routes(json{{"/mac/latest.json", c.route}, {"/mac/moved.json", route(200, release("0.3.0").dump())}}
                            .dump());
    UpdaterSettings s = settings();
    s.current_version = c.current;
    auto r = updater(s).check();
    if (!c.error.empty()) {
      ASSERT_THAT(r, FailsWith(c.error));
      continue;
    }
    ASSERT_THAT(r, IsOk());
    // Must stop the case on a mismatch, because the optional is unwrapped below.
    ASSERT_EQ(r->has_value(), c.version.has_value());
    if (!c.version) continue;
    // The first star unwraps the result, the second the optional inside it.
    const Update& u = **r;
    EXPECT_EQ(u.version, *c.version);
    EXPECT_EQ(u.current_version, c.current);
    // The address tells which manifest entry was chosen: `/app`, `/plain` or the top-level one.
    EXPECT_EQ(u.download_url.href(), c.url);
  }

  // The table compares only versions and address, so the complete manifest is checked once more
  // for the fields that are merely carried over.
  server_->set_routes(json{{"/mac/latest.json", route(200, full.dump())}}.dump());
  auto r = updater(settings()).check();
  ASSERT_THAT(r, IsOk());
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->notes, "Faster start-up.");
  EXPECT_EQ((*r)->pub_date, (DateTime{2026, 1, 2, 3, 4, 5, 0, 0}));
  EXPECT_EQ((*r)->signature, "c2lnbmF0dXJl");
}

TEST_F(UpdaterServerTest, CheckSendsTheHeadersAndExpandsPlaceholders) {
  // Answering 204 ends the check without an update, which is enough here: the test is about what
  // was sent, not about what came back.
  server_->set_routes(json{{"/mac/latest.json", route(204, "")},
                           {"/darwin/x86_64/0.2.0%2Bbuild.1/latest.json", route(204, "")}}
                          .dump());
  auto r = updater(settings()).check();
  ASSERT_THAT(r, IsOk());

  // The version appears in both the path and the query, as the two places could be encoded
  // differently. Its `+` must become `%2B` in each, since a plain `+` in a query is often read as
  // a space.
  UpdaterSettings custom = settings({server_->url("/{{target}}/{{arch}}/{{current_version}}/latest.json") +
                                     "?b={{bundle_type}}&v={{current_version}}"});
  custom.current_version = "0.2.0+build.1";
  // The lower-case name is deliberate input: a custom `accept` must replace the default `Accept`,
  // whatever the case of its letters, and not be sent next to it.
  custom.headers = {{"accept", "application/vnd.nilo+json"}, {"X-Channel", "beta"}};
  r = updater(custom).check();
  ASSERT_THAT(r, IsOk());

  auto log = server_->requests();
  // Exactly one request per check, in the order of the calls; SetUp emptied the log before.
  ASSERT_EQ(log.size(), 2u);
  // Header names ignore case, so they are lowered before the look-up. A multimap keeps repeated
  // headers, which a plain map would hide; the counts of 1 below depend on that.
  auto headers = [](const json& req) {
    std::multimap<std::string, std::string> h;
    for (const auto& kv : req["headers"]) {
      std::string name = kv[0];
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      h.emplace(name, kv[1]);
    }
    return h;
  };
  json first = json::parse(log[0]), second = json::parse(log[1]);
  auto h1 = headers(first), h2 = headers(second);
  EXPECT_EQ(first["path"], "/mac/latest.json");
  EXPECT_EQ(h1.count("accept"), 1u);
  EXPECT_EQ(h1.find("accept")->second, "application/json");
  EXPECT_EQ(h1.find("user-agent")->second, std::string("nilo-desktop-updater/") + build::kVersion);
  // The version 0.2.0+build.1 fills the third path segment and `v`, while `{{bundle_type}}`
  // becomes `app`.
  EXPECT_EQ(second["path"], "/darwin/x86_64/0.2.0%2Bbuild.1/latest.json?b=app&v=0.2.0%2Bbuild.1");
  EXPECT_EQ(h2.count("accept"), 1u);
  EXPECT_EQ(h2.find("accept")->second, "application/vnd.nilo+json");
  EXPECT_EQ(h2.find("x-channel")->second, "beta");
}

TEST_F(UpdaterServerTest, CheckTriesEndpointsInOrder) {
  // Nothing listens on this port, so connecting fails before TLS or HTTP comes into play.
  const std::string refused = "https://127.0.0.1:" + std::to_string(test::closed_port()) + "/mac/latest.json";
  // Valid JSON that is no valid manifest. That differs from `/html.json`, which can't be parsed at
  // all, and the two are treated differently below.
  json bad = release("0.3.0");
  bad.erase("version");
  server_->set_routes(json{{"/ok.json", route(200, release("0.3.0").dump())},
                           {"/404.json", route(404, "")},
                           {"/204.json", route(204, "")},
                           {"/bad.json", route(200, bad.dump())},
                           {"/html.json", route(200, "<html>")}}
                          .dump());
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string error;  // prefix; "" = an update
    bool update = true;
  };
  // An unreachable host, a 404 and a manifest with a missing field all move on to the next
  // endpoint. A body that isn't JSON and a 204 end the check at once, even though `/ok.json` comes
  // next. If no endpoint delivers, an error remembered from an earlier one is reported in
  // preference to the general message, which is left for the case where there were only 404s.
  const Case cases[] = {
      {"unreachable, then a release", {refused, server_->url("/ok.json")}, ""},
      {"404, then a release", {server_->url("/404.json"), server_->url("/ok.json")}, ""},
      {"unreadable manifest, then a release", {server_->url("/bad.json"), server_->url("/ok.json")}, ""},
      {"unreachable, then 404: the remembered error", {refused, server_->url("/404.json")},
       "Couldn't connect to server"},
      {"unreadable manifest, then 404", {server_->url("/bad.json"), server_->url("/404.json")},
       "missing field `version`"},
      {"not JSON ends the check", {server_->url("/html.json"), server_->url("/ok.json")},
       "[json.exception.parse_error.101]"},
      {"204 ends the check", {server_->url("/204.json"), server_->url("/ok.json")}, "", false},
      {"only 404s", {server_->url("/404.json"), server_->url("/404.json")},
       "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = updater(settings(c.endpoints)).check();
    if (!c.error.empty()) {
      // Compared by prefix, because the rest of the text can hold details such as the position of
      // the parse error.
      ASSERT_THAT(r, FailsWith(StartsWith(c.error)));
    } else {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r->has_value(), c.update);
    }
  }
}

TEST_F(UpdaterServerTest, RefusesUntrustedCertificatesWrongHostsAndPlainHttp) {
  auto tls = test_tls_dir();
  // Both serve the same content as the shared server but with another certificate, so a refusal
  // can come only from the certificate check.
  HttpsServer untrusted(*tls, work_->path(), "untrusted");
  HttpsServer wrong_name(*tls, work_->path(), "wrongname");
  for (HttpsServer* s : {&untrusted, &wrong_name, server_}) {
    s->set_routes(json{{"/mac/latest.json", route(200, release("0.3.0").dump())},
                       {"/to-http.json",
                        {{"status", 302},
                         {"headers", {{"Location", "http://127.0.0.1:" + std::to_string(s->port()) + "/x"}}}}}}
                      .dump());
  }
  struct Case {
    const char* name;
    std::string endpoint;
    std::string error;  // prefix; "" = works
  };
  // The shared server is reached by name and by address, so its certificate has to cover both. The
  // redirect case starts on a good https connection and must fail at the step to http.
  const Case cases[] = {
      {"trusted, by name", server_->url("/mac/latest.json"), ""},
      {"trusted, by address", server_->url("/mac/latest.json", "127.0.0.1"), ""},
      {"self-signed", untrusted.url("/mac/latest.json"), "SSL peer certificate or SSH remote key was not OK: "},
      {"certificate for another host", wrong_name.url("/mac/latest.json"),
       "SSL peer certificate or SSH remote key was not OK: "},
      {"redirect to http", server_->url("/to-http.json"), "Unsupported protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = updater(settings({c.endpoint})).check();
    if (c.error.empty()) {
      ASSERT_THAT(r, IsOk());
      EXPECT_TRUE(r->has_value());
    } else {
      ASSERT_THAT(r, FailsWith(StartsWith(c.error)));
    }
  }
}

TEST_F(UpdaterServerTest, DownloadVerifiesTheSignatureAndTheSignedVersion) {
  const auto package = make_package(bundle_entries("0.3.0"));
  // The trusted comment is a list of tab-separated fields. The version is appended as one more
  // field, and the signature covers this comment too, so the announced version can be held against
  // it.
  const std::string stamp = "timestamp:1767225600\tfile:nilo.tar.gz\t";
  const std::string prehashed = publish("prehashed.tar.gz", package, stamp + "version:0.3.0");
  const std::string legacy = publish("legacy.tar.gz", package, stamp + "version:0.3.0", nullptr, true);
  // Has no version field, so there is nothing to compare with the announced version; the case
  // below passes even with 0.9.0.
  const std::string unversioned = publish("unversioned.tar.gz", package, stamp + "hashed");
  const std::string other_key = publish("other.tar.gz", package, stamp + "version:0.3.0", key_b_);
  // Made with the right key and a matching version, but over other bytes. It shows that a good
  // signature can't be moved to a different package.
  const std::string of_another = publish("another.tar.gz", make_package(bundle_entries("0.3.1")), stamp + "version:0.3.0");
  std::string tampered_bytes(package.begin(), package.end());
  // Flips a single bit in the middle and leaves the length as it was, so only a check of the
  // content can notice it.
  tampered_bytes[tampered_bytes.size() / 2] ^= 0x01;
  write_file(work_->path() / "tampered.tar.gz", tampered_bytes);

  struct Case {
    const char* name;
    std::string version;  // announced by the manifest
    std::string file;     // served package
    std::string signature;
    std::string error;  // "" = verified
    json package_route = nullptr;
  };
  const std::string mismatch =
      "The update was signed for version 0.3.0 but the update endpoint announced version 0.3.1. The endpoint "
      "response may have been tampered with to force installing a different release.";
  // The leading `v` of an announced version doesn't count, so v0.3.0 matches the signed 0.3.0. In
  // the Base64 case, symbol 32 is the space in `not base64!`, at offset 3 counted from 0. The 503
  // case brings its own route to show that the server's reason phrase reaches the message.
  const std::vector<Case> cases = {
      {"prehashed", "0.3.0", "prehashed.tar.gz", prehashed, ""},
      {"legacy", "0.3.0", "legacy.tar.gz", legacy, ""},
      {"signed for 0.3.0, announced as v0.3.0", "v0.3.0", "prehashed.tar.gz", prehashed, ""},
      {"no version in the signature", "0.9.0", "unversioned.tar.gz", unversioned, ""},
      {"signed for 0.3.0, announced as 0.3.1", "0.3.1", "prehashed.tar.gz", prehashed, mismatch},
      {"another key", "0.3.0", "other.tar.gz", other_key,
       "The signature was created with a different key than the one provided"},
      {"tampered package", "0.3.0", "tampered.tar.gz", prehashed, "The signature verification failed"},
      {"signature of another package", "0.3.0", "prehashed.tar.gz", of_another, "The signature verification failed"},
      {"signature not Base64", "0.3.0", "prehashed.tar.gz", "not base64!", "Invalid symbol 32, offset 3."},
      {"404", "0.3.0", "", prehashed, "Download request failed with status: 404 Not Found"},
      {"503 with its own reason", "0.3.0", "", prehashed, "Download request failed with status: 503 Slow Down",
       json{{"status", 503}, {"reason", "Slow Down"}, {"body", "busy"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An explicit route comes first; otherwise an empty file name means a 404, and any other name
    // serves that published package.
    json pkg_route = c.package_route.is_null()
                         ? (c.file.empty() ? route(404, "no such package")
                                           : json{{"status", 200}, {"body_file", package_path(c.file)}})
                         : c.package_route;
    server_->set_routes(
        json{{"/mac/latest.json", route(200, release(c.version, server_->url("/pkg/nilo.tar.gz"), c.signature).dump())},
             {"/pkg/nilo.tar.gz", pkg_route}}
            .dump());
    const auto before = snapshot(bundle_dir_->path());
    Updater u = updater(settings());
    auto found = u.check();
    ASSERT_THAT(found, IsOk());
    // The manifest is accepted in every case, even with a bad signature: the check doesn't verify
    // it, so the failures below belong to the download step.
    ASSERT_TRUE(found->has_value());
    auto bytes = u.download_and_verify(**found);
    if (c.error.empty()) {
      ASSERT_THAT(bytes, IsOk());
      EXPECT_EQ(bytes_of(*bytes), package);
    } else {
      ASSERT_THAT(bytes, FailsWith(c.error));
    }
    EXPECT_EQ(snapshot(bundle_dir_->path()), before);  // nothing on disk changes while downloading
  }

  // A package address without TLS is not fetched at all.
  Update plain;
  // Built by hand, without a check, to reach the download directly. The signature is a good one,
  // which leaves the missing TLS as the reason for the refusal.
  plain.version = "0.3.0";
  plain.download_url = *util::Url::parse("http://127.0.0.1:" + std::to_string(server_->port()) + "/pkg/nilo.tar.gz");
  plain.signature = prehashed;
  auto refused = updater(settings()).download_and_verify(plain);
  ASSERT_THAT(refused, FailsWith(StartsWith("Unsupported protocol")));

  auto log = server_->requests();
  ASSERT_FALSE(log.empty());
  json last = json::parse(log.back());
  EXPECT_EQ(last["path"], "/pkg/nilo.tar.gz");
  bool octet = false;
  // The whole `&&` is evaluated before `|=`, so name and value must match in the same header.
  for (const auto& kv : last["headers"]) octet |= kv[0] == "Accept" && kv[1] == "application/octet-stream";
  EXPECT_TRUE(octet) << last.dump();
}

TEST_F(UpdaterServerTest, DownloadReportsProgressWithTheAnnouncedLength) {
  // 3 MiB and 17 bytes make 3145745, not a multiple of the usual buffer sizes, so the last chunk
  // is a partial one and its bytes must be counted too.
  std::vector<std::uint8_t> big(3 * 1024 * 1024 + 17);
  // Multiplies first, then shifts, and keeps the low 8 bits. The bytes vary enough that a lost or
  // swapped chunk would break the signature.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const std::string sig = publish("big.bin", big, "version:0.3.0");
  struct Case {
    const char* name;
    json route;
    std::optional<std::uint64_t> length;
    bool ok;
  };
  // The length passed to the callback is the announced one, or none for a chunked reply. The error
  // page has a body of 1000 bytes, yet none of it may be reported as progress.
  const Case cases[] = {
      {"Content-Length", {{"body_file", package_path("big.bin")}}, big.size(), true},
      {"chunked, no length", {{"body_file", package_path("big.bin")}, {"chunked", true}}, std::nullopt, true},
      {"error page", {{"status", 404}, {"body", std::string(1000, 'x')}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->set_routes(json{{"/big.bin", c.route}}.dump());
    Update update;
    update.version = "0.3.0";
    update.current_version = "0.2.0";
    update.download_url = *util::Url::parse(server_->url("/big.bin"));
    update.signature = sig;
    std::size_t received = 0, chunks = 0, finished = 0;
    bool lengths_match = true;
    auto bytes = updater(settings()).download_and_verify(
        update,
        [&](std::size_t n, std::optional<std::uint64_t> length) {
          received += n;
          ++chunks;
          // Gathers the result over all chunks: one wrong length makes it false for good.
          lengths_match &= length == c.length;
          // Checked inside the callback, as only there it shows that the finish call comes after
          // the last chunk.
          EXPECT_EQ(finished, 0u);
        },
        [&] { ++finished; });
    if (c.ok) {
      ASSERT_THAT(bytes, IsOk());
      EXPECT_EQ(received, big.size());
      // More than one call is needed to show that progress is reported during the transfer and not
      // once at its end.
      EXPECT_GT(chunks, 1u);
      EXPECT_TRUE(lengths_match);
      EXPECT_EQ(finished, 1u);
    } else {
      ASSERT_THAT(bytes, Not(IsOk()));
      EXPECT_EQ(chunks, 0u);  // no progress for an error page
      EXPECT_EQ(finished, 0u);
    }
  }
}

TEST_F(UpdaterServerTest, CheckDownloadAndInstallReplaceTheBundle) {
  const auto good = make_package(bundle_entries("0.3.0"));
  auto hostile_entries = bundle_entries("0.3.0");
  // From the extraction folder the path goes one level down and two up, so it ends one level above
  // that folder. The package is properly signed, so download_and_verify accepts it and the refusal
  // has to come from install.
  hostile_entries.push_back({TarEntry::File, "Nilo AI.app/../../escaped", "x"});
  const auto hostile = make_package(hostile_entries);
  const std::string good_sig = publish("good.tar.gz", good, "version:0.3.0");
  const std::string hostile_sig = publish("hostile.tar.gz", hostile, "version:0.3.0");

  struct Case {
    const char* name;
    std::string file, signature;
    std::string error;  // of install; "" = installed
  };
  const Case cases[] = {
      {"signed bundle", "good.tar.gz", good_sig, ""},
      {"signed package escaping its folder", "hostile.tar.gz", hostile_sig,
       "update package entry `Nilo AI.app/../../escaped` lies outside the extraction folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed because the first case replaces the bundle with 0.3.0; without it the second would
    // not start from 0.2.0.
    SetUp();  // a fresh installed bundle
    server_->set_routes(
        json{{"/mac/latest.json", route(200, json{{"version", "0.3.0"},
                                                  {"platforms",
                                                   {{"darwin-x86_64-app",
                                                     entry(server_->url("/pkg/nilo.tar.gz"), c.signature)}}}}
                                                 .dump())},
             {"/pkg/nilo.tar.gz", {{"body_file", package_path(c.file)}}}}
            .dump());
    // Taken before the check, so that a refused install can be compared with the untouched bundle.
    const auto before = snapshot(bundle_);
    Updater u = updater(settings());
    auto found = u.check();
    ASSERT_THAT(found, IsOk());
    ASSERT_TRUE(found->has_value());
    auto bytes = u.download_and_verify(**found);
    ASSERT_THAT(bytes, IsOk());
    Status st = u.install(**found, *bytes);
    if (c.error.empty()) {
      ASSERT_THAT(st, IsOk());
      EXPECT_EQ(read_file(bundle_ / "Contents/Info.plist"), info_plist("0.3.0"));
      // A file deep inside the bundle, to show that the whole tree was replaced and not just the
      // property list.
      EXPECT_EQ(read_file(bundle_ / "Contents/Frameworks/Web.framework/Web"), "lib 0.3.0");
    } else {
      ASSERT_THAT(st, FailsWith(c.error));
      EXPECT_EQ(snapshot(bundle_), before);
    }
    // Holds after success and refusal alike: no backup, temporary folder or escaped file may stay
    // beside the bundle.
    EXPECT_EQ(list_dir(bundle_dir_->path()), std::vector<std::string>{kBundleName});
  }
}

}  // namespace
}  // namespace nilo::update

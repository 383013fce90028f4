/*
 * Tests update signature checks, strict Base64, version ordering and the Updater's check, download
 * and install steps, all without a network. TestKey makes a fresh key pair for each test, and
 * verify_update_signature receives its public-key and signature files as Base64 text. The flow
 * tests give the Updater FakeServer's fetch closure, which records each requested address and
 * serves bodies from a map, so a test can assert exactly what was fetched. block_on runs each
 * coroutine to its result, and UpdaterFlow shuts the runtime down in its destructor.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "minisign_test_key.hpp"
#include "platform/minisign.hpp"
#include "platform/updater.hpp"
#include "runtime/runtime.hpp"

namespace dk::platform {
namespace {

// The trailing control bytes make the package binary rather than plain text.
const std::string kPackage = "dravenkol 0.3.0 package bytes \x01\x02\x03";

// With prehash true the key signs the BLAKE2b-512 digest and the file is tagged ED; with false it
// signs the bytes themselves under Ed; both must verify.
TEST(Minisign, AcceptsWhatTheKeySignedEitherWay) {
  TestKey key;
  EXPECT_TRUE(verify_update_signature(key.public_key_config(), key.signature_config(kPackage, true), kPackage));
  EXPECT_TRUE(verify_update_signature(key.public_key_config(), key.signature_config(kPackage, false), kPackage));
}

TEST(Minisign, RefusesTamperedUnsignedAndForeign) {
  TestKey key;
  TestKey other;
  const std::string good = key.signature_config(kPackage);
  std::string tampered_package = kPackage;
  // Flipping the lowest bit of byte 3 changes one character and keeps the length.
  tampered_package[3] ^= 0x01;

  // The signature file with its trusted comment changed after signing.
  auto sig_file = *base64_decode(good);
  const auto at = sig_file.find("timestamp:");
  // Replacing the 10 characters "timestamp:" with "timestamp:9" adds one digit to the trusted
  // comment without re-signing it, so the global signature no longer covers it.
  sig_file.replace(at, 10, "timestamp:9");
  const std::string altered_comment = base64_encode(sig_file);

  // The other key's signature under our key id: the key id matches, the signature does not.
  auto forged_file = *base64_decode(other.signature_config(kPackage));
  auto forged_lines = forged_file;
  {
    // The second line of a signature file is Base64 of a 2-byte tag, the 8-byte key id and the
    // 64-byte signature; l1 and l1_end bound that line.
    const auto l1 = forged_lines.find('\n') + 1;
    const auto l1_end = forged_lines.find('\n', l1);
    auto raw = *base64_decode(forged_lines.substr(l1, l1_end - l1));
    // Bytes 2 to 9 are the key id, and overwriting them with our id makes the id check pass,
    // leaving only the signature itself to fail.
    raw.replace(2, 8, key.id());
    forged_lines.replace(l1, l1_end - l1, base64_encode(raw));
  }
  const std::string forged = base64_encode(forged_lines);

  struct Case {
    const char* what;
    std::string signature;
    std::string package;
    std::string error;
  };
  // Each failure has its own text: whitespace-only input counts as unsigned, a different key id is
  // reported as another key, and the forged file with our id is reported as a mismatch.
  const std::vector<Case> cases = {
      {"tampered package", good, tampered_package, "the update signature does not match the package"},
      {"truncated package", good, kPackage.substr(1), "the update signature does not match the package"},
      {"unsigned", "", kPackage, "the update is not signed"},
      {"blank signature", "  \n", kPackage, "the update is not signed"},
      {"altered trusted comment", altered_comment, kPackage, "the update signature's trusted comment does not match"},
      {"another key", other.signature_config(kPackage), kPackage, "the update was signed with another key"},
      {"forged under our key id", forged, kPackage, "the update signature does not match the package"},
      {"not base64", "%%%%", kPackage, "the update signature is not Base64"},
      {"not minisign", base64_encode("hello\n"), kPackage, "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto r = verify_update_signature(key.public_key_config(), c.signature, c.package);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(Minisign, ConfiguredKeyOfTheApplicationReads) {
  // The key built into the program: 152 characters, a minisign Ed25519 public-key file.
  const std::string key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUM3NDgyOTg4QjI2MUIxOApSV1FZR3lhTG1JSjBuTG9DYjQzNXE5UkJudHlq"
      "QU9NaVpOWlNjRkRaeEVaZXVJRTBjQkp1c016cQo=";
  EXPECT_EQ(key.size(), 152u);
  auto text = base64_decode(key);
  ASSERT_TRUE(text);
  // The decoded text must parse as a minisign public-key file.
  EXPECT_TRUE(parse_minisign_public_key(*text));
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(base64_decode(""), "");
  // Strictness: missing padding, an '=' in the middle, excess padding, a line break and a
  // character outside the alphabet each fail, while empty input decodes to empty.
  for (const char* bad : {"aGVsbG8", "aGV=bG8=", "a===", "aGVs\nbG8=", "aGVsbG8*"}) EXPECT_FALSE(base64_decode(bad)) << bad;
  // Inputs of 0 to 6 bytes cover every padding count in the round trip.
  for (const char* text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) EXPECT_EQ(base64_decode(base64_encode(text)), text);
}

TEST(Versions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Order is -1, 0 or 1. Parts compare as numbers, so 0.10.0 beats 0.9.9 and beta.11 beats beta.2.
  // A pre-release sorts below its release, and a longer pre-release with an equal prefix sorts
  // higher. A numeric identifier sorts below an alphanumeric one, a leading v is accepted, and
  // anything after + is ignored.
  for (const Case& c : {Case{"0.2.5", "0.2.5", 0}, Case{"0.2.6", "0.2.5", 1}, Case{"0.10.0", "0.9.9", 1},
                        Case{"v1.0.0", "0.2.5", 1}, Case{"1.0.0-beta.2", "1.0.0-beta.11", -1},
                        Case{"1.0.0-rc.1", "1.0.0", -1}, Case{"1.0.0-alpha", "1.0.0-alpha.1", -1},
                        Case{"1.0.0-1", "1.0.0-alpha", -1}, Case{"1.0.0+build.5", "1.0.0", 0}}) {
    auto order = compare_versions(c.a, c.b);
    ASSERT_TRUE(order) << c.a << " " << c.b;
    EXPECT_EQ(*order, c.order) << c.a << " vs " << c.b;
  }
  // Rejected: two or four parts, a leading zero, a non-numeric part, empty text, an empty
  // pre-release and an empty identifier between dots.
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.x", "", "1.0.0-", "1.0.0-a..b"}) {
    EXPECT_FALSE(compare_versions(bad, "0.0.1")) << bad;
  }
}

struct FakeServer {
  std::map<std::string, std::string> bodies;
  std::vector<std::string> requested;
  UpdateFetch fetch() {
    // The closure captures this, so the FakeServer must outlive every Updater using it;
    // UpdaterFlow keeps it as a member for that reason. Unknown addresses get a 404-style error,
    // and bodies over max_bytes fail.
    return [this](std::string url, std::size_t max_bytes) -> Task<Result<std::string>> {
      requested.push_back(url);
      auto it = bodies.find(url);
      if (it == bodies.end()) co_return fail("HTTP status client error (404 Not Found) for url (" + url + ")");
      if (it->second.size() > max_bytes) co_return fail("the body is too large");
      co_return it->second;
    };
  }
};

constexpr const char* kEndpoint = "https://updates.test/updates/latest.json";
constexpr const char* kPackageUrl = "https://updates.test/dravenkol-0.3.0.tar.gz";

// A windows-x86_64 entry comes first, so the updater has to pick linux-x86_64 by key rather than
// by position.
std::string manifest(const std::string& version, const std::string& signature, const std::string& url = kPackageUrl) {
  return R"({"version":")" + version + R"(","notes":"Faster charts","pub_date":"2026-12-20T10:00:00Z","platforms":{)" +
         R"("windows-x86_64":{"url":"https://updates.test/w.msi","signature":"x"},)" + R"("linux-x86_64":{"url":")" +
         url + R"(","signature":")" + signature + R"("}}})";
}

struct UpdaterFlow : ::testing::Test {
  ~UpdaterFlow() override { Runtime::shutdown(); }
  // Each Updater starts at 0.2.5 and trusts the key the manifests are signed with.
  Updater make() { return Updater({kEndpoint, key.public_key_config(), "0.2.5"}, server.fetch()); }
  TestKey key;
  FakeServer server;
};

TEST_F(UpdaterFlow, SignedReleaseIsVerifiedThenInstallIsRefusedPlainly) {
  server.bodies[kEndpoint] = manifest("0.3.0", key.signature_config(kPackage));
  server.bodies[kPackageUrl] = kPackage;
  Updater updater = make();
  auto found = block_on(updater.check());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.3.0");
  EXPECT_EQ((*found)->notes, "Faster charts");
  // Before download, install refuses because no verified package is held; after it, install fails
  // with the Linux message, and exactly two addresses were fetched.
  EXPECT_EQ(updater.install().error(), "no verified update has been downloaded");
  auto size = block_on(updater.download());
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, kPackage.size());
  EXPECT_EQ(updater.install().error(), "installing updates is not supported on Linux");
  EXPECT_EQ(server.requested, (std::vector<std::string>{kEndpoint, kPackageUrl}));
}

TEST_F(UpdaterFlow, TamperedOrUnsignedPackagesAreRefused) {
  server.bodies[kEndpoint] = manifest("0.3.0", key.signature_config(kPackage));
  server.bodies[kPackageUrl] = kPackage + "trailing malware";
  Updater updater = make();
  ASSERT_TRUE(block_on(updater.check()));
  auto size = block_on(updater.download());
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "the update signature does not match the package");
  // A failed download leaves nothing for install.
  EXPECT_EQ(updater.install().error(), "no verified update has been downloaded");

  // Reusing the same Updater, an empty signature in the manifest fails at check, before any
  // download.
  server.bodies[kEndpoint] = manifest("0.3.0", "");
  auto unsigned_check = block_on(updater.check());
  ASSERT_FALSE(unsigned_check);
  EXPECT_EQ(unsigned_check.error(), "the update is not signed");
}

TEST_F(UpdaterFlow, ManifestRules) {
  struct Case {
    std::string body;
    std::string outcome;  // "update", "current" or the error text
  };
  const std::string sig = key.signature_config(kPackage);
  // 0.2.5 and 0.2.4 are current and 0.2.6-beta.1 is newer; http and file addresses are refused; a
  // flat manifest with top-level url and signature is accepted; a manifest without linux-x86_64 is
  // refused.
  const std::vector<Case> cases = {
      {manifest("0.2.5", sig), "current"},
      {manifest("0.2.4", sig), "current"},
      {manifest("0.2.6-beta.1", sig), "update"},
      {manifest("0.3.0", sig, "http://updates.test/p.tar.gz"), "the update package address must use https"},
      {manifest("0.3.0", sig, "file:///etc/passwd"), "the update package address must use https"},
      {manifest("latest", sig), "the update version latest does not read"},
      {R"({"version":"0.3.0","url":"https://updates.test/p","signature":")" + sig + "\"}", "update"},
      {R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"https://x/p","signature":"s"}}})",
       "the update manifest has no package for linux-x86_64"},
      {R"({"notes":"x"})", "the update manifest has no \"version\""},
      {R"({"version":3})", "the update manifest's \"version\" is not a string"},
      {R"([1,2])", "the update manifest is not a JSON object"},
  };
  for (const auto& c : cases) {
    server.bodies[kEndpoint] = c.body;
    Updater updater = make();
    auto found = block_on(updater.check());
    // Folds the three results into one string: the error text, "update" when check found a
    // release, or "current" when it found none.
    const std::string outcome = !found ? std::string(found.error()) : std::string(*found ? "update" : "current");
    EXPECT_EQ(outcome, c.outcome) << c.body;
  }
  // Broken JSON gives a fixed prefix followed by the parser's message, so only the prefix is
  // compared.
  server.bodies[kEndpoint] = "{not json";
  auto broken = block_on(make().check());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("the update manifest is not JSON: ")) << broken.error();
}

TEST_F(UpdaterFlow, DownloadNeedsACheckAndTheEndpointNeedsHttps) {
  Updater updater = make();
  // download before any check is refused without a request.
  EXPECT_EQ(block_on(updater.download()).error(), "no update is available: check for one first");
  Updater plain({"http://updates.test/latest.json", key.public_key_config(), "0.2.5"}, server.fetch());
  EXPECT_EQ(block_on(plain.check()).error(), "the update endpoint must use https");
  // An http endpoint is refused before fetching, so no address was requested.
  EXPECT_TRUE(server.requested.empty());
}

}  // namespace
}  // namespace dk::platform

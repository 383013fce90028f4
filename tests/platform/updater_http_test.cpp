// The updater over the real HTTP client against the loopback HTTPS fake.
#include <gtest/gtest.h>

#include "fakes/http_server.hpp"
#include "fakes/test_ca.hpp"
#include "minisign_test_key.hpp"
#include "platform/updater.hpp"
#include "platform/updater_fetch.hpp"
#include "runtime/runtime.hpp"

namespace dk::platform {
namespace {

struct UpdaterOverHttps : ::testing::Test {
  // The runtime is shut down in the destructor body, which runs before the server and key members
  // are destroyed.
  ~UpdaterOverHttps() override { Runtime::shutdown(); }

  // The manifest signs signed_package while the mirror serves package, so passing two different
  // strings gives a download whose bytes do not match its signature.
  void serve(const std::string& package, const std::string& signed_package) {
    const std::string manifest = R"({"version":"0.3.0","notes":"n","pub_date":"2026-12-20T10:00:00Z","platforms":{)"
                                 R"("linux-x86_64":{"url":")" +
                                 server.url("/download/0.3.0") + R"(","signature":")" +
                                 key.signature_config(signed_package) + R"("}}})";
    server.on("GET", "/updates/latest.json", fakes::Reply::json(200, manifest));
    // The package moves to a mirror: the updater follows, and trusts the signature, not the address.
    server.on("GET", "/download/0.3.0", fakes::Reply::redirect(302, server.url("/mirror/dravenkol-0.3.0.tar.gz")));
    // The manifest points at /download/0.3.0, which answers 302, so a download takes two requests
    // after the manifest.
    server.on("GET", "/mirror/dravenkol-0.3.0.tar.gz", fakes::Reply::text(200, package));
  }

  Updater make() {
    // http_update_fetch is given the test CA's file, so the loopback TLS server's certificate
    // verifies; 0.2.5 is the running version that 0.3.0 must beat.
    return Updater({server.url("/updates/latest.json"), key.public_key_config(), "0.2.5"},
                   http_update_fetch(fakes::TestCa::instance().ca_file()));
  }

  fakes::HttpServer server{{.tls = true}};
  TestKey key;
};

TEST_F(UpdaterOverHttps, FetchesFollowsAndVerifies) {
  // The package is served exactly as signed, so check, download and signature verification all
  // succeed.
  const std::string package(300'000, 'p');
  serve(package, package);
  Updater updater = make();
  auto found = block_on(updater.check());
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  auto size = block_on(updater.download());
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ(*size, package.size());
  EXPECT_EQ(updater.install().error(), "installing updates is not supported on Linux");
  const auto requests = server.requests();
  // Three requests in order: the manifest, the download address and the mirror it redirects to;
  // the first one carries the fixed user agent.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("user-agent").value_or(""), "dravenkol/0.2");
}

TEST_F(UpdaterOverHttps, ATamperedDownloadIsRefused) {
  serve("package with a backdoor", "package");
  Updater updater = make();
  ASSERT_TRUE(block_on(updater.check()));
  auto size = block_on(updater.download());
  ASSERT_FALSE(size);
  EXPECT_EQ(size.error(), "the update signature does not match the package");
}

// serve is never called, so no route exists and the manifest request gets a 404 whose status
// reaches check's error.
TEST_F(UpdaterOverHttps, ServerErrorsReachTheCaller) {
  Updater updater = make();
  auto found = block_on(updater.check());
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("404"), std::string::npos) << found.error();
}

TEST(UpdaterTrust, AnUntrustedServerIsRefused) {
  fakes::HttpServer server{{.tls = true}};
  server.on("GET", "/updates/latest.json", fakes::Reply::json(200, "{}"));
  // Without the test CA file the server's certificate does not verify, so check fails and the
  // server records no request.
  Updater updater({server.url("/updates/latest.json"), "", "0.2.5"}, http_update_fetch());
  auto found = block_on(updater.check());
  // Shutting down before the asserts means an early ASSERT return cannot skip it, since this test
  // has no fixture destructor.
  Runtime::shutdown();
  ASSERT_FALSE(found);
  EXPECT_EQ(server.request_count(), 0u) << "no request is sent to a peer whose certificate does not verify";
}

}  // namespace
}  // namespace dk::platform

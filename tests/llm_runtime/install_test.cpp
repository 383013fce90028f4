/*
 * Tests installing the llama-server build from a release host. The asset is fetched, its SHA-256
 * is checked against a pinned digest, it is unpacked into a per-backend folder, and the server
 * executable is found. The Install fixture rebuilds the runtime options on each pin. It points the
 * host at a fake HTTP server, points data, proc and sys at a temporary folder, and sets no tool
 * folders, so no GPU tool runs unless a test adds one. Extraction rules for unsafe archive entries
 * and zip paths are also tested directly.
 */
#include "llm_runtime/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/http_server.hpp"
#include "llm_runtime/archive_unpack.hpp"
#include "llm_runtime/hwfit.hpp"
#include "llm_runtime/runtime_digests.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "archive_builder.hpp"

namespace dk {
namespace {

// The CPU asset of release b9487 and the path the fake host serves it at.
const std::string kCpuAsset = "llama-b9487-bin-ubuntu-x64.tar.gz";
const std::string kAssetPath = "/ggml-org/llama.cpp/releases/download/b9487/" + kCpuAsset;

// Upper-cases ASCII letters so a pinned digest can differ from the computed one only in case.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "proc");
    test::write_file(dir.path() / "proc" / "meminfo", "MemTotal: 16000000 kB\n");
    // An empty digest leaves the asset unpinned until a test pins it.
    pin("");
  }
  // Replaces the whole options each time, with a single digest row for the CPU asset.
  void pin(const std::string& digest) {
    LlmRuntimeOptions o;
    o.release_base = host.base_url();
    o.data_home = dir.path() / "data";
    o.proc_root = dir.path() / "proc";
    o.sys_root = dir.path() / "sys";
    o.tool_dirs = {};
    o.digests = std::vector<std::pair<std::string, std::string>>{{kCpuAsset, digest}};
    set_llm_runtime_options(ctx, o);
  }
  // With pin_it the archive's own SHA-256 is pinned, so the download verifies. Without it the
  // current pin stays.
  void serve(const std::string& archive, bool pin_it = true) {
    host.on("GET", kAssetPath, fakes::Reply{200, {{"Content-Type", "application/gzip"}}, archive});
    if (pin_it) pin(sha256_hex(archive));
  }
  std::filesystem::path cpu_dir() const { return dir.path() / "data" / "dravenkol" / "runtime" / "b9487" / "cpu"; }
  // Searches the whole CPU folder, since the server may sit in a nested folder of the archive.
  bool executable_anywhere() const {
    std::error_code ec;
    if (!std::filesystem::exists(cpu_dir(), ec)) return false;
    for (auto& e : std::filesystem::recursive_directory_iterator(cpu_dir()))
      if (e.path().filename() == "llama-server") return true;
    return false;
  }
  fakes::HttpServer host;
  test::TempDir dir;
  Context ctx;
};

// The set-user-id bit of 04755 is dropped while the exec bits remain. After the install the
// downloaded archive and a stray zip beside the backend folders are gone, while the sibling vulkan
// folder stays.
TEST_F(Install, InstallsVerifiedBuildAndKeepsExecBit) {
  serve(test::build_archive({{"build/", "", AE_IFDIR, 0755},
                             {"build/bin/llama-server", "#!/bin/sh\n", AE_IFREG, 04755},
                             {"build/bin/libllama.so", "so", AE_IFREG, 0644}}));
  test::write_file(dir.path() / "data" / "dravenkol" / "runtime" / "b9487" / "stray.zip", "old");
  std::filesystem::create_directories(dir.path() / "data" / "dravenkol" / "runtime" / "b9487" / "vulkan");
  auto exe = block_on(runtime_ensure_server(ctx, "cpu"));
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "llama-server");
  struct stat st {};
  ASSERT_EQ(::stat(exe->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // exec kept, set-id dropped
  EXPECT_FALSE(std::filesystem::exists(cpu_dir() / kCpuAsset));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "dravenkol" / "runtime" / "b9487" / "stray.zip"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "dravenkol" / "runtime" / "b9487" / "vulkan"));
  EXPECT_TRUE(runtime_installed(ctx));
  // An installed build makes no request.
  ASSERT_TRUE(block_on(runtime_ensure_server(ctx, "cpu")));
  // The single request is the first call's download.
  EXPECT_EQ(host.request_count(), 1u);
}

// The archive is served unpinned and then pinned to 64 a's. The error names both digests, and
// neither the archive nor an install remains.
TEST_F(Install, MismatchNamesBothDigestsAndWritesNothing) {
  const std::string archive = test::build_archive({{"llama-server", "x"}});
  serve(archive, false);
  pin(std::string(64, 'a'));
  auto exe = block_on(runtime_ensure_server(ctx, "cpu"));
  ASSERT_FALSE(exe);
  EXPECT_EQ(exe.error(), "llama-server checksum mismatch for " + kCpuAsset + ": expected " + std::string(64, 'a') +
                             ", got " + sha256_hex(archive));
  EXPECT_FALSE(std::filesystem::exists(cpu_dir() / kCpuAsset));
  EXPECT_FALSE(runtime_installed(ctx));
}

// The pinned digest is compared without regard to case.
TEST_F(Install, UpperCaseDigestMatches) {
  const std::string archive = test::build_archive({{"llama-server", "x", AE_IFREG, 0755}});
  serve(archive, false);
  pin(upper(sha256_hex(archive)));
  EXPECT_TRUE(block_on(runtime_ensure_server(ctx, "cpu")));
}

// The empty pin from SetUp is refused before any download, so the host sees no request. Each
// shipped row holds either an empty digest or one of 64 characters.
TEST_F(Install, UnpinnedAssetFailsClosed) {
  serve(test::build_archive({{"llama-server", "x"}}), false);
  auto exe = block_on(runtime_ensure_server(ctx, "cpu"));
  ASSERT_FALSE(exe);
  EXPECT_EQ(exe.error(), "no pinned checksum for asset " + kCpuAsset);
  EXPECT_EQ(host.request_count(), 0u);  // known before the download
  // The shipped table has no verified rows yet: every asset fails closed.
  for (const auto& row : kRuntimeReleaseAssets) EXPECT_TRUE(row.sha256.empty() || row.sha256.size() == 64);
}

// Each archive holds a good server followed by one bad entry. The install fails with that entry's
// text, no llama-server is left anywhere, and nothing lands beside the release or runtime folder.
TEST_F(Install, UnsafeTarEntriesStopWithTheirTextAndLeaveNoExecutable) {
  struct Case {
    test::ArchiveEntry bad;
    std::string text;
  };
  const Case cases[] = {
      {{"../evil", "x"}, "unsafe path in archive: ../evil"},
      {{"/abs/evil", "x"}, "unsafe path in archive: /abs/evil"},
      {{"a/../../evil", "x"}, "unsafe path in archive: a/../../evil"},
      {{"C:evil", "x"}, "unsafe path in archive: C:evil"},
      {{"link", "", AE_IFLNK, 0777, "/etc/passwd"}, "unsafe link entry in archive"},
      {{"hard", "", AE_IFREG, 0644, "llama-server", true}, "unsafe link entry in archive"},
      {{"dev", "", AE_IFCHR, 0644}, "unsafe entry type in archive: dev (character device)"},
      {{"fifo", "", AE_IFIFO, 0644}, "unsafe entry type in archive: fifo (fifo)"},
      {{"blk", "", AE_IFBLK, 0644}, "unsafe entry type in archive: blk (block device)"},
  };
  for (const auto& c : cases) {
    // Clears the previous case's output so executable_anywhere sees only this case.
    std::filesystem::remove_all(cpu_dir());
    serve(test::build_archive({{"llama-server", "#!/bin/sh\n", AE_IFREG, 0755}, c.bad}));
    auto exe = block_on(runtime_ensure_server(ctx, "cpu"));
    ASSERT_FALSE(exe) << c.bad.path;
    EXPECT_EQ(exe.error(), c.text);
    EXPECT_FALSE(executable_anywhere()) << c.bad.path;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "dravenkol" / "runtime" / "evil"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "dravenkol" / "runtime" / "b9487" / "evil"));
    // The archive stays for the next attempt to replace.
    EXPECT_TRUE(std::filesystem::exists(cpu_dir() / kCpuAsset));
  }
}

// The status spawns nothing: before the GPU probe has run, a Vulkan build alone counts as installed; after a
// probe that found no GPU, it does not.
TEST_F(Install, InstalledFlagStartsNoTool) {
  // Adds a tool folder whose nvidia-smi only records that it ran and prints nothing.
  auto o = llm_runtime_options(ctx);
  o.tool_dirs = {dir.path() / "bin"};
  set_llm_runtime_options(ctx, o);
  std::filesystem::create_directories(dir.path() / "bin");
  test::write_file(dir.path() / "bin" / "nvidia-smi", "#!/bin/sh\necho x >> " + (dir.path() / "calls").string() + "\n");
  ::chmod((dir.path() / "bin" / "nvidia-smi").c_str(), 0755);
  const auto vulkan = dir.path() / "data" / "dravenkol" / "runtime" / "b9487" / "vulkan" / "build";
  std::filesystem::create_directories(vulkan);
  test::write_file(vulkan / "llama-server", "x");
  EXPECT_TRUE(runtime_installed(ctx));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "calls"));
  hwfit_gpu(ctx);  // the probe (the tool prints nothing: no GPU)
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "calls"));
  EXPECT_FALSE(runtime_installed(ctx));
  // Clears the record, so the last check shows that a CPU build's status runs no tool either.
  test::write_file(dir.path() / "calls", "");
  std::filesystem::create_directories(cpu_dir());
  test::write_file(cpu_dir() / "llama-server", "x");
  EXPECT_TRUE(runtime_installed(ctx));
  EXPECT_EQ(test::read_file(dir.path() / "calls"), "");
}

TEST_F(Install, NoServerInArchive) {
  serve(test::build_archive({{"README", "x"}}));
  auto exe = block_on(runtime_ensure_server(ctx, "cpu"));
  ASSERT_FALSE(exe);
  EXPECT_EQ(exe.error(), "llama-server not found after extract");
}

// No route is set for the asset, so the host answers 404 and that status reaches the error.
TEST_F(Install, HostErrorStatusFails) {
  pin(std::string(64, 'a'));
  auto exe = block_on(runtime_ensure_server(ctx, "cpu"));
  ASSERT_FALSE(exe);
  EXPECT_NE(exe.error().find("404"), std::string::npos) << exe.error();
}

// Paths are normalised inside the target: dot parts resolve, and leading slashes and a drive
// prefix are dropped. Backslashes become slashes. Any climb above the root gives an empty path.
TEST(ArchivePaths, ZipEnclosedPaths) {
  EXPECT_EQ(zip_enclosed_path("../evil"), "");
  EXPECT_EQ(zip_enclosed_path("a/../b"), "b");
  EXPECT_EQ(zip_enclosed_path("/abs/./x"), "abs/x");
  EXPECT_EQ(zip_enclosed_path("C:\\dir\\x.exe"), "dir/x.exe");
  EXPECT_EQ(zip_enclosed_path("a/../../x"), "");
}

// The climbing entry is skipped instead of failing the unpack. The regular file is written, and
// the link entry does not become a symlink.
TEST(ArchiveZip, SkipsClimbingEntriesAndWritesPlainFiles) {
  test::TempDir dir;
  const auto zip = dir.path() / "b.zip";
  test::write_file(zip, test::build_archive({{"../evil", "x"},
                                             {"bin/llama-server", "exe", AE_IFREG, 0755},
                                             {"link", "", AE_IFLNK, 0777, "/etc/passwd"}},
                                            true));
  const auto target = dir.path() / "out";
  std::filesystem::create_directories(target);
  ASSERT_TRUE(unpack_zip(zip, target));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "evil"));
  EXPECT_EQ(test::read_file(target / "bin" / "llama-server"), "exe");
  EXPECT_FALSE(std::filesystem::is_symlink(target / "link"));
}

}  // namespace
}  // namespace dk

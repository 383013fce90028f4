// The local model runtime's costs beside their floors: runtime_status over a 1,000-file build tree against a bare
// directory walk of it, and the digest and unpacking of a ~100 MB tar.gz against OpenSSL SHA-256 plus a
// libarchive read of the same archive. Peak memory is printed at the end.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "llm_runtime/archive_unpack.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "llm_runtime/server.hpp"
#include "ratio_main.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  // Made once on first use and shared by every benchmark; main deletes the whole directory after
  // the run.
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "dk-runtime-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why it is handed the string's own
    // writable buffer.
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return root;
}

// {data}/dravenkol/runtime/b9487/cpu/build/... with 1,000 files in 20 folders and the server last.
fs::path build_tree() {
  // Built on the first call only, so the files are written once per process, not per benchmark or
  // iteration; the value returned is the data root, not the build folder.
  static const fs::path data = [] {
    const fs::path d = scratch() / "data";
    const fs::path build = d / "dravenkol" / "runtime" / "b9487" / "cpu" / "build";
    // 20 folders of 50 one-byte files each give the 1,000 files.
    for (int dir = 0; dir < 20; ++dir) {
      fs::create_directories(build / ("lib" + std::to_string(dir)));
      for (int f = 0; f < 50; ++f) std::ofstream(build / ("lib" + std::to_string(dir)) / ("f" + std::to_string(f) + ".so")) << "x";
    }
    return d;
  }();
  return data;
}

void status_ours(benchmark::State& state) {
  dk::Context ctx;
  dk::LlmRuntimeOptions o;
  o.data_home = build_tree();
  // No tool folders, and a system root under scratch that nothing here creates, so only the build
  // tree under data_home exists for runtime_status to find.
  o.tool_dirs = {};
  o.sys_root = scratch() / "nosys";
  dk::set_llm_runtime_options(ctx, o);
  for (auto _ : state) benchmark::DoNotOptimize(dk::runtime_status(ctx));
}

void status_walk(benchmark::State& state) {
  // Starts at the cpu folder, so each pass counts 1,021 entries: the build folder, its 20 lib
  // folders and the 1,000 files.
  const fs::path root = build_tree() / "dravenkol" / "runtime" / "b9487" / "cpu";
  for (auto _ : state) {
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) ++n;
    benchmark::DoNotOptimize(n);
  }
}

// ~100 MB of mildly compressible bytes in 25 files.
const fs::path& big_archive() {
  // Generated once and reused by both install benchmarks; the fixed seed makes the bytes the same
  // in every run.
  static const fs::path path = [] {
    const fs::path p = scratch() / "big.tar.gz";
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, p.c_str());
    std::mt19937 rng(7);
    // 4 << 20 is 4,194,304 bytes per entry, and 25 entries make 104,857,600 bytes before gzip.
    std::string chunk(4 << 20, '\0');
    for (int f = 0; f < 25; ++f) {
      // About one byte in four takes a second draw as a random value; the rest cycle through seven
      // letters by position. The chunk is refilled for each entry, so the 25 entries differ.
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((rng() % 4 == 0) ? rng() : 'a' + i % 7);
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, ("build/bin/part" + std::to_string(f)).c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0755);
      archive_entry_set_size(e, static_cast<la_int64_t>(chunk.size()));
      archive_write_header(a, e);
      archive_write_data(a, chunk.data(), chunk.size());
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return p;
  }();
  return path;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void install_ours(benchmark::State& state) {
  const auto& archive_path = big_archive();
  const fs::path target = scratch() / "unpacked";
  for (auto _ : state) {
    const std::string body = read_all(archive_path);
    benchmark::DoNotOptimize(dk::sha256_hex(body));
    // Deleting the previous iteration's output happens inside the timed loop, so the time covers
    // clearing the folder as well as reading, hashing and unpacking.
    fs::remove_all(target);
    fs::create_directories(target);
    if (!dk::unpack_tar_gz(archive_path, target)) state.SkipWithError("unpack failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(archive_path)));
}

void install_floor(benchmark::State& state) {
  const auto& archive_path = big_archive();
  for (auto _ : state) {
    const std::string body = read_all(archive_path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // One-shot SHA-256 over the whole buffer; len receives the 32-byte digest size.
    EVP_Digest(body.data(), body.size(), digest, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
    archive* a = archive_read_new();
    archive_read_support_filter_gzip(a);
    archive_read_support_format_tar(a);
    archive_read_open_filename(a, archive_path.c_str(), 32768);
    archive_entry* e = nullptr;
    char buffer[32768];
    // Entries are decompressed into the 32 KiB buffer and dropped, so this floor writes no files;
    // the loop stops at the first header result other than ARCHIVE_OK, end of archive included.
    while (archive_read_next_header(a, &e) == ARCHIVE_OK)
      while (archive_read_data(a, buffer, sizeof buffer) > 0) {
      }
    archive_read_free(a);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(archive_path)));
}

BENCHMARK(status_ours)->Name("runtime_status_1000_files/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(status_walk)->Name("runtime_status_1000_files/bare_walk")->Unit(benchmark::kMicrosecond);
BENCHMARK(install_ours)->Name("digest_unpack_100mb/ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(install_floor)->Name("digest_unpack_100mb/openssl_libarchive")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  const int rc = dk::bench::run(argc, argv);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 prints megabytes; it is the peak of
  // the whole process over all benchmarks.
  std::printf("peak resident memory: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing after the results are printed.
  fs::remove_all(scratch(), ec);
  return rc;
}

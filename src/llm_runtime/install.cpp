/*
 * Locates, verifies and installs the pinned llama.cpp server build under app/runtime/<release
 * tag>/<backend>. runtime_ensure_server first looks for an existing executable, then prunes stray
 * files and checks that a digest is pinned. It then downloads the asset and hands the body to
 * runtime_install_archive on a blocking thread. That function proves the digest before writing
 * anything, unpacks into a staging folder, and swaps the folder in as build only after the unpack
 * succeeded. runtime_installed and runtime_server_exe only search the folders through
 * runtime_find_file.
 */
#include "llm_runtime/install.hpp"

#include <fmt/format.h>

#include <fstream>
#include <vector>

#include "core/text.hpp"
#include "llm_runtime/archive_unpack.hpp"
#include "llm_runtime/hwfit.hpp"
#include "llm_runtime/runtime_digests.hpp"
#include "llm_runtime/runtime_http.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "runtime/blocking.hpp"

namespace dk {
namespace {

// Name of the unpack folder. runtime_find_file never descends into it, so a half-unpacked archive
// never yields an executable.
constexpr std::string_view kStagingName = ".staging";

Result<std::filesystem::path> release_dir(Context& ctx) {
  auto app = runtime_app_dir(ctx);
  if (!app) return fail(std::move(app.error()));
  return *app / "runtime" / std::string(kRuntimeReleaseTag);
}

}  // namespace

// Available builds depend on the target architecture: x86-64 has Vulkan and CPU, arm64 has only
// CPU, and any other target has none.
Result<std::string> runtime_asset_name(std::string_view backend) {
#if defined(__x86_64__)
  if (backend == "vulkan") return fmt::format("llama-{}-bin-ubuntu-vulkan-x64.tar.gz", kRuntimeReleaseTag);
  if (backend == "cpu") return fmt::format("llama-{}-bin-ubuntu-x64.tar.gz", kRuntimeReleaseTag);
#elif defined(__aarch64__)
  if (backend == "cpu") return fmt::format("llama-{}-bin-ubuntu-arm64.tar.gz", kRuntimeReleaseTag);
#endif
  return fail(fmt::format("no llama.cpp {} build for this platform", backend == "vulkan" ? "Vulkan" : "Cpu"));
}

std::optional<std::string> runtime_release_asset(Context& ctx, std::string_view asset) {
  const LlmRuntimeOptions options = llm_runtime_options(ctx);
  // Digests supplied in the options replace the built-in table entirely. An asset missing from
  // them has no digest even if the table lists one.
  if (options.digests) {
    for (const auto& [name, digest] : *options.digests)
      if (name == asset && !digest.empty()) return digest;
    return std::nullopt;
  }
  for (const auto& row : kRuntimeReleaseAssets)
    if (row.name == asset && !row.sha256.empty()) return std::string(row.sha256);
  return std::nullopt;
}

Result<std::filesystem::path> runtime_backend_dir(Context& ctx, std::string_view backend) {
  auto release = release_dir(ctx);
  if (!release) return release;
  return *release / std::string(backend);
}

std::optional<std::filesystem::path> runtime_find_file(const std::filesystem::path& folder, std::string_view name) {
  // Uses an explicit stack instead of recursion. An unreadable folder or a failing entry is
  // skipped rather than failing the search.
  std::vector<std::filesystem::path> stack{folder};
  while (!stack.empty()) {
    const std::filesystem::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) continue;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      // The listing's own entry type (no stat call); links are neither folders nor files here.
      const bool link = it->is_symlink(ec);
      if (ec) continue;
      const bool folder = !link && it->is_directory(ec);
      if (ec) continue;
      // Names compared as bytes: path comparison decomposes both paths, which dominated the status query.
      const std::string& full = it->path().native();
      // Takes the part after the last slash. With no slash, rfind gives npos, npos + 1 wraps to 0,
      // and the whole string is kept.
      const std::string_view file_name = std::string_view(full).substr(full.rfind('/') + 1);
      if (folder) {
        if (file_name != kStagingName) stack.push_back(it->path());
      } else if (!link && file_name == name && it->is_regular_file(ec)) {
        return it->path();
      }
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> runtime_server_exe(Context& ctx, std::string_view backend) {
  auto dir = runtime_backend_dir(ctx, backend);
  if (!dir) return std::nullopt;
  return runtime_find_file(*dir, kServerExecutable);
}

void runtime_prune_builds(Context& ctx) {
  auto release = release_dir(ctx);
  if (!release) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(*release, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code file_ec;
    // symlink_status keeps links out of the deletion, and backend folders stay.
    if (it->symlink_status(file_ec).type() == std::filesystem::file_type::regular) std::filesystem::remove(it->path(), file_ec);
  }
}

bool runtime_installed(Context& ctx) {
  // The status never starts a tool: before the probe has run (a start, the fit or the catalogue runs it),
  // either build counts.
  const std::optional<GpuProbe>* probed = hwfit_gpu_if_probed(ctx);
  // Null means the probe has not run, so either build counts. A finished probe with no GPU counts
  // only the CPU build.
  const bool gpu = probed == nullptr || probed->has_value();
  if (gpu && runtime_server_exe(ctx, "vulkan")) return true;
  return runtime_server_exe(ctx, "cpu").has_value();
}

Result<std::filesystem::path> runtime_install_archive(Context& ctx, std::string_view backend, std::string_view asset,
                                                      const std::string& body) {
  // Verification comes first, so an unpinned or mismatched body is never written to disk.
  const auto pinned = runtime_release_asset(ctx, asset);
  if (!pinned) return fail(fmt::format("no pinned checksum for asset {}", asset));
  const std::string got = sha256_hex(body);
  // Hex digests are compared ignoring case, after a length check.
  if (got.size() != pinned->size() || !equal_ignoring_ascii_case(got, *pinned))
    return fail(fmt::format("llama-server checksum mismatch for {}: expected {}, got {}", asset, *pinned, got));
  auto dir = runtime_backend_dir(ctx, backend);
  if (!dir) return fail(std::move(dir.error()));
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(ec.message());
  const auto archive_path = *dir / std::string(asset);
  {
    std::ofstream out(archive_path, std::ios::binary | std::ios::trunc);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.close();
    if (!out) return fail(fmt::format("cannot write {}", archive_path.string()));
  }
  // Unpacked aside and moved in only when every entry passed, so a refused archive leaves nothing to run.
  const auto staging = *dir / std::string(kStagingName);
  // Any staging folder left from a failed run is cleared before unpacking.
  std::filesystem::remove_all(staging, ec);
  std::filesystem::create_directories(staging, ec);
  if (ec) return fail(ec.message());
  // The asset extension picks the unpacker: .zip, otherwise tar.gz.
  auto unpacked = std::string_view(asset).ends_with(".zip") ? unpack_zip(archive_path, staging)
                                                              : unpack_tar_gz(archive_path, staging);
  if (!unpacked) {
    std::filesystem::remove_all(staging, ec);
    return fail(std::move(unpacked.error()));
  }
  const auto build = *dir / "build";
  // The old build is removed first because a rename cannot replace a non-empty folder.
  std::filesystem::remove_all(build, ec);
  std::filesystem::rename(staging, build, ec);
  if (ec) {
    std::string text = ec.message();
    std::filesystem::remove_all(staging, ec);
    return fail(std::move(text));
  }
  // The archive is deleted only after a successful swap. The executable is then searched across
  // the whole backend folder.
  std::filesystem::remove(archive_path, ec);
  if (auto exe = runtime_find_file(*dir, kServerExecutable)) return *exe;
  return fail("llama-server not found after extract");
}

Task<Result<std::filesystem::path>> runtime_ensure_server(Context& ctx, std::string backend) {
  Context* c = &ctx;
  // An existing executable ends here without any network use.
  if (auto exe = co_await run_blocking([c, &backend] { return runtime_server_exe(*c, backend); })) co_return *exe;
  co_await run_blocking([c] { runtime_prune_builds(*c); });
  auto asset = runtime_asset_name(backend);
  if (!asset) co_return fail(std::move(asset.error()));
  // An archive that cannot be verified is not worth its download.
  if (!runtime_release_asset(ctx, *asset)) co_return fail(fmt::format("no pinned checksum for asset {}", *asset));
  // Resolved only so the call fails before downloading when the app folder cannot be found.
  auto dir = runtime_backend_dir(ctx, backend);
  if (!dir) co_return fail(std::move(dir.error()));
  const LlmRuntimeOptions options = llm_runtime_options(ctx);
  HttpRequest request = HttpRequest::get(
      fmt::format("{}/ggml-org/llama.cpp/releases/download/{}/{}", options.release_base, kRuntimeReleaseTag, *asset));
  request.timeout = options.install_timeout;
  request.user_agent = std::string();
  // Bodies are capped at 2 GiB (2 << 30 bytes).
  request.max_body_bytes = std::size_t{2} << 30;
  auto reply = co_await runtime_send(ctx, std::move(request));
  if (!reply) co_return fail(std::move(reply.error()));
  if (!reply->is_success()) {
    auto status = reply->error_for_status();
    // error_for_status normally carries the message. If it reports success, a generic status text
    // is built instead.
    co_return fail(status ? fmt::format("HTTP status {} for url ({})", reply->status, reply->url) : status.error());
  }
  const std::string& body = reply->body;
  // Unpacking and file work run on a blocking thread. backend, asset and body are captured by
  // reference, which holds because this frame waits for the call to finish.
  co_return co_await run_blocking(
      [c, &backend, &asset, &body] { return runtime_install_archive(*c, backend, *asset, body); });
}

}  // namespace dk

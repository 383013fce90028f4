/*
 * Downloads a single model file from a model hub into app/models and reports progress.
 * fetch_listing reads the repository tree. runtime_choose_quant turns the listing into a
 * quantisation choice, and runtime_fetch_model_file turns it into one file, reusing a cached copy
 * whose size matches. The download streams through sink callbacks into a .part file, a watchdog
 * aborts it when no bytes arrive for the stall period, and the finished file is renamed into
 * place. Progress lives in a DownloadProgress slot of the context and is read by
 * runtime_download_progress; its total and a folder of partial files can also be set from outside.
 */
#include "core/os_error.hpp"
#include "llm_runtime/model_fetch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"
#include "llm_runtime/runtime_http.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "records/json_value.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {


// Shared between the download callbacks and the progress readers. total and watch_dir are each
// guarded by their own mutex, and done is a lone atomic byte counter.
struct DownloadProgress {
  std::mutex total_mutex;
  std::optional<std::uint64_t> total;
  std::atomic<std::uint64_t> done{0};
  std::mutex watch_mutex;
  std::optional<std::filesystem::path> watch_dir;
};

Task<std::optional<std::vector<RepoFile>>> fetch_listing(Context& ctx, const std::string& id,
                                                         std::chrono::milliseconds timeout) {
  const LlmRuntimeOptions options = llm_runtime_options(ctx);
  HttpRequest request =
      HttpRequest::get(fmt::format("{}/api/models/{}/tree/main", options.hub_base, encode_path_segments(id)));
  request.user_agent = std::string(kRuntimeUserAgent);
  request.timeout = timeout;
  auto reply = co_await runtime_send(ctx, std::move(request));
  // Transport failures and non-2xx replies both read as no listing, so the caller cannot tell them
  // apart.
  if (!reply || !reply->is_success()) co_return std::nullopt;
  co_return parse_repo_listing(reply->body);
}

}  // namespace

Task<QuantChoice> runtime_choose_quant(Context& ctx, std::string id, std::string requested) {
  auto listing = co_await fetch_listing(ctx, id, llm_runtime_options(ctx).listing_choice_timeout);
  co_return choose_quant_from(listing, requested);
}

Task<Result<std::optional<std::filesystem::path>>> runtime_fetch_model_file(Context& ctx, std::string id,
                                                                            std::string chosen) {
  const LlmRuntimeOptions options = llm_runtime_options(ctx);
  auto listing = co_await fetch_listing(ctx, id, options.listing_fetch_timeout);
  // No listing, or no single matching file, is not an error: the result is success with no path.
  if (!listing) co_return std::optional<std::filesystem::path>{};
  auto picked = pick_single_file(*listing, chosen);
  if (!picked) co_return std::optional<std::filesystem::path>{};
  auto app = runtime_app_dir(ctx);
  if (!app) co_return fail(std::move(app.error()));
  const auto models = *app / "models";
  std::error_code ec;
  std::filesystem::create_directories(models, ec);
  if (ec) co_return fail(ec.message());
  const std::string local_name = local_model_name(id, picked->path);
  const auto local = models / local_name;
  // A cached file is reused when the listing gives no size (0) or the sizes agree. Any other
  // length triggers a fresh download.
  if (const auto length = std::filesystem::file_size(local, ec); !ec) {
    if (picked->size == 0 || picked->size == length) co_return std::optional<std::filesystem::path>(local);
    log::warn("app_lib::runtime", "runtime: cached {} is {} bytes, expected {}; refetching", local_name, length,
              picked->size);
  }
  auto part = local;
  // Downloads land beside the target with the extension replaced by part, so x.gguf becomes
  // x.part.
  part.replace_extension("part");

  auto& progress = ctx.slot<DownloadProgress>();
  // State shared by the spawned request and this watchdog through a shared_ptr, so the callbacks
  // keep it alive whatever order things finish in. fd is opened in on_head and closed below after
  // the join.
  struct Shared {
    int fd = -1;
    std::atomic<std::int64_t> last_byte_ns{0};
    std::atomic<bool> finished{false};
    std::optional<Result<HttpResponse>> reply;
    std::string error;
  };
  auto shared = std::make_shared<Shared>();
  auto now_ns = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
  shared->last_byte_ns = now_ns();
  auto sink = std::make_shared<HttpBodySink>();
  DownloadProgress* prog = &progress;
  const std::uint64_t listed = picked->size;
  sink->on_head = [shared, prog, listed, part](int status, const HttpHeaders& headers) -> Result<void> {
    // Non-2xx replies open no file, so on_chunk discards their bodies.
    if (status < 200 || status > 299) return {};
    std::optional<std::uint64_t> total = listed;
    if (auto cl = headers.get("Content-Length")) {
      std::uint64_t n = 0;
      const auto [end, errc] = std::from_chars(cl->data(), cl->data() + cl->size(), n);
      // A well-formed Content-Length replaces the listed size as the progress total.
      if (errc == std::errc{} && end == cl->data() + cl->size()) total = n;
    }
    {
      std::lock_guard lock(prog->total_mutex);
      prog->total = total;
    }
    prog->done.store(0);
    // O_TRUNC restarts any earlier part file from zero.
    shared->fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (shared->fd < 0) return fail(os_error_text(errno));
    return {};
  };
  sink->on_chunk = [shared, prog, now_ns](std::string_view chunk) -> Result<void> {
    // Any received chunk counts as activity for the stall check, even one that is not written.
    shared->last_byte_ns = now_ns();
    if (shared->fd < 0) return {};
    while (!chunk.empty()) {
      const ssize_t w = ::write(shared->fd, chunk.data(), chunk.size());
      if (w < 0) {
        // Partial writes loop on the remaining bytes, and an interrupted write is retried.
        if (errno == EINTR) continue;
        return fail(os_error_text(errno));
      }
      prog->done.fetch_add(static_cast<std::uint64_t>(w));
      chunk.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
  };
  HttpRequest request = HttpRequest::get(fmt::format("{}/{}/resolve/main/{}", options.hub_base,
                                                     encode_path_segments(id), encode_path_segments(picked->path)));
  request.user_agent = std::string(kRuntimeUserAgent);
  request.timeout = std::chrono::milliseconds{0};
  request.body_sink = sink;
  Context* c = &ctx;
  TaskHandle download = spawn([](Context* c, HttpRequest request, std::shared_ptr<Shared> shared) -> Task<void> {
    shared->reply = co_await runtime_send(*c, std::move(request));
    shared->finished = true;
  }(c, std::move(request), shared));
  // No overall limit, but a download that stops delivering bytes is given up.
  const auto stall = options.download_stall;
  // The check interval is a quarter of the stall limit, at most 250 ms. Example: a 30 s limit
  // checks every 250 ms, and a 400 ms limit every 100 ms.
  const auto tick = std::min<std::chrono::milliseconds>(stall / 4, std::chrono::milliseconds{250});
  bool stalled = false;
  while (!shared->finished.load()) {
    co_await sleep_for(tick);
    if (shared->finished.load()) break;
    // The download counts as stalled when no chunk has arrived for longer than download_stall.
    if (now_ns() - shared->last_byte_ns.load() > std::chrono::duration_cast<std::chrono::nanoseconds>(stall).count()) {
      stalled = true;
      download.abort();
      break;
    }
  }
  // The join comes before closing fd, so no callback can still be writing to the descriptor.
  co_await download.join();
  if (shared->fd >= 0) ::close(shared->fd);
  if (stalled)
    co_return fail(fmt::format("model download stalled: no data for {} s",
                               std::chrono::duration_cast<std::chrono::seconds>(stall).count()));
  // An aborted task leaves reply empty; a transport error passes its own message through.
  if (!shared->reply || !*shared->reply) co_return fail(shared->reply ? std::string(shared->reply->error()) : std::string("download aborted"));
  const HttpResponse& reply = **shared->reply;
  if (!reply.is_success()) {
    auto status = reply.error_for_status();
    co_return fail(status ? fmt::format("HTTP status {} for url ({})", reply.status, reply.url) : status.error());
  }
  // The part file becomes the model only after a successful reply, and the progress counters are
  // reset afterwards.
  std::filesystem::rename(part, local, ec);
  if (ec) co_return fail(ec.message());
  progress.done.store(0);
  runtime_set_download_total(ctx, std::nullopt);
  co_return std::optional<std::filesystem::path>(local);
}

// Returns a percentage of total, capped at 100. The in-process byte counter takes precedence; when
// it is 0, the sizes of partial files in the watch folder are summed instead. Example: 512 MiB of
// a 2048 MiB total gives 25.
std::optional<float> runtime_download_progress(Context& ctx) {
  auto& progress = ctx.slot<DownloadProgress>();
  std::optional<std::uint64_t> total;
  {
    std::lock_guard lock(progress.total_mutex);
    total = progress.total;
  }
  // An unknown or zero total yields none, which also avoids dividing by zero.
  if (!total || *total == 0) return std::nullopt;
  const std::uint64_t done = progress.done.load();
  if (done > 0) return static_cast<float>(std::min(100.0, static_cast<double>(done) / static_cast<double>(*total) * 100.0));
  std::optional<std::filesystem::path> dir;
  {
    std::lock_guard lock(progress.watch_mutex);
    dir = progress.watch_dir;
  }
  if (!dir) return std::nullopt;
  std::uint64_t sum = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(*dir, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Only files with these partial-download suffixes are counted; finished files are not.
    if (name.ends_with(".downloadInProgress") || name.ends_with(".incomplete")) {
      std::error_code size_ec;
      const auto size = it->file_size(size_ec);
      if (!size_ec) sum += size;
    }
  }
  if (sum == 0) return std::nullopt;
  return static_cast<float>(std::min(100.0, static_cast<double>(sum) / static_cast<double>(*total) * 100.0));
}

void runtime_set_download_total(Context& ctx, std::optional<std::uint64_t> total) {
  auto& progress = ctx.slot<DownloadProgress>();
  std::lock_guard lock(progress.total_mutex);
  progress.total = total;
}

void runtime_set_download_watch_dir(Context& ctx, std::optional<std::filesystem::path> dir) {
  auto& progress = ctx.slot<DownloadProgress>();
  std::lock_guard lock(progress.watch_mutex);
  progress.watch_dir = std::move(dir);
}

// Maps org/name to models--org--name/blobs under HF_HOME/hub, else under
// HOME/.cache/huggingface/hub. An empty variable counts as unset, and the path is not checked for
// existence.
std::optional<std::filesystem::path> runtime_hf_cache_lookup(Context& ctx, std::string_view id) {
  std::string flat;
  for (char c : id) {
    if (c == '/') flat += "--";
    else flat.push_back(c);
  }
  std::filesystem::path hub;
  if (auto hf = ctx.env_text("HF_HOME"); hf && !hf->empty()) hub = std::filesystem::path(*hf) / "hub";
  else if (auto home = ctx.env_text("HOME"); home && !home->empty())
    hub = std::filesystem::path(*home) / ".cache" / "huggingface" / "hub";
  else return std::nullopt;
  return hub / ("models--" + flat) / "blobs";
}

}  // namespace dk

#pragma once
// The local model server: one llama.cpp server process at a time on the loopback port, started from the pinned
// build with the fetched weights, watched until healthy, reported by the status, stopped on request and at exit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/models.hpp"
#include "runtime/task.hpp"

namespace dk {

// "invalid model id" unless id is org/name of [A-Za-z0-9._-] and quant is [A-Za-z0-9_]+.
bool runtime_valid_model(std::string_view id, std::string_view quant);
std::uint32_t runtime_gpu_layers(Context& ctx, bool gpu_build, std::optional<std::uint64_t> bytes);
std::vector<std::string> runtime_server_args(bool local_file, const std::string& model, std::uint16_t port,
                                             std::uint32_t gpu_layers);
// The last lines of a log text (invalid UTF-8 decoded as U+FFFD); none when n is 0 or there is no line.
std::optional<std::string> log_tail_of(std::string_view text, std::size_t n);

Result<std::filesystem::path> runtime_log_path(Context& ctx);
std::optional<std::string> runtime_log_tail(Context& ctx, std::size_t n);

Task<Result<std::string>> runtime_start_model(Context& ctx, std::string id, std::string quant);
Task<Result<std::string>> run_bundled_model(Context& ctx, std::string model, std::string quant);
// SIGTERM to the server's group, SIGKILL after the grace, reaped. Blocking; never fails.
void runtime_stop(Context& ctx);
RuntimeStatus runtime_status(Context& ctx);
std::optional<std::string> runtime_log(Context& ctx);

}  // namespace dk

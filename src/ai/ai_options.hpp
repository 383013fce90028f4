#pragma once
// What the language-model and analysis services take from outside that tests replace: the model hub's base, the
// time-outs, an extra CA for TLS fakes, the backtest clock and the market-data fetch. The program runs with the
// defaults; nothing in the environment changes them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kModelHubBase = "https://huggingface.co";

// One-minute bars of a symbol from `start` to `end` (Unix seconds, UTC), or the vendor's error text.
using FetchOhlcv =
    std::function<Task<Result<std::vector<Candle>>>(Context& ctx, std::int64_t start, std::int64_t end, std::string symbol)>;

// A context without the history commands registered (they wire Databento's fetch in): every fetch answers this
// text.
inline constexpr std::string_view kOhlcvUnavailable = "fetch_ohlcv: Databento history is not available in this build";

struct AiOptions {
  std::string hub_base = std::string(kModelHubBase);
  // A PEM file trusted in addition to the system store (tests with TLS fakes).
  std::string extra_ca_file;

  std::chrono::milliseconds chat_timeout{120'000};
  std::chrono::milliseconds probe_timeout{3'000};
  std::chrono::milliseconds list_timeout{4'000};
  std::chrono::milliseconds sidecar_timeout{180'000};
  std::chrono::milliseconds forecast_timeout{120'000};
  std::chrono::milliseconds health_timeout{5'000};
  std::chrono::milliseconds hub_timeout{12'000};
  std::chrono::milliseconds ollama_tags_timeout{3'000};
  std::chrono::milliseconds pull_timeout{1'800'000};
  std::chrono::milliseconds backtest_timeout{300'000};

  // Unix seconds now (the backtest window ends relative to it).
  std::function<std::int64_t()> unix_now;
  FetchOhlcv fetch_ohlcv;

  AiOptions();
};

// A copy of the context's options.
AiOptions ai_options(Context& ctx);
// Replaces them; a default-constructed AiOptions puts the program's back.
void set_ai_options(Context& ctx, AiOptions options);

}  // namespace dk

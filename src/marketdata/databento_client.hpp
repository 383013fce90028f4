#pragma once
// The client of Databento's historical interface: a checked key, one range request whose zstd+DBN reply is decoded
// as it arrives and handed over record by record, and the dataset-range request. Every request has a connect limit
// and fails after a long silence; the key goes only into the Basic credentials.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"
#include "marketdata/hist_texts.hpp"
#include "marketdata/options.hpp"
#include "net/http_client.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kGlobexDataset = "GLBX.MDP3";

struct RangeQuery {
  std::string dataset{kGlobexDataset};
  std::string schema;
  std::string symbol;
  std::string stype_in = "continuous";
  std::uint64_t start_ns = 0;
  std::uint64_t end_ns = 0;
};

class DatabentoClient {
 public:
  // Fails when the key breaks the key rule (the text omits it) or the HTTP client cannot start.
  static Result<DatabentoClient> build(const MarketDataOptions& options, std::string_view key);

  // A failure of transport, status (with the vendor's message), decompression or DBN framing, or the first
  // failure of on_record; the decoding stops there.
  Task<Result<void>> get_range(RangeQuery query, std::function<Result<void>(std::string_view record)> on_record) const;
  Task<Result<DatasetRange>> dataset_range(std::string dataset) const;

 private:
  DatabentoClient(std::string key, std::string base, HttpClient http, MarketDataOptions options)
      : key_(std::move(key)), base_(std::move(base)), http_(std::move(http)), options_(std::move(options)) {}
  HttpRequest prepared(HttpRequest request) const;

  std::string key_;
  std::string base_;
  HttpClient http_;
  MarketDataOptions options_;
};

}  // namespace dk

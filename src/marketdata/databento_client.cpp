/*
 * Builds a Databento client from a checked key and sends its two requests. get_range posts a form
 * query and streams the reply through a chain built for each call. The HTTP body sink feeds a zstd
 * stream, which feeds the DBN decoder, which hands each record to the caller. prepared adds the
 * Basic credentials and the time limits to every request.
 */
#include "marketdata/databento_client.hpp"

#include <fmt/format.h>

#include <memory>

#include "marketdata/dbn_decoder.hpp"
#include "marketdata/zstd_stream.hpp"

namespace dk {
namespace {

constexpr std::size_t kErrorBodyCap = 64 * 1024;

}  // namespace

Result<DatabentoClient> DatabentoClient::build(const MarketDataOptions& options, std::string_view key) {
  auto checked = databento_checked_key(key);
  if (!checked) return fail(checked.error());
  HttpClientOptions http;
  http.extra_ca_file = options.extra_ca_file;
  // Zstd compression is requested in the query and undone by ZstdStream, so the HTTP client itself
  // must not decode the body.
  http.accept_compressed = false;
  http.timeout = std::chrono::milliseconds(0);
  auto client = HttpClient::build(std::move(http));
  if (!client) return fail(client.error());
  return DatabentoClient(std::move(*checked), options.databento_base, std::move(*client), options);
}

HttpRequest DatabentoClient::prepared(HttpRequest request) const {
  request.headers.set("Authorization", databento_basic_auth(key_));
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = options_.connect_timeout;
  request.idle_timeout = options_.idle_timeout;
  return request;
}

Task<Result<void>> DatabentoClient::get_range(RangeQuery query,
                                              std::function<Result<void>(std::string_view)> on_record) const {
  const std::string body = form_encode({{"dataset", query.dataset},
                                        {"schema", query.schema},
                                        {"symbols", query.symbol},
                                        {"stype_in", query.stype_in},
                                        {"start", std::to_string(query.start_ns)},
                                        {"end", std::to_string(query.end_ns)},
                                        {"encoding", "dbn"},
                                        {"compression", "zstd"}});
  HttpRequest request = HttpRequest::post(base_ + "/v0/timeseries.get_range", body,
                                          "application/x-www-form-urlencoded");
  request.headers.set("Accept", "application/octet-stream");

  struct Reading {
    int status = 0;
    std::string error_body;
    std::unique_ptr<DbnDecoder> dbn;
    // zstd holds a raw pointer to dbn and is declared after it, so it is destroyed first and never
    // calls a freed decoder.
    std::unique_ptr<ZstdStream> zstd;
  };
  auto reading = std::make_shared<Reading>();
  reading->dbn = std::make_unique<DbnDecoder>(std::move(on_record));
  DbnDecoder* dbn = reading->dbn.get();
  reading->zstd = std::make_unique<ZstdStream>([dbn](std::string_view data) { return dbn->feed(data); });
  auto sink = std::make_shared<HttpBodySink>();
  sink->on_head = [r = reading](int status, const HttpHeaders&) -> Result<void> {
    r->status = status;
    return {};
  };
  sink->on_chunk = [r = reading](std::string_view chunk) -> Result<void> {
    if (r->status < 200 || r->status > 299) {
      // A non-2xx reply is not decoded; up to 64 KiB of its body is kept for the error text. With
      // 60 KiB already held, an 8 KiB chunk adds only 4 KiB.
      if (r->error_body.size() < kErrorBodyCap) r->error_body.append(chunk.substr(0, kErrorBodyCap - r->error_body.size()));
      return {};
    }
    return r->zstd->feed(chunk);
  };
  request.body_sink = sink;

  auto sent = co_await http_.send(prepared(std::move(request)));
  if (!sent) co_return fail(sent.error());
  if (!sent->is_success()) co_return fail(databento_status_error(sent->status, reading->error_body));
  // zstd must finish first, because flushing it can still feed the decoder; only after that can
  // the decoder tell a complete reply from one cut short.
  if (auto z = reading->zstd->finish(); !z) co_return z;
  co_return reading->dbn->finish();
}

Task<Result<DatasetRange>> DatabentoClient::dataset_range(std::string dataset) const {
  std::string url = base_ + "/v0/metadata.get_dataset_range?" + form_encode({{"dataset", dataset}});
  HttpRequest request = HttpRequest::get(std::move(url));
  // This reply is read whole, so its size is capped at the same 64 KiB.
  request.max_body_bytes = kErrorBodyCap;
  auto sent = co_await http_.send(prepared(std::move(request)));
  if (!sent) co_return fail(sent.error());
  if (!sent->is_success()) co_return fail(databento_status_error(sent->status, sent->body));
  co_return databento_read_dataset_range(sent->body);
}

}  // namespace dk

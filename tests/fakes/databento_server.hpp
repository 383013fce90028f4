#pragma once
// A loopback HTTPS stand-in for Databento's historical interface on the HTTP fake: a small DBN encoder (v1-v3, any
// record bytes) with zstd framing, per-call scripts for the range request (bars, vendor error, cut-off body,
// stall) and the dataset-range request, and each range call's form and Basic user recorded.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/http_server.hpp"

namespace dk::fakes {

// A 48-byte trade record (rtype 0).
std::string dbn_trade(std::uint64_t ts_event, std::uint32_t size, char side);
// A 56-byte OHLCV record; prices in units of 1e-9.
std::string dbn_ohlcv(std::uint64_t ts_event, std::int64_t open, std::int64_t high, std::int64_t low,
                      std::int64_t close, std::uint64_t volume, std::uint8_t rtype = 0x21);
// Prelude and metadata of the given version (one symbol, one mapping) followed by the record bytes.
std::string dbn_stream(int version, const std::vector<std::string>& records, const std::string& symbol = "ES.c.0");

struct RangeCall {
  std::map<std::string, std::string> form;  // decoded
  std::string basic_user;                   // the user of the Basic credentials
  std::string authorization;
  std::size_t number = 0;                   // 1, 2, ... in arrival order
};

class FakeDatabento {
 public:
  using Script = std::function<Reply(const RangeCall&)>;

  FakeDatabento();

  // The reply to every range call (a later call replaces it); by default an empty DBN v3 reply.
  void on_range(Script script);
  // The dataset-range reply; by default a 404.
  void on_dataset_range(Reply reply);
  // Each range call holds its reply this long before answering (to observe how many are in flight).
  void hold_replies(std::chrono::milliseconds hold);
  // Each range call holds its reply until `count` calls have arrived (at most 10 s), so that the calls a client
  // keeps in flight at once all arrive before any is answered.
  void gather_replies(std::size_t count);

  std::string base_url() const { return server.base_url(); }
  std::vector<RangeCall> range_calls() const;
  std::size_t most_in_flight() const;
  // Requests of both kinds.
  std::size_t request_count() const { return server.request_count(); }

  // Replies.
  static Reply records(int version, const std::vector<std::string>& records);
  static Reply vendor_error(int status, const std::string& detail);
  // A DBN stream whose bytes stop `cut` bytes before the end, framed as one whole zstd frame.
  static Reply cut_records(int version, const std::vector<std::string>& records, std::size_t cut);
  // A whole DBN stream in a zstd frame cut short.
  static Reply cut_frame(int version, const std::vector<std::string>& records);
  // Never answers.
  static Reply stall();

  HttpServer server;

 private:
  mutable std::mutex mutex_;
  Script script_;
  std::vector<RangeCall> calls_;
  std::chrono::milliseconds hold_{0};
  std::size_t gather_ = 0;
  std::condition_variable arrived_;
  std::size_t in_flight_ = 0;
  std::size_t most_in_flight_ = 0;
};

}  // namespace dk::fakes

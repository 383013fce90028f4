/*
 * Decodes single raw DBN records, passed as byte views, into a trade struct or a Candle. Each
 * reader first checks the rtype byte at index 1, then the minimum length, and fails with a
 * conversion error if either is wrong. It then copies fields from fixed offsets. A record whose
 * event time is the undefined marker yields an empty optional rather than an error, so callers can
 * skip it.
 */
#include "marketdata/dbn_records.hpp"

#include <fmt/format.h>

#include <cstring>

namespace dk {
namespace {

// Copies the bytes into a local, so a field at any offset is read without alignment or aliasing
// concerns. Callers must first check that offset plus sizeof(T) lies within the record.
template <class T>
T field_at(std::string_view record, std::size_t offset) {
  T v;
  std::memcpy(&v, record.data() + offset, sizeof(T));
  return v;
}

constexpr std::size_t kTradeBytes = 48;
constexpr std::size_t kOhlcvBytes = 56;
// Prices are fixed-point integers in units of 1e-9: a raw 5,012,250,000,000 becomes 5012.25.
constexpr double kPriceScale = 1e9;

bool is_ohlcv(unsigned rtype) { return rtype == 0x11 || (rtype >= 0x20 && rtype <= 0x24); }

}  // namespace

Result<std::optional<DbnTrade>> dbn_read_trade(std::string_view record) {
  const unsigned rtype = record.size() >= 2 ? static_cast<unsigned char>(record[1]) : 0xFFu;
  if (rtype != 0) {
    return fail(fmt::format("conversion error: record of rtype {:#04x} is not a trade record (rtype 0x00)", rtype));
  }
  if (record.size() < kTradeBytes) {
    return fail(fmt::format("conversion error: trade record of {} bytes is shorter than {}", record.size(), kTradeBytes));
  }
  DbnTrade t;
  t.instrument_id = field_at<std::uint32_t>(record, 4);
  t.ts_event = field_at<std::uint64_t>(record, 8);
  if (t.ts_event == kDbnUndefTimestamp) return std::optional<DbnTrade>();
  t.price = field_at<std::int64_t>(record, 16);
  t.size = field_at<std::uint32_t>(record, 24);
  t.side = record[29];
  return std::optional<DbnTrade>(t);
}

Result<std::optional<Candle>> dbn_read_ohlcv_candle(std::string_view record) {
  const unsigned rtype = record.size() >= 2 ? static_cast<unsigned char>(record[1]) : 0xFFu;
  if (!is_ohlcv(rtype)) {
    return fail(fmt::format("conversion error: record of rtype {:#04x} is not an OHLCV record (rtype 0x20-0x24)", rtype));
  }
  if (record.size() < kOhlcvBytes) {
    return fail(fmt::format("conversion error: OHLCV record of {} bytes is shorter than {}", record.size(), kOhlcvBytes));
  }
  const auto ts = field_at<std::uint64_t>(record, 8);
  if (ts == kDbnUndefTimestamp) return std::optional<Candle>();
  Candle c;
  // Integer division truncates nanoseconds to whole Unix seconds: 1,700,000,059,999,999,999
  // becomes 1,700,000,059.
  c.time = static_cast<std::int64_t>(ts / 1'000'000'000u);
  c.open = static_cast<double>(field_at<std::int64_t>(record, 16)) / kPriceScale;
  c.high = static_cast<double>(field_at<std::int64_t>(record, 24)) / kPriceScale;
  c.low = static_cast<double>(field_at<std::int64_t>(record, 32)) / kPriceScale;
  c.close = static_cast<double>(field_at<std::int64_t>(record, 40)) / kPriceScale;
  c.volume = static_cast<double>(field_at<std::uint64_t>(record, 48));
  return std::optional<Candle>(c);
}

}  // namespace dk

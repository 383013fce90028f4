/*
 * Reads the gateway's symbol mapping, error and system records from raw DBN records, choosing the
 * v2/v3 or the v1 layout by the record's size. The record type is byte 1. A record of another type
 * yields no value rather than an error, so callers can offer every record to each reader.
 */
#include "marketdata/dbn_gateway_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "core/text.hpp"

namespace dk {
namespace {

constexpr std::size_t kV1Bytes = 80;
constexpr std::size_t kV2MappingBytes = 176;
constexpr std::size_t kV2MessageBytes = 320;

// A record too short to hold a type gets 0xFF, which matches none of the three types read here.
unsigned rtype_of(std::string_view record) { return record.size() >= 2 ? static_cast<unsigned char>(record[1]) : 0xFFu; }

Result<std::string_view> c_string(std::string_view record, std::size_t offset, std::size_t width, const char* what) {
  const std::string_view field = record.substr(offset, width);
  const std::size_t end = field.find('\0');
  // A symbol must end inside its field, so text that fills the whole width has no terminator and
  // fails.
  if (end == std::string_view::npos) return fail(fmt::format("symbol mapping: the {} has no terminator", what));
  const std::string_view text = field.substr(0, end);
  if (!is_valid_utf8(text)) return fail(fmt::format("symbol mapping: the {} is not UTF-8", what));
  return text;
}

// The text of a message field up to its terminator (the whole field without one).
std::string message_text(std::string_view record, std::size_t offset, std::size_t width) {
  std::string_view field = record.substr(offset, width);
  field = field.substr(0, std::min(field.size(), field.find('\0')));
  return to_utf8_lossy(field);
}

Result<std::optional<DbnGatewayMessage>> read_message(std::string_view record, unsigned rtype, std::size_t v2_width,
                                                      std::size_t code_at, const char* what) {
  if (rtype_of(record) != rtype) return std::optional<DbnGatewayMessage>();
  DbnGatewayMessage m;
  if (record.size() >= kV2MessageBytes) {
    // In the v2 layout the error text spans bytes 16 to 317 and its code is byte 318. The system
    // text is one byte longer, ending at byte 318, with its code at 319.
    m.text = message_text(record, 16, v2_width);
    m.code = static_cast<std::uint8_t>(record[code_at]);
  } else if (record.size() >= kV1Bytes) {
    m.text = message_text(record, 16, 64);
  } else {
    return fail(fmt::format("{} record of {} bytes is shorter than {}", what, record.size(), kV1Bytes));
  }
  return std::optional<DbnGatewayMessage>(std::move(m));
}

}  // namespace

Result<std::optional<DbnSymbolMapping>> dbn_read_symbol_mapping(std::string_view record) {
  if (rtype_of(record) != kDbnSymbolMappingRtype) return std::optional<DbnSymbolMapping>();
  DbnSymbolMapping m;
  std::memcpy(&m.instrument_id, record.data() + 4, sizeof m.instrument_id);
  std::size_t in_at = 0;
  std::size_t out_at = 0;
  std::size_t width = 0;
  // In the v2 layout the symbols span bytes 17..87 and 89..159; in v1 they span 16..37 and 38..59.
  // Each lies within its layout's minimum size.
  if (record.size() >= kV2MappingBytes) {
    in_at = 17;
    out_at = 89;
    width = 71;
  } else if (record.size() >= kV1Bytes) {
    in_at = 16;
    out_at = 38;
    width = 22;
  } else {
    return fail(fmt::format("symbol mapping record of {} bytes is shorter than {}", record.size(), kV1Bytes));
  }
  auto in = c_string(record, in_at, width, "input symbol");
  if (!in) return fail(in.error());
  auto out = c_string(record, out_at, width, "output symbol");
  if (!out) return fail(out.error());
  m.input_symbol = *in;
  m.output_symbol = *out;
  return std::optional<DbnSymbolMapping>(m);
}

Result<std::optional<DbnGatewayMessage>> dbn_read_error_message(std::string_view record) {
  return read_message(record, kDbnErrorRtype, 302, 318, "error");
}

Result<std::optional<DbnGatewayMessage>> dbn_read_system_message(std::string_view record) {
  auto m = read_message(record, kDbnSystemRtype, 303, 319, "system");
  // A v1 record carries no code, so a v1 heartbeat is recognised by its text alone.
  if (m && *m && record.size() < kV2MessageBytes && (*m)->text == "Heartbeat") (*m)->code = 0;
  return m;
}

}  // namespace dk

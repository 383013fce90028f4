// Arbitrary bytes as the body of a refused Alpaca request, as a number text, as page input for a path segment, and
// as a trading or snapshot reply: no crash, an error text that is valid UTF-8 and never empty, segments that stay
// one segment, and records that write JSON which reads again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "alpaca/replies.hpp"
#include "alpaca/text.hpp"
#include "core/text.hpp"
#include "records/broker_replies.hpp"
#include "records/codec.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void written_reads_again(const T& record) {
  check(dk::json::Value::parse(dk::json::to_json(record)).has_value());
}

// Body text, not bytes: the error keeps at most 160 characters of a body that gives no message.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string error = dk::alpaca_reply_error(text, "404 Not Found");
  check(!error.empty());
  check(dk::is_valid_utf8(error));
  const auto parsed = dk::json::Value::parse(dk::to_utf8_lossy(text));
  const bool has_message = parsed && parsed->is_object() && parsed->find("message");
  if (!has_message) check(char_count(error) <= 160 || error == "You have an open order on this symbol. Cancel it first.");
  if (size == 0) check(error == "Alpaca returned 404 Not Found");

  (void)dk::alpaca_parse_number(text.substr(0, 64));

  if (const auto segment = dk::alpaca_path_segment(text)) {
    for (char c : *segment) check(c != '/' && c != '?' && c != '#' && static_cast<unsigned char>(c) > 0x20);
    check(*segment != "." && *segment != ".." && !segment->empty());
  } else {
    check(text.empty() || text == "." || text == "..");
  }

  if (auto account = dk::json_read_alpaca_account(text)) written_reads_again(dk::alpaca_account_from(*account, true));
  if (auto positions = dk::json_read_alpaca_positions(text)) {
    for (const auto& p : *positions) written_reads_again(dk::alpaca_position_from(p));
  }
  if (auto orders = dk::json_read_alpaca_orders(text)) {
    for (const auto& o : *orders) written_reads_again(dk::alpaca_order_from(o, false));
  }
  if (auto snapshot = dk::json_read_raw_snapshot(text)) written_reads_again(dk::alpaca_quote_from(*snapshot, "AAPL"));
  return 0;
}

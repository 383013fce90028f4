// Arbitrary bytes as a broker reply into every tastytrade reply reader, and as page input into the texts that go
// into request paths: no crash, every record that comes out writes JSON that reads again, and no path segment can
// leave its segment.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/codec.hpp"
#include "tastytrade/replies.hpp"
#include "tastytrade/text.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void written_reads_again(const T& record) {
  check(dk::json::Value::parse(dk::json::to_json(record)).has_value());
}

// Runs the single-record readers on any value: a holding needs a nonzero quantity, an order a
// non-empty id, and every value a non-empty id text.
void read_item(const dk::json::Value& item) {
  if (auto p = dk::tasty_parse_holding(item)) {
    written_reads_again(p->position);
    check(p->position.qty != 0);
  }
  if (auto o = dk::tasty_parse_order(item)) {
    written_reads_again(*o);
    check(!o->id.empty());
  }
  const std::string id = dk::tasty_id_text(&item);
  check(!id.empty());
  if (item.kind() == dk::json::Kind::Number) {
    const double v = item.as_number().as_f64();
    check(!dk::tasty_price_text(v).empty());
    // The debug form is given a pointer to a present price, so it must start with "Some(".
    check(dk::tasty_debug_price(&v).starts_with("Some("));
  }
}

void check_segment(std::string_view input) {
  const std::string segment = dk::tasty_path_segment(input);
  // Characters 0x20 and below and '/', '?', '#' are refused; as unsigned, bytes from 0x80 up pass.
  for (char c : segment) check(c != '/' && c != '?' && c != '#' && static_cast<unsigned char>(c) > 0x20);
  // A segment of "." or ".." would move the path up or stay put, so both are refused.
  check(segment != "." && segment != "..");
  // Empty input must give an empty segment; non-empty input may give any segment that passes the
  // checks above.
  check(!input.empty() || segment.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Page input.
  check_segment(text);
  const std::string underlying = dk::tasty_normalise_underlying(text);
  check_segment(underlying);
  (void)dk::tasty_is_order_id(text);

  // A broker reply.
  auto parsed = dk::json::Value::parse(text);
  // The path checks above already ran on every input; only JSON goes further.
  if (!parsed) return 0;
  const dk::json::Value& reply = *parsed;
  for (const auto& h : dk::tasty_read_holdings(reply)) written_reads_again(h.position);
  for (const auto& o : dk::tasty_read_orders(reply)) written_reads_again(o);
  if (auto n = dk::tasty_read_account_number(reply)) check(!n->empty());
  // Balances are read and written for every JSON reply, whatever its shape.
  written_reads_again(dk::tasty_read_balances(reply, "A"));
  // A front month with a symbol must also have a streamer symbol.
  if (auto c = dk::tasty_read_front_month(reply)) check(!c->streamer_symbol.empty() || c->symbol.empty());
  for (const auto& [symbol, info] : dk::tasty_read_crypto_table(reply)) check(info.tick_size > 0);
  const auto chain = dk::tasty_read_chain(reply);
  for (const auto& e : chain) check(!e.date.empty() && !e.strikes.empty());
  written_reads_again(dk::OptionChain{"X", chain});
  const auto verdict = dk::tasty_read_order_verdict(reply);
  // A rejection is only allowed when the status reads "Rejected".
  check(!verdict.rejection || verdict.status == "Rejected");
  (void)dk::tasty_at(reply, "/data/items/0/account/account-number");

  // The whole reply is read as one item, and an array's elements are each read too.
  read_item(reply);
  if (reply.kind() == dk::json::Kind::Array) {
    for (const auto& item : reply.as_array()) read_item(item);
    for (const auto& s : dk::tasty_chain_strikes(reply.as_array())) check(s.strike > 0);
  }
  return 0;
}

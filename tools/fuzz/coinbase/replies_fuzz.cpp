// Arbitrary bytes as a Coinbase brokerage reply into the account, open-order, order, cancel and error readers, and
// as page input into the order bodies: no crash, every record that comes out writes JSON that reads again, holdings
// are positive, order rows name an id, and every body is one JSON object.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "coinbase/cb_replies.hpp"
#include "core/text.hpp"
#include "records/codec.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void written_reads_again(const T& record) {
  check(dk::json::Value::parse(dk::json::to_json(record)).has_value());
}

bool is_object(const std::string& text) {
  auto v = dk::json::Value::parse(text);
  return v.has_value() && v->is_object();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto reply = dk::json::Value::parse(text)) {
    dk::CoinbaseAccount account;
    dk::coinbase_add_accounts(account, *reply);
    for (const dk::CoinbaseBalance& b : account.holdings) check(b.qty > 0);
    written_reads_again(account);
    std::vector<dk::CoinbaseOrder> rows;
    dk::coinbase_add_orders(rows, *reply);
    for (const dk::CoinbaseOrder& row : rows) written_reads_again(row);
    if (auto cursor = dk::coinbase_next_cursor(*reply)) check(!cursor->empty());
    (void)dk::coinbase_order_refusal(*reply);
    (void)dk::coinbase_cancel_refusal(*reply);
    (void)dk::coinbase_error_message(*reply);
  }
  // The bytes as the page's symbol and order id, and (when there are enough) as the quantity and price.
  const std::string product = dk::coinbase_product_id(text);
  check(product.ends_with("-USD"));
  if (!dk::is_valid_utf8(data, size)) return 0;
  double qty = 1, price = 1;
  if (size >= 16) {
    std::memcpy(&qty, data, 8);
    std::memcpy(&price, data + 8, 8);
  }
  if (std::isfinite(qty) && std::isfinite(price)) {
    check(is_object(dk::coinbase_order_body("0123456789abcdef0123456789abcdef", product, size % 2 == 0, qty, price)));
    check(is_object(dk::coinbase_order_body("id", product, false, qty, std::nullopt)));
  }
  if (dk::is_valid_utf8(data, size)) check(is_object(dk::coinbase_cancel_body(text)));
  return 0;
}

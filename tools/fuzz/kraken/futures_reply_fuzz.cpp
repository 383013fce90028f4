// Arbitrary bytes as a Kraken Futures reply (signed calls and the public chart) into every reader of the Kraken
// commands, and as an API secret into the signer: no crash, every row that comes out writes JSON that reads again,
// an accepted order carries an accepted status, and a secret is taken only in its one canonical Base64 form.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "kraken/replies.hpp"
#include "kraken/signing.hpp"
#include "records/codec.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void written_reads_again(const T& record) {
  check(dk::json::Value::parse(dk::json::to_json(record)).has_value());
}

void read_signed(const dk::json::Value& reply) {
  written_reads_again(dk::kraken_account_from(reply));
  if (auto positions = dk::kraken_positions_from(reply)) written_reads_again(*positions);
  if (auto orders = dk::kraken_orders_from(reply)) written_reads_again(*orders);
  if (auto order = dk::kraken_order_ack(reply, 1.5, 2.0)) {
    written_reads_again(*order);
    check(dk::kraken_order_accepted(order->status) || order->status == "placed");
  } else {
    check(!dk::kraken_order_accepted(order.error()));
  }
  if (auto cancelled = dk::kraken_cancel_ack(reply); !cancelled) check(cancelled.error() != "cancelled");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (int status : {200, 401, 502}) {
    if (auto reply = dk::kraken_read_reply(status, "502 Bad Gateway", body)) {
      check(status == 200);
      read_signed(*reply);
    } else {
      check(!reply.error().empty());
    }
  }
  if (auto candles = dk::json_read_candles_resp(body)) written_reads_again(dk::kraken_candles_from(*candles));

  if (auto authent = dk::kraken_sign_request(body, "size=1", "1", "/api/v3/sendorder")) {
    check(authent->size() == 88);
    const auto secret = dk::base64_decode_strict(body);
    check(secret.has_value() && dk::base64_encode(*secret) == body);
  }
  const std::string form = dk::kraken_form_encode({{"v", std::string(body)}});
  for (char c : form.substr(2)) check(c != '&' && c != '=' && c != '+' && static_cast<unsigned char>(c) > 0x20);
  return 0;
}

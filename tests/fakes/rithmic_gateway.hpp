#pragma once
// A loopback Rithmic gateway on the fake WebSocket server: TLS with a test-CA leaf (or a stranger CA's), one script
// per connection (a plant session), frames built with the message-layer tests' protoc classes so that a codec fault
// in the client is caught rather than mirrored, and the client's frames read back the same way.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/test_ca.hpp"
#include "fakes/ws_server.hpp"

namespace dk::fakes {

namespace rithmic_frames {

std::string login_reply(const std::vector<std::string>& codes, const std::vector<std::string>& messages = {},
                        std::optional<double> heartbeat_interval = std::nullopt);
std::string system_info(const std::vector<std::string>& codes, const std::vector<std::string>& names);
std::string front_month(std::optional<std::string> trading_symbol, std::optional<std::string> symbol,
                        const std::vector<std::string>& codes = {"0"});
std::string trade(std::optional<double> price, std::optional<std::int32_t> size = std::nullopt,
                  std::optional<std::int32_t> aggressor = std::nullopt, std::optional<std::int32_t> ssboe = std::nullopt);
std::string quote(std::optional<double> bid, std::optional<double> ask, std::optional<std::int32_t> bid_size = {},
                  std::optional<std::int32_t> ask_size = {});
struct DepthRowSpec {
  std::string id;
  std::int32_t update_type = 1;
  std::int32_t transaction_type = 1;
  double price = 0;
  std::int32_t size = 0;
};
std::string depth(const std::vector<DepthRowSpec>& rows);
struct BarSpec {
  std::int32_t marker = 0;
  std::optional<double> open = 1, high = 2, low = 0.5, close = 1.5;
  std::optional<std::uint64_t> volume = 10;
  std::optional<std::string> symbol;
  std::optional<std::int32_t> type;
};
std::string bar(const BarSpec& spec);
// Any message with only a template id.
std::string bare(std::int32_t template_id);

// The order plant's set-up replies.
std::string login_info(std::optional<std::string> fcm_id, std::optional<std::string> ib_id);
std::string account(std::optional<std::string> account_id, const std::vector<std::string>& codes = {});
std::string trade_route(std::optional<std::string> exchange, std::optional<std::string> route,
                        std::optional<std::string> status = std::nullopt, const std::vector<std::string>& codes = {});
// The end of the trade-route list: no exchange, rp_code "0".
std::string routes_end();
// A reply to an order request (313, 315, 317 or 329).
std::string order_reply(std::int32_t template_id, const std::vector<std::string>& rq_handler_codes,
                        const std::vector<std::string>& codes, const std::vector<std::string>& basket_ids);
// An order (351) or exchange (352) notification; `reason` is completion_reason on 351, report_type on 352.
struct NotificationSpec {
  std::int32_t template_id = 351;
  std::optional<std::string> basket_id, status, reason, symbol;
  std::optional<std::int32_t> transaction_type, quantity, total_fill_size, fill_size, price_type;
  std::optional<double> price, fill_price;
};
std::string notification(const NotificationSpec& spec);
// A profit-and-loss update (450).
struct PositionSpec {
  std::optional<std::string> symbol;
  std::optional<std::int32_t> net_quantity;
  std::optional<double> avg_open_fill_price;
  std::optional<std::string> open_position_pnl;
};
std::string position(const PositionSpec& spec);

// What the client sent, read with the protoc classes.
std::int32_t template_of(const std::string& payload);
struct LoginSeen {
  std::string user, password, system, app_name, app_version, template_version;
  std::int32_t infra_type = 0;
};
LoginSeen login_of(const std::string& payload);
struct SubscriptionSeen {
  std::string symbol, exchange;
};
SubscriptionSeen symbol_of(const std::string& payload);  // 100, 113, 117, 202
struct ReplaySeen {
  std::string symbol;
  std::int32_t type = 0, start = 0, finish = 0;
};
ReplaySeen replay_of(const std::string& payload);
// A request of the order or profit-and-loss plant (300, 302, 308, 310, 312, 314, 316, 328, 400) in the protobuf
// library's one-line text form (fields in number order), or "?" for another template.
std::string request_text(const std::string& payload);
// True when the library writes the parsed message back to the very same bytes (no packed lists, nothing unknown).
bool same_bytes_reencoded(const std::string& payload);

}  // namespace rithmic_frames

class RithmicGateway {
 public:
  // A TLS gateway whose leaf the shared test CA signs, or, with `stranger`, a CA the client does not trust.
  explicit RithmicGateway(bool stranger = false);

  WsServer& server() { return *server_; }
  std::string url() const { return server_->url("/"); }
  const std::string& ca_file() const { return TestCa::instance().ca_file(); }

  // Script steps of a plant session: wait for the client's n-th binary frame, then answer.
  static WsStep after_frames(std::size_t count) { return WsStep::wait_for(FrameKind::binary, count); }
  // The start of a session that logs in and is accepted.
  static std::vector<WsStep> accepted_login(std::optional<double> heartbeat_interval = std::nullopt);
  void push(WsScript script) { server_->push(std::move(script)); }
  void set_default_script(WsScript script) { server_->set_default(std::move(script)); }

  // The client's binary frames on one connection, as template ids.
  std::vector<std::int32_t> templates_on(std::size_t connection) const;

 private:
  std::unique_ptr<WsServer> server_;
};

}  // namespace dk::fakes

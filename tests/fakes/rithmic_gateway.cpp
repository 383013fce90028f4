/*
 * Builds the binary payloads a fake gateway sends by filling generated protobuf messages and
 * serializing them. It also reads back what a client sent: each request payload is classified by
 * its template id and parsed into the matching request type. RithmicGateway runs a TLS WsServer
 * and lists the template ids of the binary frames received on a connection. Builders set a field
 * only when its optional has a value or its vector has entries, so absent values are left out of
 * the encoding rather than sent as defaults.
 */
#include "fakes/rithmic_gateway.hpp"

#include <memory>

#include "rithmic_oracle.pb.h"

namespace dk::fakes {
namespace rithmic_frames {
namespace {

// Serializes any generated message to its wire bytes.
template <class M>
std::string bytes_of(const M& message) {
  std::string out;
  message.SerializeToString(&out);
  return out;
}

}  // namespace

// Codes and user messages are repeated fields appended in the given order; the heartbeat interval
// is written only when given.
std::string login_reply(const std::vector<std::string>& codes, const std::vector<std::string>& messages,
                        std::optional<double> heartbeat_interval) {
  rithmic_oracle::ResponseLogin m;
  m.set_template_id(11);
  for (const auto& c : codes) m.add_rp_code(c);
  for (const auto& t : messages) m.add_user_msg(t);
  if (heartbeat_interval) m.set_heartbeat_interval(*heartbeat_interval);
  return bytes_of(m);
}

std::string system_info(const std::vector<std::string>& codes, const std::vector<std::string>& names) {
  rithmic_oracle::ResponseRithmicSystemInfo m;
  m.set_template_id(17);
  for (const auto& c : codes) m.add_rp_code(c);
  for (const auto& n : names) m.add_system_name(n);
  return bytes_of(m);
}

std::string front_month(std::optional<std::string> trading_symbol, std::optional<std::string> symbol,
                        const std::vector<std::string>& codes) {
  rithmic_oracle::ResponseFrontMonthContract m;
  m.set_template_id(114);
  if (trading_symbol) m.set_trading_symbol(*trading_symbol);
  if (symbol) m.set_symbol(*symbol);
  for (const auto& c : codes) m.add_rp_code(c);
  return bytes_of(m);
}

std::string trade(std::optional<double> price, std::optional<std::int32_t> size, std::optional<std::int32_t> aggressor,
                  std::optional<std::int32_t> ssboe) {
  rithmic_oracle::LastTrade m;
  m.set_template_id(150);
  if (price) m.set_trade_price(*price);
  if (size) m.set_trade_size(*size);
  if (aggressor) m.set_aggressor(*aggressor);
  if (ssboe) m.set_ssboe(*ssboe);
  return bytes_of(m);
}

std::string quote(std::optional<double> bid, std::optional<double> ask, std::optional<std::int32_t> bid_size,
                  std::optional<std::int32_t> ask_size) {
  rithmic_oracle::BestBidOffer m;
  m.set_template_id(151);
  if (bid) m.set_bid_price(*bid);
  if (ask) m.set_ask_price(*ask);
  if (bid_size) m.set_bid_size(*bid_size);
  if (ask_size) m.set_ask_size(*ask_size);
  return bytes_of(m);
}

// Each row appends one entry to five parallel repeated fields, so index i of every field describes
// row i.
std::string depth(const std::vector<DepthRowSpec>& rows) {
  rithmic_oracle::DepthByOrder m;
  m.set_template_id(160);
  for (const auto& row : rows) {
    m.add_exchange_order_id(row.id);
    m.add_update_type(row.update_type);
    m.add_transaction_type(row.transaction_type);
    m.add_depth_price(row.price);
    m.add_depth_size(row.size);
  }
  return bytes_of(m);
}

std::string bar(const BarSpec& spec) {
  rithmic_oracle::ResponseTimeBarReplay m;
  m.set_template_id(203);
  m.set_marker(spec.marker);
  if (spec.open) m.set_open_price(*spec.open);
  if (spec.high) m.set_high_price(*spec.high);
  if (spec.low) m.set_low_price(*spec.low);
  if (spec.close) m.set_close_price(*spec.close);
  if (spec.volume) m.set_volume(*spec.volume);
  if (spec.symbol) m.set_symbol(*spec.symbol);
  if (spec.type) m.set_type(*spec.type);
  return bytes_of(m);
}

// RequestLogout serves only as a carrier for the given template id; no other field is set.
std::string bare(std::int32_t template_id) {
  rithmic_oracle::RequestLogout m;  // any message: only its template id is set
  m.set_template_id(template_id);
  return bytes_of(m);
}

// Always carries a single rp_code "0"; both ids are optional.
std::string login_info(std::optional<std::string> fcm_id, std::optional<std::string> ib_id) {
  rithmic_oracle::ResponseLoginInfo m;
  m.set_template_id(301);
  const std::vector<std::string> codes{"0"};
  for (const auto& c : codes) m.add_rp_code(c);
  if (fcm_id) m.set_fcm_id(*fcm_id);
  if (ib_id) m.set_ib_id(*ib_id);
  return bytes_of(m);
}

std::string account(std::optional<std::string> account_id, const std::vector<std::string>& codes) {
  rithmic_oracle::ResponseAccountList m;
  m.set_template_id(303);
  if (account_id) m.set_account_id(*account_id);
  for (const auto& c : codes) m.add_rp_code(c);
  return bytes_of(m);
}

std::string trade_route(std::optional<std::string> exchange, std::optional<std::string> route,
                        std::optional<std::string> status, const std::vector<std::string>& codes) {
  rithmic_oracle::ResponseTradeRoutes m;
  m.set_template_id(311);
  if (exchange) m.set_exchange(*exchange);
  if (route) m.set_trade_route(*route);
  if (status) m.set_status(*status);
  for (const auto& c : codes) m.add_rp_code(c);
  return bytes_of(m);
}

// A trade_route frame with exchange, route and status unset and rp_code "0".
std::string routes_end() { return trade_route(std::nullopt, std::nullopt, std::nullopt, {"0"}); }

// The template id is passed in, so the same ResponseOcoOrder shape serves several reply templates.
std::string order_reply(std::int32_t template_id, const std::vector<std::string>& rq_handler_codes,
                        const std::vector<std::string>& codes, const std::vector<std::string>& basket_ids) {
  rithmic_oracle::ResponseOcoOrder m;
  m.set_template_id(template_id);
  for (const auto& c : rq_handler_codes) m.add_rq_handler_rp_code(c);
  for (const auto& c : codes) m.add_rp_code(c);
  for (const auto& b : basket_ids) m.add_basket_id(b);
  return bytes_of(m);
}

// The generic lambda fills the fields both notification types share. Template 351 selects
// RithmicOrderNotification, with reason stored as completion_reason; any other id selects
// ExchangeOrderNotification, with reason stored as report_type and the fill size and price added.
std::string notification(const NotificationSpec& spec) {
  const auto fill = [&](auto& m) {
    m.set_template_id(spec.template_id);
    if (spec.basket_id) m.set_basket_id(*spec.basket_id);
    if (spec.status) m.set_status(*spec.status);
    if (spec.symbol) m.set_symbol(*spec.symbol);
    if (spec.transaction_type) m.set_transaction_type(*spec.transaction_type);
    if (spec.quantity) m.set_quantity(*spec.quantity);
    if (spec.total_fill_size) m.set_total_fill_size(*spec.total_fill_size);
    if (spec.price_type) m.set_price_type(*spec.price_type);
    if (spec.price) m.set_price(*spec.price);
  };
  if (spec.template_id == 351) {
    rithmic_oracle::RithmicOrderNotification m;
    fill(m);
    if (spec.reason) m.set_completion_reason(*spec.reason);
    return bytes_of(m);
  }
  rithmic_oracle::ExchangeOrderNotification m;
  fill(m);
  if (spec.reason) m.set_report_type(*spec.reason);
  if (spec.fill_size) m.set_fill_size(*spec.fill_size);
  if (spec.fill_price) m.set_fill_price(*spec.fill_price);
  return bytes_of(m);
}

std::string position(const PositionSpec& spec) {
  rithmic_oracle::InstrumentPnLPositionUpdate m;
  m.set_template_id(450);
  if (spec.symbol) m.set_symbol(*spec.symbol);
  if (spec.net_quantity) m.set_net_quantity(*spec.net_quantity);
  if (spec.avg_open_fill_price) m.set_avg_open_fill_price(*spec.avg_open_fill_price);
  if (spec.open_position_pnl) m.set_open_position_pnl(*spec.open_position_pnl);
  // The account id is always "A1", whatever the spec holds.
  m.set_account_id("A1");
  return bytes_of(m);
}

namespace {

// Picks the request type from the payload's template id and parses into it; an unknown id or a
// failed parse gives null.
std::unique_ptr<google::protobuf::Message> request_message(const std::string& payload) {
  std::unique_ptr<google::protobuf::Message> m;
  switch (template_of(payload)) {
    case 300: m = std::make_unique<rithmic_oracle::RequestLoginInfo>(); break;
    case 302: m = std::make_unique<rithmic_oracle::RequestAccountList>(); break;
    case 308: m = std::make_unique<rithmic_oracle::RequestSubscribeForOrderUpdates>(); break;
    case 310: m = std::make_unique<rithmic_oracle::RequestTradeRoutes>(); break;
    case 312: m = std::make_unique<rithmic_oracle::RequestNewOrder>(); break;
    case 314: m = std::make_unique<rithmic_oracle::RequestModifyOrder>(); break;
    case 316: m = std::make_unique<rithmic_oracle::RequestCancelOrder>(); break;
    case 328: m = std::make_unique<rithmic_oracle::RequestOcoOrder>(); break;
    case 400: m = std::make_unique<rithmic_oracle::RequestPnLPositionUpdates>(); break;
    default: return nullptr;
  }
  if (!m->ParseFromString(payload)) return nullptr;
  return m;
}

}  // namespace

// One-line text form of a recognised request, for test output; "?" for anything request_message
// rejects.
std::string request_text(const std::string& payload) {
  const auto m = request_message(payload);
  return m ? m->ShortDebugString() : "?";
}

// True only when a recognised request re-serializes to exactly the same bytes, so any difference
// from the serializer's own output, such as another field order, gives false.
bool same_bytes_reencoded(const std::string& payload) {
  const auto m = request_message(payload);
  return m && m->SerializeAsString() == payload;
}

// Parses any payload as RequestLogout just to read its template id; -1 when parsing fails.
std::int32_t template_of(const std::string& payload) {
  rithmic_oracle::RequestLogout m;
  return m.ParseFromString(payload) ? m.template_id() : -1;
}

// The parse result is not checked, so fields that were not read come back as their defaults.
LoginSeen login_of(const std::string& payload) {
  rithmic_oracle::RequestLogin m;
  m.ParseFromString(payload);
  return {m.user(), m.login_password(), m.system_name(), m.client_name(), m.client_version(), m.template_version(),
          m.plant_kind()};
}

SubscriptionSeen symbol_of(const std::string& payload) {
  rithmic_oracle::RequestMarketDataUpdate m;
  m.ParseFromString(payload);
  return {m.symbol(), m.exchange()};
}

ReplaySeen replay_of(const std::string& payload) {
  rithmic_oracle::RequestTimeBarReplay m;
  m.ParseFromString(payload);
  return {m.symbol(), m.type(), m.window_start(), m.window_end()};
}

}  // namespace rithmic_frames

// stranger makes the served certificate come from TestCa::stranger() instead of the default CA.
RithmicGateway::RithmicGateway(bool stranger) {
  WsServer::Options options;
  options.tls = true;
  if (stranger) options.ca = &TestCa::stranger();
  server_ = std::make_unique<WsServer>(options);
}

std::vector<WsStep> RithmicGateway::accepted_login(std::optional<double> heartbeat_interval) {
  // Pairs after_frames(1) with a binary login reply carrying rp_code "0", no user messages and the
  // optional heartbeat interval.
  return {after_frames(1), WsStep::binary(rithmic_frames::login_reply({"0"}, {}, heartbeat_interval))};
}

// Only binary frames are decoded; each yields its template id, or -1 when it does not parse.
std::vector<std::int32_t> RithmicGateway::templates_on(std::size_t connection) const {
  std::vector<std::int32_t> out;
  for (const auto& f : server_->frames_on(connection)) {
    if (f.kind == FrameKind::binary) out.push_back(rithmic_frames::template_of(f.payload));
  }
  return out;
}

}  // namespace dk::fakes

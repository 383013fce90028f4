#include "fakes/rithmic_gateway.hpp"

#include "rithmic_oracle.pb.h"

namespace dk::fakes {
namespace rithmic_frames {
namespace {

template <class M>
std::string bytes_of(const M& message) {
  std::string out;
  message.SerializeToString(&out);
  return out;
}

}  // namespace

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

std::string bare(std::int32_t template_id) {
  rithmic_oracle::RequestLogout m;  // any message: only its template id is set
  m.set_template_id(template_id);
  return bytes_of(m);
}

std::int32_t template_of(const std::string& payload) {
  rithmic_oracle::RequestLogout m;
  return m.ParseFromString(payload) ? m.template_id() : -1;
}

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

RithmicGateway::RithmicGateway(bool stranger) {
  WsServer::Options options;
  options.tls = true;
  if (stranger) options.ca = &TestCa::stranger();
  server_ = std::make_unique<WsServer>(options);
}

std::vector<WsStep> RithmicGateway::accepted_login(std::optional<double> heartbeat_interval) {
  return {after_frames(1), WsStep::binary(rithmic_frames::login_reply({"0"}, {}, heartbeat_interval))};
}

std::vector<std::int32_t> RithmicGateway::templates_on(std::size_t connection) const {
  std::vector<std::int32_t> out;
  for (const auto& f : server_->frames_on(connection)) {
    if (f.kind == FrameKind::binary) out.push_back(rithmic_frames::template_of(f.payload));
  }
  return out;
}

}  // namespace dk::fakes

/*
 * Turns order-plant and profit-and-loss frames into actions, without touching any socket.
 * RithmicOrderSetup steps through login info, the account list and the trade routes, and answers
 * each step with the next request to send. RithmicOrderFlow turns notifications into events and
 * settles the single pending request from its replies. It also reports basket price types through
 * note_kind. rithmic_position_payload turns position updates into JSON. Each frame's template id
 * is peeked first, so only the expected message type is decoded.
 */
#include "rithmic_link/order_flow.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "records/codec.hpp"
#include "records/rithmic_events.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/order_messages.hpp"
#include "rithmic/order_notification_messages.hpp"
#include "rithmic/order_setup_messages.hpp"
#include "rithmic/order_updates.hpp"
#include "rithmic/pnl_messages.hpp"
#include "rithmic/positions.hpp"
#include "rithmic/requests.hpp"
#include "rithmic/session_messages.hpp"
#include "rithmic/template_peek.hpp"

namespace dk {
namespace {

// Splits comma-joined ids: "a,b" gives [a, b], ",b" gives ["", b], "a," gives [a], and empty text
// gives none.
std::vector<std::string> split_ids(std::string_view joined) {
  std::vector<std::string> ids;
  while (!joined.empty()) {
    const std::size_t comma = joined.find(',');
    ids.emplace_back(joined.substr(0, comma));
    if (comma == std::string_view::npos) break;
    joined.remove_prefix(comma + 1);
  }
  return ids;
}

// Symbol and side stay at their defaults when the update omits them.
RithmicOrderUpdate to_record(const rithmic::OrderUpdate& update) {
  RithmicOrderUpdate out;
  out.basketId = update.basket_id.str();
  out.status = update.status.str();
  if (update.symbol) out.symbol = update.symbol->str();
  if (update.side) out.side = *update.side == rithmic::Side::buy ? "buy" : "sell";
  out.qty = update.quantity;
  out.filled = update.filled;
  out.price = update.price;
  out.source = update.source.str();
  return out;
}

}  // namespace

Result<std::optional<std::string>> RithmicOrderSetup::take(std::string_view frame) {
  const std::optional<std::int32_t> id = rithmic::peek_template_id(frame);
  if (id == rithmic::ResponseLoginInfo::kTemplateId) {
    Result<rithmic::ResponseLoginInfo> info = rithmic::decode<rithmic::ResponseLoginInfo>(frame);
    if (!info) return fail(info.error());
    // Every login info overwrites the ids, but only the first one asks for the account list.
    fcm_id_ = info->fcm_id ? info->fcm_id->str() : std::string();
    ib_id_ = info->ib_id ? info->ib_id->str() : std::string();
    if (login_info_seen_) return std::optional<std::string>();
    login_info_seen_ = true;
    return std::optional<std::string>(rithmic::encode(rithmic::account_list_request(fcm_id_, ib_id_)));
  }
  if (id == rithmic::ResponseAccountList::kTemplateId) {
    Result<rithmic::ResponseAccountList> list = rithmic::decode<rithmic::ResponseAccountList>(frame);
    if (!list) return fail(list.error());
    // The first non-empty account is kept; a missing, empty or later account changes nothing.
    if (!list->account_id || list->account_id->empty() || has_account()) return std::optional<std::string>();
    account_id_ = list->account_id->str();
    // The trade routes are requested once, however many accounts arrive.
    if (routes_requested_) return std::optional<std::string>();
    routes_requested_ = true;
    return std::optional<std::string>(rithmic::encode(rithmic::trade_routes_request()));
  }
  if (id == rithmic::ResponseTradeRoutes::kTemplateId) {
    Result<rithmic::ResponseTradeRoutes> routes = rithmic::decode<rithmic::ResponseTradeRoutes>(frame);
    if (!routes) return fail(routes.error());
    // Routes collect in the table; complete() waits until the table reports itself closed.
    routes_.apply(*routes);
  }
  return std::optional<std::string>();
}

RithmicOrderHandle RithmicOrderSetup::handle() const {
  // The handle gets its own copy of the routes, so it stays valid after the set-up is gone.
  RithmicOrderHandle handle{fcm_id_, ib_id_, account_id_, {}};
  for (const auto& [exchange, route] : routes_.routes()) handle.routes.emplace(exchange, route);
  return handle;
}

RithmicOrderFlow::RithmicOrderFlow(RithmicEmit emit,
                                   std::function<void(std::string basket_id, std::int32_t price_type)> note_kind)
    : emit_(std::move(emit)), note_kind_(std::move(note_kind)) {}

// A frame without a template id is ignored. Notifications are handled whether or not a request is
// pending. A reply counts only if it matches the pending request's reply_template.
std::optional<std::string> RithmicOrderFlow::take(std::string_view frame) {
  const std::optional<std::int32_t> id = rithmic::peek_template_id(frame);
  if (!id) return std::nullopt;
  if (*id == rithmic::RithmicOrderNotification::kTemplateId || *id == rithmic::ExchangeOrderNotification::kTemplateId) {
    notification(*id, frame);
    return std::nullopt;
  }
  if (pending_ && *id == pending_->reply_template) return reply(frame);
  return std::nullopt;
}

void RithmicOrderFlow::notification(std::int32_t template_id, std::string_view frame) {
  std::optional<rithmic::OrderUpdate> update;
  std::optional<std::int32_t> price_type;
  if (template_id == rithmic::RithmicOrderNotification::kTemplateId) {
    Result<rithmic::RithmicOrderNotification> decoded = rithmic::decode<rithmic::RithmicOrderNotification>(frame);
    // A notification that fails to decode is logged and skipped; unlike a bad reply, it does not
    // end the session.
    if (!decoded) {
      log::warn("rithmic", "order notification {} dropped: {}", template_id, decoded.error());
      return;
    }
    update = rithmic::order_update(*decoded);
    price_type = decoded->price_type;
  } else {
    Result<rithmic::ExchangeOrderNotification> decoded = rithmic::decode<rithmic::ExchangeOrderNotification>(frame);
    if (!decoded) {
      log::warn("rithmic", "order notification {} dropped: {}", template_id, decoded.error());
      return;
    }
    update = rithmic::order_update(*decoded);
    price_type = decoded->price_type;
  }
  if (!update) return;
  // The basket's kind is recorded before the event is emitted, so a later modify sees it.
  if (price_type && note_kind_) note_kind_(update->basket_id.str(), *price_type);
  log::info("rithmic", "order {} {} ({})", update->basket_id.view(), update->status.view(), update->source.view());
  if (emit_) emit_("rithmic-order", json::to_json(to_record(*update)));
}

std::optional<std::string> RithmicOrderFlow::reply(std::string_view frame) {
  Result<rithmic::ResponseOcoOrder> decoded = rithmic::decode<rithmic::ResponseOcoOrder>(frame);
  if (!decoded) return std::string(decoded.error());
  // The tally gathers replies; while the outcome is waiting, the request stays pending for the
  // next frame.
  const rithmic::OrderOutcome outcome = pending_->tally.apply(*decoded);
  if (outcome.kind == rithmic::OrderOutcome::Kind::waiting) return std::nullopt;
  // The request is moved out and cleared before it is answered, so pending() is false from here on
  // and it cannot be settled twice.
  RithmicPendingRequest request = std::move(*pending_);
  pending_.reset();
  if (outcome.kind == rithmic::OrderOutcome::Kind::rejected) {
    log::warn("rithmic", "{} REJECTED -> {}", request.description, outcome.text);
    request.answer(fail(fmt::format("rithmic rejected the {}: {}", request.description, outcome.text)));
    return std::nullopt;
  }
  log::info("rithmic", "{} ACCEPTED basket={}", request.description, outcome.text);
  // The kinds are recorded only on acceptance. If the counts match, ids and types pair by
  // position: "111,222" with [limit, stop] marks 111 limit and 222 stop. A single type applies to
  // every id. Any other mismatch records nothing.
  if (note_kind_ && !request.price_types.empty()) {
    const std::vector<std::string> ids = split_ids(outcome.text);
    if (ids.size() == request.price_types.size()) {
      for (std::size_t i = 0; i < ids.size(); ++i) note_kind_(ids[i], request.price_types[i]);
    } else if (request.price_types.size() == 1) {
      for (const std::string& basket : ids) note_kind_(basket, request.price_types.front());
    }
  }
  request.answer(outcome.text);
  return std::nullopt;
}

void RithmicOrderFlow::start(RithmicPendingRequest request) { pending_ = std::move(request); }

// With nothing pending this does nothing. Otherwise the request is answered once and cleared, as
// in reply().
void RithmicOrderFlow::time_out() {
  if (!pending_) return;
  RithmicPendingRequest request = std::move(*pending_);
  pending_.reset();
  request.answer(fail(fmt::format("no response from the order plant for the {} -- check the account before retrying",
                                  request.description)));
}

Result<std::optional<std::string>> rithmic_position_payload(std::string_view frame) {
  // Any other template is not an error: it yields an empty payload.
  if (rithmic::peek_template_id(frame) != rithmic::InstrumentPnLPositionUpdate::kTemplateId) {
    return std::optional<std::string>();
  }
  Result<rithmic::InstrumentPnLPositionUpdate> update = rithmic::decode<rithmic::InstrumentPnLPositionUpdate>(frame);
  if (!update) return fail(update.error());
  const std::optional<rithmic::PositionUpdate> position = rithmic::position_update(*update);
  if (!position) return std::optional<std::string>();
  // A missing average price or open profit becomes 0 in the payload.
  return std::optional<std::string>(json::to_json(RithmicPosition{
      position->symbol.str(), position->quantity, position->average_price.value_or(0), position->open_pnl.value_or(0)}));
}

}  // namespace dk

#pragma once
// What the order and profit-and-loss sessions do with each binary frame of their plants, apart from their sockets:
// the set-up that finds the account and the trade routes, the one pending request and the replies that settle it,
// the order notifications, and the position updates. Runtime-free, for the fuzz target.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "rithmic/order_reply.hpp"
#include "rithmic/route_table.hpp"
#include "rithmic_link/dispatch.hpp"
#include "rithmic_link/order_handle.hpp"

namespace dk {

// The set-up after the log-in on the order plant: login info, then the account list, then the trade routes.
class RithmicOrderSetup {
 public:
  // Takes one binary frame; gives the request to send in answer (the account list after the first login info, the
  // trade routes once an account is chosen), or the decoder's error text that ends the session.
  Result<std::optional<std::string>> take(std::string_view frame);

  bool has_account() const { return !account_id_.empty(); }
  bool complete() const { return has_account() && routes_.closed(); }
  RithmicOrderHandle handle() const;

 private:
  std::string fcm_id_;
  std::string ib_id_;
  std::string account_id_;
  rithmic::RouteTable routes_;
  bool login_info_seen_ = false;
  bool routes_requested_ = false;
};

using RithmicAnswer = std::function<void(Result<std::string>)>;

struct RithmicPendingRequest {
  std::string description;
  std::int32_t reply_template = 0;
  std::vector<std::int32_t> price_types;
  RithmicAnswer answer;
  rithmic::OrderReplyTally tally;
};

// The order plant once the session is up: notifications become "rithmic-order" events, and the replies to the
// one pending request settle it exactly once.
class RithmicOrderFlow {
 public:
  // `note_kind` learns the price type of a basket, from a notification or from an accepted request.
  RithmicOrderFlow(RithmicEmit emit, std::function<void(std::string basket_id, std::int32_t price_type)> note_kind);

  // One binary frame; the decoder's error text of a reply ends the session.
  std::optional<std::string> take(std::string_view frame);

  // The request whose frame has just been sent.
  void start(RithmicPendingRequest request);
  bool pending() const { return pending_.has_value(); }
  // Its time is up: answered with the plant's silence.
  void time_out();
  // The session ends: the pending request is dropped unanswered (its reply closes).
  void drop() { pending_.reset(); }

 private:
  void notification(std::int32_t template_id, std::string_view frame);
  std::optional<std::string> reply(std::string_view frame);

  RithmicEmit emit_;
  std::function<void(std::string, std::int32_t)> note_kind_;
  std::optional<RithmicPendingRequest> pending_;
};

// A profit-and-loss frame: the "rithmic-position" payload of a 450 that names a symbol, nothing for anything else,
// or the decoder's error text.
Result<std::optional<std::string>> rithmic_position_payload(std::string_view frame);

}  // namespace dk

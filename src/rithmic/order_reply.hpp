#pragma once
// Folds the replies to one waiting order request into its outcome: still waiting, accepted with the basket ids
// collected so far, or rejected with its result codes.
#include <string>

#include "rithmic/order_messages.hpp"

namespace dk::rithmic {

struct OrderOutcome {
  enum class Kind { waiting, accepted, rejected };
  Kind kind = Kind::waiting;
  std::string text;  // accepted: basket ids joined with ","; rejected: result codes joined with " "
};

class OrderReplyTally {
 public:
  // The codes are rp_code when non-empty, else rq_handler_rp_code. Empty codes or a first code of exactly "0"
  // accept the reply's non-empty basket ids; a non-empty rp_code makes it final. Any other code rejects at once.
  OrderOutcome apply(const ResponseOcoOrder& reply);

 private:
  std::string basket_ids_;
};

}  // namespace dk::rithmic

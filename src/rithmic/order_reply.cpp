/*
 * Decides the outcome of each reply, while basket_ids_ keeps growing across calls, so one tally
 * serves one request.
 */
#include "rithmic/order_reply.hpp"

#include "rithmic/reply_codes.hpp"

namespace dk::rithmic {

OrderOutcome OrderReplyTally::apply(const ResponseOcoOrder& reply) {
  const TextList& codes = reply.rp_code.empty() ? reply.rq_handler_rp_code : reply.rp_code;
  if (!codes.empty() && !first_code_is_zero(codes)) {
    return {OrderOutcome::Kind::rejected, join_codes(codes, " ")};
  }
  for (const FrameText& basket : reply.basket_id) {
    if (basket.empty()) continue;
    if (!basket_ids_.empty()) basket_ids_ += ',';
    basket_ids_ += basket.view();
  }
  // Example: a reply with rq_handler_rp_code {"0"} and basket A waits; a later reply with rp_code
  // {"0"} and basket B is accepted as "A,B".
  if (reply.rp_code.empty()) return {OrderOutcome::Kind::waiting, {}};
  return {OrderOutcome::Kind::accepted, basket_ids_};
}

}  // namespace dk::rithmic

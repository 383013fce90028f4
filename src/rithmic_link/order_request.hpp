#pragma once
// One order request on its way from a command to the order session: the encoded frame, the text that names it, the
// one-shot reply, and the claim that decides whether the session sends it or the waiting command withdraws it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "runtime/channel_ends.hpp"

namespace dk {

enum class RithmicClaim : int { queued, sent, withdrawn };

struct RithmicOrderRequest {
  std::string frame;
  std::string description;
  ChannelSender<Result<std::string>> reply;
  std::int32_t reply_template = 0;
  // The price type of each order it places, leg by leg (none for a modification or a cancellation).
  std::vector<std::int32_t> price_types;
  std::shared_ptr<std::atomic<RithmicClaim>> claim = std::make_shared<std::atomic<RithmicClaim>>(RithmicClaim::queued);
};

using RithmicOrderSender = ChannelSender<RithmicOrderRequest>;
using RithmicOrderReceiver = ChannelReceiver<RithmicOrderRequest>;

// The sender side: true when the request was still queued and is now the session's to send.
inline bool rithmic_claim_for_sending(const RithmicOrderRequest& request) {
  RithmicClaim expected = RithmicClaim::queued;
  return request.claim->compare_exchange_strong(expected, RithmicClaim::sent);
}

}  // namespace dk

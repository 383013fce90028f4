// Sequences of order-plant events through the order session's frame handling: set-up frames, frames once up,
// requests handed over, their time-outs, profit-and-loss frames. Input: records of [op byte][length, 2 bytes
// little-endian][bytes]. No request may be answered twice, a set-up that is complete has an account, and every
// failure and answer says something.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rithmic_link/order_flow.hpp"

// Each record is routed by op % 5, and setup, flow and answers last for the whole input, so one
// input can set up, start a request, feed frames, time it out and drop, in any order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reply template is picked by bits 3 and 4 of op: op 42 gives 42 % 5 = 2 (start), (42 >> 3)
  // % 4 = 1, so 315, and 42 >> 6 = 0 price types.
  static constexpr std::int32_t kReplies[] = {313, 315, 317, 329};
  dk::RithmicOrderSetup setup;
  // Both counters only give the callbacks an effect; nothing checks them.
  std::size_t emitted = 0;
  std::size_t kinds = 0;
  dk::RithmicOrderFlow flow([&](std::string_view, std::string payload) { emitted += payload.size(); },
                            [&](std::string basket, std::int32_t) { kinds += basket.size() + 1; });
  // Each counter is shared with one request's answer callback, so it can still be read after the
  // flow lets the callback go.
  std::vector<std::shared_ptr<int>> answers;
  std::size_t at = 0;
  while (at + 3 <= size) {
    const std::uint8_t op = data[at];
    // Little-endian: bytes 0x05 0x01 give 5 | 256 = 261.
    const std::size_t length = static_cast<std::size_t>(data[at + 1]) | static_cast<std::size_t>(data[at + 2]) << 8;
    at += 3;
    // The loop test leaves at <= size here, so the last record is cut to the bytes left instead of
    // reading past the end.
    const std::size_t take = length < size - at ? length : size - at;
    const std::string_view frame(reinterpret_cast<const char*>(data + at), take);
    at += take;
    switch (op % 5) {
      case 0: {
        const auto step = setup.take(frame);
        if (!step && step.error().empty()) std::abort();
        if (setup.complete() && setup.handle().account_id.empty()) std::abort();
        break;
      }
      case 1: {
        const auto failed = flow.take(frame);
        if (failed && failed->empty()) std::abort();
        break;
      }
      case 2: {
        // Only one request is started at a time; while one is pending this op does nothing.
        if (flow.pending()) break;
        auto count = std::make_shared<int>(0);
        answers.push_back(count);
        dk::RithmicPendingRequest request;
        request.description = "buy 1 NQZ5 (limit)";
        request.reply_template = kReplies[(op >> 3) % 4];
        request.price_types.assign(static_cast<std::size_t>(op >> 6), 1);
        request.answer = [count](dk::Result<std::string> result) {
          if (++*count > 1) std::abort();
          if (!result && result.error().empty()) std::abort();
        };
        flow.start(std::move(request));
        break;
      }
      case 3:
        flow.time_out();
        // A time-out must leave nothing pending.
        if (flow.pending()) std::abort();
        break;
      default: {
        const auto position = dk::rithmic_position_payload(frame);
        if (!position && position.error().empty()) std::abort();
        // A present position value must not be an empty payload.
        if (position && *position && (*position)->empty()) std::abort();
        break;
      }
    }
  }
  // Dropping may still answer an outstanding request, so the twice-answered check runs after it.
  flow.drop();
  for (const auto& count : answers) {
    if (*count > 1) std::abort();
  }
  return 0;
}

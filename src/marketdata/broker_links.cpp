#include "marketdata/broker_links.hpp"

#include <mutex>

namespace dk {
namespace {

struct LinksSlot {
  std::mutex lock;
  BrokerLinks links;
};

}  // namespace

BrokerLinks broker_links(Context& ctx) {
  auto& slot = ctx.slot<LinksSlot>();
  std::lock_guard guard(slot.lock);
  return slot.links;
}

void set_broker_links(Context& ctx, BrokerLinks links) {
  auto& slot = ctx.slot<LinksSlot>();
  std::lock_guard guard(slot.lock);
  slot.links = std::move(links);
}

}  // namespace dk

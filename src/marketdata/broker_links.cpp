/*
 * Reads and replaces the whole link set in the context's guarded slot; a read returns a copy.
 */
#include "marketdata/broker_links.hpp"

#include <utility>

namespace dk {

BrokerLinks broker_links(Context& ctx) { return ctx.slot<Guarded<BrokerLinks>>().get(); }

void set_broker_links(Context& ctx, BrokerLinks links) { ctx.slot<Guarded<BrokerLinks>>().set(std::move(links)); }

}  // namespace dk

#pragma once
// The page's dxlink commands: the quote streamer's watch and chart wishes, the options stream, candle history.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_tasty_stream_commands(CommandRouter& router, Context& ctx);

}  // namespace dk

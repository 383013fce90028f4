#pragma once
// The page side of the bridge and the checks on what it sends. The page's `invoke` posts a call to its own
// window; a script in an isolated world, present only in the top frame, forwards it with what the browser says
// about the sender (the sending window was the top frame itself, its origin, the page address). Page scripts
// cannot reach that world, so a framed page can neither post to the handler nor pass as the top frame.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dk::platform {

constexpr std::string_view kAssetScheme = "dravenkol";
constexpr std::string_view kAssetHost = "localhost";
constexpr std::string_view kOwnOrigin = "dravenkol://localhost";
constexpr std::string_view kBridgeWorld = "dravenkol-bridge";
constexpr std::string_view kBridgeHandler = "dravenkol";

// Defines window.dravenkol.invoke(name, args) -> Promise and window.dravenkol.listen(event, handler) ->
// Promise<unlisten>, and the receiver of answers and events. Main world, top frame, document start.
std::string_view page_script();
// Forwards the page's calls to the native handler. Bridge world, top frame, document start.
std::string_view bridge_script();

struct BridgeMessage {
  std::int64_t id = 0;
  std::string name;
  std::string args;   // the argument object as JSON text
  bool from_self = false;
  std::string origin;
  std::string href;
};

Result<BridgeMessage> parse_bridge_message(std::string_view text);

enum class BridgeVerdict {
  Accept,
  RefuseFrame,   // sent by another window or frame: not answered (the top frame made no such call)
  RefuseOrigin,  // the top frame shows a page that is not ours: rejected
};

// Accepts only a call the top frame made itself while it shows a page of our own origin, as both the browser's
// view address and the bridge world's reading of the page say.
BridgeVerdict check_bridge_caller(const BridgeMessage& message, std::string_view view_uri);

bool is_own_page(std::string_view uri);

}  // namespace dk::platform

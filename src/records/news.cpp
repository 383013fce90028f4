/*
 * Cuts a model's answer down to the span from its first "[" through its last "]".
 */
#include "records/news.hpp"

namespace dk {

std::string_view relevance_json_array(std::string_view content) {
  const auto open = content.find('[');
  const auto close = content.rfind(']');
  // Example: "ok [1] x" gives "[1]"; in "] [" the close comes before the open, so the whole text
  // returns.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return content;
  return content.substr(open, close - open + 1);
}

}  // namespace dk

#include "rithmic/messages.hpp"

namespace dk::rithmic {

// NOLINTBEGIN(bugprone-macro-parentheses): T is a type in a template argument list, where parentheses cannot go
#define DK_RITHMIC_INSTANTIATE(T)                              \
  template std::size_t encoded_size<T>(const T&);             \
  template std::string encode<T>(const T&);                   \
  template Result<void> decode_into<T>(std::string_view, T&); \
  template Result<T> decode<T>(std::string_view);
DK_RITHMIC_MESSAGES(DK_RITHMIC_INSTANTIATE)
#undef DK_RITHMIC_INSTANTIATE
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace dk::rithmic

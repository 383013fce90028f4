// Feeds arbitrary frames to the template peek and to every decoder. Besides "no crash", it checks that the peek
// agrees with a plain TemplateStub decode and with every successful decode, that a decoder fails only with the
// codec's error text, and that a decoded message re-encodes to bytes that decode and re-encode to themselves.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rithmic/messages.hpp"

namespace {

using namespace dk::rithmic;

template <class Msg>
void check(std::string_view payload, std::optional<std::int32_t> peeked) {
  auto decoded = decode<Msg>(payload);
  if (!decoded) {
    if (!decoded.error().starts_with("failed to decode Protobuf message: ")) std::abort();
    return;
  }
  if (!peeked || *peeked != decoded->template_id) std::abort();
  const std::string canonical = encode(*decoded);
  if (canonical.size() != encoded_size(*decoded)) std::abort();
  auto again = decode<Msg>(canonical);
  if (!again || encode(*again) != canonical) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  const auto peeked = peek_template_id(payload);
  // The peek's own fast walk must agree exactly with decoding the payload as a TemplateStub.
  const auto stub = decode<TemplateStub>(payload);
  if (stub.has_value() != peeked.has_value() || (stub && stub->template_id != *peeked)) std::abort();
#define DK_RITHMIC_CHECK(T) check<T>(payload, peeked);
  DK_RITHMIC_MESSAGES(DK_RITHMIC_CHECK)
#undef DK_RITHMIC_CHECK
  return 0;
}

/*
 * Lower- and upper-cases UTF-8 text with ICU's root-locale case mapping, taking a byte-by-byte
 * shortcut when the text is pure ASCII. Both public functions hand an ICU call to map_case.
 * map_case repairs invalid input and sizes an output buffer. If that buffer is too small, it
 * retries once at the length ICU reports. Any other ICU failure returns the repaired input
 * unmapped.
 */
#include "core/unicode_case.hpp"

#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include <climits>

#include "core/text.hpp"

namespace dk {
namespace {

// The root locale: no language-specific rules (Turkish, Lithuanian, ...) ever apply.
constexpr const char* kRootLocale = "";

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

template <class Map>
std::string map_case(std::string_view input, Map map) {
  std::string repaired;
  if (!is_valid_utf8(input)) {
    repaired = to_utf8_lossy(input);
    input = repaired;
  }
  // Texts beyond INT_MAX / 4 bytes are returned unmapped. Below that limit, the buffer size of 1.5
  // × size + 16 stays within int32_t.
  if (input.size() > INT_MAX / 4) return std::string(input);
  std::string out(input.size() + input.size() / 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = map(kRootLocale, 0, input.data(), static_cast<int32_t>(input.size()), out.data(),
                          static_cast<int32_t>(out.size()), nullptr, status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the needed length, so the second attempt gets a buffer of exactly
      // that size.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(input);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(input);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  // ASCII letters map one to one under the root rules, so no ICU call is needed.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return map_case(text, [](const char* locale, uint32_t options, const char* src, int32_t n, char* dest, int32_t cap,
                           icu::Edits* edits, UErrorCode& status) {
    return icu::CaseMap::utf8ToLower(locale, options, src, n, dest, cap, edits, status);
  });
}

std::string unicode_upper(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return map_case(text, [](const char* locale, uint32_t options, const char* src, int32_t n, char* dest, int32_t cap,
                           icu::Edits* edits, UErrorCode& status) {
    return icu::CaseMap::utf8ToUpper(locale, options, src, n, dest, cap, edits, status);
  });
}

}  // namespace dk

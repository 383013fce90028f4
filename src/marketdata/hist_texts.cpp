/*
 * Pure helpers for the Databento historical HTTP interface. They validate and encode the key,
 * build form bodies, vet symbols, and turn error and dataset-range replies into text or numbers.
 * Error texts pass through cleaned_piece, so vendor bodies are bounded to 300 bytes with control
 * characters blanked.
 */
#include "marketdata/hist_texts.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "core/time_text.hpp"
#include "records/json_value.hpp"

namespace dk {
namespace {

constexpr std::size_t kKeyLength = 32;

// Cuts before trimming, so at most 300 bytes are examined. Bytes below 0x20, including newlines,
// become spaces so the text stays on one line.
std::string cleaned_piece(std::string_view body) {
  std::string text = to_utf8_lossy(trim_white_space(body.substr(0, 300)));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return text;
}

}  // namespace

Result<std::string> databento_checked_key(std::string_view key) {
  const std::string_view trimmed = trim_white_space(key);
  bool ascii = true;
  // Every byte must lie strictly between space and DEL. The length is checked after trimming, so
  // surrounding white space is forgiven.
  for (const char c : trimmed) ascii = ascii && c > 0x20 && c < 0x7F;
  if (trimmed.size() != kKeyLength || !ascii) {
    return fail(fmt::format("invalid Databento API key: expected {} ASCII characters", kKeyLength));
  }
  return std::string(trimmed);
}

// The key is the user name and the password is empty, hence the trailing colon.
std::string databento_basic_auth(std::string_view key) { return "Basic " + base64_encode(std::string(key) + ":"); }

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    percent_encode_into(out, name);
    out.push_back('=');
    percent_encode_into(out, value);
  }
  return out;
}

bool databento_symbol_ok(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > 64) return false;
  for (const char c : symbol) {
    const auto u = static_cast<unsigned char>(c);
    // Comparing as unsigned char makes every byte of 0x80 and above fail, so non-ASCII text is
    // refused.
    if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '.' || c == '_' ||
          c == '-')) {
      return false;
    }
  }
  return true;
}

std::string databento_symbol_error(std::string_view symbol) {
  return fmt::format("databento: '{}' is not a symbol the vendor takes (1-64 of A-Z a-z 0-9 . _ -)",
                     cleaned_piece(symbol.substr(0, 64)));
}

std::string databento_status_error(int status, std::string_view body) {
  std::string detail;
  if (auto parsed = json::Value::parse(body); parsed && parsed->is_object()) {
    // A string detail is used as is and any other non-null value is serialised. A missing or null
    // detail falls back to the cleaned body.
    if (const json::Value* d = parsed->find("detail")) {
      if (d->kind() == json::Kind::String) {
        detail = d->as_string();
      } else if (!d->is_null()) {
        detail = d->dump();
      }
    }
  }
  if (detail.empty()) detail = cleaned_piece(body);
  // When both the detail and the cleaned body are empty, only the status remains, as in
  // "databento: HTTP 503".
  if (detail.empty()) return fmt::format("databento: HTTP {}", status);
  return fmt::format("databento: HTTP {}: {}", status, detail);
}

Result<DatasetRange> databento_read_dataset_range(std::string_view body) {
  auto parsed = json::Value::parse(body);
  if (!parsed) return fail(fmt::format("dataset range: {}", parsed.error()));
  if (!parsed->is_object()) return fail("dataset range: the reply is not an object");
  const json::Value* end = parsed->find("end");
  if (end == nullptr) end = parsed->find("end_date");
  if (end == nullptr || end->kind() != json::Kind::String) return fail("dataset range: no end in the reply");
  const std::string& text = end->as_string();
  // Keep the fraction: the end bounds a range in nanoseconds.
  auto secs = rfc3339_unix_seconds(text);
  // Whole seconds come from the RFC 3339 parser. Times before 1970 are refused because end_ns is
  // unsigned.
  if (!secs || *secs < 0) return fail("dataset range: the end is not an RFC 3339 date-time");
  std::uint64_t nanos = 0;
  if (const std::size_t dot = text.find('.'); dot != std::string::npos) {
    std::size_t i = dot + 1;
    // The first fraction digit is worth 1e8 ns: ".5" gives 500,000,000 and ".123456789" gives
    // 123,456,789. A tenth digit meets a scale of 0 and adds nothing.
    std::uint64_t scale = 100'000'000;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      nanos += static_cast<std::uint64_t>(text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  DatasetRange r;
  r.end_text = text;
  r.end_ns = static_cast<std::uint64_t>(*secs) * 1'000'000'000u + nanos;
  return r;
}

}  // namespace dk

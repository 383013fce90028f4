#pragma once
// The texts of the Databento historical interface that need no transport: the key rule, the form body, the Basic
// credentials, and the readers of an error reply and of the dataset-range reply. Pure; fuzzed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dk {

// The trimmed key when it is 32 printable ASCII characters; the refusal never repeats the key.
Result<std::string> databento_checked_key(std::string_view key);
// "Basic " + base64("{key}:").
std::string databento_basic_auth(std::string_view key);
// Every name and value percent-encoded (application/x-www-form-urlencoded), joined with '&'.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// A continuous-contract symbol the vendor can take alone: 1-64 of [A-Za-z0-9._-].
bool databento_symbol_ok(std::string_view symbol);
// The refusal of a symbol that breaks that rule (bounded, control characters replaced).
std::string databento_symbol_error(std::string_view symbol);
// The text of a reply with a status outside 2xx: "databento: HTTP {status}: {detail}" with the vendor's message
// when the body carries one, else a bounded, cleaned piece of the body.
std::string databento_status_error(int status, std::string_view body);

struct DatasetRange {
  std::string end_text;         // as the vendor wrote it
  std::uint64_t end_ns = 0;     // the same instant
};
// Reads {"start": ..., "end": "RFC 3339"} (also the older "end_date").
Result<DatasetRange> databento_read_dataset_range(std::string_view body);

}  // namespace dk

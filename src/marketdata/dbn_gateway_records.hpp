#pragma once
// Views of the records the live gateway sends besides market data: symbol mappings (which instrument id stands for
// which symbol), error messages and system messages (heartbeats, acknowledgements). The v1 layouts are 80 bytes, the
// v2/v3 ones larger; a view tells them apart by the record's size, as the vendor's own clients do.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dk {

inline constexpr unsigned kDbnErrorRtype = 0x15;
inline constexpr unsigned kDbnSymbolMappingRtype = 0x16;
inline constexpr unsigned kDbnSystemRtype = 0x17;

// The symbols point into the record.
struct DbnSymbolMapping {
  std::uint32_t instrument_id = 0;
  std::string_view input_symbol;   // what the client subscribed with, e.g. ES.v.0
  std::string_view output_symbol;  // the venue's raw symbol, e.g. ESZ5
};

// Nothing for a record of another kind; an error for a mapping record that is too short or whose symbol has no
// terminator or is not UTF-8.
Result<std::optional<DbnSymbolMapping>> dbn_read_symbol_mapping(std::string_view record);

struct DbnGatewayMessage {
  std::string text;        // up to its terminator, invalid UTF-8 repaired
  std::uint8_t code = 255; // 255: not given (v1 records carry no code; a v1 "Heartbeat" reads as code 0)
};

// Nothing for a record of another kind; an error for one too short for either layout.
Result<std::optional<DbnGatewayMessage>> dbn_read_error_message(std::string_view record);
Result<std::optional<DbnGatewayMessage>> dbn_read_system_message(std::string_view record);

}  // namespace dk

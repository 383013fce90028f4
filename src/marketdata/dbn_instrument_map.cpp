/*
 * Keeps the instrument map current from symbol mapping records and counts each applied mapping in
 * generation_.
 */
#include "marketdata/dbn_instrument_map.hpp"

#include <algorithm>

#include "marketdata/dbn_gateway_records.hpp"

namespace dk {

Result<void> DbnInstrumentMap::update(std::string_view record) {
  auto mapping = dbn_read_symbol_mapping(record);
  if (!mapping) return fail(mapping.error());
  if (!*mapping) return {};
  const DbnSymbolMapping& m = **mapping;
  // An input symbol is first dropped from every other instrument, so it names one instrument at a
  // time. An empty input symbol only updates the raw symbol.
  if (!m.input_symbol.empty()) {
    for (auto& [id, entry] : entries_) {
      if (id == m.instrument_id) continue;
      std::erase(entry.inputs, m.input_symbol);
    }
  }
  Entry& entry = entries_[m.instrument_id];
  entry.raw_symbol.assign(m.output_symbol);
  if (!m.input_symbol.empty() && std::find(entry.inputs.begin(), entry.inputs.end(), m.input_symbol) == entry.inputs.end()) {
    entry.inputs.emplace_back(m.input_symbol);
  }
  // A mapping counts even when it changes nothing.
  ++generation_;
  return {};
}

const DbnInstrumentMap::Entry* DbnInstrumentMap::find(std::uint32_t instrument_id) const {
  const auto it = entries_.find(instrument_id);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace dk

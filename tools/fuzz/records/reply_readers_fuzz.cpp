// Arbitrary bytes into every reader of outside input (vendor and service replies, the model's answer, the
// sign-in relay, the credential store and our own files): no crash, and a read either succeeds whole or fails with
// one text. Successful reads must also read from the parsed tree, and what we write back must read again to the
// same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "records/analysis.hpp"
#include "records/broker_replies.hpp"
#include "records/chat.hpp"
#include "records/credentials.hpp"
#include "records/market_replies.hpp"
#include "records/models.hpp"
#include "records/news.hpp"
#include "records/number_or_text.hpp"
#include "records/world.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <class T>
void read_all_ways(std::string_view text) {
  auto from_text = dk::json::read_json<T>(text);
  if (!from_text) {
    check(!from_text.error().empty());
    return;
  }
  auto tree = dk::json::Value::parse(text);
  check(tree.has_value());
  auto from_tree = dk::json::read_value<T>(*tree);
  check(from_tree.has_value());
  const std::string written = dk::json::to_json(*from_text);
  auto again = dk::json::read_json<T>(written);
  check(again.has_value());
  check(dk::json::to_json(*again) == written);
}

// Our number texts against the C library's reading of the same (plain decimal) text.
void check_number_text(std::string_view text) {
  auto n = dk::number_from_text(text);
  if (!n || text.size() > 64) return;
  std::string copy(text);
  for (char& c : copy) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (copy.find('n') != std::string::npos) return;  // inf, infinity, nan
  char* end = nullptr;
  double expected = std::strtod(copy.c_str(), &end);
  check(end == copy.c_str() + copy.size());
  check(std::memcmp(&expected, &*n, sizeof expected) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  read_all_ways<dk::HistBars>(text);
  read_all_ways<dk::AggResp>(text);
  read_all_ways<dk::SearchResp>(text);
  read_all_ways<dk::CandlesResp>(text);
  read_all_ways<dk::AlpacaRawAccount>(text);
  read_all_ways<std::vector<dk::AlpacaRawPosition>>(text);
  read_all_ways<std::vector<dk::AlpacaRawOrder>>(text);
  read_all_ways<dk::AlpacaRawOrder>(text);
  read_all_ways<dk::RawSnapshot>(text);
  read_all_ways<dk::ChatResp>(text);
  read_all_ways<dk::ForecastResp>(text);
  read_all_ways<dk::AlertResp>(text);
  read_all_ways<std::vector<dk::FfEvent>>(text);
  read_all_ways<dk::AdsbResp>(text);
  read_all_ways<std::vector<dk::MarketEvent>>(text);
  read_all_ways<std::vector<dk::HfRaw>>(text);
  read_all_ways<std::vector<dk::HfCandidate>>(text);
  read_all_ways<std::vector<dk::Verdict>>(dk::relevance_json_array(text));
  read_all_ways<dk::TokenResponse>(text);
  read_all_ways<dk::StoredTokens>(text);
  read_all_ways<dk::DataKeys>(text);
  read_all_ways<dk::AlpacaStore>(text);
  read_all_ways<dk::KrakenStore>(text);
  read_all_ways<dk::RithmicCreds>(text);

  if (auto reply = dk::json::Value::parse(text)) {
    (void)dk::json_read_open_positions(*reply);
    (void)dk::json_read_open_orders(*reply);
    if (const auto* ac = reply->find("ac")) (void)dk::json_number_or_text(ac);
    (void)dk::json::read_value<dk::NumberOrText>(*reply);
  }
  (void)dk::json::read_json<dk::NumberOrText>(text);
  check_number_text(text);
  return 0;
}

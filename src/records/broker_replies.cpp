/*
 * Reads Kraken's open-position and open-order lists from a parsed reply through one shared helper.
 * It also maps a position key to its enum value by the key's place in the record's declared key
 * table.
 */
#include "records/broker_replies.hpp"

namespace dk {
namespace {

template <class T>
Result<std::vector<T>> read_list_under(const json::Value& reply, std::string_view key) {
  const json::Value* list = reply.find(key);
  // An absent key reads as an empty list rather than a failure.
  if (list == nullptr) return std::vector<T>{};
  return json::read_value<std::vector<T>>(*list);
}

}  // namespace

std::optional<KrakenPositionKey> kraken_position_key(std::string_view key) {
  // The record's own key table, so the matcher and the reader can never disagree.
  const auto& keys = json::Codec<KrakenRawPosition>::keys;
  // The count check stops the build if the enum and the key table differ in size. The cast at
  // index i also relies on both keeping the same order.
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(keys)>> ==
                static_cast<std::size_t>(KrakenPositionKey::unrealizedFunding) + 1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<KrakenPositionKey>(i);
  }
  return std::nullopt;
}

Result<std::vector<KrakenRawPosition>> json_read_open_positions(const json::Value& reply) {
  return read_list_under<KrakenRawPosition>(reply, "openPositions");
}

Result<std::vector<KrakenRawOrder>> json_read_open_orders(const json::Value& reply) {
  return read_list_under<KrakenRawOrder>(reply, "openOrders");
}

}  // namespace dk

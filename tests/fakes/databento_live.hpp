#pragma once
// Databento's live gateway on loopback, on the line-then-binary TCP gateway fake: the log-in exchange (greeting,
// challenge, the client's CRAM answer checked against the key, success or a scripted refusal; the answer, the
// subscription and start_session recorded as lines), and the DBN records the gateway sends after it (trades, symbol
// mappings, error and system messages in their v1 and v2/v3 layouts).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fakes/tcp_gateway.hpp"

namespace dk::fakes {

inline constexpr const char* kLiveChallenge = "j5pwMHz6vwXruJM4cOwQrQeQE0bImIzT";

// The auth field the gateway expects for `key` and the challenge: "<lower-hex SHA-256 of challenge|key>-<last 5>".
std::string live_expected_auth(const std::string& key, const std::string& challenge = kLiveChallenge);

// The log-in steps of one connection: greeting and challenge, the client's auth line (answered with success when it
// carries the expected auth, dataset, encoding and ts_out, else with "success=0|error=Authentication failed."), or
// with `refusal` as the error whatever it sent; then, after success, the subscription line and start_session, with
// `on_start` run when start_session has arrived.
GatewayScript live_login(const std::string& key, std::optional<std::string> refusal = {},
                         std::function<void()> on_start = {});

// The DBN prelude and metadata a live session starts with.
std::string live_metadata(int version = 3);
// A 48-byte trade: price in units of 1e-9.
std::string live_trade(std::uint32_t instrument, std::uint64_t ts_event, std::int64_t price, std::uint32_t size);
std::string live_symbol_mapping(int version, std::uint32_t instrument, const std::string& input,
                                const std::string& output);
std::string live_error(int version, const std::string& text, std::uint8_t code = 4);
std::string live_system(int version, const std::string& text, std::uint8_t code = 0);

}  // namespace dk::fakes

/*
 * Fetches one underlying's nested option chain. Names that are empty, "." or ".." fail before any
 * request, since as a path segment they would name the current or parent level. A reply that
 * yields no expiration fails too.
 */
#include "tastytrade/option_chain.hpp"

#include <fmt/format.h>

#include <utility>

#include "tastytrade/replies.hpp"
#include "tastytrade/rest_client.hpp"
#include "tastytrade/text.hpp"

namespace dk {

Task<Result<OptionChain>> tasty_option_chain(Context& ctx, std::string underlying) {
  std::string name = tasty_normalise_underlying(underlying);
  if (name.empty() || name == "." || name == "..") co_return fail(fmt::format("no option chain for {}", name));
  Result<json::Value> reply = co_await tasty_get(ctx, fmt::format("/option-chains/{}/nested", tasty_path_segment(name)));
  if (!reply) co_return fail(std::move(reply).error());
  std::vector<OptionExpiration> expirations = tasty_read_chain(*reply);
  // A successful reply with nothing usable fails with the same text as a bad name.
  if (expirations.empty()) co_return fail(fmt::format("no option chain for {}", name));
  co_return OptionChain{std::move(name), std::move(expirations)};
}

}  // namespace dk

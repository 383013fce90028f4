#pragma once
// One connection of a Kraken book feed: connect, send the subscriptions, hand every text message to the stream,
// answer the peer's pings, ping it in turn, and end a link that brings nothing for the idle limit. A close frame
// (and the end of the stream after it) is a normal end; a connection lost without one, like anything else, ends
// with its error text.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "kraken_book/book_options.hpp"
#include "runtime/task.hpp"

namespace dk {

struct BookLinkHooks {
  // After the subscriptions went out.
  std::function<void()> opened;
  std::function<void(std::string_view)> text;
};

Task<Result<void>> run_book_link(const KrakenBookOptions& options, std::string url,
                                 std::vector<std::string> subscriptions, const BookLinkHooks& hooks);

// Sleeps the back-off wait (scaled as the options say) after telling the tests' hook.
Task<void> book_backoff_wait(const KrakenBookOptions& options, std::string_view stream,
                             std::chrono::milliseconds delay);

}  // namespace dk

#pragma once
// Feed bodies in the single-byte encodings feeds still declare (ISO-8859-1, windows-1252) become UTF-8, and any
// other body has its invalid bytes replaced, so that every text taken from a feed is valid UTF-8.
#include <string>
#include <string_view>

namespace dk {

enum class FeedCharset { utf8, windows1252, utf16 };

// From the XML declaration's encoding, else from the HTTP charset hint (may be empty), else by the byte-order mark.
// ISO-8859-1 and US-ASCII are read as windows-1252, as browsers do: feeds that declare them often carry its quotes.
FeedCharset feed_charset(std::string_view body, std::string_view charset_hint);

// Strict UTF-8 (the rules of is_utf8), ASCII bytes by the word: feed bodies are megabytes of mostly ASCII.
bool feed_is_utf8(std::string_view text);

// windows-1252 bytes as UTF-8.
std::string windows1252_to_utf8(std::string_view bytes);

// The body as UTF-8 for the parser: converted from windows-1252, or repaired (U+FFFD for a bad byte). UTF-16 bodies
// come back unchanged for the XML parser to convert.
std::string feed_body_to_utf8(std::string_view body, FeedCharset charset);

}  // namespace dk

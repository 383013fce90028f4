/*
 * Reads a feed body into entries and hands each to a sink as views. parse_feed_entries converts
 * the body to UTF-8 and sends a body whose first significant character is '{' to parse_json_feed,
 * any other to parse_xml, which parses it in place with pugixml and walks RSS items or Atom
 * entries through XmlReader. Texts are views into the document where possible and copies kept in a
 * Scratch otherwise; the Scratch and the links list are cleared at the start of each entry, so a
 * view lives only until the next one. parse_feed copies each view into an owned FeedEntry.
 */
#include "events/feed_parser.hpp"

#include <fmt/format.h>

#include <cstring>
#include <deque>
#include <pugixml.hpp>

#include "core/text.hpp"
#include "core/time_text.hpp"
#include "events/feed_charset.hpp"
#include "records/json_value.hpp"

namespace dk {
namespace {

using Sink = std::function<void(const FeedEntryView&)>;
using Expect = std::function<void(std::size_t)>;

Failure feed_error(std::string_view why) { return fail(fmt::format("feed could not be read: {}", why)); }

// The document's texts are valid UTF-8 when its body was, except where a character reference names a surrogate
// or the XML parser converted UTF-16; only then is each text checked again.
struct TextRules {
  // Set by parse_xml from the body; texts of a JSON Feed are always checked.
  bool check = true;
};

// Owned copies for the texts of one entry that cannot be views into the document (repaired or joined texts);
// kept between entries so their memory is reused.
class Scratch {
 public:
  // A deque never moves its elements on emplace_back, so views into earlier kept strings stay
  // valid as more are added, until clear.
  std::string_view keep(std::string text) { return kept_.emplace_back(std::move(text)); }
  void clear() { kept_.clear(); }

 private:
  std::deque<std::string> kept_;
};

std::string_view valid(std::string_view text, const TextRules& rules, Scratch& scratch) {
  if (!rules.check || feed_is_utf8(text)) return text;
  return scratch.keep(to_utf8_lossy(text));
}

// The name after any namespace prefix; `prefixed` tells whether it had one.
std::string_view local_name(const pugi::xml_node& node, bool& prefixed) {
  const char* name = node.name();
  // The last colon counts, so "a:b:c" gives "c".
  const char* colon = std::strrchr(name, ':');
  prefixed = colon != nullptr;
  return prefixed ? std::string_view(colon + 1) : std::string_view(name);
}

std::string_view local_name(const pugi::xml_node& node) {
  bool prefixed = false;
  return local_name(node, prefixed);
}

// Recurses into child elements; comments and processing instructions add nothing.
void append_text(const pugi::xml_node& node, std::string& out) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
    } else if (c.type() == pugi::node_element) {
      append_text(c, out);
    }
  }
}

// All character data under the element, in document order.
std::string_view text_of(const pugi::xml_node& node, const TextRules& rules, Scratch& scratch) {
  const pugi::xml_node first = node.first_child();
  if (!first) return {};
  // A lone text or CDATA child is returned as a view into the document with no copy; anything else
  // is joined into a new string.
  if (!first.next_sibling() && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata)) {
    return valid(first.value(), rules, scratch);
  }
  std::string joined;
  append_text(node, joined);
  // The joined string is kept before the check, because a valid result is returned as a view into
  // it.
  return valid(scratch.keep(std::move(joined)), rules, scratch);
}

// An entry's elements by local name: the first of each, preferring one without a namespace prefix (dc:date and
// atom:link still count where no plain element is there).
class Slots {
 public:
  void offer(std::size_t slot, const pugi::xml_node& node, bool prefixed) {
    // Example: dc:title then title keeps title; title then dc:title keeps the first; two plain
    // titles keep the first.
    if (!nodes_[slot] || (prefixed_[slot] && !prefixed)) {
      nodes_[slot] = node;
      prefixed_[slot] = prefixed;
    }
  }
  const pugi::xml_node& operator[](std::size_t slot) const { return nodes_[slot]; }

 private:
  pugi::xml_node nodes_[7];
  bool prefixed_[7] = {};
};

// These values index the seven-element arrays of Slots, so a new slot needs both arrays enlarged.
enum Slot : std::size_t { kId, kTitle, kSummary, kPublished, kPublishedAlt, kUpdated, kUpdatedAlt };

std::optional<std::int64_t> date_of(const pugi::xml_node& node, const TextRules& rules, Scratch& scratch) {
  if (!node) return std::nullopt;
  // An element whose text is no date in either format gives no time.
  return feed_date_seconds(text_of(node, rules, scratch));
}

struct XmlReader {
  TextRules rules;
  const Sink& sink;
  Scratch scratch;
  std::vector<std::string_view> links;
  std::size_t count = 0;

  // One pass over an RSS item or Atom entry. Links: an element with an href (Atom, atom:link in RSS) gives the
  // href, any other its text, in document order.
  void read_entry(const pugi::xml_node& item, bool atom) {
    // Clearing here ends the life of the previous entry's views, which is why sink must copy
    // whatever it keeps.
    scratch.clear();
    links.clear();
    Slots slots;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      bool prefixed = false;
      const std::string_view name = local_name(c, prefixed);
      if (name == "link") {
        if (const pugi::xml_attribute href = c.attribute("href")) {
          // An href is kept even when empty after trimming; a text link is kept only when
          // non-empty.
          links.push_back(trim_white_space(valid(href.value(), rules, scratch)));
        } else {
          const std::string_view text = trim_white_space(text_of(c, rules, scratch));
          if (!text.empty()) links.push_back(text);
        }
      } else if (name == "title") {
        slots.offer(kTitle, c, prefixed);
      } else if (name == (atom ? "id" : "guid")) {
        slots.offer(kId, c, prefixed);
      } else if (name == (atom ? "summary" : "description")) {
        slots.offer(kSummary, c, prefixed);
      } else if (name == (atom ? "published" : "pubDate")) {
        slots.offer(kPublished, c, prefixed);
      } else if (name == (atom ? "issued" : "date")) {  // Atom 0.3; dc:date
        slots.offer(kPublishedAlt, c, prefixed);
      } else if (name == "updated") {
        slots.offer(kUpdated, c, prefixed);
      } else if (atom && name == "modified") {  // Atom 0.3
        slots.offer(kUpdatedAlt, c, prefixed);
      }
    }
    FeedEntryView e;
    // An RSS item without guid falls back to its rdf:about attribute; an Atom entry without id
    // keeps an empty id.
    if (slots[kId]) {
      e.id = trim_white_space(text_of(slots[kId], rules, scratch));
    } else if (!atom) {
      if (const pugi::xml_attribute about = item.attribute("rdf:about")) {  // RSS 1.0
        e.id = trim_white_space(valid(about.value(), rules, scratch));
      }
    }
    if (slots[kTitle]) e.title = text_of(slots[kTitle], rules, scratch);
    if (slots[kSummary]) e.summary = text_of(slots[kSummary], rules, scratch);
    // The span views the reader's links vector, which the next entry clears.
    e.links = links;
    e.published = date_of(slots[kPublished], rules, scratch);
    // The alternative element is read only when the main one is missing or its date does not
    // parse.
    if (!e.published) e.published = date_of(slots[kPublishedAlt], rules, scratch);
    e.updated = date_of(slots[kUpdated], rules, scratch);
    if (!e.updated) e.updated = date_of(slots[kUpdatedAlt], rules, scratch);
    ++count;
    sink(e);
  }

  static std::size_t count_of(const pugi::xml_node& parent, std::string_view element) {
    std::size_t n = 0;
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
      // Only counts, so expect can reserve space before any entry is read.
      n += c.type() == pugi::node_element && local_name(c) == element;
    }
    return n;
  }

  void collect(const pugi::xml_node& parent, std::string_view element, bool atom) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element && local_name(c) == element) read_entry(c, atom);
    }
  }
};

Result<std::size_t> parse_xml(std::string& body, FeedCharset charset, const Sink& sink, const Expect& expect) {
  pugi::xml_document doc;
  // parse_default leaves DOCTYPE out (skipped, never interpreted): no DTD, no external or declared entity.
  // A title of only spaces is still a title, so white space alone in an element is kept.
  const pugi::xml_encoding encoding = charset == FeedCharset::utf16 ? pugi::encoding_auto : pugi::encoding_utf8;
  // A body that was valid UTF-8 can gain invalid text only through a character reference such as a
  // surrogate, so a body without "&#" skips the checks.
  const bool check = charset == FeedCharset::utf16 || body.find("&#") != std::string::npos;
  // load_buffer_inplace writes into body and the document's texts point into it, so body must
  // outlive every view handed to sink.
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(
      body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, encoding);
  if (!parsed) return feed_error(fmt::format("{} at byte {}", parsed.description(), parsed.offset));
  const pugi::xml_node root = doc.document_element();
  const std::string_view root_name = local_name(root);
  XmlReader reader{TextRules{check}, sink, {}, {}, 0};
  if (root_name == "rss" || root_name == "RDF") {
    // RSS 0.9x and 2.0 keep their items in the channel; RSS 0.90 and 1.0 beside it.
    pugi::xml_node channel;
    // Only the first channel element is used.
    for (pugi::xml_node c = root.first_child(); c && !channel; c = c.next_sibling()) {
      if (c.type() == pugi::node_element && local_name(c) == "channel") channel = c;
    }
    // Items are read from the channel first and then beside it under the root; the announced count
    // is the sum of both.
    if (expect) expect((channel ? XmlReader::count_of(channel, "item") : 0) + XmlReader::count_of(root, "item"));
    if (channel) reader.collect(channel, "item", false);
    reader.collect(root, "item", false);
    return reader.count;
  }
  if (root_name == "feed") {
    if (expect) expect(XmlReader::count_of(root, "entry"));
    reader.collect(root, "entry", true);
    return reader.count;
  }
  // The root name is checked whatever the body's rules say, since it goes into the error message.
  Scratch scratch;
  return feed_error(fmt::format("the document is not RSS or Atom (root element <{}>)",
                                valid(root.name(), TextRules{true}, scratch)));
}

std::optional<std::string_view> json_text(const json::Value& item, std::string_view key, Scratch& scratch) {
  const json::Value* v = item.find(key);
  // A value that is not a string, null included, counts as absent.
  if (v == nullptr || v->kind() != json::Kind::String) return std::nullopt;
  return valid(v->as_string(), TextRules{true}, scratch);
}

Result<std::size_t> parse_json_feed(std::string_view body, const Sink& sink, const Expect& expect) {
  Result<json::Value> doc = json::Value::parse(body);
  if (!doc) return feed_error(fmt::format("invalid JSON Feed: {}", std::string(doc.error())));
  const json::Value* items = doc->is_object() ? doc->find("items") : nullptr;
  // The document must be an object with an array under items; an object without it is an error,
  // not an empty feed.
  if (items == nullptr || items->kind() != json::Kind::Array) return feed_error("a JSON document without items");
  // The announced count includes array members that are not objects, though those are skipped and
  // not in the returned count.
  if (expect) expect(items->as_array().size());
  Scratch scratch;
  std::vector<std::string_view> links;
  std::size_t count = 0;
  for (const json::Value& item : items->as_array()) {
    if (!item.is_object()) continue;
    scratch.clear();
    links.clear();
    FeedEntryView e;
    if (const json::Value* id = item.find("id")) {
      if (id->kind() == json::Kind::String) {
        e.id = trim_white_space(valid(id->as_string(), TextRules{true}, scratch));
      } else if (id->kind() == json::Kind::Number) {
        // A numeric id becomes its JSON text from dump, kept in scratch.
        e.id = scratch.keep(id->dump());
      }
    }
    e.title = json_text(item, "title", scratch);
    // Links list url before external_url, each only when it is a string.
    for (const std::string_view key : {"url", "external_url"}) {
      if (auto link = json_text(item, key, scratch)) links.push_back(*link);
    }
    e.links = links;
    e.summary = json_text(item, "summary", scratch);
    // A date that is not a string gives no time, and neither does a string that parses in neither
    // format.
    if (auto t = json_text(item, "date_published", scratch)) e.published = feed_date_seconds(*t);
    if (auto t = json_text(item, "date_modified", scratch)) e.updated = feed_date_seconds(*t);
    ++count;
    sink(e);
  }
  return count;
}

}  // namespace

std::optional<std::int64_t> feed_date_seconds(std::string_view text) {
  std::string repaired;
  // Any caller may pass any bytes, so invalid UTF-8 is repaired before the date parsers see it.
  if (!feed_is_utf8(text)) {
    repaired = to_utf8_lossy(text);
    text = repaired;
  }
  const std::string_view t = trim_white_space(text);
  // RFC 2822 is tried first, RFC 3339 only when it gives nothing.
  if (auto v = rfc2822_unix_seconds(t)) return v;
  return rfc3339_unix_seconds(t);
}

Result<std::size_t> parse_feed_entries(std::string_view body, std::string_view charset_hint, const Sink& sink,
                                       const Expect& expect) {
  const FeedCharset charset = feed_charset(body, charset_hint);
  std::string text = feed_body_to_utf8(body, charset);
  // The byte-order mark is skipped only for this test; parse_xml still receives the whole text.
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                                 text[start] == '\n')) {
    ++start;
  }
  // A body of only white space, or of a byte-order mark alone, is an error.
  if (start == text.size()) return feed_error("the body is empty");
  // JSON is recognised only by '{' as the first significant character.
  if (text[start] == '{') return parse_json_feed(std::string_view(text).substr(start), sink, expect);
  return parse_xml(text, charset, sink, expect);
}

Result<std::vector<FeedEntry>> parse_feed(std::string_view body, std::string_view charset_hint) {
  std::vector<FeedEntry> entries;
  const Expect reserve = [&](std::size_t n) { entries.reserve(n); };
  const Result<std::size_t> parsed = parse_feed_entries(body, charset_hint, [&](const FeedEntryView& v) {
    FeedEntry& e = entries.emplace_back();
    // Each view is copied into owned strings here, since the views die with the next entry.
    e.id = v.id;
    if (v.title) e.title = std::string(*v.title);
    e.links.assign(v.links.begin(), v.links.end());
    if (v.summary) e.summary = std::string(*v.summary);
    e.published = v.published;
    e.updated = v.updated;
  }, reserve);
  if (!parsed) return fail(std::string(parsed.error()));
  return entries;
}

}  // namespace dk

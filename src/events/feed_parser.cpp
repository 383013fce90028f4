#include "events/feed_parser.hpp"

#include <fmt/format.h>

#include <cstring>
#include <pugixml.hpp>

#include "core/text.hpp"
#include "core/time_text.hpp"
#include "core/utf8.hpp"
#include "events/feed_charset.hpp"
#include "records/json_value.hpp"

namespace dk {
namespace {

Failure feed_error(std::string_view why) { return fail(fmt::format("feed could not be read: {}", why)); }

std::string clean(std::string text) { return is_utf8(text) ? std::move(text) : to_utf8_lossy(text); }

std::string trimmed(std::string_view text) {
  const std::string repaired = clean(std::string(text));
  return std::string(trim_white_space(repaired));
}

// The name after any namespace prefix.
std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool has_prefix(const pugi::xml_node& node) { return std::strchr(node.name(), ':') != nullptr; }

// The first child with this local name, preferring one without a namespace prefix.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view local) {
  pugi::xml_node prefixed;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || local_name(c) != local) continue;
    if (!has_prefix(c)) return c;
    if (!prefixed) prefixed = c;
  }
  return prefixed;
}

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
std::string text_of(const pugi::xml_node& node) {
  std::string out;
  append_text(node, out);
  return clean(std::move(out));
}

std::optional<std::string> optional_text(const pugi::xml_node& node) {
  if (!node) return std::nullopt;
  return text_of(node);
}

std::optional<std::int64_t> date_of(const pugi::xml_node& node) {
  if (!node) return std::nullopt;
  return feed_date_seconds(text_of(node));
}

// Links: an element with an href (Atom, atom:link in RSS) gives the href, any other its text.
std::vector<std::string> links_of(const pugi::xml_node& item) {
  std::vector<std::string> links;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || local_name(c) != "link") continue;
    if (const pugi::xml_attribute href = c.attribute("href")) {
      links.push_back(trimmed(href.value()));
    } else {
      std::string text = trimmed(text_of(c));
      if (!text.empty()) links.push_back(std::move(text));
    }
  }
  return links;
}

FeedEntry rss_item(const pugi::xml_node& item) {
  FeedEntry e;
  if (const pugi::xml_node guid = child(item, "guid")) {
    e.id = trimmed(text_of(guid));
  } else if (const pugi::xml_attribute about = item.attribute("rdf:about")) {
    e.id = trimmed(about.value());
  }
  e.title = optional_text(child(item, "title"));
  e.links = links_of(item);
  e.summary = optional_text(child(item, "description"));
  e.published = date_of(child(item, "pubDate"));
  if (!e.published) e.published = date_of(child(item, "date"));  // dc:date
  e.updated = date_of(child(item, "updated"));
  return e;
}

FeedEntry atom_entry(const pugi::xml_node& entry) {
  FeedEntry e;
  if (const pugi::xml_node id = child(entry, "id")) e.id = trimmed(text_of(id));
  e.title = optional_text(child(entry, "title"));
  e.links = links_of(entry);
  e.summary = optional_text(child(entry, "summary"));
  e.published = date_of(child(entry, "published"));
  if (!e.published) e.published = date_of(child(entry, "issued"));  // Atom 0.3
  e.updated = date_of(child(entry, "updated"));
  if (!e.updated) e.updated = date_of(child(entry, "modified"));
  return e;
}

void collect_items(const pugi::xml_node& parent, std::vector<FeedEntry>& out) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c) == "item") out.push_back(rss_item(c));
  }
}

Result<std::vector<FeedEntry>> parse_xml(std::string& body, FeedCharset charset) {
  pugi::xml_document doc;
  // parse_default leaves DOCTYPE out (skipped, never interpreted): no DTD, no external or declared entity.
  // A title of only spaces is still a title, so white space alone in an element is kept.
  const pugi::xml_encoding encoding = charset == FeedCharset::utf16 ? pugi::encoding_auto : pugi::encoding_utf8;
  const pugi::xml_parse_result parsed = doc.load_buffer_inplace(body.data(), body.size(),
                                                                  pugi::parse_default | pugi::parse_ws_pcdata_single, encoding);
  if (!parsed) return feed_error(fmt::format("{} at byte {}", parsed.description(), parsed.offset));
  const pugi::xml_node root = doc.document_element();
  const std::string_view root_name = local_name(root);
  std::vector<FeedEntry> entries;
  if (root_name == "rss" || root_name == "RDF") {
    // RSS 0.9x and 2.0 keep their items in the channel; RSS 0.90 and 1.0 beside it.
    if (const pugi::xml_node channel = child(root, "channel")) collect_items(channel, entries);
    collect_items(root, entries);
    return entries;
  }
  if (root_name == "feed") {
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_element && local_name(c) == "entry") entries.push_back(atom_entry(c));
    }
    return entries;
  }
  return feed_error(fmt::format("the document is not RSS or Atom (root element <{}>)", clean(root.name())));
}

std::optional<std::string> json_text(const json::Value& item, std::string_view key) {
  const json::Value* v = item.find(key);
  if (v == nullptr || v->kind() != json::Kind::String) return std::nullopt;
  return clean(v->as_string());
}

Result<std::vector<FeedEntry>> parse_json_feed(std::string_view body) {
  Result<json::Value> doc = json::Value::parse(body);
  if (!doc) return feed_error(fmt::format("invalid JSON Feed: {}", std::string(doc.error())));
  const json::Value* items = doc->is_object() ? doc->find("items") : nullptr;
  if (items == nullptr || items->kind() != json::Kind::Array) return feed_error("a JSON document without items");
  std::vector<FeedEntry> entries;
  for (const json::Value& item : items->as_array()) {
    if (!item.is_object()) continue;
    FeedEntry e;
    if (const json::Value* id = item.find("id")) {
      if (id->kind() == json::Kind::String) {
        e.id = trimmed(id->as_string());
      } else if (id->kind() == json::Kind::Number) {
        e.id = id->dump();
      }
    }
    e.title = json_text(item, "title");
    for (const std::string_view key : {"url", "external_url"}) {
      if (auto link = json_text(item, key)) e.links.push_back(std::move(*link));
    }
    e.summary = json_text(item, "summary");
    if (auto t = json_text(item, "date_published")) e.published = feed_date_seconds(*t);
    if (auto t = json_text(item, "date_modified")) e.updated = feed_date_seconds(*t);
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace

std::optional<std::int64_t> feed_date_seconds(std::string_view text) {
  const std::string repaired = clean(std::string(text));
  const std::string_view t = trim_white_space(repaired);
  if (auto v = rfc2822_unix_seconds(t)) return v;
  return rfc3339_unix_seconds(t);
}

Result<std::vector<FeedEntry>> parse_feed(std::string_view body, std::string_view charset_hint) {
  const FeedCharset charset = feed_charset(body, charset_hint);
  std::string text = feed_body_to_utf8(body, charset);
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' ||
                                 text[start] == '\n')) {
    ++start;
  }
  if (start == text.size()) return feed_error("the body is empty");
  if (text[start] == '{') return parse_json_feed(std::string_view(text).substr(start));
  return parse_xml(text, charset);
}

}  // namespace dk

/*
 * Builds, parses, looks up, writes and compares JSON value trees. Objects are vectors of members
 * sorted by key, so find and set use binary search and write emits keys in ascending order.
 * read_from pulls one value from a Reader recursively; keep_last objects merge repeated keys
 * through normalise, while keep_all only sorts them, leaving repeats adjacent in text order, where
 * is_shadowed lets find, write and operator== see just the last of each.
 */
#include "records/json_value.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

namespace dk::json {
namespace {

bool less_key(const Value::Member& a, const Value::Member& b) { return a.first < b.first; }

// Stable sorting keeps repeats in their given order, so the last one given ends last:
// {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3 and comes out as a:2, b:3.
void normalise(Value::Object& members) {
  std::stable_sort(members.begin(), members.end(), less_key);
  // Of equal keys keep the last one given.
  Value::Object out;
  out.reserve(members.size());
  for (auto& m : members) {
    if (!out.empty() && out.back().first == m.first) {
      out.back().second = std::move(m.second);
    } else {
      out.push_back(std::move(m));
    }
  }
  members.swap(out);
}

// Whether the member at `index` is followed by another of the same key (and so is not the one that counts).
bool is_shadowed(const Value::Object& members, std::size_t index) {
  // Relies on the key order, which puts every repeat of a key next to the others.
  return index + 1 < members.size() && members[index + 1].first == members[index].first;
}

// Walks both lists in step over only the members that count, the last of each key; so a keep_all
// {"a":1,"a":2} equals {"a":2}.
bool same_members(const Value::Object& a, const Value::Object& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    while (i < a.size() && is_shadowed(a, i)) ++i;
    while (j < b.size() && is_shadowed(b, j)) ++j;
    // Equal only when both lists run out together; a member left on one side makes them differ.
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i].first != b[j].first || !(a[i].second == b[j].second)) return false;
    ++i;
    ++j;
  }
}

}  // namespace

Value Value::object(Object members) {
  normalise(members);
  Value v;
  v.data_ = std::move(members);
  return v;
}

bool Value::read_from(Reader& reader, Value& out, RepeatedKeys repeated) {
  Kind kind;
  if (!reader.peek(kind)) return false;
  switch (kind) {
    case Kind::Null:
      out = Value();
      return reader.read_null();
    case Kind::Bool: {
      bool b;
      if (!reader.read_bool(b)) return false;
      out = Value(b);
      return true;
    }
    case Kind::Number: {
      Number n;
      if (!reader.read_number(n)) return false;
      out = Value(n);
      return true;
    }
    case Kind::String: {
      std::string s;
      if (!reader.read_string(s)) return false;
      out = Value(std::move(s));
      return true;
    }
    case Kind::Array: {
      if (!reader.begin_array()) return false;
      Array items;
      bool more;
      while (true) {
        if (!reader.next_element(more)) return false;
        if (!more) break;
        items.emplace_back();
        if (!read_from(reader, items.back(), repeated)) return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case Kind::Object: {
      if (!reader.begin_object()) return false;
      Object members;
      bool more;
      std::string_view key;
      while (true) {
        if (!reader.next_key(key, more)) return false;
        if (!more) break;
        // The key is copied before the value is read, because its view may point into the reader's
        // scratch buffer, which reading a string value overwrites.
        members.emplace_back(std::string(key), Value());
        if (!reader.colon() || !read_from(reader, members.back().second, repeated)) return false;
      }
      if (repeated == RepeatedKeys::keep_last) {
        out = object(std::move(members));
        return true;
      }
      std::stable_sort(members.begin(), members.end(), less_key);  // repeats stay, in the text's order
      out = Value();
      out.data_ = std::move(members);
      return true;
    }
  }
  return false;
}

Result<Value> Value::parse(std::string_view text, RepeatedKeys repeated) {
  Reader reader(text);
  Value v;
  // The text must hold one value followed only by white space; either failure returns the reader's
  // single error text.
  if (!read_from(reader, v, repeated) || !reader.finish()) return fail(reader.error());
  return v;
}

const Value* Value::find(std::string_view key) const {
  const auto* obj = std::get_if<Object>(&data_);
  // A value that is no object has no members: nullptr, not an error.
  if (!obj) return nullptr;
  // The last of a repeated key counts.
  auto it = std::upper_bound(obj->begin(), obj->end(), key,
                             [](std::string_view k, const Member& m) { return k < m.first; });
  // upper_bound lands just past the last member with this key, so its predecessor is that last one
  // when the key is present at all.
  if (it == obj->begin() || std::prev(it)->first != key) return nullptr;
  return &std::prev(it)->second;
}

void Value::set(std::string key, Value v) {
  auto& obj = std::get<Object>(data_);
  // lower_bound finds the first of any repeats; std::get throws std::bad_variant_access when this
  // is not an object.
  auto it = std::lower_bound(obj.begin(), obj.end(), key, [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != obj.end() && it->first == key) {
    it->second = std::move(v);
    auto end = std::next(it);
    while (end != obj.end() && end->first == it->first) ++end;
    obj.erase(std::next(it), end);  // repeats of a parsed key go with the replaced value
  } else {
    // Inserting at the lower bound keeps the members sorted.
    obj.insert(it, Member(std::move(key), std::move(v)));
  }
}

void Value::write(std::string& out) const {
  switch (kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: write_bool(out, as_bool()); return;
    case Kind::Number: {
      const Number& n = as_number();
      switch (n.type) {
        case Number::Type::UInt: write_u64(out, n.u); return;
        case Number::Type::Int: write_i64(out, n.i); return;
        case Number::Type::Float: write_f64(out, n.f); return;
      }
      return;
    }
    case Kind::String: write_string(out, as_string()); return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : as_array()) {
        if (!first) out.push_back(',');
        first = false;
        item.write(out);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      const Object& members = as_object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (is_shadowed(members, i)) continue;  // a repeated key is written once, with its last value
        if (!first) out.push_back(',');
        first = false;
        write_string(out, members[i].first);
        out.push_back(':');
        members[i].second.write(out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string Value::dump() const {
  std::string out;
  write(out);
  return out;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return a.as_bool() == b.as_bool();
    case Kind::Number: {
      const Number& x = a.as_number();
      const Number& y = b.as_number();
      // Numbers of different types differ even at equal value: UInt 5 and Float 5.0 are unequal.
      if (x.type != y.type) return false;
      switch (x.type) {
        case Number::Type::UInt: return x.u == y.u;
        case Number::Type::Int: return x.i == y.i;
        // IEEE comparison: NaN never equals itself, and 0.0 equals -0.0.
        case Number::Type::Float: return x.f == y.f;
      }
      return false;
    }
    case Kind::String: return a.as_string() == b.as_string();
    // Vector comparison calls this operator on each item, recursing into nested values.
    case Kind::Array: return a.as_array() == b.as_array();
    case Kind::Object: return same_members(a.as_object(), b.as_object());
  }
  return false;
}

}  // namespace dk::json

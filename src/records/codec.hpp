/*
 * Derives JSON readers and writers for scalars, optionals, vectors, parsed Values and described
 * records from one Codec<T> template, chosen by member type. Each read is written against a source
 * type Src, which both the text Reader and the parsed-value ValueReader provide, so one codec
 * serves read_json and read_value. A read returns false at the first failure, handing back the
 * result of the source's error call, and the entry points turn that into a failed Result. A record
 * reads from an object keyed by name or from an array in field order, and always writes as an
 * object in field order.
 */
#pragma once
// Records are declared once (fields in order, with their options); readers and writers are derived from that.
//
//   struct Candle { std::int64_t time = 0; double open = 0; ... };
//   constexpr auto describe_record(const Candle*) {
//     return json::record<Candle>("Candle", json::field("time", &Candle::time), json::field("open", &Candle::open), ...);
//   }
//
// The function is found by argument-dependent lookup, so it sits beside the struct in the same namespace.
#include <fmt/format.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "records/json_reader.hpp"
#include "records/json_value.hpp"
#include "records/json_writer.hpp"
#include "records/value_reader.hpp"

namespace dk::json {

// Field options.
enum FieldFlags : unsigned {
  kRequired = 0,
  kDefault = 1,       // a missing key (or missing trailing array element) keeps the member's initial value
  kOmitIfAbsent = 2,  // an empty optional is left out of the written object instead of written as null
};

// Pairs a key with a pointer to a member of C. Member is the type that Codec dispatch and the
// required check inspect.
template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  unsigned flags;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, unsigned flags = kRequired) {
  return Field<C, M>{key, member, flags};
}

template <class C, class... F>
struct RecordDesc {
  std::string_view name;
  // Held in declaration order; that order sets the key order when writing and the element order of
  // the array form.
  std::tuple<F...> fields;
  static constexpr std::size_t size = sizeof...(F);
};

template <class C, class... F>
constexpr RecordDesc<C, F...> record(std::string_view name, F... fields) {
  return RecordDesc<C, F...>{name, std::tuple<F...>(fields...)};
}

// A type counts as a record when describe_record can be called with a null pointer to it. The
// pointer only selects the overload and is never dereferenced.
template <class T>
concept Record = requires { describe_record(static_cast<const T*>(nullptr)); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T, class Enable = void>
struct Codec;

// Keys are short: an inline byte loop beats a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static void write(std::string& out, bool v) { write_bool(out, v); }
  template <class Src>
  static bool read(Src& src, bool& v) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Bool) return src.invalid_type(expected);
    return src.read_bool(v);
  }
};

// Names the expected type in error messages. Any size other than 1, 2 or 4 is reported as the
// 64-bit name.
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I, void> {
  static constexpr std::string_view expected = integer_name<I>();
  // Every integer is widened and written through the 64-bit writer that matches its signedness.
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) {
      write_i64(out, v);
    } else {
      write_u64(out, v);
    }
  }
  template <class Src>
  static bool read(Src& src, I& v) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Number) return src.invalid_type(expected);
    Number n;
    if (!src.read_number(n)) return false;
    // A UInt is checked only against the top of the range, and an Int only against the bottom. For
    // std::int8_t, 200 as UInt fails and -5 as Int reads. An unsigned target rejects every Int,
    // and every target rejects a Float.
    switch (n.type) {
      case Number::Type::UInt:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return src.invalid_value(n, expected);
        v = static_cast<I>(n.u);
        return true;
      case Number::Type::Int:
        if constexpr (std::is_signed_v<I>) {
          if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return src.invalid_value(n, expected);
          v = static_cast<I>(n.i);
          return true;
        } else {
          return src.invalid_value(n, expected);
        }
      case Number::Type::Float: return src.invalid_number_type(n, expected);
    }
    // Reached only if n.type holds none of the three enumerators.
    return false;
  }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  static void write(std::string& out, double v) { write_f64(out, v); }
  template <class Src>
  static bool read(Src& src, double& v) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Number) return src.invalid_type(expected);
    Number n;
    if (!src.read_number(n)) return false;
    // Any number kind is accepted and converted with no range check.
    v = n.as_f64();
    return true;
  }
};

template <>
struct Codec<float> {
  static constexpr std::string_view expected = "f32";
  static void write(std::string& out, float v) { write_f32(out, v); }
  template <class Src>
  static bool read(Src& src, float& v) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Number) return src.invalid_type(expected);
    Number n;
    if (!src.read_number(n)) return false;
    // Read as a double first, then narrowed to float.
    v = static_cast<float>(n.as_f64());
    return true;
  }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  template <class Src>
  static bool read(Src& src, std::string& v) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::String) return src.invalid_type(expected);
    return src.read_string(v);
  }
};

template <>
struct Codec<Value> {
  static void write(std::string& out, const Value& v) { v.write(out); }
  template <class Src>
  static bool read(Src& src, Value& v) {
    // A text source builds the Value by parsing it, while a value source hands over its current
    // value whole.
    if constexpr (Src::kFromText) {
      return Value::read_from(src, v);
    } else {
      v = src.pending();
      return true;
    }
  }
};

template <class T>
struct Codec<std::optional<T>, void> {
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(out, *v);
    } else {
      write_null(out);
    }
  }
  template <class Src>
  static bool read(Src& src, std::optional<T>& v) {
    Kind k;
    if (!src.peek(k)) return false;
    // Null resets the optional and consumes the null. Otherwise a default T is emplaced and read
    // in place, so after a failed read the optional stays engaged with a partly read value.
    if (k == Kind::Null) {
      v.reset();
      return src.read_null();
    }
    return Codec<T>::read(src, v.emplace());
  }
};

template <class T>
struct Codec<std::vector<T>, void> {
  static constexpr std::string_view expected = "a sequence";
  static void write(std::string& out, const std::vector<T>& v) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) out.push_back(',');
      first = false;
      Codec<T>::write(out, item);
    }
    out.push_back(']');
  }
  template <class Src>
  static bool read(Src& src, std::vector<T>& v) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Array) return src.invalid_type(expected);
    if (!src.begin_array()) return false;
    // Earlier contents are dropped only after the opening bracket has been accepted; a failure
    // part way leaves the elements read so far.
    v.clear();
    bool more;
    while (true) {
      // more turns false at the closing bracket, which ends the list successfully, so an empty
      // array gives an empty vector.
      if (!src.next_element(more)) return false;
      if (!more) return true;
      if (!Codec<T>::read(src, v.emplace_back())) return false;
    }
  }
};

template <class T>
inline constexpr auto record_desc = describe_record(static_cast<const T*>(nullptr));

template <class T>
using RecordFields = std::remove_cvref_t<decltype(record_desc<T>.fields)>;

template <class T, std::size_t I>
using RecordMember = typename std::tuple_element_t<I, RecordFields<T>>::Member;

template <class T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> record_keys(std::index_sequence<I...>) {
  return {std::get<I>(record_desc<T>.fields).key...};
}

// A field that must be present in the object form: neither optional nor defaulted.
template <class T, std::size_t... I>
constexpr std::array<bool, sizeof...(I)> record_required(std::index_sequence<I...>) {
  // An optional member, or one flagged kDefault, never causes missing_field in the object form.
  // The array form consults only kDefault.
  return {(!is_optional<RecordMember<T, I>>::value && !(std::get<I>(record_desc<T>.fields).flags & kDefault))...};
}

template <Record T>
struct Codec<T, void> {
  static constexpr const auto& desc = record_desc<T>;
  static constexpr std::size_t N = std::tuple_size_v<RecordFields<T>>;
  // Public, so other code can match keys against the same table that the reader uses.
  static constexpr std::array<std::string_view, N> keys = record_keys<T>(std::make_index_sequence<N>{});
  static constexpr std::array<bool, N> required = record_required<T>(std::make_index_sequence<N>{});

  template <std::size_t I>
  using MemberOf = RecordMember<T, I>;

  static std::string expected() { return fmt::format("struct {}", desc.name); }
  static std::string expected_length() {
    return fmt::format("struct {} with {} element{}", desc.name, N, N == 1 ? "" : "s");
  }

  static void write(std::string& out, const T& v) {
    out.push_back('{');
    bool first = true;
    // The fold visits fields in declaration order, and first decides whether a comma goes before
    // each key.
    std::apply([&](const auto&... f) { (write_field(out, v, f, first), ...); }, desc.fields);
    out.push_back('}');
  }

  template <class Src>
  static bool read(Src& src, T& v) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k == Kind::Object) return read_object(src, v);
    if (k == Kind::Array) return read_array(src, v);
    return src.invalid_type(expected());
  }

 private:
  template <class F>
  static void write_field(std::string& out, const T& v, const F& f, bool& first) {
    const auto& member = v.*(f.member);
    if constexpr (is_optional<typename F::Member>::value) {
      // The flag only takes effect for optional members. Skipping happens before the comma step,
      // so an omitted leading field leaves no stray comma.
      if ((f.flags & kOmitIfAbsent) && !member.has_value()) return;
    }
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(f.key);
    out.append("\":");
    Codec<typename F::Member>::write(out, member);
  }

  template <class Src, std::size_t... I>
  static bool read_field_at(Src& src, T& v, std::size_t index, std::index_sequence<I...>) {
    bool ok = false;
    (void)((index == I ? (ok = Codec<MemberOf<I>>::read(src, v.*(std::get<I>(desc.fields).member)), true) : false) ||
           ...);
    return ok;
  }

  template <class Src>
  static bool read_object(Src& src, T& v) {
    if (!src.begin_object()) return false;
    std::bitset<N> seen;
    // Keys arriving in declaration order match at hint with one comparison, falling back to a full
    // scan. For fields a, b, c, reading a sets hint to 1, so b then matches directly.
    std::size_t hint = 0;
    while (true) {
      std::string_view key;
      bool more;
      if (!src.next_key(key, more)) return false;
      if (!more) break;
      std::size_t index = N;
      if (hint < N && same_key(keys[hint], key)) {
        index = hint;
      } else {
        for (std::size_t i = 0; i < N; ++i) {
          if (same_key(keys[i], key)) {
            index = i;
            break;
          }
        }
      }
      // Unknown keys are consumed together with their value and otherwise ignored.
      if (index == N) {
        if (!src.colon() || !src.skip_value()) return false;
        continue;
      }
      // A key repeated in the same object fails, even if its first value was valid.
      if (seen[index]) return src.duplicate_field(keys[index]);
      seen[index] = true;
      hint = index + 1;
      if (!src.colon() || !read_field_at(src, v, index, std::make_index_sequence<N>{})) return false;
    }
    // Required keys are checked only after the whole object has been read, so their order in the
    // text does not matter.
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && required[i]) return src.missing_field(keys[i]);
    }
    return true;
  }

  template <class Src, std::size_t... I>
  static bool read_elements(Src& src, T& v, bool& ended, std::index_sequence<I...>) {
    // Each field consumes the next element. Once the array has ended, every remaining field must
    // be kDefault, and it keeps its initial value. For fields (x required, y kDefault), [1] sets x
    // to 1 and leaves y; [] fails at index 0.
    auto one = [&](auto index_constant) {
      constexpr std::size_t i = decltype(index_constant)::value;
      const auto& f = std::get<i>(desc.fields);
      if (!ended) {
        bool more;
        if (!src.next_element(more)) return false;
        ended = !more;
      }
      if (ended) {
        if (f.flags & kDefault) return true;
        return src.invalid_length(i, expected_length());
      }
      return Codec<MemberOf<i>>::read(src, v.*(f.member));
    };
    // The && fold stops at the first field that fails.
    return (one(std::integral_constant<std::size_t, I>{}) && ...);
  }

  template <class Src>
  static bool read_array(Src& src, T& v) {
    if (!src.begin_array()) return false;
    bool ended = false;
    if (!read_elements(src, v, ended, std::make_index_sequence<N>{})) return false;
    // If every field took an element, one more step must find the closing bracket. For two fields,
    // [1,2,3] fails here.
    if (!ended) {
      bool more;
      if (!src.next_element(more)) return false;
      if (more) return src.too_many_elements();
    }
    return true;
  }
};

// Reads one whole JSON text as T; only white space may follow the value.
template <class T>
Result<T> read_json(std::string_view text) {
  Reader reader(text);
  // Value-initialised, so kDefault members keep their default member initialisers when their key
  // is missing.
  T v{};
  // finish rejects anything other than white space after the value.
  if (!Codec<T>::read(reader, v) || !reader.finish()) return fail(reader.error());
  return v;
}

// Reads T from a parsed value (errors carry no position).
template <class T>
Result<T> read_value(const Value& value) {
  ValueReader reader(value);
  T v{};
  // No finish step: a parsed value has no trailing text to check.
  if (!Codec<T>::read(reader, v)) return fail(reader.error());
  return v;
}

template <class T>
void write_json(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  Codec<T>::write(out, v);
  return out;
}

// The record as a value: an object whose keys are then held (and written) in ascending order.
template <class T>
Value to_value(const T& v) {
  // Writes the JSON text and parses it back to produce the Value.
  return Value::parse(to_json(v)).value();
}

}  // namespace dk::json

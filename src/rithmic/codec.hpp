#pragma once
// The encoder and decoder that every message gets from its schema: exact-size encoding in field-number order, and
// in-place decoding (texts are FrameText views into the frame) with the wire rules shared by all Rithmic messages.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/result.hpp"
#include "rithmic/decode_state.hpp"
#include "rithmic/schema.hpp"
#include "rithmic/utf8.hpp"
#include "rithmic/wire.hpp"

namespace dk::rithmic {
namespace detail {

template <class T>
constexpr std::uint64_t to_varint(T value) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));  // sign-extended: ten bytes when negative
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? 1 : 0;
  } else {
    return value;
  }
}

template <class T>
constexpr T from_varint(std::uint64_t raw) {
  if constexpr (std::is_same_v<T, bool>) {
    return raw != 0;
  } else {
    return static_cast<T>(raw);  // 32-bit fields keep the low 32 bits
  }
}

template <class T>
std::size_t value_size(const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    return 8;
  } else if constexpr (std::is_same_v<T, FrameText>) {
    return varint_size(value.size()) + value.size();
  } else {
    return varint_size(to_varint(value));
  }
}

template <class T>
std::uint8_t* write_value(std::uint8_t* out, const T& value) {
  if constexpr (std::is_same_v<T, double>) {
    return write_double(out, value);
  } else if constexpr (std::is_same_v<T, FrameText>) {
    out = write_varint(out, value.size());
    if (!value.empty()) std::memcpy(out, value.data(), value.size());
    return out + value.size();
  } else {
    return write_varint(out, to_varint(value));
  }
}

template <class F, class Msg>
std::size_t field_size(const Msg& msg) {
  constexpr std::size_t kKeySize = varint_size(F::kKey);
  const auto& member = msg.*F::kMember;
  if constexpr (F::kCardinality == Cardinality::required) {
    return kKeySize + value_size(member);
  } else if constexpr (F::kCardinality == Cardinality::optional) {
    return member ? kKeySize + value_size(*member) : 0;
  } else if constexpr (std::is_same_v<typename F::Value, double>) {
    return member.size() * (kKeySize + 8);
  } else {
    std::size_t size = member.size() * kKeySize;
    for (const auto& value : member) size += value_size(static_cast<typename F::Value>(value));
    return size;
  }
}

template <class F, class Msg>
std::uint8_t* write_field(std::uint8_t* out, const Msg& msg) {
  const auto& member = msg.*F::kMember;
  if constexpr (F::kCardinality == Cardinality::required) {
    out = write_varint(out, F::kKey);
    return write_value(out, member);
  } else if constexpr (F::kCardinality == Cardinality::optional) {
    if (!member) return out;
    out = write_varint(out, F::kKey);
    return write_value(out, *member);
  } else {
    for (const auto& value : member) {  // unpacked: one key per element
      out = write_varint(out, F::kKey);
      out = write_value(out, static_cast<typename F::Value>(value));
    }
    return out;
  }
}

// The encoded key of a field, for spotting the next element of an unpacked list without a full key decode.
template <std::uint32_t Key>
struct KeyBytes {
  static constexpr std::size_t kSize = varint_size(Key);
  static constexpr std::array<std::uint8_t, kSize> kBytes = [] {
    std::array<std::uint8_t, kSize> bytes{};
    std::uint64_t value = Key;
    for (std::size_t i = 0; i < kSize; ++i, value >>= 7) {
      bytes[i] = static_cast<std::uint8_t>((value & 0x7F) | (i + 1 < kSize ? 0x80 : 0));
    }
    return bytes;
  }();

  // Steps over the key when the next bytes are exactly it.
  static bool skip_if_next(const std::uint8_t*& p, const std::uint8_t* end) {
    if (static_cast<std::size_t>(end - p) < kSize) return false;
    for (std::size_t i = 0; i < kSize; ++i) {
      if (p[i] != kBytes[i]) return false;
    }
    p += kSize;
    return true;
  }
};

template <class T>
[[gnu::always_inline]] inline Cursor read_value(Cursor p, DecodeState& state, T& out) {
  if constexpr (std::is_same_v<T, double>) {
    if (state.left(p) < 8) return state.fail(DecodeFault::buffer_underflow);
    out = load_double(p);
    return p + 8;
  } else if constexpr (std::is_same_v<T, FrameText>) {
    std::uint64_t length;
    p = read_varint(p, state.end, length);
    if (!p) return state.fail(DecodeFault::invalid_varint);
    if (length > state.left(p)) return state.fail(DecodeFault::buffer_underflow);
    if (!is_valid_utf8(p, length)) return state.fail(DecodeFault::invalid_utf8);
    out = FrameText(std::string_view(reinterpret_cast<const char*>(p), length));
    return p + length;
  } else {
    std::uint64_t raw;
    p = read_varint(p, state.end, raw);
    if (!p) return state.fail(DecodeFault::invalid_varint);
    out = from_varint<T>(raw);
    return p;
  }
}

// A packed run of numbers: a length, then the values back to back; it must end exactly at that length.
template <class T>
Cursor read_packed(Cursor p, DecodeState& state, std::vector<T>& out) {
  std::uint64_t length;
  p = read_varint(p, state.end, length);
  if (!p) return state.fail(DecodeFault::invalid_varint);
  if (length > state.left(p)) return state.fail(DecodeFault::buffer_underflow);
  const Cursor run_end = p + length;
  if constexpr (std::is_same_v<T, double>) {
    if (length % 8 != 0) return state.fail(DecodeFault::buffer_underflow);
    out.reserve(out.size() + length / 8);
    for (; p < run_end; p += 8) out.push_back(load_double(p));
    return p;
  } else {
    while (p < run_end) {
      std::uint64_t raw;
      p = read_varint(p, state.end, raw);  // may run past the run's end, which is then refused below
      if (!p) return state.fail(DecodeFault::invalid_varint);
      out.push_back(from_varint<T>(raw));
    }
    if (p != run_end) return state.fail(DecodeFault::delimited_length_exceeded);
    return p;
  }
}

template <class Msg, std::size_t I>
[[gnu::always_inline]] inline Cursor decode_field(Msg& msg, Cursor p, DecodeState& state, WireType wire_type) {
  using F = FieldAt<Msg, I>;
  using Value = typename F::Value;
  auto& member = msg.*F::kMember;
  if constexpr (F::kCardinality != Cardinality::repeated) {
    if (wire_type != F::kWireType) return state.fail_wire_type(wire_type, F::kWireType);
    Value value;
    p = read_value(p, state, value);
    if (p) member = value;  // the last occurrence wins
    return p;
  } else {
    if (wire_type == F::kWireType) {
      // Encoders write a list's elements back to back: take the following ones here, key by key.
      do {
        Value value;
        p = read_value(p, state, value);
        if (!p) return p;
        member.push_back(value);
      } while (KeyBytes<F::kKey>::skip_if_next(p, state.end));
      return p;
    }
    if constexpr (!std::is_same_v<Value, FrameText>) {
      if (wire_type == WireType::length_delimited) return read_packed(p, state, member);
    }
    return state.fail_wire_type(wire_type, F::kWireType);
  }
}

template <class Msg>
using FieldDecoder = Cursor (*)(Msg&, Cursor, DecodeState&, WireType);

template <class Msg>
inline constexpr auto kFieldDecoders = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<FieldDecoder<Msg>, sizeof...(I)>{&decode_field<Msg, I>...};
}(std::make_index_sequence<kFieldCount<Msg>>{});

// Index of the field with this number, or kFieldCount when the message has none. Fields mostly arrive in table
// order, so the field after the last one is tried first.
template <class Msg>
[[gnu::always_inline]] inline std::size_t find_field(std::uint32_t number, std::size_t hint) {
  constexpr auto& kNumbers = kFieldNumbers<Msg>;
  constexpr std::size_t kCount = kNumbers.size();
  if (hint < kCount && kNumbers[hint] == number) return hint;
  if (hint + 1 < kCount && kNumbers[hint + 1] == number) return hint + 1;
  const auto* it = std::lower_bound(kNumbers.begin(), kNumbers.end(), number);
  return (it != kNumbers.end() && *it == number) ? static_cast<std::size_t>(it - kNumbers.begin()) : kCount;
}

// Reads a key: refuses keys above 32 bits, wire types 6 and 7, and field number 0.
[[gnu::always_inline]] inline Cursor read_key(Cursor p, DecodeState& state, std::uint32_t& number,
                                              WireType& wire_type) {
  std::uint64_t key;
  p = read_varint(p, state.end, key);
  if (!p) return state.fail(DecodeFault::invalid_varint);
  if (key > 0xFFFFFFFFULL) {
    state.value = key;
    return state.fail(DecodeFault::invalid_key);
  }
  const auto type = static_cast<std::uint32_t>(key & 7);
  if (type > 5) {
    state.value = type;
    return state.fail(DecodeFault::invalid_wire_type_value);
  }
  number = static_cast<std::uint32_t>(key >> 3);
  if (number == 0) return state.fail(DecodeFault::invalid_tag);
  wire_type = static_cast<WireType>(type);
  return p;
}

inline constexpr std::size_t kMaxSkipDepth = 100;

// Skips a group of an unknown field, `p` just after its start key: every field up to the end key of the same
// number, nested groups included, at most kMaxSkipDepth levels deep counting the group itself as level one.
Cursor skip_group(Cursor p, DecodeState& state, std::uint32_t number);

// Skips the value of an unknown field.
[[gnu::always_inline]] inline Cursor skip_field(Cursor p, DecodeState& state, WireType wire_type,
                                                std::uint32_t number) {
  switch (wire_type) {
    case WireType::varint: {
      std::uint64_t ignored;
      p = read_varint(p, state.end, ignored);
      return p ? p : state.fail(DecodeFault::invalid_varint);
    }
    case WireType::sixty_four_bit:
      return state.left(p) < 8 ? state.fail(DecodeFault::buffer_underflow) : p + 8;
    case WireType::thirty_two_bit:
      return state.left(p) < 4 ? state.fail(DecodeFault::buffer_underflow) : p + 4;
    case WireType::length_delimited: {
      std::uint64_t length;
      p = read_varint(p, state.end, length);
      if (!p) return state.fail(DecodeFault::invalid_varint);
      return length > state.left(p) ? state.fail(DecodeFault::buffer_underflow) : p + length;
    }
    case WireType::start_group:
      return skip_group(p, state, number);
    case WireType::end_group:
      break;
  }
  return state.fail(DecodeFault::unexpected_end_group);
}

template <class Msg>
void reset(Msg& msg) {
  for_each_field<Msg>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    auto& member = msg.*F::kMember;
    if constexpr (F::kCardinality == Cardinality::required) {
      member = 0;
    } else if constexpr (F::kCardinality == Cardinality::optional) {
      member.reset();
    } else {
      member.clear();
    }
  });
}

// One step of the in-order pass: when the next key is exactly field I's own key (as encoders write it), decode it
// right here, with neither key decoding nor table look-up.
template <class Msg, std::size_t I>
[[gnu::always_inline]] inline bool decode_if_next(Msg& msg, Cursor& p, DecodeState& state, std::size_t& failed_field) {
  using F = FieldAt<Msg, I>;
  if (!KeyBytes<F::kKey>::skip_if_next(p, state.end)) return true;
  p = decode_field<Msg, I>(msg, p, state, F::kWireType);
  if (p) return true;
  failed_field = I;
  return false;
}

// Decodes every field of the payload into `msg` (which must start empty); on failure `failed_field` is the index
// of the known field the fault lies in, or kFieldCount<Msg> when it lies in a key or a skipped field.
//
// Fields are taken in payload order either way: first an in-order pass over the table takes the fields that come
// in ascending number with their canonical keys; whatever it cannot take (unknown fields, packed runs, fields out of
// order, wrong wire types, odd key encodings) is read by the general loop from where the pass stopped.
template <class Msg>
bool decode_fields(Cursor p, DecodeState& state, Msg& msg, std::size_t& failed_field) {
  static_assert(schema_is_well_formed<Msg>(), "fields must be in strictly ascending order and include template_id");
  constexpr std::size_t kCount = kFieldCount<Msg>;
  failed_field = kCount;
  const bool in_order = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (decode_if_next<Msg, I>(msg, p, state, failed_field) && ...);
  }(std::make_index_sequence<kCount>{});
  if (!in_order) return false;

  std::size_t hint = 0;
  const Cursor end = state.end;
  while (p < end) {
    std::uint32_t number;
    WireType wire_type;
    p = read_key(p, state, number, wire_type);
    if (!p) return false;
    const std::size_t index = find_field<Msg>(number, hint);
    if (index < kCount) {
      p = kFieldDecoders<Msg>[index](msg, p, state, wire_type);
      if (!p) {
        failed_field = index;
        return false;
      }
      hint = index + 1;
    } else {
      p = skip_field(p, state, wire_type, number);
      if (!p) return false;
    }
  }
  return true;
}

}  // namespace detail

// Bytes of the encoded message; never fails. One allocation of exactly the encoded size.
template <class Msg>
std::size_t encoded_size(const Msg& msg) {
  static_assert(schema_is_well_formed<Msg>(), "fields must be in strictly ascending order and include template_id");
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (detail::field_size<FieldAt<Msg, I>>(msg) + ... + 0);
  }(std::make_index_sequence<kFieldCount<Msg>>{});
}

template <class Msg>
std::string encode(const Msg& msg) {
  std::string out(encoded_size(msg), '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(out.data());
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((p = detail::write_field<FieldAt<Msg, I>>(p, msg)), ...);
  }(std::make_index_sequence<kFieldCount<Msg>>{});
  return out;
}

// Decodes one frame's payload into `out`, reusing the capacity of its lists. Texts in `out` point into `payload`,
// which must outlive them. On failure `out` is left empty and the error text names the message and field.
template <class Msg>
Result<void> decode_into(std::string_view payload, Msg& out) {
  detail::reset(out);
  const auto* begin = reinterpret_cast<const std::uint8_t*>(payload.data());
  DecodeState state{begin + payload.size()};
  std::size_t failed_field;
  if (detail::decode_fields(begin, state, out, failed_field)) return {};
  detail::reset(out);
  const std::string_view field = failed_field < kFieldCount<Msg> ? kFieldNames<Msg>[failed_field] : std::string_view{};
  return fail(decode_error_text(state, Schema<Msg>::kName, field));
}

template <class Msg>
Result<Msg> decode(std::string_view payload) {
  Msg msg;
  if (auto done = decode_into(payload, msg); !done) return fail(std::move(done.error()));
  return msg;
}

// Refused at compile time: the decoded texts would point into a string about to be destroyed.
template <class Msg, class Temporary>
  requires std::same_as<Temporary, std::string>
Result<void> decode_into(Temporary&& payload, Msg& out) = delete;
template <class Msg, class Temporary>
  requires std::same_as<Temporary, std::string>
Result<Msg> decode(Temporary&& payload) = delete;

}  // namespace dk::rithmic

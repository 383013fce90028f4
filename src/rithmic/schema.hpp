#pragma once
// How a message is declared once: its C++ members plus a table of (member, field number, name) from which the
// encoder and decoder are derived; a member's C++ type fixes the field's value type, wire type and cardinality.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "rithmic/frame_text.hpp"
#include "rithmic/wire.hpp"

namespace dk::rithmic {

// Member types of a message: `template_id` is a plain int32 (the one required field), every other field an
// optional value or a list.
using OptInt = std::optional<std::int32_t>;
using OptUint = std::optional<std::uint32_t>;
using OptUint64 = std::optional<std::uint64_t>;
using OptBool = std::optional<bool>;
using OptDouble = std::optional<double>;
using OptText = std::optional<FrameText>;
using IntList = std::vector<std::int32_t>;
using Uint64List = std::vector<std::uint64_t>;
using BoolList = std::vector<bool>;
using DoubleList = std::vector<double>;
using TextList = std::vector<FrameText>;

enum class Cardinality : std::uint8_t { required, optional, repeated };

// The value types a field can hold and the wire type each one travels as.
template <class T>
struct ValueTraits;
template <>
struct ValueTraits<std::int32_t> {
  static constexpr WireType kWireType = WireType::varint;
};
template <>
struct ValueTraits<std::uint32_t> {
  static constexpr WireType kWireType = WireType::varint;
};
template <>
struct ValueTraits<std::uint64_t> {
  static constexpr WireType kWireType = WireType::varint;
};
template <>
struct ValueTraits<bool> {
  static constexpr WireType kWireType = WireType::varint;
};
template <>
struct ValueTraits<double> {
  static constexpr WireType kWireType = WireType::sixty_four_bit;
};
template <>
struct ValueTraits<FrameText> {
  static constexpr WireType kWireType = WireType::length_delimited;
};

template <class T>
struct FieldShape {
  static_assert(std::is_same_v<T, std::int32_t>, "only template_id is a required field, and it is an int32");
  static constexpr Cardinality kCardinality = Cardinality::required;
  using Value = T;
};
template <class T>
struct FieldShape<std::optional<T>> {
  static constexpr Cardinality kCardinality = Cardinality::optional;
  using Value = T;
};
template <class T>
struct FieldShape<std::vector<T>> {
  static constexpr Cardinality kCardinality = Cardinality::repeated;
  using Value = T;
};

template <class P>
struct MemberPointer;
template <class C, class M>
struct MemberPointer<M C::*> {
  using Class = C;
  using Type = M;
};

inline constexpr std::uint32_t kMaxFieldNumber = (1U << 29) - 1;

template <auto Member, std::uint32_t Number>
struct Field {
  using Message = typename MemberPointer<decltype(Member)>::Class;
  using Shape = FieldShape<typename MemberPointer<decltype(Member)>::Type>;
  using Value = typename Shape::Value;
  static constexpr auto kMember = Member;
  static constexpr std::uint32_t kNumber = Number;
  static constexpr Cardinality kCardinality = Shape::kCardinality;
  static constexpr WireType kWireType = ValueTraits<Value>::kWireType;
  static constexpr std::uint32_t kKey = make_key(Number, kWireType);
  static_assert(Number >= 1 && Number <= kMaxFieldNumber, "field number out of range");

  std::string_view name;
};

// The field list of one message: the field types in ascending number and their names. A plain pack rather than a
// std::tuple: a tuple of a hundred fields costs every unit that sees the message seconds of overload resolution.
template <class... Fs>
struct FieldTable {
  static constexpr std::size_t kCount = sizeof...(Fs);
  template <std::size_t I>
  using At = std::tuple_element_t<I, std::tuple<Fs...>>;  // names the type only; no tuple is built

  constexpr explicit FieldTable(Fs... fields) : names{fields.name...} {}

  std::array<std::string_view, sizeof...(Fs)> names;
};
template <class... Fs>
FieldTable(Fs...) -> FieldTable<Fs...>;

// Defined once per message, next to its struct: `kName` (the name decode errors use) and `kFields`, a FieldTable of
// DK_RITHMIC_FIELD entries in ascending field number, which is also the order the encoder writes them in.
template <class Msg>
struct Schema;

#define DK_RITHMIC_FIELD(message, member, number) \
  ::dk::rithmic::Field<&message::member, number> { #member }

template <class Msg>
using FieldsOf = std::remove_cvref_t<decltype(Schema<Msg>::kFields)>;

template <class Msg>
inline constexpr std::size_t kFieldCount = FieldsOf<Msg>::kCount;

template <class Msg, std::size_t I>
using FieldAt = typename FieldsOf<Msg>::template At<I>;

template <class Msg>
inline constexpr auto kFieldNumbers = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::uint32_t, sizeof...(I)>{FieldAt<Msg, I>::kNumber...};
}(std::make_index_sequence<kFieldCount<Msg>>{});

template <class Msg>
inline constexpr auto kFieldNames = Schema<Msg>::kFields.names;

template <class Msg>
consteval bool schema_is_well_formed() {
  const auto& numbers = kFieldNumbers<Msg>;
  bool has_template_id = false;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0 && numbers[i - 1] >= numbers[i]) return false;
  }
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((has_template_id = has_template_id || (FieldAt<Msg, I>::kCardinality == Cardinality::required &&
                                            FieldAt<Msg, I>::kNumber == 154467)),
     ...);
  }(std::make_index_sequence<kFieldCount<Msg>>{});
  return has_template_id;
}

// Calls `fn` with each field descriptor of Msg, in table order.
template <class Msg, class Fn>
constexpr void for_each_field(Fn&& fn) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(FieldAt<Msg, I>{kFieldNames<Msg>[I]}), ...);
  }(std::make_index_sequence<kFieldCount<Msg>>{});
}

}  // namespace dk::rithmic

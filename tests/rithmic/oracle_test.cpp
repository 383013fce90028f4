// Randomised round trips against libprotobuf, built from an independently written .proto of the same messages:
// declarations agree field by field, our bytes equal SerializeAsString(), and each side reads the other's bytes.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "rithmic/messages.hpp"
#include "rithmic_oracle.pb.h"

namespace dk::rithmic {
namespace {

namespace pb = google::protobuf;

// Maps each C++ member value type to the proto field type that the oracle's .proto must declare
// for it. FrameText maps to string.
template <class T>
constexpr pb::FieldDescriptor::Type kProtoType = [] {
  if constexpr (std::is_same_v<T, std::int32_t>) return pb::FieldDescriptor::TYPE_INT32;
  if constexpr (std::is_same_v<T, std::uint32_t>) return pb::FieldDescriptor::TYPE_UINT32;
  if constexpr (std::is_same_v<T, std::uint64_t>) return pb::FieldDescriptor::TYPE_UINT64;
  if constexpr (std::is_same_v<T, bool>) return pb::FieldDescriptor::TYPE_BOOL;
  if constexpr (std::is_same_v<T, double>) return pb::FieldDescriptor::TYPE_DOUBLE;
  if constexpr (std::is_same_v<T, FrameText>) return pb::FieldDescriptor::TYPE_STRING;
}();

// A deterministic random source: a given seed yields the same values on every run. The values lean
// toward edge cases that stress varint lengths, sign extension and double bit patterns.
class RandomValues {
 public:
  explicit RandomValues(std::uint32_t seed) : engine_(seed) {}

  // Returns true with probability percent out of 100.
  bool coin(int percent) { return std::uniform_int_distribution<int>(0, 99)(engine_) < percent; }

  template <class T>
  T next() {
    if constexpr (std::is_same_v<T, bool>) {
      return coin(50);
    } else if constexpr (std::is_same_v<T, double>) {
      // The edge doubles include both zeros, a subnormal, the largest finite value, infinity and
      // NaN.
      static constexpr double kEdgeValues[] = {0.0,
                                               -0.0,
                                               1.5,
                                               -95.5,
                                               1e-310,
                                               std::numeric_limits<double>::max(),
                                               std::numeric_limits<double>::infinity(),
                                               std::numeric_limits<double>::quiet_NaN()};
      if (coin(30)) return kEdgeValues[std::uniform_int_distribution<std::size_t>(0, 7)(engine_)];
      return std::bit_cast<double>(engine_());  // any bit pattern, NaNs included
    } else if constexpr (std::is_same_v<T, FrameText>) {
      static constexpr std::string_view kFragments[] = {
          "", "0", "NQZ5", "CME", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "a b"};
      // The text lives in texts_. A deque's elements stay in place on emplace_back, so the
      // returned FrameText view stays valid for the life of this RandomValues.
      std::string& text = texts_.emplace_back();
      // Usually 0 to 4 fragments, and about one time in ten up to 60, so both empty and long texts
      // appear. The fragments mix ASCII with two-, three- and four-byte UTF-8, so every generated
      // text is valid UTF-8.
      const int fragments = std::uniform_int_distribution<int>(0, coin(10) ? 60 : 4)(engine_);
      for (int i = 0; i < fragments; ++i) text += kFragments[std::uniform_int_distribution<std::size_t>(0, 7)(engine_)];
      return FrameText(std::string_view(text));
    } else {
      static constexpr std::uint64_t kEdgeValues[] = {0,          1,          127,        128,
                                                      0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFULL};
      // 40% of integers are edge values at the 7-bit, 31-bit, 32-bit and 64-bit boundaries. The
      // rest are random 64-bit values shifted right by 0 to 63 bits, so every magnitude, and thus
      // every varint length, appears.
      const std::uint64_t raw = coin(40) ? kEdgeValues[std::uniform_int_distribution<std::size_t>(0, 7)(engine_)]
                                         : engine_() >> std::uniform_int_distribution<int>(0, 63)(engine_);
      // The cast truncates to the member type. For example, 0xFFFFFFFFFFFFFFFF becomes -1 as an
      // int32 and 0xFFFFFFFF as a uint32.
      return static_cast<T>(raw);
    }
  }

 private:
  std::mt19937_64 engine_;
  std::deque<std::string> texts_;  // storage behind the views the random messages hold
};

// Sets a singular proto field, or appends to a repeated one, through reflection. The typed
// accessor is chosen at compile time from T.
template <class T>
void add_to_proto(pb::Message& message, const pb::FieldDescriptor* field, T value) {
  const pb::Reflection* r = message.GetReflection();
  const bool list = field->is_repeated();
  if constexpr (std::is_same_v<T, std::int32_t>) {
    list ? r->AddInt32(&message, field, value) : r->SetInt32(&message, field, value);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    list ? r->AddUInt32(&message, field, value) : r->SetUInt32(&message, field, value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    list ? r->AddUInt64(&message, field, value) : r->SetUInt64(&message, field, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    list ? r->AddBool(&message, field, value) : r->SetBool(&message, field, value);
  } else if constexpr (std::is_same_v<T, double>) {
    list ? r->AddDouble(&message, field, value) : r->SetDouble(&message, field, value);
  } else {
    list ? r->AddString(&message, field, value.str()) : r->SetString(&message, field, value.str());
  }
}

// Element `index` of a list field, or the value of a singular one.
template <class T>
T read_from_proto(const pb::Message& message, const pb::FieldDescriptor* field, int index) {
  const pb::Reflection* r = message.GetReflection();
  const bool list = field->is_repeated();
  if constexpr (std::is_same_v<T, std::int32_t>) {
    return list ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return list ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return list ? r->GetRepeatedUInt64(message, field, index) : r->GetUInt64(message, field);
  } else if constexpr (std::is_same_v<T, bool>) {
    return list ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field);
  } else if constexpr (std::is_same_v<T, double>) {
    return list ? r->GetRepeatedDouble(message, field, index) : r->GetDouble(message, field);
  } else {
    // The reflection getters return std::string by value. Keeping each copy in this thread-local
    // deque keeps the returned view valid after the call; the deque only grows.
    static thread_local std::deque<std::string> kept;
    return FrameText(std::string_view(
        kept.emplace_back(list ? r->GetRepeatedString(message, field, index) : r->GetString(message, field))));
  }
}

template <class T>
bool same_value(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, double>) {
    // Doubles are compared by their bits, so a NaN matches the identical NaN and -0.0 differs from
    // 0.0. Plain == would call every NaN unequal and the two zeros equal.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  } else {
    return a == b;
  }
}

// Names the .proto had to change because generated C++ accessors would clash.
std::string proto_name(std::string_view name) {
  return name == "has_settlement_price" ? "has_settlement_price_flag" : std::string(name);
}

const pb::Descriptor* proto_descriptor(std::string_view name) {
  // Looks the message up under the package rithmic_oracle in the generated pool. The result is
  // null when the .proto has no such message.
  return pb::DescriptorPool::generated_pool()->FindMessageTypeByName("rithmic_oracle." + std::string(name));
}

// The per-field work goes through helpers that depend on the member's type only, so that the code each message's
// field table instantiates stays one call per field.

void fill_member(std::int32_t& member, pb::Message& theirs, const pb::FieldDescriptor* proto_field,
                 RandomValues& random) {
  // An int32 member has no optional wrapper. 80% of the time it gets a small value under 500,
  // otherwise any int32 including negatives. The proto side receives the same value.
  member = random.coin(80) ? static_cast<std::int32_t>(random.next<std::uint32_t>() % 500) : random.next<std::int32_t>();
  add_to_proto(theirs, proto_field, member);
}

template <class T>
void fill_member(std::optional<T>& member, pb::Message& theirs, const pb::FieldDescriptor* proto_field,
                 RandomValues& random) {
  // Half the optional members stay unset, and the proto field is then left unset too, so presence
  // is compared as well as the value.
  if (random.coin(50)) {
    member = random.next<T>();
    add_to_proto(theirs, proto_field, *member);
  }
}

template <class T>
void fill_member(std::vector<T>& member, pb::Message& theirs, const pb::FieldDescriptor* proto_field,
                 RandomValues& random) {
  // 40% of lists stay empty; the others get 0 to 5 elements, appended to both sides in the same
  // order.
  const int count = random.coin(40) ? 0 : static_cast<int>(random.next<std::uint32_t>() % 6);
  for (int i = 0; i < count; ++i) {
    const T value = random.next<T>();
    member.push_back(value);
    add_to_proto(theirs, proto_field, value);
  }
}

// Fills `ours` and `theirs` with the same random content.
template <class Msg>
void fill_random(Msg& ours, pb::Message& theirs, RandomValues& random) {
  const pb::Descriptor* descriptor = theirs.GetDescriptor();
  for_each_field<Msg>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    // The proto field is matched by number rather than name, so the one renamed field still lines
    // up.
    fill_member(ours.*F::kMember, theirs, descriptor->FindFieldByNumber(F::kNumber), random);
  });
}

void expect_member(std::int32_t member, const pb::Message& theirs, const pb::FieldDescriptor* proto_field,
                   std::string_view name) {
  // A plain int32 has no presence bit, so only its value is compared.
  EXPECT_EQ(member, read_from_proto<std::int32_t>(theirs, proto_field, 0)) << name;
}

template <class T>
void expect_member(const std::optional<T>& member, const pb::Message& theirs, const pb::FieldDescriptor* proto_field,
                   std::string_view name) {
  // ASSERT_EQ returns from this helper alone, which skips the value check once presence differs.
  // The round loop then notices the failure through HasFailure.
  ASSERT_EQ(member.has_value(), theirs.GetReflection()->HasField(theirs, proto_field)) << name;
  if (member) {
    EXPECT_TRUE(same_value<T>(*member, read_from_proto<T>(theirs, proto_field, 0))) << name;
  }
}

template <class T>
void expect_member(const std::vector<T>& member, const pb::Message& theirs, const pb::FieldDescriptor* proto_field,
                   std::string_view name) {
  // List lengths must match before any element is compared. A mismatch ends this helper the same
  // way.
  ASSERT_EQ(static_cast<int>(member.size()), theirs.GetReflection()->FieldSize(theirs, proto_field)) << name;
  for (std::size_t i = 0; i < member.size(); ++i) {
    EXPECT_TRUE(same_value<T>(member[i], read_from_proto<T>(theirs, proto_field, static_cast<int>(i))))
        << name << "[" << i << "]";
  }
}

template <class Msg>
void expect_same_content(const Msg& ours, const pb::Message& theirs) {
  for_each_field<Msg>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    // This is used in both directions: our message against libprotobuf's parse of our bytes, and
    // our decode against the message libprotobuf filled.
    expect_member(ours.*F::kMember, theirs, theirs.GetDescriptor()->FindFieldByNumber(F::kNumber), field.name);
  });
}

// The .proto must declare this number with the same name (after proto_name), the same proto type
// and the same repeatedness.
void expect_declared(const pb::Descriptor* descriptor, std::uint32_t number, std::string_view name,
                     pb::FieldDescriptor::Type type, bool repeated) {
  const pb::FieldDescriptor* proto_field = descriptor->FindFieldByNumber(static_cast<int>(number));
  ASSERT_NE(proto_field, nullptr) << name;
  EXPECT_EQ(proto_field->name(), proto_name(name));
  EXPECT_EQ(proto_field->type(), type) << name;
  EXPECT_EQ(proto_field->is_repeated(), repeated) << name;
}

template <class Msg>
class Oracle : public ::testing::Test {};

// The message-list macro is expanded with ", T" for each message, so the type list is TemplateStub
// followed by every listed message.
#define DK_RITHMIC_TYPE(T) , T
using AllMessages = ::testing::Types<TemplateStub DK_RITHMIC_MESSAGES(DK_RITHMIC_TYPE)>;
#undef DK_RITHMIC_TYPE

// Names each typed-test instance after its schema name instead of a numeric index.
class MessageNames {
 public:
  template <class Msg>
  static std::string GetName(int) {
    return std::string(Schema<Msg>::kName);
  }
};

TYPED_TEST_SUITE(Oracle, AllMessages, MessageNames);

TYPED_TEST(Oracle, DeclarationsMatchTheProtoFieldByField) {
  using Msg = TypeParam;
  const pb::Descriptor* descriptor = proto_descriptor(Schema<Msg>::kName);
  ASSERT_NE(descriptor, nullptr);
  // The field counts must also match, so a field that only the .proto declares is caught.
  EXPECT_EQ(descriptor->field_count(), static_cast<int>(kFieldCount<Msg>));
  for_each_field<Msg>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    expect_declared(descriptor, F::kNumber, field.name, kProtoType<typename F::Value>,
                    F::kCardinality == Cardinality::repeated);
  });
}

TYPED_TEST(Oracle, RandomMessagesRoundTripBothWays) {
  using Msg = TypeParam;
  const pb::Descriptor* descriptor = proto_descriptor(Schema<Msg>::kName);
  ASSERT_NE(descriptor, nullptr);
  const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(descriptor);
  // The seed comes from the length of the full proto name; "rithmic_oracle.LastTrade" has 24
  // characters, so it gives 24 × 7919 = 190056. Each message gets a fixed sequence, so reruns
  // reproduce a failure. Messages whose full names have equal length share a sequence.
  RandomValues random(static_cast<std::uint32_t>(descriptor->full_name().size() * 7919));
  for (int round = 0; round < 300; ++round) {
    Msg ours;
    std::unique_ptr<pb::Message> theirs(prototype->New());
    fill_random(ours, *theirs, random);

    const std::string our_bytes = encode(ours);
    // Equal bytes require the same field order and the same encoding choices as libprotobuf, not
    // just equivalent content.
    ASSERT_EQ(our_bytes, theirs->SerializeAsString()) << "round " << round;

    std::unique_ptr<pb::Message> parsed(prototype->New());
    // Each side then reads the other's output: libprotobuf parses our bytes and must hold our
    // values, and our decoder reads the same bytes, which equal theirs, and must match their
    // message.
    ASSERT_TRUE(parsed->ParseFromString(our_bytes));
    expect_same_content(ours, *parsed);

    auto decoded = decode<Msg>(our_bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    expect_same_content(*decoded, *theirs);
    // The peek must agree with a full decode on every random frame.
    EXPECT_EQ(peek_template_id(our_bytes), decoded->template_id);
    // Failures inside the helpers return only from the helper, so this check is what ends the
    // rounds after the first failing one instead of letting it repeat up to 300 times.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Oracle, OurDecoderReadsLibprotobufUnknownFieldsAround) {
  // A newer peer's message: our fields plus fields we do not declare, as libprotobuf writes them.
  rithmic_oracle::ExchangeOrderNotification full;
  // The full message is serialised and parsed into TemplateStub, which keeps the fields it does
  // not declare as unknown fields and writes them back. The test thus gets a libprotobuf frame
  // with unknown fields among ours.
  full.set_basket_id("B7");
  full.set_fill_price(101.5);
  full.set_template_id(352);
  full.set_remarks("r");
  rithmic_oracle::TemplateStub stub;
  stub.ParseFromString(full.SerializeAsString());  // keeps the other fields as unknown
  const std::string bytes = stub.SerializeAsString();
  // Equal sizes show that the unknown fields survived the stub round trip.
  ASSERT_EQ(bytes.size(), full.SerializeAsString().size());
  // The frame is read as ResponseOcoOrder, which must pick out basket_id and the template id and
  // read past fill_price and remarks. There basket_id is a text list, so the single value becomes
  // a one-element list.
  auto decoded = decode<ResponseOcoOrder>(bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->basket_id, TextList{"B7"});
  EXPECT_EQ(decoded->template_id, 352);
}

}  // namespace
}  // namespace dk::rithmic

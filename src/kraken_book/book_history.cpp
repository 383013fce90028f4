#include "kraken_book/book_history.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "core/log.hpp"
#include "kraken_book/book_file.hpp"
#include "records/number_chars.hpp"
#include "records/orderings.hpp"

namespace dk {

namespace {

// Where one whole column of a file lies; only the heads are read until the answer keeps the column.
struct ColumnRef {
  std::int64_t t = 0;
  const char* head = nullptr;
  std::uint16_t n = 0;
};

std::vector<ColumnRef> index_columns(std::string_view bytes) {
  std::vector<ColumnRef> out;
  if (bytes.size() < 4 || bytes.substr(0, 4) != kBookFileMagic) return out;
  std::size_t pos = 4;
  while (bytes.size() - pos >= kColumnHeadBytes) {
    const char* head = bytes.data() + pos;
    const auto n = detail::read_le<std::uint16_t>(head + 12);
    const std::size_t length = kColumnHeadBytes + 8 * std::size_t{n};
    if (bytes.size() - pos < length) break;
    out.push_back({detail::read_le<std::int64_t>(head), head, n});
    pos += length;
  }
  return out;
}

struct AnsweredColumn {
  ColumnRef ref;
  std::int64_t w = 0;
};

// The files of one request, mapped while the answer is built from them, and the columns it answers in order.
class HistoryPick {
 public:
  HistoryPick(const std::filesystem::path& folder, std::string_view product, std::int64_t now_ms) {
    if (now_ms < 0) now_ms = 0;
    const bool pair = product.find('/') != std::string_view::npos;
    own_.emplace(folder / kraken_book_file_name(product));
    std::vector<ColumnRef> refs = index_columns(own_->bytes());
    if (pair) {
      perp_.emplace(folder / kraken_book_file_name(kraken_perpetual_of_pair(product)));
      const std::size_t own = refs.size();
      std::vector<ColumnRef> perp = index_columns(perp_->bytes());
      refs.insert(refs.end(), perp.begin(), perp.end());
      sort_book_columns(refs);
      log::info("kraken", "book history {}: {} own + {} perp-merged cols", product, own, perp.size());
    }
    std::optional<std::int64_t> last_minute;
    for (const ColumnRef& ref : refs) {
      if (ref.t < now_ms - kBookRetentionMs) continue;
      if (ref.t < now_ms - kThinningAgeMs) {
        const std::int64_t minute = ref.t / kMinuteMs;
        if (last_minute == minute) continue;
        last_minute = minute;
        columns_.push_back({ref, kMinuteMs});
      } else {
        columns_.push_back({ref, kRecentWidthMs});
      }
    }
  }

  const std::vector<AnsweredColumn>& columns() const { return columns_; }

 private:
  std::optional<BookFileView> own_;
  std::optional<BookFileView> perp_;
  std::vector<AnsweredColumn> columns_;
};

BookColumn decode(const AnsweredColumn& column) {
  BookColumn out;
  out.t = column.ref.t;
  out.mid = static_cast<double>(detail::read_le<float>(column.ref.head + 8));
  out.w = column.w;
  out.levels.resize(column.ref.n);
  const char* level = column.ref.head + kColumnHeadBytes;
  for (std::size_t i = 0; i < column.ref.n; ++i, level += 8) {
    out.levels[i] = {detail::read_le<float>(level), detail::read_le<float>(level + 4)};
  }
  return out;
}

// The texts of the 32-bit floats met lately, by their bits: a book's prices sit on a grid and most of its deeper
// sizes stay put from one column to the next, so most levels repeat numbers already written (prices and sizes
// keep one table each, so that fresh sizes never push the prices out). A miss writes through json::write_f32 and
// keeps the text; a slot starts as the text of 0.0 (bits 0).
class FloatTexts {
 public:
  FloatTexts() {
    for (Slot& slot : slots_) std::memcpy(slot.text.data(), "0.0", 3);
  }

  // Writes the text of the float stored at `at` (little-endian bits); needs kMaxNumberChars of room.
  char* write(char* out, const char* at) {
    const auto bits = detail::read_le<std::uint32_t>(at);
    Slot& slot = slots_[(bits * 0x9E3779B1u) >> (32 - kSlotBits)];
    if (slot.bits == bits) {
      std::memcpy(out, slot.text.data(), slot.text.size());
      return out + slot.length;
    }
    char* end = json::write_f32(out, std::bit_cast<float>(bits));
    const auto length = static_cast<std::size_t>(end - out);
    if (length <= slot.text.size()) {
      slot.bits = bits;
      slot.length = static_cast<std::uint8_t>(length);
      std::memcpy(slot.text.data(), out, slot.text.size());  // the whole slot: one fixed copy (the room allows it)
    }
    return end;
  }

 private:
  static constexpr unsigned kSlotBits = 12;
  struct Slot {
    std::uint32_t bits = 0;
    std::uint8_t length = 3;
    std::array<char, 27> text{};
  };
  static_assert(sizeof(Slot::text) <= json::kMaxNumberChars);
  std::array<Slot, std::size_t{1} << kSlotBits> slots_;
};

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Room for one column's text: the keys and three numbers, then per level two numbers and "[,],".
constexpr std::size_t kColumnTextRoom = 64 + 3 * json::kMaxNumberChars;
constexpr std::size_t kLevelTextRoom = 4 + 2 * json::kMaxNumberChars;

std::string write_answer(const std::vector<AnsweredColumn>& columns) {
  std::size_t levels = 0;
  std::size_t widest = 0;
  for (const AnsweredColumn& column : columns) {
    levels += column.ref.n;
    widest = std::max<std::size_t>(widest, column.ref.n);
  }
  std::string out;
  // A guess at the length ("[49999.75,1.2345678]," is 21), so the text is seldom moved as it grows.
  out.reserve(2 + columns.size() * 80 + levels * 24);
  std::vector<char> scratch(kColumnTextRoom + widest * kLevelTextRoom);
  auto prices = std::make_unique<FloatTexts>();
  auto sizes = std::make_unique<FloatTexts>();
  out.push_back('[');
  bool first = true;
  for (const AnsweredColumn& column : columns) {
    const char* head = column.ref.head;
    char* at = scratch.data();
    if (!first) *at++ = ',';
    first = false;
    at = put(at, "{\"t\":");
    at = json::write_i64(at, column.ref.t);
    at = put(at, ",\"mid\":");
    at = json::write_f64(at, static_cast<double>(detail::read_le<float>(head + 8)));
    at = put(at, ",\"w\":");
    at = json::write_i64(at, column.w);
    at = put(at, ",\"levels\":[");
    const char* level = head + kColumnHeadBytes;
    for (std::size_t i = 0; i < column.ref.n; ++i, level += 8) {
      if (i > 0) *at++ = ',';
      *at++ = '[';
      at = prices->write(at, level);
      *at++ = ',';
      at = sizes->write(at, level + 4);
      *at++ = ']';
    }
    at = put(at, "]}");
    out.append(scratch.data(), at);
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string kraken_perpetual_of_pair(std::string_view pair) {
  std::string_view base = pair.substr(0, pair.find('/'));
  if (base == "BTC") base = "XBT";
  return "PF_" + std::string(base) + "USD";
}

std::vector<BookColumn> kraken_load_book_history(const std::filesystem::path& folder, std::string_view product,
                                                 std::int64_t now_ms) {
  const HistoryPick pick(folder, product, now_ms);
  std::vector<BookColumn> out;
  out.reserve(pick.columns().size());
  for (const AnsweredColumn& column : pick.columns()) out.push_back(decode(column));
  return out;
}

std::string kraken_book_history_json(const std::filesystem::path& folder, std::string_view product,
                                     std::int64_t now_ms) {
  const HistoryPick pick(folder, product, now_ms);
  return write_answer(pick.columns());
}

}  // namespace dk

/*
 * Decodes a DBN byte stream in three stages: an 8-byte prelude, then metadata skipped by its
 * declared length, then records each sized by their first byte. feed runs take over each chunk and
 * keeps an unfinished prelude or record in pending_ for the next chunk. The first error latches
 * Failed, so every later feed and finish also fails.
 */
#include "marketdata/dbn_decoder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace dk {
namespace {

constexpr std::size_t kPreludeBytes = 8;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::uint32_t kMinMetadataBytes = 100;
constexpr std::uint32_t kMaxMetadataBytes = 64u << 20;

}  // namespace

Result<void> DbnDecoder::feed(std::string_view chunk) {
  if (stage_ == Stage::Failed) return fail("DBN decoding already failed");
  Result<void> done = take(chunk);
  if (!done) stage_ = Stage::Failed;
  return done;
}

Result<void> DbnDecoder::take(std::string_view& data) {
  while (!data.empty()) {
    switch (stage_) {
      case Stage::Prelude: {
        // A prelude split across chunks is gathered here; after a 3-byte chunk and then a 5-byte
        // one, it is complete.
        const std::size_t want = kPreludeBytes - pending_.size();
        const std::size_t n = std::min(want, data.size());
        pending_.append(data.substr(0, n));
        data.remove_prefix(n);
        if (pending_.size() < kPreludeBytes) return {};
        if (pending_.compare(0, 3, "DBN") != 0) return fail("DBN decoding: the reply does not start with a DBN prelude");
        version_ = static_cast<unsigned char>(pending_[3]);
        if (version_ < 1 || version_ > 3) return fail(fmt::format("DBN decoding: unsupported DBN version {}", version_));
        std::uint32_t length = 0;
        // The metadata length sits in bytes 4 to 7 and is read in the host's byte order.
        std::memcpy(&length, pending_.data() + 4, 4);
        if (length < kMinMetadataBytes || length > kMaxMetadataBytes) {
          return fail(fmt::format("DBN decoding: invalid metadata length {}", length));
        }
        pending_.clear();
        skip_ = length;
        stage_ = Stage::Metadata;
        break;
      }
      case Stage::Metadata: {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, data.size()));
        data.remove_prefix(n);
        skip_ -= n;
        if (skip_ == 0) stage_ = Stage::Records;
        break;
      }
      case Stage::Records: {
        // record_from returns after completing one carried-over record, so the loop calls it again
        // for the rest of the chunk.
        if (auto r = record_from(data); !r) return r;
        break;
      }
      case Stage::Failed:
        return fail("DBN decoding already failed");
    }
  }
  return {};
}

Result<void> DbnDecoder::record_from(std::string_view& data) {
  if (!pending_.empty()) {
    // Complete the record that the previous chunk began.
    std::size_t size = pending_.size() >= 1 ? static_cast<unsigned char>(pending_[0]) * 4u : 0;
    if (size < kHeaderBytes) return fail(fmt::format("DBN decoding: record length {} is shorter than its header", size));
    const std::size_t n = std::min(size - pending_.size(), data.size());
    pending_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (pending_.size() < size) return {};
    ++records_;
    // The view points into pending_, which is cleared right after the call, so on_record must copy
    // anything it keeps.
    Result<void> r = on_record_(pending_);
    pending_.clear();
    return r;
  }
  // Whole records straight from the chunk, without copying.
  while (!data.empty()) {
    // A record's first byte counts 4-byte words, so 14 means a 56-byte record; anything under 4
    // words cannot hold the 16-byte header.
    const std::size_t size = static_cast<unsigned char>(data[0]) * 4u;
    if (size < kHeaderBytes) return fail(fmt::format("DBN decoding: record length {} is shorter than its header", size));
    if (data.size() < size) {
      // A partial record at the chunk's end is copied here and completed from the next chunk.
      pending_.assign(data);
      data = {};
      return {};
    }
    ++records_;
    if (auto r = on_record_(data.substr(0, size)); !r) return r;
    data.remove_prefix(size);
  }
  return {};
}

Result<void> DbnDecoder::finish() const {
  switch (stage_) {
    case Stage::Prelude:
      return fail(pending_.empty() ? "DBN decoding: the reply was empty" : "DBN decoding: the reply ended inside the prelude");
    case Stage::Metadata:
      return fail("DBN decoding: the reply ended inside the metadata");
    case Stage::Records:
      if (!pending_.empty()) return fail("DBN decoding: the reply ended inside a record");
      return {};
    case Stage::Failed:
      return fail("DBN decoding failed");
  }
  return {};
}

}  // namespace dk

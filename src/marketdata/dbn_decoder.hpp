#pragma once
// Incremental DBN (v1-v3) reader: takes the decompressed reply in chunks of any size, skips the metadata by its
// length and hands over each whole record, however the chunks split it. Pure; no runtime.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dk {

class DbnDecoder {
 public:
  // One whole record (header included); a failure stops the decoding with its text.
  using RecordFn = std::function<Result<void>(std::string_view record)>;

  explicit DbnDecoder(RecordFn on_record) : on_record_(std::move(on_record)) {}

  Result<void> feed(std::string_view chunk);
  // The reply has ended: fails when it stopped inside the prelude, the metadata or a record.
  Result<void> finish() const;

  int version() const noexcept { return version_; }
  std::uint64_t records() const noexcept { return records_; }

 private:
  Result<void> take(std::string_view& data);
  Result<void> record_from(std::string_view& data);

  enum class Stage { Prelude, Metadata, Records, Failed };
  RecordFn on_record_;
  Stage stage_ = Stage::Prelude;
  std::string pending_;
  std::uint64_t skip_ = 0;
  int version_ = 0;
  std::uint64_t records_ = 0;
};

}  // namespace dk

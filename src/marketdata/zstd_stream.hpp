#pragma once
// Streaming Zstandard decompression of a reply of one or more concatenated frames, chunk by chunk.
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace dk {

class ZstdStream {
 public:
  using OutFn = std::function<Result<void>(std::string_view data)>;
  explicit ZstdStream(OutFn out);
  ~ZstdStream();
  ZstdStream(const ZstdStream&) = delete;
  ZstdStream& operator=(const ZstdStream&) = delete;

  Result<void> feed(std::string_view chunk);
  // Fails when the input stopped inside a frame.
  Result<void> finish() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dk

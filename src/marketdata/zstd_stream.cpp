/*
 * Decompresses a stream fed in chunks, passing each piece of output to a callback as soon as the
 * decoder yields it. The decoder, one reusable output buffer and two flags live behind a pointer
 * to an implementation. feed may run any number of times, then finish reports whether the input
 * ended cleanly. After a failure of the decoder or the callback, every later feed fails.
 */
#include "marketdata/zstd_stream.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <vector>

namespace dk {

struct ZstdStream::Impl {
  OutFn out;
  ZSTD_DStream* stream = nullptr;
  std::vector<char> buffer;
  bool mid_frame = false;
  bool failed = false;
};

ZstdStream::ZstdStream(OutFn out) : impl_(std::make_unique<Impl>()) {
  impl_->out = std::move(out);
  impl_->stream = ZSTD_createDStream();
  if (impl_->stream != nullptr) ZSTD_initDStream(impl_->stream);
  // The library's recommended output size lets each call flush at least one whole block.
  impl_->buffer.resize(ZSTD_DStreamOutSize());
}

ZstdStream::~ZstdStream() {
  if (impl_->stream != nullptr) ZSTD_freeDStream(impl_->stream);
}

Result<void> ZstdStream::feed(std::string_view chunk) {
  Impl& s = *impl_;
  if (s.stream == nullptr) return fail("zstd decompression: could not start");
  if (s.failed) return fail("zstd decompression already failed");
  ZSTD_inBuffer in{chunk.data(), chunk.size(), 0};
  while (in.pos < in.size) {
    ZSTD_outBuffer out{s.buffer.data(), s.buffer.size(), 0};
    const std::size_t ret = ZSTD_decompressStream(s.stream, &out, &in);
    if (ZSTD_isError(ret)) {
      s.failed = true;
      return fail(fmt::format("zstd decompression: {}", ZSTD_getErrorName(ret)));
    }
    // A return of 0 means a frame was fully decoded and flushed, so the flag records whether the
    // input so far stops inside a frame.
    s.mid_frame = ret != 0;
    if (out.pos > 0) {
      if (auto r = s.out(std::string_view(s.buffer.data(), out.pos)); !r) {
        s.failed = true;
        return r;
      }
    }
    // Flush what the decoder still holds for this input.
    while (ret != 0 && in.pos == in.size && out.pos == out.size) {
      ZSTD_outBuffer more{s.buffer.data(), s.buffer.size(), 0};
      const std::size_t again = ZSTD_decompressStream(s.stream, &more, &in);
      if (ZSTD_isError(again)) {
        s.failed = true;
        return fail(fmt::format("zstd decompression: {}", ZSTD_getErrorName(again)));
      }
      s.mid_frame = again != 0;
      // An empty pass means the decoder held nothing more for this input.
      if (more.pos == 0) break;
      if (auto r = s.out(std::string_view(s.buffer.data(), more.pos)); !r) {
        s.failed = true;
        return r;
      }
      out = more;
      if (again == 0) break;
    }
  }
  return {};
}

Result<void> ZstdStream::finish() const {
  if (impl_->failed) return fail("zstd decompression failed");
  if (impl_->mid_frame) return fail("zstd decompression: the reply ended inside a frame");
  return {};
}

}  // namespace dk

#pragma once
// SipHash with one compression and three finalisation rounds (SipHash-1-3): a keyed 64-bit hash of bytes, used
// where an identifier must come out the same on every run and every machine.
#include <cstdint>
#include <string_view>

namespace dk {

class SipHasher13 {
 public:
  SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;
  void write(std::string_view bytes) noexcept;
  void write_byte(unsigned char byte) noexcept;
  std::uint64_t finish() const noexcept;

 private:
  void compress(std::uint64_t m) noexcept;
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // the bytes not yet compressed, little-endian
  unsigned tail_size_ = 0;
  std::uint64_t length_ = 0;
};

inline std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace dk

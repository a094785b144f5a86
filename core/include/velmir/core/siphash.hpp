#pragma once
// SipHash-1-3 under a zero key: the hash behind the Python hash() of layouts,
// quantization schemes and buffer handles. One compression round per 8-byte
// block, three finalization rounds; the message is one stream, so how it is cut
// into writes does not change the result.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmir::core {

class SipHasher13 {
 public:
  SipHasher13() = default;

  void write(std::span<const std::byte> bytes);
  void write_u8(std::uint8_t value);
  void write_u32(std::uint32_t value);  // little-endian
  void write_u64(std::uint64_t value);  // little-endian

  // The hash of everything written so far; the hasher stays usable.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;       // pending bytes, little-endian, fewer than 8
  std::size_t tail_length_ = 0;
  std::uint64_t total_length_ = 0;
};

// One-shot form over a byte string.
std::uint64_t siphash13(std::span<const std::byte> bytes);

}  // namespace velmir::core

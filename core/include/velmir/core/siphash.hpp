#pragma once
// SipHash-1-3, under a zero key the hash behind the Python hash() of layouts,
// quantization schemes and buffer handles; under a secret key the hash of names
// in tables that outside input fills. One compression round per 8-byte
// block, three finalization rounds; the message is one stream, so how it is cut
// into writes does not change the result.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmir::core {

class SipHasher13 {
 public:
  SipHasher13() = default;
  // Under the key whose little-endian halves are k0 and k1.
  SipHasher13(std::uint64_t k0, std::uint64_t k1) : v0_(kV0 ^ k0), v1_(kV1 ^ k1), v2_(kV2 ^ k0), v3_(kV3 ^ k1) {}

  void write(std::span<const std::byte> bytes);
  void write_u8(std::uint8_t value);
  void write_u32(std::uint32_t value);  // little-endian
  void write_u64(std::uint64_t value);  // little-endian

  // The hash of everything written so far; the hasher stays usable.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  static constexpr std::uint64_t kV0 = 0x736f6d6570736575ULL;
  static constexpr std::uint64_t kV1 = 0x646f72616e646f6dULL;
  static constexpr std::uint64_t kV2 = 0x6c7967656e657261ULL;
  static constexpr std::uint64_t kV3 = 0x7465646279746573ULL;

  std::uint64_t v0_ = kV0;
  std::uint64_t v1_ = kV1;
  std::uint64_t v2_ = kV2;
  std::uint64_t v3_ = kV3;
  std::uint64_t tail_ = 0;       // pending bytes, little-endian, fewer than 8
  std::size_t tail_length_ = 0;
  std::uint64_t total_length_ = 0;
};

// One-shot form over a byte string.
std::uint64_t siphash13(std::span<const std::byte> bytes);
std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0, std::uint64_t k1);

}  // namespace velmir::core

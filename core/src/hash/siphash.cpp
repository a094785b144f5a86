/*
 * Computes SipHash-1-3 over a byte stream that may arrive in pieces. write gathers bytes into
 * 8-byte blocks and compress mixes each with one round, while bytes short of a block wait in
 * tail_. The result depends on the bytes and their order, not on how the calls split them.
 */
#include "velmir/core/siphash.hpp"

#include <bit>

namespace velmir::core {
namespace {

struct State {
  // References, so round updates the hasher's own words in compress but only local copies in
  // finish.
  std::uint64_t& v0;
  std::uint64_t& v1;
  std::uint64_t& v2;
  std::uint64_t& v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

}  // namespace

void SipHasher13::compress(std::uint64_t block) {
  v3_ ^= block;
  State{v0_, v1_, v2_, v3_}.round();
  v0_ ^= block;
}

void SipHasher13::write(std::span<const std::byte> bytes) {
  total_length_ += bytes.size();
  std::size_t i = 0;
  // Tops up a waiting tail first. The block loop below finds input left only once the tail is
  // empty.
  while (tail_length_ != 0 && i < bytes.size()) {
    tail_ |= static_cast<std::uint64_t>(bytes[i++]) << (8 * tail_length_);
    if (++tail_length_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_length_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t block = 0;
    for (std::size_t k = 0; k < 8; ++k) block |= static_cast<std::uint64_t>(bytes[i + k]) << (8 * k);
    compress(block);
  }
  for (; i < bytes.size(); ++i) tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * tail_length_++);
}

void SipHasher13::write_u8(std::uint8_t value) {
  const std::byte b{value};
  write({&b, 1});
}

void SipHasher13::write_u32(std::uint32_t value) {
  std::byte b[4];
  // Lowest byte first, so the hash is the same on any host byte order.
  for (int k = 0; k < 4; ++k) b[k] = std::byte(value >> (8 * k));
  write(b);
}

void SipHasher13::write_u64(std::uint64_t value) {
  std::byte b[8];
  for (int k = 0; k < 8; ++k) b[k] = std::byte(value >> (8 * k));
  write(b);
}

std::uint64_t SipHasher13::finish() const {
  // Working on copies leaves the hasher able to take more bytes afterwards.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  State state{v0, v1, v2, v3};
  // The tail holds at most 7 bytes, leaving the top byte for the length modulo 256: 300 bytes
  // store 44.
  const std::uint64_t last = tail_ | (total_length_ << 56);
  v3 ^= last;
  state.round();
  v0 ^= last;
  v2 ^= 0xff;
  state.round();
  state.round();
  state.round();
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const std::byte> bytes) {
  SipHasher13 hasher;
  hasher.write(bytes);
  return hasher.finish();
}

std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher13 hasher(k0, k1);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace velmir::core

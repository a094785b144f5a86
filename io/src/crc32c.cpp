/*
 * Computes CRC-32C over byte spans, with the SSE4.2 instruction where the CPU has it and eight
 * lookup tables elsewhere. A whole checksum is an extension from 0. Both variants invert the
 * register on entry and again on exit, so extending over one span and then the next gives the
 * checksum of the two joined.
 */
#include "velmir/io/crc32c.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace velmir::io {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78;  // reflected Castagnoli

// Slicing-by-8: table[k][b] is the CRC of byte b followed by k zero bytes.
constexpr auto make_tables() {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c >> 1) ^ ((c & 1) ? kPolynomial : 0);
    t[0][b] = c;
  }
  // Passes one more zero byte through the previous table's entry: the low byte is shifted out and
  // folded back in through table 0.
  for (std::size_t k = 1; k < 8; ++k)
    for (std::uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}
constexpr auto kTables = make_tables();

std::uint64_t load_u64_le(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts only (x86-64, aarch64)
}

}  // namespace

std::uint32_t crc32c_extend_table(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  std::uint32_t c = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    // The register folds into the first four bytes. Byte 0 has seven bytes after it in the block,
    // hence table 7; byte 7 has none, hence table 0.
    const std::uint64_t v = load_u64_le(p) ^ c;
    c = kTables[7][v & 0xFF] ^ kTables[6][(v >> 8) & 0xFF] ^ kTables[5][(v >> 16) & 0xFF] ^
        kTables[4][(v >> 24) & 0xFF] ^ kTables[3][(v >> 32) & 0xFF] ^ kTables[2][(v >> 40) & 0xFF] ^
        kTables[1][(v >> 48) & 0xFF] ^ kTables[0][v >> 56];
  }
  for (; n > 0; --n, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFF];
  return ~c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t crc32c_extend_sse42(std::uint32_t crc,
                                                                     std::span<const std::uint8_t> bytes) {
  std::uint64_t c = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) c = _mm_crc32_u64(c, load_u64_le(p));
  // The 64-bit instruction leaves the upper half zero, so narrowing loses nothing.
  auto c32 = static_cast<std::uint32_t>(c);
  for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
  return ~c32;
}

bool crc32c_sse42_available() { return __builtin_cpu_supports("sse4.2"); }
#else
std::uint32_t crc32c_extend_sse42(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return crc32c_extend_table(crc, bytes);
}
bool crc32c_sse42_available() { return false; }
#endif

std::uint32_t crc32c_extend(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  // The CPU is asked once, on the first call; initialization of the static is thread-safe.
  static const bool hardware = crc32c_sse42_available();
  return hardware ? crc32c_extend_sse42(crc, bytes) : crc32c_extend_table(crc, bytes);
}

std::uint32_t crc32c(std::span<const std::uint8_t> bytes) { return crc32c_extend(0, bytes); }

}  // namespace velmir::io

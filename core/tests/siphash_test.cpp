#include "velmir/core/siphash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmir::core {
namespace {

// Byte i of a message is (i * 37 + 11) mod 256.
std::vector<std::byte> message(std::size_t length) {
  std::vector<std::byte> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = std::byte((i * 37 + 11) & 0xff);
  return bytes;
}

// hash(bytes) of CPython 3.11 with PYTHONHASHSEED=0, which is SipHash-1-3 under a
// zero key (the interpreter special-cases only the empty string).
struct Vector {
  std::size_t length;
  long long hash;
};
// SipHash consumes 8-byte words, so lengths such as 7, 8, 9 and 15, 16, 17 test a partial last
// word, a full one and one byte more.
constexpr Vector kInterpreterVectors[] = {
    {1, 2743904303020950620LL},   {3, -6558821884115447919LL}, {7, -2345408073794815702LL},
    {8, 1425634811386115331LL},   {9, -2326694711384720567LL}, {15, -4703379835886144379LL},
    {16, 6989909122370091394LL},  {17, -431573916801938519LL}, {31, -2417637003624924428LL},
    {64, 2195542348982956310LL},  {100, -5074380559900279452LL},
};

// The same with PYTHONHASHSEED=1, whose key the interpreter draws from the
// generator x = x * 214013 + 2531011 (32 bits) seeded with 1, byte (x >> 16) & 0xff.
constexpr std::uint64_t kSeed1K0 = 0xaed66ce184be2329ULL, kSeed1K1 = 0xebe9bbf1f1499052ULL;
constexpr Vector kKeyedInterpreterVectors[] = {
    {1, 5545199259561137862LL},  {7, 4036560711829610658LL},   {8, 365908949059642229LL},
    {9, -5753369674866490913LL}, {16, -3857582254686308643LL}, {31, 6083876082768944815LL},
};

TEST(SipHash13, UnderAKeyMatchesTheInterpreterBytesHash) {
  for (const auto& v : kKeyedInterpreterVectors) {
    EXPECT_EQ(static_cast<long long>(siphash13(message(v.length), kSeed1K0, kSeed1K1)), v.hash) << "length " << v.length;
  }
  EXPECT_EQ(siphash13(message(9), 0, 0), siphash13(message(9)));
}

TEST(SipHash13, MatchesTheInterpreterBytesHash) {
  for (const auto& v : kInterpreterVectors) {
    // The interpreter's hashes are signed, hence the cast before comparing.
    EXPECT_EQ(static_cast<long long>(siphash13(message(v.length))), v.hash) << "length " << v.length;
  }
}

TEST(SipHash13, HowTheMessageIsCutDoesNotMatter) {
  const auto bytes = message(100);
  const auto whole = siphash13(bytes);
  for (std::size_t cut = 1; cut <= 13; ++cut) {
    SipHasher13 hasher;
    for (std::size_t i = 0; i < bytes.size(); i += cut) {
      // The last piece may be shorter: with cut 13 it starts at 91 and holds min(13, 9) = 9 bytes.
      hasher.write(std::span(bytes).subspan(i, std::min(cut, bytes.size() - i)));
    }
    EXPECT_EQ(hasher.finish(), whole) << "pieces of " << cut;
  }
}

TEST(SipHash13, IntegerWritesAreLittleEndian) {
  SipHasher13 words;
  // Lowest byte first, the three writes give 8 + 4 + 1 = 13 bytes, 0x01 to 0x0D.
  words.write_u64(0x0807060504030201ULL);
  words.write_u32(0x0C0B0A09U);
  words.write_u8(0x0D);
  std::vector<std::byte> bytes;
  for (int i = 1; i <= 13; ++i) bytes.push_back(std::byte(i));
  EXPECT_EQ(words.finish(), siphash13(bytes));
}

}  // namespace
}  // namespace velmir::core

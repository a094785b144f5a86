/*
 * Compares the one-shot siphash13 with known hashes, then uses it as the reference for the
 * incremental SipHasher13. Feeding the same bytes in pieces, or as integers, must end in the same
 * value as hashing them in one call.
 */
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

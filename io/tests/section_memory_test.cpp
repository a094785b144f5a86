// Peak resident memory of parsing crafted sections, measured in a child process
// so that nothing else the test binary holds counts: a section never costs
// memory for a count it does not back with bytes, and what it holds stays near
// its own size.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_measure.hpp"
#include "test_support.hpp"
#include "velmir/io/file/index_section.hpp"
#include "velmir/io/file/kv_section.hpp"

namespace velmir::io {
namespace {

using testing_support::hex;
using testing_support::in_child;
using testing_support::Measured;
using testing_support::text_of;

constexpr std::size_t kMiB = std::size_t{1} << 20;

void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Crafted {
  const char* name;
  std::vector<std::uint8_t> bytes;
  bool index;  // an index section, else a key/value section
  std::string outcome;
  double most_per_byte;  // peak growth allowed per byte of the section
};

std::vector<Crafted> crafted() {
  std::vector<Crafted> cases;
  {
    // A count of 2^32 - 1 entries over zero bytes: the first key is empty.
    std::vector<std::uint8_t> b(64 * kMiB + 4, 0);
    put_u32(b, 0, 0xFFFFFFFF);
    cases.push_back({"lying entry count", std::move(b), false, "KV key must not be empty", 0.01});
  }
  {
    // One Bool array claiming 2^32 - 1 elements over 32 MiB of false.
    std::vector<std::uint8_t> b = hex("01000000 0100 61 07 05 ffffffff");
    b.resize(b.size() + 32 * kMiB, 0);
    cases.push_back({"lying Bool array count", std::move(b), false, "invalid frame header: truncated byte slice", 0.01});
  }
  {
    // The same array whose count is true: held as its bytes.
    std::vector<std::uint8_t> b = hex("01000000 0100 61 07 05 00000002");
    b.resize(b.size() + 32 * kMiB, 1);
    cases.push_back({"Bool array", std::move(b), false, "ok", 1.5});
  }
  {
    // 4 Mi empty strings, 4 wire bytes each: held as those bytes, no string
    // object each.
    std::vector<std::uint8_t> b = hex("01000000 0100 61 07 01 00004000");
    b.resize(b.size() + 16 * kMiB, 0);
    cases.push_back({"array of empty strings", std::move(b), false, "ok", 1.5});
  }
  {
    // A row count of 2^64 - 1 over zero bytes: the first name is empty.
    std::vector<std::uint8_t> b(64 * kMiB + 8, 0xFF);
    std::fill(b.begin() + 8, b.end(), 0);
    cases.push_back({"lying row count", std::move(b), true, "tensor name must not be empty", 0.01});
  }
  {
    // 2 Mi entries with three-letter keys and a Bool, 7 bytes each: the
    // smallest entries there can be so many of. Each costs its bytes and an
    // offset of 8, and the key table adds 4 to 8 while the section is parsed:
    // the most any section costs per byte, within the 8 allowed.
    constexpr std::uint32_t kEntries = 2 * 1024 * 1024;
    std::vector<std::uint8_t> b(4);
    put_u32(b, 0, kEntries);
    b.reserve(4 + 7 * std::size_t{kEntries});
    for (std::uint32_t i = 0; i < kEntries; ++i) {
      // Every ASCII byte is UTF-8: 128^3 distinct keys.
      const std::uint8_t entry[] = {3, 0, static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(i / 128 % 128),
                                    static_cast<std::uint8_t>(i / 16384), 5, 1};
      b.insert(b.end(), std::begin(entry), std::end(entry));
    }
    cases.push_back({"many small entries", std::move(b), false, "ok", 8.0});
  }
  return cases;
}

TEST(SectionMemory, StaysNearTheBytesPresent) {
  for (const Crafted& c : crafted()) {
    SCOPED_TRACE(c.name);
    const Measured m = in_child([&] { return c.index ? text_of(parse_index(c.bytes)) : text_of(parse_kv(c.bytes)); });
    EXPECT_EQ(m.outcome, c.outcome);
#ifndef VELMIR_UNDER_ASAN
    // One MiB of slack for the allocator and the child's own pages.
    EXPECT_LE(static_cast<double>(m.growth_bytes), c.most_per_byte * static_cast<double>(c.bytes.size()) + kMiB)
        << m.growth_bytes / kMiB << " MiB for a section of " << c.bytes.size() / kMiB << " MiB";
#endif
  }
}

}  // namespace
}  // namespace velmir::io

/*
 * Pins buffer_handle_hash to values computed by the Python interpreter, and checks that a change
 * in one field changes the hash. Both tests build their handles through entry(), which turns the
 * raw bytes of a HashCase into tags.
 */
#include "velmir/core/buffer_handle_hash.hpp"

#include <gtest/gtest.h>

namespace velmir::core {
namespace {

// One handle as raw field bytes, with the hash expected for it.
struct HashCase {
  std::uint64_t byte_size;
  std::uint32_t alignment;
  std::uint8_t device;
  std::uint8_t sync_mode;
  std::uint8_t memory_class;
  // Signed because Python's hash() returns a signed value; the test casts the computed hash to
  // match.
  long long hash;
};

// hash(bytes) of CPython 3.11 under PYTHONHASHSEED=0 over each entry's field bytes;
// python/tests recomputes the table from the fields.
// oracle-table-begin
constexpr HashCase kInterpreterHashes[] = {
    {0x0ULL, 0x1u, 0x00, 0, 0x00, 376646925554073841LL},
    {0x40ULL, 0x40u, 0x00, 0, 0x00, 6599526623946767843LL},
    {0x10000000000ULL, 0x1000u, 0x01, 1, 0x02, -825128046028608883LL},
    {0xFFFFFFFFFFFFFFFFULL, 0x80000000u, 0x08, 2, 0x03, -1410590070218846969LL},
    {0x80ULL, 0x40u, 0xF2, 0, 0x00, 6803932321807784869LL},
    {0x80ULL, 0x40u, 0x00, 0, 0xF1, -5039534250573695306LL},
    {0x100ULL, 0x80u, 0xFE, 2, 0xFE, 2588507474454908949LL},
    {0x41ULL, 0x40u, 0x07, 0, 0x01, -6294754214482147843LL},
};
// oracle-table-end

BufferHandle entry(const HashCase& c) {
  // Goes through from_wire because create takes no memory class and refuses device 0x00 with sync
  // mode 1, a pair used below. The results are dereferenced unchecked, so the table must hold
  // valid bytes.
  return BufferHandle::from_wire(c.byte_size, c.alignment, *DeviceTag::from_byte(c.device),
                                 *sync_mode_from_byte(c.sync_mode), *MemoryClass::from_byte(c.memory_class));
}

TEST(BufferHandleHash, MatchesTheInterpreterOverTheFieldBytes) {
  for (const auto& c : kInterpreterHashes) {
    EXPECT_EQ(static_cast<long long>(buffer_handle_hash(entry(c))), c.hash)
        << "byte_size " << c.byte_size << " device 0x" << std::hex << int{c.device};
  }
}

TEST(BufferHandleHash, EveryFieldTakesPart) {
  // The trailing 0 fills the hash column, which this test does not read.
  const BufferHandle base = entry({128, 64, 0x00, 0, 0x00, 0});
  // Each entry differs from the base in a single field, so an equal hash would point to the field
  // left out.
  const HashCase changed[] = {
      {129, 64, 0x00, 0, 0x00, 0}, {128, 128, 0x00, 0, 0x00, 0}, {128, 64, 0x01, 0, 0x00, 0},
      {128, 64, 0x00, 1, 0x00, 0}, {128, 64, 0x00, 0, 0x01, 0},
  };
  for (const auto& c : changed) EXPECT_NE(buffer_handle_hash(entry(c)), buffer_handle_hash(base));
  // Two private tags differ only in the byte that follows the kind index.
  EXPECT_NE(buffer_handle_hash(entry({128, 64, 0xF0, 0, 0x00, 0})),
            buffer_handle_hash(entry({128, 64, 0xF1, 0, 0x00, 0})));
}

}  // namespace
}  // namespace velmir::core

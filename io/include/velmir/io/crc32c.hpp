#pragma once
// CRC-32C (Castagnoli, reflected, initial value and final xor all one bits).
// Uses the SSE4.2 instruction where the processor has it, a table otherwise; both
// give the same value.

#include <cstdint>
#include <span>

namespace velmir::io {

// The checksum of `bytes`. About 8 bytes per cycle with SSE4.2, 1-2 with the table.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes);
// Continues a checksum: crc32c_extend(crc32c(a), b) == crc32c(a followed by b).
std::uint32_t crc32c_extend(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// The two routines, for tests that compare them.
std::uint32_t crc32c_extend_table(std::uint32_t crc, std::span<const std::uint8_t> bytes);
std::uint32_t crc32c_extend_sse42(std::uint32_t crc, std::span<const std::uint8_t> bytes);
bool crc32c_sse42_available();

}  // namespace velmir::io

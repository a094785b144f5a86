#pragma once
// The fixed facts of the binary descriptor: magic, header fields, flag bits and
// section sizes. A caller that needs a descriptor's length reads it from bytes
// 6-9 itself; decode does not report how much it used.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmir::core {

inline constexpr std::array<std::uint8_t, 4> kDescriptorMagic{'V', 'L', 'M', 'R'};
inline constexpr std::size_t kDescriptorHeaderSize = 20;
inline constexpr std::size_t kDescriptorLengthOffset = 6;  // u32 descriptor_length
// Magic, versions and length: what the reader needs before it can bound itself.
inline constexpr std::size_t kDescriptorPreambleSize = 10;
// The highest major version this reader reads (0 and 1 are).
inline constexpr std::uint8_t kDescriptorMaxMajorVersion = 1;
inline constexpr std::uint32_t kDescriptorMaxRank = 64;

// Header flags: which optional sections follow the buffer table.
inline constexpr std::uint32_t kHasQuantization = 0x01;
inline constexpr std::uint32_t kHasShard = 0x02;
inline constexpr std::uint32_t kHasExtensionType = 0x04;
inline constexpr std::uint32_t kHasStatistics = 0x08;
inline constexpr std::uint32_t kHasCompositeMember = 0x10;
inline constexpr std::uint32_t kSectionFlags = 0x1F;
inline constexpr std::uint32_t kReservedDescriptorFlags = ~kSectionFlags;

// Fixed record sizes in the body.
inline constexpr std::size_t kBufferEntrySize = 16;
inline constexpr std::size_t kStatisticsSectionSize = 72;
inline constexpr std::size_t kExtensionTypeSectionSize = 20;
inline constexpr std::size_t kCompositeMemberSectionSize = 16;

}  // namespace velmir::core

#pragma once
// The container's key/value metadata section: key rules, encoding and parsing.

#include <cstdint>
#include <span>
#include <vector>

#include "velmir/io/error.hpp"
#include "velmir/io/file/types.hpp"

namespace velmir::io {

inline constexpr std::size_t kMaxKeyLength = 65535;

// In order, first failure wins: empty key, key over 65535 bytes, a repeated key.
Result<void> validate_kv_keys(std::span<const KvEntry> entries);

// The section bytes. Lengths and counts stored as u32 that do not fit are
// refused (InvalidFrameHeader), never truncated; so are keys the u16 length
// cannot hold.
Result<std::vector<std::uint8_t>> encode_kv_section(std::span<const KvEntry> entries);
// Appends one value's payload (no tag byte); arrays are checked before any byte is appended.
Result<void> encode_kv_payload(const KvValue& value, std::vector<std::uint8_t>& output);

// The entries in stored order; bytes after the last entry are ignored.
Result<std::vector<KvEntry>> parse_kv(std::span<const std::uint8_t> bytes);

}  // namespace velmir::io

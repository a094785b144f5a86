#pragma once
// The container's key/value metadata section: key rules, encoding and parsing.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velmir/io/error.hpp"
#include "velmir/io/file/types.hpp"

namespace velmir::io {

inline constexpr std::size_t kMaxKeyLength = 65535;

// The reader's texts for text that is not UTF-8, which the writer uses too.
inline constexpr std::string_view kKvKeyNotUtf8 = "KV key is not valid UTF-8";
inline constexpr std::string_view kKvStringNotUtf8 = "KV string is not valid UTF-8";

// In order, first failure wins: empty key, key over 65535 bytes, a key that is
// not UTF-8, a repeated key.
Result<void> validate_kv_keys(std::span<const KvEntry> entries);

// The section bytes. Lengths and counts stored as u32 that do not fit are
// refused (InvalidFrameHeader), never truncated; so are keys the u16 length
// cannot hold, and keys and strings that are not UTF-8.
Result<std::vector<std::uint8_t>> encode_kv_section(std::span<const KvEntry> entries);
// Appends one value's payload (no tag byte); arrays are checked before any byte
// is appended: an empty one is refused, so is a string that is not UTF-8.
Result<void> encode_kv_payload(const KvValue& value, std::vector<std::uint8_t>& output);

// The entries in stored order; bytes after the last entry are ignored. Nothing
// is sized from a count in the bytes: the entries and array elements are
// checked before storage is made for exactly those present.
Result<std::vector<KvEntry>> parse_kv(std::span<const std::uint8_t> bytes);

}  // namespace velmir::io

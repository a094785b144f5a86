#pragma once
// The container's key/value metadata section: key and array rules, encoding and parsing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmir/io/error.hpp"
#include "velmir/io/file/types.hpp"

namespace velmir::io {

inline constexpr std::size_t kMaxKeyLength = 65535;

// The reader's texts for text that is not UTF-8, which the writer uses too.
inline constexpr std::string_view kKvKeyNotUtf8 = "KV key is not valid UTF-8";
inline constexpr std::string_view kKvStringNotUtf8 = "KV string is not valid UTF-8";
inline constexpr std::string_view kKvArrayEmpty = "KV array must not be empty";

// An array value from scalar values, each stored as its own kind. First failure
// wins, each InvalidFrameHeader: no elements (kKvArrayEmpty); an element that
// is itself an array, wherever it stands; an element of another kind than the
// first. The elements are copied; an allocation failure throws as a copy would.
Result<KvValue> make_kv_array(std::span<const KvValue> elements);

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

// A parsed key/value section: its bytes, checked whole, and where each entry
// starts. An entry costs its own bytes and one offset, whatever it holds, so a
// section of the smallest entries stays near its size; a value is decoded when
// asked for (each call decodes it again).
class KvSection {
 public:
  KvSection() = default;  // no entries

  // Entries in stored order; bytes after the last entry are ignored. Nothing
  // is sized from a count in the bytes: storage grows only with entries and
  // elements already checked.
  static Result<KvSection> parse(std::vector<std::uint8_t> bytes);

  std::size_t size() const { return entry_offsets_.size(); }
  bool empty() const { return entry_offsets_.empty(); }
  // A view into the section.
  std::string_view key(std::size_t entry) const;
  KvValue value(std::size_t entry) const;
  KvEntry entry(std::size_t entry) const { return {std::string(key(entry)), value(entry)}; }
  // Every entry decoded, in stored order.
  std::vector<KvEntry> entries() const;

 private:
  friend Result<KvSection> parse_kv(std::span<const std::uint8_t> bytes);
  KvSection(std::vector<std::uint8_t> bytes, std::vector<std::uint64_t> entry_offsets)
      : bytes_(std::move(bytes)), entry_offsets_(std::move(entry_offsets)) {}

  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint64_t> entry_offsets_;  // of each entry's key length
};

// KvSection::parse of a copy of `bytes`, made once they are found sound.
Result<KvSection> parse_kv(std::span<const std::uint8_t> bytes);

}  // namespace velmir::io

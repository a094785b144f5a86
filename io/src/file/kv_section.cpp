#include "velmir/io/file/kv_section.hpp"

#include <algorithm>
#include <bit>
#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "allocation_guard.hpp"
#include "section_cursor.hpp"
#include "u32_field.hpp"
#include "velmir/core/byte_cursor.hpp"

namespace velmir::io {
namespace {

using detail::SectionCursor;

// The fewest payload bytes a value of each wire tag takes (index 0: an unknown
// tag, which fails at its first element). Bounds what a count may reserve.
constexpr std::array<std::size_t, 8> kMinPayload = {1, 4, 8, 8, 8, 1, 4, 5};

constexpr detail::NameRules kKeyRules = {&Error::empty_kv_key, "KV key is not valid UTF-8", &Error::duplicate_kv_key};

Error frame(std::string detail) { return Error::invalid_frame_header(std::move(detail)); }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<void> check_key_length(const std::string& key) {
  if (key.size() > kMaxKeyLength) return std::unexpected(Error::kv_key_too_long(key.size()));
  return {};
}

std::size_t reservation(std::uint64_t count, std::size_t remaining, std::size_t min_size) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining / min_size));
}

Result<void> check_array(const KvValue::Array& array) {
  if (array.empty()) return std::unexpected(frame("KV array must not be empty"));
  const std::size_t variant = array.front().value().index();
  if (array.front().wire_tag() == kKvArrayTag) return std::unexpected(frame("KV array elements must not be arrays"));
  for (const auto& element : array)
    if (element.value().index() != variant) return std::unexpected(frame("KV array elements must all have the same type"));
  VELMIR_CHECK(detail::to_u32_field("KV array element count", array.size()));
  return {};
}

Result<KvValue> parse_kv_value(std::uint8_t tag, SectionCursor& cursor);

Result<KvValue> parse_array(SectionCursor& cursor) {
  VELMIR_TRY(const std::uint8_t element_tag, cursor.byte());
  if (element_tag >= kKvArrayTag) return std::unexpected(frame(fmt::format("invalid KV array element tag 0x{:02X}", element_tag)));
  VELMIR_TRY(const std::uint32_t count, cursor.u32());
  KvValue::Array elements;
  elements.reserve(reservation(count, cursor.remaining(), kMinPayload[element_tag]));
  for (std::uint32_t i = 0; i < count; ++i) {
    // Element tags are never 7, so this recursion is one level deep.
    VELMIR_TRY(auto element, parse_kv_value(element_tag, cursor));
    elements.push_back(std::move(element));
  }
  return KvValue(std::move(elements));
}

Result<KvValue> parse_kv_value(std::uint8_t tag, SectionCursor& cursor) {
  switch (tag) {
    case 1: {
      VELMIR_TRY(const std::uint32_t length, cursor.u32());
      VELMIR_TRY(auto text, cursor.text(length));
      if (!detail::is_valid_utf8(text)) return std::unexpected(frame("KV string is not valid UTF-8"));
      return KvValue(std::string(text));
    }
    case 2: {
      VELMIR_TRY(const std::uint64_t bits, cursor.u64());
      return KvValue(static_cast<std::int64_t>(bits));
    }
    case 3: {
      VELMIR_TRY(const std::uint64_t bits, cursor.u64());
      return KvValue(bits);
    }
    case 4: {
      VELMIR_TRY(const std::uint64_t bits, cursor.u64());
      return KvValue(std::bit_cast<double>(bits));
    }
    case 5: {
      VELMIR_TRY(const std::uint8_t b, cursor.byte());
      if (b > 1) return std::unexpected(frame(fmt::format("invalid KV bool byte 0x{:02X}", b)));
      return KvValue(b == 1);
    }
    case 6: {
      VELMIR_TRY(const std::uint32_t length, cursor.u32());
      VELMIR_TRY(auto bytes, cursor.bytes(length));
      return KvValue(KvValue::Bytes(bytes.begin(), bytes.end()));
    }
    case kKvArrayTag: return parse_array(cursor);
    default: return std::unexpected(frame(fmt::format("unknown KV value tag 0x{:02X}", tag)));
  }
}

}  // namespace

Result<void> validate_kv_keys(std::span<const KvEntry> entries) {
  return detail::catching_bad_alloc([&]() -> Result<void> {
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries.size());
    for (const auto& [key, value] : entries) {
      if (key.empty()) return std::unexpected(Error::empty_kv_key());
      VELMIR_CHECK(check_key_length(key));
      if (!seen.insert(key).second) return std::unexpected(Error::duplicate_kv_key(key));
    }
    return {};
  });
}

Result<void> encode_kv_payload(const KvValue& value, std::vector<std::uint8_t>& output) {
  core::ByteWriter out(output);
  return std::visit(
      [&](const auto& v) -> Result<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, KvValue::Bytes>) {
          VELMIR_TRY(const std::uint32_t length, detail::to_u32_field("KV value length", v.size()));
          out.u32_le(length);
          out.bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
        } else if constexpr (std::is_same_v<T, bool>) {
          out.u8(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, double>) {
          out.f64_le(v);
        } else if constexpr (std::is_same_v<T, KvValue::Array>) {
          VELMIR_CHECK(check_array(v));
          out.u8(v.front().wire_tag());
          out.u32_le(static_cast<std::uint32_t>(v.size()));
          for (const auto& element : v) VELMIR_CHECK(encode_kv_payload(element, output));
        } else {
          out.u64_le(static_cast<std::uint64_t>(v));
        }
        return {};
      },
      value.value());
}

Result<std::vector<std::uint8_t>> encode_kv_section(std::span<const KvEntry> entries) {
  return detail::catching_bad_alloc([&]() -> Result<std::vector<std::uint8_t>> {
    std::vector<std::uint8_t> section;
    core::ByteWriter out(section);
    VELMIR_TRY(const std::uint32_t count, detail::to_u32_field("KV entry count", entries.size()));
    out.u32_le(count);
    for (const auto& [key, value] : entries) {
      VELMIR_CHECK(check_key_length(key));
      out.u16_le(static_cast<std::uint16_t>(key.size()));
      out.bytes(as_bytes(key));
      out.u8(value.wire_tag());
      VELMIR_CHECK(encode_kv_payload(value, section));
    }
    VELMIR_CHECK(detail::to_u32_field("KV section length", section.size()));
    return section;
  });
}

Result<std::vector<KvEntry>> parse_kv(std::span<const std::uint8_t> bytes) {
  return detail::catching_bad_alloc([&]() -> Result<std::vector<KvEntry>> {
    SectionCursor cursor(bytes);
    VELMIR_TRY(const std::uint32_t count, cursor.u32());
    std::vector<KvEntry> entries;
    const std::size_t reserve = reservation(count, cursor.remaining(), 5);
    entries.reserve(reserve);
    std::unordered_set<std::string_view> seen;  // views into `bytes`
    seen.reserve(reserve);
    for (std::uint32_t i = 0; i < count; ++i) {
      VELMIR_TRY(const std::string_view key, detail::read_unique_name(cursor, seen, kKeyRules));
      if (cursor.remaining() == 0) return std::unexpected(frame("KV value tag missing"));
      VELMIR_TRY(const std::uint8_t tag, cursor.byte());
      VELMIR_TRY(auto value, parse_kv_value(tag, cursor));
      entries.emplace_back(std::string(key), std::move(value));
    }
    return entries;
  });
}

}  // namespace velmir::io

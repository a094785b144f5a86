#include "velmir/io/file/kv_section.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "allocation_guard.hpp"
#include "section_cursor.hpp"
#include "u32_field.hpp"
#include "velmir/core/byte_cursor.hpp"
#include "velmir/io/file/name_hash.hpp"

namespace velmir::io {
namespace {

using detail::SectionCursor;

Error frame(std::string detail) { return Error::invalid_frame_header(std::move(detail)); }

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the reader refuses in a key, in its order, plus the u16 length bound.
Result<void> check_key(const std::string& key) {
  if (key.size() > kMaxKeyLength) return std::unexpected(Error::kv_key_too_long(key.size()));
  if (!detail::is_valid_utf8(key)) return std::unexpected(frame(std::string(kKvKeyNotUtf8)));
  return {};
}

Result<void> check_string(std::string_view text) {
  if (!detail::is_valid_utf8(text)) return std::unexpected(frame(std::string(kKvStringNotUtf8)));
  return {};
}

// One payload of each scalar tag, read as a view into the section where it is
// a string or a byte string.
Result<std::string_view> read_string(SectionCursor& cursor) {
  VELMIR_TRY(const std::uint32_t length, cursor.u32());
  VELMIR_TRY(const auto text, cursor.text(length));
  VELMIR_CHECK(check_string(text));
  return text;
}
Result<std::span<const std::uint8_t>> read_byte_string(SectionCursor& cursor) {
  VELMIR_TRY(const std::uint32_t length, cursor.u32());
  return cursor.bytes(length);
}
Result<std::uint64_t> read_word(SectionCursor& cursor) { return cursor.u64(); }
Result<bool> read_bool(SectionCursor& cursor) {
  VELMIR_TRY(const std::uint8_t b, cursor.byte());
  if (b > 1) return std::unexpected(frame(fmt::format("invalid KV bool byte 0x{:02X}", b)));
  return b == 1;
}

std::string to_string(std::string_view text) { return std::string(text); }
KvValue::Bytes to_byte_string(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }
std::int64_t to_i64(std::uint64_t bits) { return static_cast<std::int64_t>(bits); }
std::uint64_t to_u64(std::uint64_t bits) { return bits; }
double to_f64(std::uint64_t bits) { return std::bit_cast<double>(bits); }
bool to_bool(bool b) { return b; }

// Every element is read once to check it before any is stored, so a count the
// bytes do not hold fails without allocating, and the elements that are there
// take exactly their own storage.
template <class Element, class Read, class Make>
Result<KvValue::Array> read_elements(SectionCursor& cursor, std::uint32_t count, Read read, Make make) {
  SectionCursor probe = cursor;
  for (std::uint32_t i = 0; i < count; ++i) VELMIR_CHECK(read(probe));
  std::vector<Element> elements;
  elements.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    VELMIR_TRY(const auto view, read(cursor));
    elements.push_back(make(view));
  }
  return KvValue::Array(std::move(elements));
}

Result<KvValue::Array> parse_array(SectionCursor& cursor) {
  VELMIR_TRY(const std::uint8_t element_tag, cursor.byte());
  if (element_tag >= kKvArrayTag) return std::unexpected(frame(fmt::format("invalid KV array element tag 0x{:02X}", element_tag)));
  VELMIR_TRY(const std::uint32_t count, cursor.u32());
  switch (element_tag) {
    case 1: return read_elements<std::string>(cursor, count, read_string, to_string);
    case 2: return read_elements<std::int64_t>(cursor, count, read_word, to_i64);
    case 3: return read_elements<std::uint64_t>(cursor, count, read_word, to_u64);
    case 4: return read_elements<double>(cursor, count, read_word, to_f64);
    case 5: return read_elements<bool>(cursor, count, read_bool, to_bool);
    case 6: return read_elements<KvValue::Bytes>(cursor, count, read_byte_string, to_byte_string);
    default:
      // Tag 0 names no type: without elements it is an empty array (kept as
      // the first alternative), with any it fails at the first.
      if (count > 0) return std::unexpected(frame("unknown KV value tag 0x00"));
      return KvValue::Array{};
  }
}

template <class Read, class Make>
Result<KvValue> read_value(SectionCursor& cursor, Read read, Make make) {
  VELMIR_TRY(const auto view, read(cursor));
  return KvValue(make(view));
}

Result<KvValue> parse_kv_value(std::uint8_t tag, SectionCursor& cursor) {
  switch (tag) {
    case 1: return read_value(cursor, read_string, to_string);
    case 2: return read_value(cursor, read_word, to_i64);
    case 3: return read_value(cursor, read_word, to_u64);
    case 4: return read_value(cursor, read_word, to_f64);
    case 5: return read_value(cursor, read_bool, to_bool);
    case 6: return read_value(cursor, read_byte_string, to_byte_string);
    case kKvArrayTag: {
      VELMIR_TRY(auto array, parse_array(cursor));
      return KvValue(std::move(array));
    }
    default: return std::unexpected(frame(fmt::format("unknown KV value tag 0x{:02X}", tag)));
  }
}

Result<std::uint8_t> value_tag(SectionCursor& cursor) {
  if (cursor.remaining() == 0) return std::unexpected(frame("KV value tag missing"));
  return cursor.byte();
}

template <class T>
Result<void> dropped(const Result<T>& read) {
  if (!read) return std::unexpected(read.error());
  return {};
}

// A value checked with the reads parse_kv_value makes, in its order, so that
// it fails where that would, but nothing stored.
Result<void> skip_scalar(std::uint8_t tag, SectionCursor& cursor) {
  switch (tag) {
    case 1: return dropped(read_string(cursor));
    case 2:
    case 3:
    case 4: return dropped(read_word(cursor));
    case 5: return dropped(read_bool(cursor));
    case 6: return dropped(read_byte_string(cursor));
    default: return std::unexpected(frame(fmt::format("unknown KV value tag 0x{:02X}", tag)));
  }
}

Result<void> skip_value(std::uint8_t tag, SectionCursor& cursor) {
  if (tag != kKvArrayTag) return skip_scalar(tag, cursor);
  VELMIR_TRY(const std::uint8_t element_tag, cursor.byte());
  if (element_tag >= kKvArrayTag) return std::unexpected(frame(fmt::format("invalid KV array element tag 0x{:02X}", element_tag)));
  VELMIR_TRY(const std::uint32_t count, cursor.u32());
  for (std::uint32_t i = 0; i < count; ++i) VELMIR_CHECK(skip_scalar(element_tag, cursor));
  return {};
}

// A u16-length-prefixed key, non-empty and UTF-8, as a view into the section.
Result<std::string_view> read_key(SectionCursor& cursor) {
  VELMIR_TRY(const std::uint16_t length, cursor.u16());
  if (length == 0) return std::unexpected(Error::empty_kv_key());
  VELMIR_TRY(const std::string_view key, cursor.text(length));
  if (!detail::is_valid_utf8(key)) return std::unexpected(frame(std::string(kKvKeyNotUtf8)));
  return key;
}

// One entry checked and dropped, with every check but the repeated key.
Result<void> skip_entry(SectionCursor& cursor) {
  VELMIR_CHECK(read_key(cursor));
  VELMIR_TRY(const std::uint8_t tag, value_tag(cursor));
  return skip_value(tag, cursor);
}

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string_view key_at(std::span<const std::uint8_t> bytes, std::uint64_t entry_offset) {
  return {reinterpret_cast<const char*>(bytes.data() + entry_offset + 2), u16_at(bytes, entry_offset)};
}

// Entry numbers by key in one open-addressed table of four bytes a slot, at
// most half full and sized once, its slots from the keyed name hash: a table of views would cost 24 bytes a slot,
// more than the smallest entries themselves.
class KeySet {
 public:
  explicit KeySet(std::size_t count) : slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * count)), kEmpty) {}

  // Enters `entry` under `key` unless an entry with an equal key, as
  // `key_of` gives it, is there.
  template <class KeyOf>
  bool insert(std::string_view key, std::uint32_t entry, KeyOf key_of) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = detail::name_hash(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == kEmpty) {
        slots_[i] = entry;
        return true;
      }
      if (key_of(slots_[i]) == key) return false;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;  // counts are u32, so entry numbers stay below
  std::vector<std::uint32_t> slots_;
};

Result<void> check_not_empty(std::size_t count) {
  if (count == 0) return std::unexpected(frame(std::string(kKvArrayEmpty)));
  return {};
}

Result<void> check_array(const KvValue::Array& array) {
  VELMIR_CHECK(check_not_empty(kv_array_size(array)));
  if (const auto* strings = std::get_if<std::vector<std::string>>(&array))
    for (const auto& text : *strings) VELMIR_CHECK(check_string(text));
  VELMIR_CHECK(detail::to_u32_field("KV array element count", kv_array_size(array)));
  return {};
}

template <class T>
Result<void> encode_scalar(const T& v, core::ByteWriter& out) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, KvValue::Bytes>) {
    VELMIR_TRY(const std::uint32_t length, detail::to_u32_field("KV value length", v.size()));
    out.u32_le(length);
    out.bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size()});
  } else if constexpr (std::is_same_v<T, bool>) {
    out.u8(v ? 1 : 0);
  } else if constexpr (std::is_same_v<T, double>) {
    out.f64_le(v);
  } else {
    out.u64_le(static_cast<std::uint64_t>(v));
  }
  return {};
}

// Where each entry starts, every entry checked in stored order. The entries
// that are there are counted by a first pass, so that the offsets and the key
// table are allocated once and never for a count the bytes lack; one more is
// the entry that fails.
Result<std::vector<std::uint64_t>> entry_offsets(std::span<const std::uint8_t> bytes) {
  SectionCursor cursor(bytes);
  VELMIR_TRY(const std::uint32_t count, cursor.u32());
  std::size_t present = 0;
  for (SectionCursor probe = cursor; present < count && skip_entry(probe); ++present) {
  }
  std::vector<std::uint64_t> offsets;
  offsets.reserve(present < count ? present + 1 : present);
  KeySet seen(offsets.capacity());
  const auto key_of = [&](std::uint32_t entry) { return key_at(bytes, offsets[entry]); };
  for (std::uint32_t i = 0; i < count; ++i) {
    offsets.push_back(bytes.size() - cursor.remaining());
    VELMIR_TRY(const std::string_view key, read_key(cursor));
    if (!seen.insert(key, i, key_of)) return std::unexpected(Error::duplicate_kv_key(std::string(key)));
    VELMIR_TRY(const std::uint8_t tag, value_tag(cursor));
    VELMIR_CHECK(skip_value(tag, cursor));
  }
  return offsets;
}

// The elements, all of scalar alternative I, as the array alternative that stores them.
template <std::size_t I>
KvValue::Array typed_array(std::span<const KvValue> elements) {
  std::variant_alternative_t<I, KvValue::Array> typed;
  typed.reserve(elements.size());
  for (const KvValue& element : elements) typed.push_back(std::get<I>(element.value()));
  return KvValue::Array(std::in_place_index<I>, std::move(typed));
}

template <std::size_t... I>
KvValue::Array typed_array(std::span<const KvValue> elements, std::index_sequence<I...>) {
  using Make = KvValue::Array (*)(std::span<const KvValue>);
  constexpr Make makers[] = {&typed_array<I>...};
  return makers[elements.front().value().index()](elements);
}

}  // namespace

Result<KvValue> make_kv_array(std::span<const KvValue> elements) {
  VELMIR_CHECK(check_not_empty(elements.size()));
  const auto is_array = [](const KvValue& element) { return element.get_if<KvValue::Array>() != nullptr; };
  if (std::any_of(elements.begin(), elements.end(), is_array))
    return std::unexpected(frame("KV array elements must not be arrays"));
  const std::size_t kind = elements.front().value().index();
  for (const KvValue& element : elements)
    if (element.value().index() != kind)
      return std::unexpected(frame("KV array elements must all have the same type"));
  return KvValue(typed_array(elements, std::make_index_sequence<std::variant_size_v<KvValue::Array>>{}));
}

Result<void> validate_kv_keys(std::span<const KvEntry> entries) {
  return detail::catching_bad_alloc([&]() -> Result<void> {
    detail::NameTable seen(entries.size());
    for (const auto& [key, value] : entries) {
      if (key.empty()) return std::unexpected(Error::empty_kv_key());
      VELMIR_CHECK(check_key(key));
      if (!seen.insert(key, 0)) return std::unexpected(Error::duplicate_kv_key(key));
    }
    return {};
  });
}

Result<void> encode_kv_payload(const KvValue& value, std::vector<std::uint8_t>& output) {
  core::ByteWriter out(output);
  return std::visit(
      [&](const auto& v) -> Result<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, KvValue::Array>) {
          VELMIR_CHECK(check_array(v));
          out.u8(kv_array_element_tag(v));
          out.u32_le(static_cast<std::uint32_t>(kv_array_size(v)));
          return std::visit(
              [&](const auto& elements) -> Result<void> {
                for (const auto& element : elements) VELMIR_CHECK(encode_scalar(element, out));
                return {};
              },
              v);
        } else {
          if constexpr (std::is_same_v<T, std::string>) VELMIR_CHECK(check_string(v));
          return encode_scalar(v, out);
        }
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
      VELMIR_CHECK(check_key(key));
      out.u16_le(static_cast<std::uint16_t>(key.size()));
      out.bytes(as_bytes(key));
      out.u8(value.wire_tag());
      VELMIR_CHECK(encode_kv_payload(value, section));
    }
    VELMIR_CHECK(detail::to_u32_field("KV section length", section.size()));
    return section;
  });
}

Result<KvSection> KvSection::parse(std::vector<std::uint8_t> bytes) {
  return detail::catching_bad_alloc([&]() -> Result<KvSection> {
    VELMIR_TRY(auto offsets, entry_offsets(bytes));
    return KvSection(std::move(bytes), std::move(offsets));
  });
}

std::string_view KvSection::key(std::size_t entry) const { return key_at(bytes_, entry_offsets_[entry]); }

KvValue KvSection::value(std::size_t entry) const {
  const std::uint64_t at = entry_offsets_[entry] + 2 + u16_at(bytes_, entry_offsets_[entry]);
  SectionCursor cursor(std::span<const std::uint8_t>(bytes_).subspan(at));
  // Checked whole by parse: only the allocation can fail, as in a copy.
  const std::uint8_t tag = cursor.byte().value();
  return parse_kv_value(tag, cursor).value();
}

std::vector<KvEntry> KvSection::entries() const {
  std::vector<KvEntry> all;
  all.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) all.push_back(entry(i));
  return all;
}

Result<KvSection> parse_kv(std::span<const std::uint8_t> bytes) {
  return detail::catching_bad_alloc([&]() -> Result<KvSection> {
    // Copied once found sound: a refused section costs no copy.
    VELMIR_TRY(auto offsets, entry_offsets(bytes));
    return KvSection(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(offsets));
  });
}

}  // namespace velmir::io

#pragma once
// The core's bounded cursor, with the container's truncation texts.

#include <span>
#include <string_view>
#include <unordered_set>

#include "velmir/core/byte_cursor.hpp"
#include "velmir/io/error.hpp"
#include "utf8.hpp"

namespace velmir::io::detail {

class SectionCursor {
 public:
  explicit SectionCursor(std::span<const std::uint8_t> bytes) : cursor_(bytes) {}

  std::size_t remaining() const { return cursor_.remaining(); }

  // A single byte read as a slice of one ("truncated byte slice" when missing).
  Result<std::uint8_t> byte() {
    VELMIR_TRY(auto b, bytes(1));
    return b[0];
  }
  Result<std::uint16_t> u16() { return truncated(cursor_.read_u16_le(), "truncated field (u16)"); }
  Result<std::uint32_t> u32() { return truncated(cursor_.read_u32_le(), "truncated field (u32)"); }
  Result<std::uint64_t> u64() { return truncated(cursor_.read_u64_le(), "truncated field (u64)"); }
  Result<std::span<const std::uint8_t>> bytes(std::size_t n) {
    return truncated(cursor_.read_bytes(n), "truncated byte slice");
  }
  Result<std::string_view> text(std::size_t n) {
    VELMIR_TRY(auto b, bytes(n));
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }

 private:
  template <class T>
  static Result<T> truncated(core::Result<T> value, std::string_view detail) {
    if (!value) return std::unexpected(Error::invalid_frame_header(std::string(detail)));
    return *value;
  }
  core::ByteCursor cursor_;
};

// How the names of one section (index rows, key/value keys) are refused.
struct NameRules {
  Error (*empty)();
  std::string_view not_utf8;
  Error (*duplicate)(std::string);
};

// A u16-length-prefixed name: non-empty, UTF-8, not in `seen`, into which it is
// entered (as a view into the cursor's bytes).
inline Result<std::string_view> read_unique_name(SectionCursor& cursor, std::unordered_set<std::string_view>& seen,
                                                 const NameRules& rules) {
  VELMIR_TRY(const std::uint16_t length, cursor.u16());
  if (length == 0) return std::unexpected(rules.empty());
  VELMIR_TRY(const std::string_view name, cursor.text(length));
  if (!is_valid_utf8(name)) return std::unexpected(Error::invalid_frame_header(std::string(rules.not_utf8)));
  if (!seen.insert(name).second) return std::unexpected(rules.duplicate(std::string(name)));
  return name;
}

}  // namespace velmir::io::detail

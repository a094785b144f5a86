#pragma once
// The one bounded reader of outside bytes, and its little-endian writer twin.
// A failed read reports DescriptorTruncated and leaves the position unchanged.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmir/core/error.hpp"

namespace velmir::core {

class ByteCursor {
 public:
  // Reads never pass min(bytes.size(), limit).
  explicit ByteCursor(std::span<const std::uint8_t> bytes, std::size_t limit = SIZE_MAX)
      : bytes_(bytes), end_(limit < bytes.size() ? limit : bytes.size()) {}

  std::size_t position() const { return position_; }
  std::size_t end() const { return end_; }
  std::size_t remaining() const { return position_ < end_ ? end_ - position_ : 0; }

  // Moves the end; never beyond the slice.
  void set_end(std::size_t end) { end_ = end < bytes_.size() ? end : bytes_.size(); }

  Result<std::uint8_t> read_u8() {
    VELMIR_TRY(auto b, read_bytes(1));
    return b[0];
  }
  Result<std::uint16_t> read_u16_le() { return read_le<std::uint16_t>(); }
  Result<std::uint32_t> read_u32_le() { return read_le<std::uint32_t>(); }
  // Eight bytes; every u64, i64 and f64 field goes through here.
  Result<std::uint64_t> read_u64_le() { return read_le<std::uint64_t>(); }
  Result<double> read_f64_le() {
    VELMIR_TRY(auto bits, read_u64_le());
    return std::bit_cast<double>(bits);
  }
  Result<std::int64_t> read_i64_le() {
    VELMIR_TRY(auto bits, read_u64_le());
    return static_cast<std::int64_t>(bits);
  }
  Result<std::span<const std::uint8_t>> read_bytes(std::size_t n) {
    if (n > remaining()) return std::unexpected(Error::descriptor_truncated(position_, n, remaining()));
    auto out = bytes_.subspan(position_, n);
    position_ += n;
    return out;
  }
  // Reserved bytes: all n must be zero, else ReservedBytesNonZero names `field`
  // (a static text). Truncation is reported for the whole run.
  Result<void> read_reserved(std::size_t n, std::string_view field) {
    VELMIR_TRY(auto run, read_bytes(n));
    for (std::uint8_t b : run) {
      if (b != 0) return std::unexpected(Error::reserved_bytes_non_zero(field));
    }
    return {};
  }
  // `count` values of T, read as `count` single reads would be: on a short input
  // the position stops after the last whole value and the error names the value
  // that did not fit. Nothing is allocated for values that are not present.
  template <class T>
  Result<std::vector<T>> read_le_sequence(std::size_t count) {
    const std::size_t whole = remaining() / sizeof(T);
    if (count > whole) {
      position_ += whole * sizeof(T);
      return std::unexpected(Error::descriptor_truncated(position_, sizeof(T), remaining()));
    }
    std::vector<T> out(count);
    const std::uint8_t* p = bytes_.data() + position_;
    for (std::size_t i = 0; i < count; ++i, p += sizeof(T)) out[i] = load_le<T>(p);
    position_ += count * sizeof(T);
    return out;
  }

 private:
  template <class T>
  static T load_le(const std::uint8_t* p) {
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return static_cast<T>(value);
  }
  template <class T>
  Result<T> read_le() {
    VELMIR_TRY(auto b, read_bytes(sizeof(T)));
    return load_le<T>(b.data());
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t end_;
  std::size_t position_ = 0;
};

// Appends little-endian values to a byte vector.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16_le(std::uint16_t v) { le(v); }
  void u32_le(std::uint32_t v) { le(v); }
  void u64_le(std::uint64_t v) { le(v); }
  void i64_le(std::int64_t v) { le(static_cast<std::uint64_t>(v)); }
  void f64_le(double v) { le(std::bit_cast<std::uint64_t>(v)); }
  void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  template <class T>
  void le_sequence(std::span<const T> values) {
    for (T v : values) le(static_cast<std::make_unsigned_t<T>>(v));
  }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  std::size_t size() const { return out_.size(); }
  // Overwrites four bytes already written (a length known only at the end).
  void patch_u32_le(std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }

 private:
  template <class T>
  void le(T v) {
    std::uint8_t b[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    out_.insert(out_.end(), b, b + sizeof(T));
  }
  std::vector<std::uint8_t>& out_;
};

}  // namespace velmir::core

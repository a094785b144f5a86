#pragma once
// The one bounded reader of outside bytes, and its little-endian writer twin.
// A failed read reports DescriptorTruncated and leaves the position unchanged.

#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmir/core/error.hpp"

// The reads sit on every field of the descriptor reader; inlined, the compiler
// sees that a successful read carries no error to destroy.
#define VELMIR_CURSOR_INLINE [[gnu::always_inline]] inline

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

  VELMIR_CURSOR_INLINE Result<std::uint8_t> read_u8() {
    VELMIR_TRY(auto b, read_bytes(1));
    return b[0];
  }
  VELMIR_CURSOR_INLINE Result<std::uint16_t> read_u16_le() { return read_le<std::uint16_t>(); }
  VELMIR_CURSOR_INLINE Result<std::uint32_t> read_u32_le() { return read_le<std::uint32_t>(); }
  // Eight bytes; every u64, i64 and f64 field goes through here.
  VELMIR_CURSOR_INLINE Result<std::uint64_t> read_u64_le() { return read_le<std::uint64_t>(); }
  Result<double> read_f64_le() {
    VELMIR_TRY(auto bits, read_u64_le());
    return std::bit_cast<double>(bits);
  }
  Result<std::int64_t> read_i64_le() {
    VELMIR_TRY(auto bits, read_u64_le());
    return static_cast<std::int64_t>(bits);
  }
  VELMIR_CURSOR_INLINE Result<std::span<const std::uint8_t>> read_bytes(std::size_t n) {
    if (n > remaining()) [[unlikely]] {
      return std::unexpected(Error::descriptor_truncated(position_, n, remaining()));
    }
    auto out = bytes_.subspan(position_, n);
    position_ += n;
    return out;
  }
  // Reserved bytes: all n must be zero, else ReservedBytesNonZero names `field`
  // (a static text). Truncation is reported for the whole run.
  VELMIR_CURSOR_INLINE Result<void> read_reserved(std::size_t n, std::string_view field) {
    VELMIR_TRY(auto run, read_bytes(n));
    std::uint8_t any = 0;
    for (std::uint8_t b : run) any |= b;
    if (any != 0) [[unlikely]] return std::unexpected(Error::reserved_bytes_non_zero(field));
    return {};
  }
  // `count` values of T, read as `count` single reads would be: on a short input
  // the position stops after the last whole value and the error names the value
  // that did not fit. Nothing is allocated for values that are not present.
  template <class T>
  Result<std::vector<T>> read_le_sequence(std::size_t count) {
    const std::size_t whole = remaining() / sizeof(T);
    if (count > whole) [[unlikely]] {
      position_ += whole * sizeof(T);
      return std::unexpected(Error::descriptor_truncated(position_, sizeof(T), remaining()));
    }
    const std::uint8_t* first = bytes_.data() + position_;
    position_ += count * sizeof(T);
    // One allocation of the final size, filled straight from the bytes.
    return std::vector<T>(LeIterator<T>{first}, LeIterator<T>{first + count * sizeof(T)});
  }

  // The value of T stored little-endian at `p`; for fields of a record that a
  // bounded read has already taken whole.
  template <class T>
  static T load_le(const std::uint8_t* p) {
    std::make_unsigned_t<T> value;
    std::memcpy(&value, p, sizeof value);  // one load; the bytes may be unaligned
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return static_cast<T>(value);
  }

 private:
  // Walks little-endian values of T in a byte run, so that a vector can be
  // built from them in one step.
  template <class T>
  struct LeIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;
    const std::uint8_t* p = nullptr;
    T operator*() const { return load_le<T>(p); }
    LeIterator& operator++() {
      p += sizeof(T);
      return *this;
    }
    LeIterator operator++(int) {
      LeIterator old = *this;
      p += sizeof(T);
      return old;
    }
    bool operator==(const LeIterator& o) const { return p == o.p; }
  };

  template <class T>
  VELMIR_CURSOR_INLINE Result<T> read_le() {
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

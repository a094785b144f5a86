#pragma once
// The one failure value of container and stream I/O. A core error travels inside
// it unchanged (`Format`), an operating-system error likewise (`Io`).

#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "velmir/core/error.hpp"
#include "velmir/io/os_error.hpp"

namespace velmir::io {

// Declaration order is the kind index; the display table in error.cpp follows it.
enum class ErrorKind : std::uint8_t {
  Io,
  Format,
  UnexpectedEof,
  InvalidFrameHeader,
  BufferCountMismatch,
  BufferSizeMismatch,
  FrameTooLarge,
  InvalidSyncMode,
  TornComposite,
  CompositeTooDeep,
  NotCompositeHead,
  InvalidMagic,
  InvalidTrailerMagic,
  UnsupportedVersion,
  TensorNotFound,
  DuplicateTensorName,
  EmptyTensorName,
  TensorNameTooLong,
  IndexCrcMismatch,
  DuplicateKvKey,
  EmptyKvKey,
  KvKeyTooLong,
  ReservedFlagBits,
  IndexOverrunsTrailer,
};

inline constexpr std::size_t kErrorKindCount = 24;

// The kind's name as declared ("TornComposite").
std::string_view error_kind_name(ErrorKind kind);

// A string in debug form: between double quotes, with \" \\ \t \r \n \0 and
// \u{hex} for other non-printable characters.
std::string quote_debug(std::string_view text);

class Error {
 public:
  // Implicit on purpose: a core or OS failure propagates through VELMIR_TRY as-is.
  Error(core::Error error) : kind_(ErrorKind::Format), core_(std::move(error)) {}
  Error(OsError error) : kind_(ErrorKind::Io), os_(error) {}

  ErrorKind kind() const { return kind_; }
  // The carried core error of `Format`, the carried OS error of `Io`; null otherwise.
  const core::Error* core_error() const { return core_ ? &*core_ : nullptr; }
  const OsError* os_error() const { return os_ ? &*os_ : nullptr; }
  // Numeric fields in declaration order; the text field (detail, name) apart.
  std::uint64_t field(std::size_t index) const { return values_[index]; }
  std::string_view text() const { return text_; }

  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

  static Error io(OsError error) { return Error(error); }
  static Error format(core::Error error) { return Error(std::move(error)); }
  static Error unexpected_eof();
  static Error invalid_frame_header(std::string detail);
  static Error buffer_count_mismatch(std::size_t declared, std::size_t got);
  static Error buffer_size_mismatch(std::size_t index, std::uint64_t declared, std::uint64_t got);
  // `what` is "descriptor" or "buffer".
  static Error frame_too_large(std::string_view what, std::uint64_t value, std::uint64_t limit);
  static Error invalid_sync_mode(std::size_t index, std::uint8_t mode);
  static Error torn_composite(std::uint32_t declared, std::uint32_t consumed);
  static Error composite_too_deep(std::size_t limit);
  static Error not_composite_head(std::string name);
  static Error invalid_magic();
  static Error invalid_trailer_magic();
  static Error unsupported_version(std::uint8_t major);
  static Error tensor_not_found(std::string name);
  static Error duplicate_tensor_name(std::string name);
  static Error empty_tensor_name();
  static Error tensor_name_too_long(std::size_t length);
  static Error index_crc_mismatch(std::uint32_t stored, std::uint32_t computed);
  static Error duplicate_kv_key(std::string key);
  static Error empty_kv_key();
  static Error kv_key_too_long(std::size_t length);
  static Error reserved_flag_bits(std::uint32_t flags);
  static Error index_overruns_trailer();

 private:
  Error(ErrorKind kind, std::array<std::uint64_t, 3> values, std::string text = {})
      : kind_(kind), values_(values), text_(std::move(text)) {}

  ErrorKind kind_;
  std::array<std::uint64_t, 3> values_{};
  std::string text_;
  std::optional<core::Error> core_;
  std::optional<OsError> os_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

// An end-of-data OS error becomes UnexpectedEof (the OS error is dropped); any
// other becomes Io. Every exact read of the readers passes its failure through here.
Error eof_to_unexpected(const OsError& error);
inline Error map_unexpected_eof(const OsError& error) { return eof_to_unexpected(error); }

// The same, over a result.
template <class T>
Result<T> eof_to_unexpected(OsResult<T> result) {
  if (result) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*result);
  }
  return std::unexpected(eof_to_unexpected(result.error()));
}

}  // namespace velmir::io

template <>
struct fmt::formatter<velmir::io::Error> : fmt::formatter<std::string_view> {
  auto format(const velmir::io::Error& error, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.display(), ctx);
  }
};

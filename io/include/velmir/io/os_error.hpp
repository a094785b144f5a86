#pragma once
// An operating-system I/O failure: an errno value, or one of the two conditions
// the transports raise themselves (a read that ran out of data, a write that
// accepted nothing).

#include <cstdint>
#include <expected>
#include <string>

namespace velmir::io {

enum class OsErrorKind : std::uint8_t {
  Os,             // carries an errno value
  UnexpectedEof,  // an exact read met the end of the data
  WriteZero,      // a sink accepted zero bytes
  Poisoned,       // an in-memory sink that failed earlier refuses further writes
};

class OsError {
 public:
  static OsError from_errno(int code) { return OsError(OsErrorKind::Os, code); }
  // errno as it stands after a failed system call.
  static OsError last();
  static OsError unexpected_eof() { return OsError(OsErrorKind::UnexpectedEof, 0); }
  static OsError write_zero() { return OsError(OsErrorKind::WriteZero, 0); }
  static OsError poisoned() { return OsError(OsErrorKind::Poisoned, 0); }

  OsErrorKind kind() const { return kind_; }
  // The errno value, 0 for the synthetic kinds.
  int code() const { return code_; }

  // "Permission denied (os error 13)", "unexpected end of file", "write zero",
  // "stream buffer poisoned".
  std::string display() const;

  friend bool operator==(const OsError&, const OsError&) = default;

 private:
  OsError(OsErrorKind kind, int code) : kind_(kind), code_(code) {}
  OsErrorKind kind_;
  int code_;
};

template <class T>
using OsResult = std::expected<T, OsError>;

}  // namespace velmir::io

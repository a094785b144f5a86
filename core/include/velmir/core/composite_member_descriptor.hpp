#pragma once
// A member's role inside an overlay composite.

#include <cstdint>

#include "velmir/core/byte_cursor.hpp"
#include "velmir/core/error.hpp"

namespace velmir::core {

// The value is the wire byte.
enum class MemberRole : std::uint8_t { Correction = 0x00, Base = 0x01 };

struct CompositeMemberDescriptor {
  MemberRole member_role = MemberRole::Correction;

  // The 16-byte section: a role byte of 2 or more is refused before the
  // reserved bytes are read.
  static Result<CompositeMemberDescriptor> decode_from(ByteCursor& cursor);

  friend bool operator==(const CompositeMemberDescriptor&, const CompositeMemberDescriptor&) = default;
};

}  // namespace velmir::core

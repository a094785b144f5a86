#pragma once
// Errors that the descriptor writer and reader both give, built in one place.

#include "velmir/core/error.hpp"

namespace velmir::core {

inline Error composite_head_with_member_section() {
  return Error::invalid_layout("composite head MUST NOT carry a Composite Member section (HAS_COMPOSITE_MEMBER)");
}

}  // namespace velmir::core

#pragma once
// The virtual head of a composite: it owns no buffers, only the rule and the
// number of members that follow it.

#include <cstdint>

#include "velmir/core/composition_rule.hpp"

namespace velmir::core {

// The member count of an open composite, reserved: no layout may carry it.
inline constexpr std::uint32_t kOpenCompositeMemberCount = 0xFFFFFFFF;

struct CompositeLayout {
  CompositionRule composition_rule = CompositionRule::group();
  std::uint32_t member_count = 0;
  friend bool operator==(const CompositeLayout&, const CompositeLayout&) = default;
};

}  // namespace velmir::core

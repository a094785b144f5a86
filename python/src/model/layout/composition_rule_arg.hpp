#pragma once
// The composition_rule and combine_op arguments of CompositeLayout and Composite.

#include <optional>
#include <string_view>

#include "velmir/core/composition_rule.hpp"

namespace velmir::py {

// "partition", "overlay" (with combine_op "replace" or "add") or "group";
// ValueError for a bad rule, a bad or missing combine_op for an overlay, and a
// combine_op given to another rule.
core::CompositionRule parse_composition_rule(std::string_view rule, std::optional<std::string_view> combine_op);

}  // namespace velmir::py

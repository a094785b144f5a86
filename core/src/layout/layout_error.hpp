#pragma once
// InvalidLayout with a formatted reason, shared by the layout sources.

#include <utility>

#include <fmt/format.h>

#include "velmir/core/error.hpp"

namespace velmir::core {

template <class... Args>
std::unexpected<Error> layout_error(fmt::format_string<Args...> text, Args&&... args) {
  return std::unexpected(Error::invalid_layout(fmt::format(text, std::forward<Args>(args)...)));
}

}  // namespace velmir::core

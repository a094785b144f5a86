#pragma once
// The outcome of a fallible call as one string, so that case tables can list
// "" for success and the exact display text for a refusal.

#include <string>

#include "velmir/core/error.hpp"

namespace velmir::core::testing {

template <class T>
std::string outcome(const Result<T>& result) {
  return result.has_value() ? std::string() : result.error().display();
}

inline constexpr const char* kLayout = "invalid layout descriptor: ";

inline std::string invalid_layout(const std::string& reason) { return kLayout + reason; }

}  // namespace velmir::core::testing

/*
 * Reads a Python shape in two steps: conversion to optional integers, where None becomes nullopt,
 * then validation into unsigned extents. The static variant refuses None first and leaves the
 * other checks to the general parser.
 */
#include "binding/shape_argument.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "velmir/core/descriptor_format.hpp"
#include "velmir/core/error.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::py {

ShapeItems py_to_shape_items(PyObject* object) {
  // Holds the tuple while its borrowed items are converted.
  const Ref items = py_to_sequence(object);
  return sequence_items(items.get(), py_to_optional<py_to_int<std::int64_t>>);
}

// The items 3, None, 0 give 3, kDynamic, 0; an empty shape gives an empty vector.
std::vector<std::uint64_t> parse_shape(std::span<const std::optional<std::int64_t>> items) {
  std::vector<std::uint64_t> dimensions;
  // Capped so that an overlong sequence cannot force a large allocation.
  dimensions.reserve(std::min<std::size_t>(items.size(), core::kDescriptorMaxRank + 1));
  for (const auto& item : items) {
    // Checked for every item, even past the maximum rank, so a negative dimension is reported
    // before an excessive rank.
    if (item && *item < 0) {
      raise(ExceptionClass::InvalidDescriptorError,
            fmt::format("shape dimensions must be non-negative, got {}; use None for a dynamic dimension", *item));
    }
    if (dimensions.size() <= core::kDescriptorMaxRank) {
      dimensions.push_back(item ? static_cast<std::uint64_t>(*item) : core::kDynamic);
    }
  }
  if (items.size() > core::kDescriptorMaxRank) {
    // Clamped, not truncated: 2^32 + 1 items would otherwise be reported as rank 1.
    const auto rank = static_cast<std::uint32_t>(
        std::min<std::size_t>(items.size(), std::numeric_limits<std::uint32_t>::max()));
    raise(ExceptionClass::InvalidDescriptorError,
          "invalid shape: " + core::Error::rank_exceeds_maximum(rank, core::kDescriptorMaxRank).display());
  }
  return dimensions;
}

std::vector<std::uint64_t> parse_static_shape(std::span<const std::optional<std::int64_t>> items,
                                              std::string_view label) {
  // The first None is the one reported: 2, None, 4 names index 1.
  const auto dynamic = std::find(items.begin(), items.end(), std::nullopt);
  if (dynamic != items.end()) {
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("{} cannot take a dynamic dimension (None at index {}): it needs a known extent. Build the "
                      "descriptor with velmir.Tensor(...), which accepts None, and resolve the shape before "
                      "allocating.",
                      label, dynamic - items.begin()));
  }
  return parse_shape(items);
}

}  // namespace velmir::py

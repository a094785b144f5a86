#pragma once
// The shape argument that tensor constructors share: a Python sequence of ints and
// None made into core dimensions, None standing for DYNAMIC.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "binding/python.hpp"

namespace velmir::py {

using ShapeItems = std::vector<std::optional<std::int64_t>>;

// Any sequence but str, each item None or an int in the signed 64-bit range; the
// conversion's own TypeError or OverflowError otherwise. For Arguments::convert.
ShapeItems py_to_shape_items(PyObject* object);

// None becomes DYNAMIC. InvalidDescriptorError for the first negative dimension,
// then for a rank above 64.
std::vector<std::uint64_t> parse_shape(std::span<const std::optional<std::int64_t>> items);

// parse_shape for a caller that needs every extent: the first None, looked for
// before anything else, is refused with a message naming `label` ("velmir.zeros()").
std::vector<std::uint64_t> parse_static_shape(std::span<const std::optional<std::int64_t>> items,
                                              std::string_view label);

}  // namespace velmir::py

#pragma once
// Argument conversions of the layout constructors beyond binding/convert.hpp, and
// how their refusals quote a bad option.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/convert.hpp"
#include "velmir/core/composition_rule.hpp"

namespace velmir::py {

// Any sequence except str, each item an int within T's range.
template <std::integral T>
std::vector<T> py_to_ints(PyObject* object) {
  return sequence_items(py_to_sequence(object).get(), py_to_int<T>);
}

// bytes, bytearray or any other sequence of ints in 0-255 (not str).
std::vector<std::uint8_t> py_to_byte_vector(PyObject* object);

// The composition_rule and combine_op arguments of CompositeLayout and Composite
// (composite_layout_class.cpp): "partition", "overlay" (with combine_op "replace"
// or "add") or "group"; ValueError for a bad rule, a bad or missing combine_op for
// an overlay, and a combine_op given to another rule.
core::CompositionRule parse_composition_rule(std::string_view rule, std::optional<std::string_view> combine_op);

// A user's text as a quoted literal inside an error message, so that blanks, quotes
// and control characters in a bad option stay visible: inside double quotes; a
// backslash before '"' and '\'; \t, \n, \r, \0 and \u{..} (hex) for the other
// control characters, C1 included. Valid UTF-8 is assumed.
std::string string_literal(std::string_view text);

}  // namespace velmir::py

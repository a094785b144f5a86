#pragma once
// The element that a filled tensor repeats: the encoding of one, or a fill value
// from Python converted for the element type; and the data made of it.

#include <cstddef>
#include <cstdint>

#include "binding/python.hpp"
#include "model/store/owned_bytes.hpp"
#include "velmir/core/element_encoding.hpp"
#include "velmir/core/element_type.hpp"

namespace velmir::py {

// One element's bytes; a bool element is one bit, `bit`, and has no bytes.
struct FillElement {
  core::ElementBytes bytes;
  bool bit = false;
};

// The encoding of one for a constructible type.
FillElement one_element(core::ElementType type);

// `value` converted for `type` as the fill functions convert it; the conversion's
// own exception otherwise (TypeError, OverflowError, AttributeError).
FillElement fill_element(core::ElementType type, PyObject* value);

// `count` copies of `element` in `length` bytes (the data length of count elements):
// an all-zero element takes zeroed memory and writes nothing.
OwnedBytes repeated_data(core::ElementType type, const FillElement& element, std::uint64_t count,
                         std::size_t length);

}  // namespace velmir::py

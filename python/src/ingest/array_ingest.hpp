#pragma once
// NumPy arrays (or any object offering the same attributes: flags,
// __array_interface__, nbytes) taken in as buffer stores. The one path by which the
// NumPy, torch and DLPack ingest and the sparse bridges borrow array memory.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "binding/error.hpp"
#include "model/store/buffer_store.hpp"
#include "velmir/core/element_type.hpp"

namespace velmir::py {

// The element type of a NumPy type string's kind and item size ("<f4" -> float32);
// the first character is not looked at. None for fewer than three characters, a
// size that is not plain decimal digits within 64 bits, and every pair without an
// equivalent (b1 included: NumPy's one byte per boolean is not the format's bool).
std::optional<core::ElementType> numpy_typestr_to_element_type(std::string_view typestr);

struct IngestedArray {
  core::ElementType element_type;
  std::vector<std::uint64_t> shape;
  StorePtr store;  // the array's memory, borrowed, or a 64-byte-aligned copy
};

// The array's elements as a store, first failure winning:
//   not C-contiguous                UnsupportedError (the from_numpy message)
//   type string without equivalent  UnsupportedError "NumPy dtype '{}' has no Velmir equivalent"
//   more than 64 dimensions         InvalidDescriptorError "invalid shape: ..."
//   then the ingest rule with `copy`, `source` naming the memory in its refusal.
// A borrowed store records a read-only array (flags WRITEABLE false). Big-endian
// elements wider than a byte and NumPy booleans (b1) are copied, byte-swapped or
// packed eight to a byte; with copy Never that is a CopyRequiredError instead.
// Attribute failures propagate unchanged. The array is referenced only by a
// borrowed store.
IngestedArray ingest_array(PyObject* array, CopyMode copy, std::string_view source);

// A tensor over one ingested array: format 1.0, row-major, byte offset 0, one
// producer-synced cpu buffer whose alignment is the store's, new Dtype and Device
// objects. BufferError "invalid buffer parameters: {}" or InvalidDescriptorError
// "invalid descriptor: {}" when the core refuses the entry or the descriptor.
Ref tensor_from_array(IngestedArray array);

}  // namespace velmir::py

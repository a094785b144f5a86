#pragma once
// The consumer side of DLPack, for what NumPy's consumer cannot take: element
// types velmir's DLPack table maps but NumPy has no dtype for (bfloat16). Every
// other type goes through NumPy, which negotiates with the producer.

#include <optional>
#include <string_view>

#include "binding/error.hpp"
#include "model/store/buffer_store.hpp"

namespace velmir::py {

// How a failure to read the producer counts.
enum class ImportRole : unsigned char {
  First,     // the producer is known to hold a type NumPy lacks: failures raise
  Fallback,  // NumPy refused it already: failures leave NumPy's verdict standing
};

// A Tensor over the CPU memory of producer.__dlpack__() (versioned, else the
// unversioned capsule), under the ingest rule with `copy`; a read-only export stays
// read-only. The producer's tensor is kept alive by the store, and the capsule is
// renamed as consumed and its deleter run when the store goes (at once when the
// bytes are copied). Nullopt when the tensor is not one for this path: another
// device, a type NumPy holds, and with Fallback any failure of the producer. Raises
// UnsupportedError naming a data type velmir has no element type for (float8...),
// and refuses what the ingest of an array refuses (not C-contiguous, more than 64
// dimensions, the ingest rule's own refusal), `operation` naming the caller.
std::optional<Ref> import_dlpack(PyObject* producer, CopyMode copy, ImportRole role, std::string_view operation);

}  // namespace velmir::py

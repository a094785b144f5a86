#pragma once
// Objects made from what the container reader returns.

#include "binding/ref.hpp"
#include "velmir/io/file/reader.hpp"

namespace velmir::py {

// A Tensor for a tensor item, a Composite for a composite item (its members
// converted in order). The reader's buffers become the tensors' stores as they
// are: they already are 64-byte aligned, rounded up and immutable, so nothing is
// copied again. Each tensor gets new Dtype and Device objects (device id 0) from
// its descriptor and its first buffer-table entry.
Ref file_item_to_py(io::FileItem item);

}  // namespace velmir::py

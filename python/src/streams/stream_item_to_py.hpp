#pragma once
// Items read from a stream as Python objects: a Tensor, or a Composite of
// converted members.

#include "binding/ref.hpp"
#include "velmir/io/stream/stream_item.hpp"

namespace velmir::py {

// The item's buffers become the tensors' stores without a copy where they meet
// the owned-store invariants. The first failure is raised.
Ref stream_item_to_py(io::StreamItem item);

}  // namespace velmir::py

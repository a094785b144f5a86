#pragma once
// Owning pointers for the C interface's handles, so that every path out of the
// code that made one destroys it exactly once.

#include <memory>

#include "velmir.h"

namespace velmir::py {

struct BufferHandleDeleter {
  void operator()(VelmirBuffer* buffer) const noexcept { velmir_buffer_destroy(buffer); }
};
struct BufferListDeleter {
  void operator()(VelmirBufferList* list) const noexcept { velmir_buffer_list_destroy(&list); }
};
struct TensorContextDeleter {
  void operator()(VelmirTensorContext* context) const noexcept { velmir_tensor_context_destroy(&context); }
};

using BufferHandlePtr = std::unique_ptr<VelmirBuffer, BufferHandleDeleter>;
using BufferListPtr = std::unique_ptr<VelmirBufferList, BufferListDeleter>;
using TensorContextPtr = std::unique_ptr<VelmirTensorContext, TensorContextDeleter>;

}  // namespace velmir::py

#pragma once
// The native tensor capsule as the C interface sees it, shared by its producing and
// consuming sides: the capsule's names before and after a consumer takes it over,
// the interface version its context records, and owning pointers for the C
// interface's handles, so that every path out of the code that made one destroys it
// exactly once.

#include <cstdint>
#include <memory>

#include "velmir.h"

namespace velmir::py {

inline constexpr char kTensorCapsuleName[] = "velmir_tensor";
inline constexpr char kUsedTensorCapsuleName[] = "used_velmir_tensor";
inline constexpr std::uint32_t kTensorCapsuleAbiVersion = VELMIR_C_ABI_VERSION;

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

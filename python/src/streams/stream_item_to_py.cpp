#include "streams/stream_item_to_py.hpp"

#include <fmt/format.h>

#include "binding/exceptions.hpp"
#include "model/composite/composite_class.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/buffer_count.hpp"

namespace velmir::py {
namespace {

// io/ hands out 64-byte-aligned buffers rounded up to 64, which an owned store
// requires; anything else is copied once.
StorePtr store_of(io::SharedBytes bytes) {
  if (bytes.empty() || reinterpret_cast<std::uintptr_t>(bytes.data()) % kStoreAlignment == 0) {
    return store_or_raise(BufferStore::adopt(std::move(bytes)));
  }
  return store_from_slice(bytes.bytes());
}

Ref tensor_to_py(io::StreamTensor tensor) {
  const std::size_t declared = tensor.descriptor.buffers().size();
  // Never met for what the reader returns: it reads one buffer per table entry,
  // and only a composite head, which is no tensor item, has an empty table.
  // Here a wrong count is named before a missing list.
  if (const auto fault = core::buffer_count_fault(declared, tensor.buffers.size())) {
    if (fault->counts_differ())
      raise(ExceptionClass::InvalidDescriptorError,
            fmt::format("stream carried {} buffers but the descriptor declares {}", fault->supplied, fault->declared));
    raise(ExceptionClass::InvalidDescriptorError, "tensor carries no buffers");
  }

  std::vector<StorePtr> aux;
  aux.reserve(declared - 1);
  for (std::size_t i = 1; i < declared; ++i) aux.push_back(store_of(std::move(tensor.buffers[i])));
  StorePtr data = store_of(std::move(tensor.buffers[0]));
  // Dtype and Device objects of its own are made when first asked for.
  return create_tensor_object(TensorRecord{
      .descriptor = std::move(tensor.descriptor),
      .aux = std::move(aux),
      .data = std::move(data),
  });
}

// `level` counts the heads from the top (1). A Composite holds a bounded number
// of levels, so descending further, which a reader allowed a deeper stream
// could otherwise do until the call stack ran out, is refused as the Composite
// constructor would refuse it.
Ref item_to_py(io::StreamItem item, std::size_t level) {
  if (io::StreamTensor* tensor = item.get_if<io::StreamTensor>()) return tensor_to_py(std::move(*tensor));
  io::StreamComposite& composite = *item.get_if<io::StreamComposite>();
  check_composite_levels(level);
  std::vector<Ref> members;
  members.reserve(composite.members.size());
  for (io::StreamItem& member : composite.members) members.push_back(item_to_py(std::move(member), level + 1));
  return composite_from_parts(std::move(composite.head), members);
}

}  // namespace

Ref stream_item_to_py(io::StreamItem item) { return item_to_py(std::move(item), 1); }

}  // namespace velmir::py

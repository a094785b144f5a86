#include "files/file_item.hpp"

#include <fmt/format.h>

#include "binding/exceptions.hpp"
#include "model/composite/composite_class.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/buffer_count.hpp"

namespace velmir::py {
namespace {

Ref file_tensor_to_py(io::FileTensor tensor) {
  // Never met for what the reader returns: it reads one buffer per table entry,
  // and only a composite head, which is no tensor item, has an empty table.
  if (const auto fault = core::buffer_count_fault(tensor.descriptor.buffers().size(), tensor.buffers.size())) {
    if (fault->none_supplied())
      raise(ExceptionClass::InvalidDescriptorError,
            fmt::format("tensor {} carries no buffers", io::quote_debug(tensor.name)));
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("tensor {}: descriptor declares {} buffers but {} were read", io::quote_debug(tensor.name),
                      fault->declared, fault->supplied));
  }
  // Dtype and Device objects of its own are made when first asked for.
  TensorRecord record{std::move(tensor.descriptor), {}, {}, {}, {}};
  record.data = store_or_raise(BufferStore::adopt(std::move(tensor.buffers.front())));
  std::vector<StorePtr> aux;
  aux.reserve(tensor.buffers.size() - 1);
  for (std::size_t i = 1; i < tensor.buffers.size(); ++i)
    aux.push_back(store_or_raise(BufferStore::adopt(std::move(tensor.buffers[i]))));
  record.aux = std::move(aux);
  return create_tensor_object(std::move(record));
}

// Recurses once per nesting level; the reader refuses trees deeper than its limit.
Ref file_composite_to_py(io::FileComposite composite) {
  std::vector<Ref> members;
  members.reserve(composite.members.size());
  for (io::FileItem& member : composite.members) members.push_back(file_item_to_py(std::move(member)));
  return composite_from_parts(std::move(composite.descriptor), members);
}

}  // namespace

Ref file_item_to_py(io::FileItem item) {
  if (auto* tensor = std::get_if<io::FileTensor>(&item.item)) return file_tensor_to_py(std::move(*tensor));
  return file_composite_to_py(std::move(std::get<io::FileComposite>(item.item)));
}

}  // namespace velmir::py

#pragma once
// The guard of every path that reads a tensor's bytes on the host (files, streams,
// NumPy, SciPy, printing): memory that a foreign producer placed on a device is
// only ever handed on, never read here.

#include <cstddef>
#include <string_view>

#include "model/store/buffer_store.hpp"
#include "model/tensor/tensor_record.hpp"

namespace velmir::py {

// UnsupportedError naming the device when `store` (buffer `index`) is not host
// memory; `operation` names what wanted the bytes.
void require_host_memory(const BufferStore& store, std::size_t index, std::string_view operation);

// The same over every store of `record`, in table order.
void require_host_memory(const TensorRecord& record, std::string_view operation);

}  // namespace velmir::py

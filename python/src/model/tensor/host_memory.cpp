/*
 * Refuses host reads of stores outside host memory: the record overload runs the single-store
 * check on the data buffer, then on the auxiliary stores, and stops at the first refusal, which
 * raises.
 */
#include "model/tensor/host_memory.hpp"

#include <fmt/format.h>

#include "binding/exceptions.hpp"

namespace velmir::py {

void require_host_memory(const BufferStore& store, std::size_t index, std::string_view operation) {
  if (store.in_host_memory()) return;
  raise(ExceptionClass::UnsupportedError,
        fmt::format("{} cannot read buffer {} on the host: its producer placed it in '{}' device memory. Pass the "
                    "tensor on with __velmir__ instead, which hands the memory over without reading it",
                    operation, index, store.device().name()));
}

void require_host_memory(const TensorRecord& record, std::string_view operation) {
  for (std::size_t i = 0; i < record.buffer_count(); ++i) require_host_memory(*record.store(i), i, operation);
}

}  // namespace velmir::py

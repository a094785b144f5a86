// Opens arbitrary bytes as a container, lists it and reads every name as the
// load path does: composites whole, everything else as a tensor; then all of
// them as one selection.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "velmir/io/file/reader.hpp"
#include "processing_budget.hpp"
#include "velmir/io/memory_transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const velmir::fuzz::ProcessingBudget budget;
  using namespace velmir::io;
  auto reader = FileReader::open(std::make_unique<MemorySource>(std::span<const std::uint8_t>(data, size)));
  if (!reader) return 0;
  // Every value decoded, as a caller reading them would.
  for (std::size_t i = 0; i < reader->kv().size(); ++i) (void)reader->kv().entry(i);
  for (const auto& name : reader->tensor_names()) {
    const auto descriptor = reader->read_descriptor(name);
    if (!descriptor) continue;
    if (descriptor->is_composite_head()) (void)reader->read_composite(name);
    else (void)reader->read_tensor(name);
  }
  // The same selection planned as one read.
  (void)reader->read_selection(reader->tensor_names());
  return 0;
}

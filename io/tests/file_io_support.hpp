#pragma once
// Writing container files into memory and opening them again.

#include <memory>

#include "test_support.hpp"
#include "velmir/io/file/reader.hpp"
#include "velmir/io/file/writer.hpp"
#include "velmir/io/memory_transport.hpp"

namespace velmir::io::testing_support {

// Writes with `body`, finishes with `kv`, returns the file bytes.
template <class Body>
std::vector<std::uint8_t> write_file(Body body, std::span<const KvEntry> kv = {}, FileWriterOptions options = {}) {
  auto writer = FileWriter::with_options(std::make_unique<MemorySink>(), options).value();
  body(writer);
  auto sink = std::move(writer).finish(kv).value();
  return static_cast<MemorySink&>(*sink).take();
}

inline Result<FileReader> open_bytes(std::vector<std::uint8_t> bytes) {
  return FileReader::open(std::make_unique<MemorySource>(std::move(bytes)));
}

}  // namespace velmir::io::testing_support

#pragma once
// Writing container files into memory and opening them again.

#include <memory>

#include "test_support.hpp"
#include "velmir/io/crc32c.hpp"
#include "velmir/io/file/format.hpp"
#include "velmir/io/file/index_section.hpp"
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

// `f` with its index replaced by `rows` (checksummed again).
inline std::vector<std::uint8_t> with_index(std::vector<std::uint8_t> f, std::span<const IndexEntry> rows) {
  const auto at = f.size() - kTrailerSize;
  const FileTrailer old = parse_trailer(std::span<const std::uint8_t, kTrailerSize>(&f[at], kTrailerSize)).value();
  f.resize(old.index_offset);
  const auto index = encode_index_section(rows);
  f.insert(f.end(), index.begin(), index.end());
  FileTrailer trailer = old;
  trailer.index_length = index.size();
  trailer.index_crc32c = crc32c(index);
  const auto bytes = encode_trailer(trailer);
  f.insert(f.end(), bytes.begin(), bytes.end());
  return f;
}

}  // namespace velmir::io::testing_support

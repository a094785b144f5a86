#pragma once
// In-memory source and sink.

#include <cstdint>
#include <span>
#include <vector>

#include "velmir/io/byte_sink.hpp"
#include "velmir/io/byte_source.hpp"

namespace velmir::io {

// Reads an owned copy of some bytes.
class MemorySource final : public SeekableSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  OsResult<std::size_t> read(std::span<std::uint8_t> out) override;
  // A position beyond the end is allowed; reads there return 0.
  OsResult<std::uint64_t> seek(std::uint64_t offset) override;
  OsResult<std::uint64_t> seek_end() override;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// Collects everything written; the bytes stay readable after shutdown.
class MemorySink final : public ByteSink {
 public:
  OsResult<std::size_t> write(ByteView bytes) override;
  OsResult<std::size_t> write_vectored(std::span<const ByteView> pieces) override;
  OsResult<void> flush() override { return {}; }
  // Later writes fail with EBADF.
  OsResult<void> shutdown() override;

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  bool closed_ = false;
};

}  // namespace velmir::io

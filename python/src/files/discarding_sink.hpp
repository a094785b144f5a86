#pragma once
// A sink that accepts every byte and keeps none: the container writer run over it
// makes every check it would make over a file, without any I/O, and counts the
// bytes that the file would receive.

#include "velmir/io/byte_sink.hpp"

namespace velmir::py {

class DiscardingSink final : public io::ByteSink {
 public:
  explicit DiscardingSink(std::uint64_t& accepted) : accepted_(accepted) {}

  io::OsResult<std::size_t> write(io::ByteView bytes) override {
    accepted_ += bytes.size();
    return bytes.size();
  }
  io::OsResult<std::size_t> write_vectored(std::span<const io::ByteView> pieces) override {
    std::size_t total = 0;
    for (const auto& piece : pieces) total += piece.size();
    accepted_ += total;
    return total;
  }
  io::OsResult<void> flush() override { return {}; }
  io::OsResult<void> shutdown() override { return {}; }

 private:
  std::uint64_t& accepted_;
};

}  // namespace velmir::py

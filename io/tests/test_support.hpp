/*
 * Gives the io tests sinks and sources that transfer only a few bytes per call, repeatable data to
 * push through them, and small conversions between bytes, hex text and little-endian integers.
 * TrickleSink keeps what it accepted and counts its calls for later inspection; TrickleSource
 * plays the reading side. TempPath covers the tests that need a real file.
 */
#pragma once
// Helpers shared by the io tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velmir/io/byte_sink.hpp"
#include "velmir/io/byte_source.hpp"

namespace velmir::io::testing_support {

// A fresh path in the test's temporary directory, removed at the end; named per
// process, so concurrent runs of the suite never share a file.
class TempPath {
 public:
  // Must be constructed inside a running test, because current_test_info() is null elsewhere. The
  // name argument keeps several paths of one test apart. A file left behind under the same name is
  // removed first.
  explicit TempPath(const std::string& name)
      : path_(std::filesystem::temp_directory_path() /
              (std::string("velmir_") + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + name)) {
    std::filesystem::remove(path_);
  }
  ~TempPath() {
    std::error_code ignored;
    // The overload with an error code does not throw when removal fails, which matters in a
    // destructor.
    std::filesystem::remove(path_, ignored);
  }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Accepts at most `chunk` bytes per call, then (optionally) nothing at all.
class TrickleSink final : public ByteSink {
 public:
  TrickleSink(std::size_t chunk, std::size_t accept_total = SIZE_MAX) : chunk_(chunk), left_(accept_total) {}
  OsResult<std::size_t> write(ByteView bytes) override {
    // With a chunk of 3 and a total of 5, successive large writes return 3, 2 and then 0 for good.
    const std::size_t n = std::min({bytes.size(), chunk_, left_});
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    left_ -= n;
    ++calls_;
    // Counted apart from calls_, so a test can require that callers skip empty pieces.
    if (bytes.empty()) ++empty_calls_;
    return n;
  }
  OsResult<void> flush() override { return {}; }
  OsResult<void> shutdown() override { return {}; }

  std::vector<std::uint8_t> bytes_;
  std::size_t calls_ = 0, empty_calls_ = 0;

 private:
  std::size_t chunk_, left_;
};

// Hands out at most `chunk` bytes per read.
class TrickleSource final : public ByteSource {
 public:
  TrickleSource(std::vector<std::uint8_t> bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  OsResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // at_ never passes the size, so the subtraction cannot wrap; at the end it gives 0, which
    // tells the reader that the input is over.
    const std::size_t n = std::min({out.size(), chunk_, bytes_.size() - at_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
    at_ += n;
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t chunk_, at_ = 0;
};

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> out(n);
  // i * 131 alone repeats every 256 bytes; adding i >> 8 makes each block differ from the one
  // before. With seed 1, byte 0 is 1 and byte 256 is 2, so data misplaced by a whole block is
  // noticed.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 131 + (i >> 8));
  return out;
}

// "56 4c 4d 52" → bytes; spaces and line breaks are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // The first digit of a pair waits here, and -1 means none is waiting; a digit left without a
  // partner adds no byte.
  int high = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) high = v;
    else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Overwrites bytes that already exist, lowest first: 0x0135 with width 2 is stored as 35 01.
// Running past the end throws, and width may be at most 8.
inline void put_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// The inverse of put_le, but the index is unchecked: the caller must make sure that at + width
// lies within the span.
inline std::uint64_t get_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  return value;
}

inline std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace velmir::io::testing_support

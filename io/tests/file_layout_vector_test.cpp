// The writer against a whole file written out byte by byte in a data file that
// the Python file tests read too, so both sides are held to the same layout.

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>
#include <string>

#include "file_io_support.hpp"
#include "file_samples.hpp"
#include "test_support.hpp"

namespace velmir::io {
namespace {

using namespace testing_support;

// Lines of hex bytes or "zeros N"; '#' starts a comment.
std::vector<std::uint8_t> read_hex_vector(const std::string& name) {
  std::ifstream in(std::string(VELMIR_IO_TEST_DATA) + "/" + name);
  EXPECT_TRUE(in) << name;
  std::vector<std::uint8_t> bytes;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (first == "zeros") {
      std::size_t count = 0;
      words >> count;
      bytes.insert(bytes.end(), count, 0);
    } else {
      const auto piece = hex(line);
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
  }
  return bytes;
}

TEST(FileLayoutVector, OneTensorWithMetadata) {
  const auto d = dense({2, 3}, {24});
  std::vector<std::uint8_t> data(24);
  std::iota(data.begin(), data.end(), std::uint8_t{0});
  const ByteView buffers[] = {data};
  const KvEntry kv[] = {{"model", KvValue(std::string("demo"))}};
  const auto bytes = write_file([&](FileWriter& w) { ASSERT_TRUE(w.write_tensor("w", d, buffers).has_value()); }, kv);
  EXPECT_EQ(bytes, read_hex_vector("one_tensor_file.hex"));

  auto reader = open_bytes(bytes).value();
  const auto tensor = reader.read_tensor("w").value();
  EXPECT_EQ(tensor.descriptor, d);
  ASSERT_EQ(tensor.buffers.size(), 1u);
  EXPECT_TRUE(std::ranges::equal(tensor.buffers[0].bytes(), data));
  EXPECT_EQ(reader.kv().entries(), std::vector(std::begin(kv), std::end(kv)));
}

}  // namespace
}  // namespace velmir::io

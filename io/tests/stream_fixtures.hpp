/*
 * Builds test input in layers: buffer specs become a descriptor, a descriptor with patterned bytes
 * becomes an OwnedTensor, and that becomes either a node for the writer or a hand-assembled frame.
 * Because tensor_frame and nested_stream do not go through StreamWriter, the frames can serve as
 * input for the reader and as the expected output of the writer. The remaining helpers wrap bytes
 * in a reader, meter how much it consumes, and flatten results into strings and vectors that
 * compare easily.
 */
#pragma once
// Descriptors, items and streams shared by the stream tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "test_support.hpp"
#include "velmir/core/tensor_descriptor.hpp"
#include "velmir/io/memory_transport.hpp"
#include "velmir/io/stream/shared_buffer.hpp"
#include "velmir/io/stream/stream_reader.hpp"
#include "velmir/io/stream/stream_writer.hpp"

namespace velmir::io::stream_fixtures {

using core::DeviceTag;
using core::SyncMode;

// The defaults describe a producer-synced CPU buffer, so a test names a mode or device just where
// it matters: {{16}} is one plain 16-byte buffer.
struct BufferSpec {
  std::uint64_t size;
  SyncMode sync = SyncMode::ProducerSynced;
  DeviceTag device = DeviceTag::cpu();
};

// Records the display text as a test failure before taking the value, so a fixture that cannot be
// built says why. The error is read on failure alone, since the macro skips the streamed operands
// when the check passes.
inline core::TensorDescriptor unwrap(core::Result<core::TensorDescriptor> result) {
  EXPECT_TRUE(result.has_value()) << result.error().display();
  return std::move(result).value();
}

// A row-major Float32 vector over the given buffers; an empty buffer has alignment 1.
inline core::TensorDescriptor tensor_descriptor(const std::vector<BufferSpec>& specs,
                                                std::optional<core::ShardDescriptor> shard = std::nullopt,
                                                std::vector<std::uint64_t> shape = {4}) {
  std::vector<core::BufferHandle> handles;
  for (const BufferSpec& spec : specs)
    handles.push_back(core::BufferHandle::create(spec.size, spec.size == 0 ? 1 : 64, spec.device, spec.sync).value());
  // The buffer sizes need not agree with the shape: tests pair the default shape of four floats
  // with buffers of 70 or 129 bytes.
  return unwrap(core::TensorDescriptor::create({.element_type = core::ElementType::named(core::ElementType::Kind::Float32),
                                                .shape = std::move(shape),
                                                .layout = core::RowMajorLayout{},
                                                .buffers = std::move(handles),
                                                .shard = std::move(shard)}));
}

// A head has no buffers of its own; its layout carries the rule and the number of members that
// must follow it in the stream.
inline core::TensorDescriptor composite_head(core::CompositionRule rule, std::uint32_t member_count,
                                             std::vector<std::uint64_t> shape = {}) {
  return unwrap(core::TensorDescriptor::create({.element_type = core::ElementType::named(core::ElementType::Kind::Float32),
                                                .shape = std::move(shape),
                                                .layout = core::CompositeLayout{rule, member_count},
                                                .buffers = {}}));
}

inline core::TensorDescriptor group_head(std::uint32_t member_count) {
  return composite_head(core::CompositionRule::group(), member_count);
}

// A (rows x 4) row block of a (4 x 4) partition starting at `row`.
inline core::TensorDescriptor partition_member(std::uint64_t row, std::uint64_t rows) {
  // A row is four Float32 values, 16 bytes, so two rows starting at row 2 make a 32-byte buffer at
  // offset (2, 0) of the 4 x 4 whole.
  return tensor_descriptor({{rows * 16}}, core::ShardDescriptor::create({4, 4}, {row, 0}).value(), {rows, 4});
}

// A descriptor with bytes for each of its buffers.
struct OwnedTensor {
  core::TensorDescriptor descriptor;
  std::vector<std::vector<std::uint8_t>> bytes;

  // The views, and any node made from them, point into this object's vectors, so the tensor must
  // outlive them and its bytes must not be resized meanwhile.
  std::vector<ByteView> views() const { return {bytes.begin(), bytes.end()}; }
  CompositeNode node() const { return CompositeNode::tensor(descriptor, views()); }
};

// The seed advances per buffer, empty ones included, so neighbouring buffers are filled from
// different seeds and a swap between them can be noticed.
inline OwnedTensor owned_tensor(const std::vector<BufferSpec>& specs, std::uint8_t seed = 1) {
  OwnedTensor tensor{tensor_descriptor(specs), {}};
  for (const BufferSpec& spec : specs)
    tensor.bytes.push_back(testing_support::pattern(spec.size, seed++));
  return tensor;
}

inline std::vector<std::uint8_t> encoded(const core::TensorDescriptor& descriptor) {
  auto bytes = descriptor.encode();
  EXPECT_TRUE(bytes.has_value()) << bytes.error().display();
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// The stream form of a tensor, assembled by hand: its descriptor, then its bytes.
inline std::vector<std::uint8_t> tensor_frame(const OwnedTensor& tensor) {
  // The encoded descriptor already starts with the frame prefix, so nothing has to be put in front
  // of it.
  auto out = encoded(tensor.descriptor);
  for (const auto& buffer : tensor.bytes) out.insert(out.end(), buffer.begin(), buffer.end());
  return out;
}

// "56 4C 0a" -> {0x56, 0x4C, 0x0A}; spaces and line breaks are ignored.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  // -1 means that no first digit is waiting. For "4C" the 4 is held here, then C completes the
  // byte as 4 * 16 + 12 = 76.
  int high = -1;
  for (const char ch : hex) {
    const int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    // Skipping leaves a held digit in place, so "5 6" still gives 0x56; a lone digit at the very
    // end is dropped.
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline std::vector<std::uint8_t> contents(const SharedBuffer& buffer) {
  return buffer.with_bytes([](ByteView bytes) { return std::vector<std::uint8_t>(bytes.begin(), bytes.end()); });
}

// Hands out at most `chunk` bytes per read and counts what it has handed out.
class MeteredSource final : public ByteSource {
 public:
  // The counter belongs to the caller and doubles as the read position, so it must start at 0 and
  // outlive the source.
  MeteredSource(std::vector<std::uint8_t> bytes, std::size_t chunk, std::size_t* delivered)
      : bytes_(std::move(bytes)), chunk_(chunk), delivered_(delivered) {}
  OsResult<std::size_t> read(std::span<std::uint8_t> out) override {
    // The third bound keeps the copy inside the data and makes the read return 0 once all of it
    // has been handed out.
    const std::size_t n = std::min({out.size(), chunk_, bytes_.size() - *delivered_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(*delivered_), n, out.begin());
    *delivered_ += n;
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t chunk_;
  std::size_t* delivered_;
};

inline StreamReader reader_over(std::vector<std::uint8_t> bytes, StreamReaderLimits limits = {}) {
  return StreamReader(std::make_unique<MemorySource>(std::move(bytes)), limits);
}

// Displays the failure of a result, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
  return result.has_value() ? "ok" : result.error().display();
}

// Every buffer of a read tensor, as plain vectors.
inline std::vector<std::vector<std::uint8_t>> buffer_bytes(const StreamTensor& tensor) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const SharedBytes& buffer : tensor.buffers) out.emplace_back(buffer.bytes().begin(), buffer.bytes().end());
  return out;
}

// `depth` composite heads, each holding the next, around one small tensor.
inline std::vector<std::uint8_t> nested_stream(std::size_t depth, const OwnedTensor& leaf) {
  // With one member per head, the single tensor at the end completes the whole chain of heads; a
  // depth of 0 leaves just the tensor frame.
  const auto head = encoded(group_head(1));
  std::vector<std::uint8_t> out;
  out.reserve(depth * head.size());
  for (std::size_t i = 0; i < depth; ++i) out.insert(out.end(), head.begin(), head.end());
  const auto frame = tensor_frame(leaf);
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

}  // namespace velmir::io::stream_fixtures

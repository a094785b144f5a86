#pragma once
// Takes tensors and composites off a byte source one item at a time, within the
// limits its owner sets. The source is never read ahead: after an item, its
// position is exactly at the item's end.

#include <cstdint>
#include <memory>
#include <optional>

#include "velmir/core/composite_depth.hpp"
#include "velmir/core/descriptor_format.hpp"
#include "velmir/io/byte_source.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/stream/stream_item.hpp"

namespace velmir::io {

// The part of every descriptor that holds its length (bytes 6 to 9), and the
// smallest length accepted.
inline constexpr std::size_t kFrameHeaderLen = core::kDescriptorPreambleSize;

struct StreamReaderLimits {
  // Largest accepted descriptor_length.
  std::uint64_t max_descriptor_bytes = 16777216;
  // Largest accepted buffer byte_size; no limit by default.
  std::uint64_t max_buffer_bytes = UINT64_MAX;
  // A composite head at this nesting depth or deeper is refused (the top level is 0).
  std::size_t max_composite_depth = core::kMaxCompositeDepth;
  // Every buffer must be ProducerSynced.
  bool cross_machine = false;
};

class StreamReader {
 public:
  // Reads nothing yet.
  StreamReader(std::unique_ptr<ByteSource> source, StreamReaderLimits limits)
      : source_(std::move(source)), limits_(limits) {}

  // The next item, or nothing at a clean end of the stream. Nesting is followed
  // with a stack of its own, so no depth limit can exhaust the call stack. A
  // failure leaves the source wherever it stopped; nothing is skipped.
  Result<std::optional<StreamItem>> next_item();

  const StreamReaderLimits& limits() const { return limits_; }

 private:
  // The next descriptor, or nothing when the source ends before its first byte.
  Result<std::optional<core::TensorDescriptor>> read_descriptor();
  // The buffers of a tensor, each checked just before it is read.
  Result<std::vector<SharedBytes>> read_buffers(const core::TensorDescriptor& descriptor);

  std::unique_ptr<ByteSource> source_;
  StreamReaderLimits limits_;
};

}  // namespace velmir::io

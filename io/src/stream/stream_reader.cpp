/*
 * Reads tensors and nested composites from a byte source, one top-level item per next_item call.
 * read_descriptor takes the frame header, then the rest of the descriptor; a tensor's buffers
 * follow it, while a composite's members follow as items of their own. next_item keeps unfinished
 * composites on a stack of its own instead of recursing. Declared lengths are checked against
 * limits_ before their bytes are read.
 */
#include "velmir/io/stream/stream_reader.hpp"

#include <array>

#include <fmt/format.h>

#include "stream/growing_read.hpp"
#include "velmir/core/composite_validator.hpp"

namespace velmir::io {

namespace {

// Little-endian: bytes 40 01 00 00 in hex give 0x40 + 0x100 = 320.
std::uint32_t descriptor_length(std::span<const std::uint8_t, kFrameHeaderLen> prefix) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(prefix[core::kDescriptorLengthOffset + i]) << (8 * i);
  return length;
}

// A composite whose members are still being read.
struct OpenComposite {
  core::TensorDescriptor head;
  core::CompositeValidator validator;
  std::uint32_t member_count;
  std::vector<StreamItem> members;
};

}  // namespace

Result<std::optional<core::TensorDescriptor>> StreamReader::read_descriptor() {
  std::array<std::uint8_t, kFrameHeaderLen> prefix{};
  // Only here may the source end cleanly, and its failure stays Io as it is.
  VELMIR_TRY(const std::size_t first, source_->read(std::span(prefix).first(1)));
  if (first == 0) return std::nullopt;
  // A frame has begun, so from here on the end of the source is an error.
  VELMIR_CHECK(eof_to_unexpected(source_->read_exact(std::span(prefix).subspan(1))));

  const std::uint32_t length = descriptor_length(prefix);
  // The prefix already read is kFrameHeaderLen bytes, so a smaller length would contradict what
  // was taken from the source.
  if (length < kFrameHeaderLen)
    return std::unexpected(
        Error::invalid_frame_header(fmt::format("descriptor_length {} is below minimum {}", length, kFrameHeaderLen)));
  if (length > limits_.max_descriptor_bytes)
    return std::unexpected(Error::frame_too_large("descriptor", length, limits_.max_descriptor_bytes));

  VELMIR_TRY(const auto bytes, detail::read_with_prefix(*source_, prefix, length));
  VELMIR_TRY(auto descriptor, core::TensorDescriptor::decode(bytes));
  return descriptor;
}

Result<std::vector<SharedBytes>> StreamReader::read_buffers(const core::TensorDescriptor& descriptor) {
  std::vector<SharedBytes> buffers;
  buffers.reserve(descriptor.buffers().size());
  for (std::size_t i = 0; i < descriptor.buffers().size(); ++i) {
    const core::BufferHandle& handle = descriptor.buffers()[i];
    if (limits_.cross_machine && handle.sync_mode() != core::SyncMode::ProducerSynced)
      return std::unexpected(Error::invalid_sync_mode(i, core::sync_mode_byte(handle.sync_mode())));
    if (handle.byte_size() > limits_.max_buffer_bytes)
      return std::unexpected(Error::frame_too_large("buffer", handle.byte_size(), limits_.max_buffer_bytes));
    VELMIR_TRY(auto bytes, detail::read_shared(*source_, handle.byte_size()));
    buffers.push_back(std::move(bytes));
  }
  return buffers;
}

Result<std::optional<StreamItem>> StreamReader::next_item() {
  // open.size() is the depth of the next item read.
  std::vector<OpenComposite> open;
  for (;;) {
    VELMIR_TRY(auto descriptor, read_descriptor());
    if (!descriptor) {
      // Between top-level items the end is clean; inside a composite, members are still owed.
      if (open.empty()) return std::nullopt;
      return std::unexpected(Error::torn_composite(open.back().member_count,
                                                   static_cast<std::uint32_t>(open.back().members.size())));
    }

    std::optional<StreamItem> done;
    if (const core::CompositeLayout* layout = descriptor->composite_layout()) {
      // With a limit of 1, a composite of tensors passes, while a composite inside it fails here
      // because open.size() is already 1.
      if (open.size() >= limits_.max_composite_depth)
        return std::unexpected(Error::composite_too_deep(limits_.max_composite_depth));
      // Copied now, because layout comes from the descriptor that is moved away below.
      const std::uint32_t member_count = layout->member_count;
      VELMIR_TRY(auto validator, core::CompositeValidator::create(*descriptor));
      open.push_back({std::move(*descriptor), std::move(validator), member_count, {}});
    } else {
      VELMIR_TRY(auto buffers, read_buffers(*descriptor));
      done.emplace(StreamTensor{std::move(*descriptor), std::move(buffers)});
    }

    // Hand each finished item to the composite around it, closing every
    // composite that thereby has all its members, innermost first.
    for (;;) {
      // For a composite of 2 tensors, the first leaves 1 of 2 members and breaks out to read on;
      // the second fills it, so the composite becomes done and goes to its parent or is returned.
      // A composite with no members arrives with done empty and closes at once.
      if (done) {
        if (open.empty()) return done;
        OpenComposite& parent = open.back();
        VELMIR_CHECK(parent.validator.push_member(done->descriptor()));
        parent.members.push_back(std::move(*done));
        done.reset();
      }
      if (open.empty() || open.back().members.size() < open.back().member_count) break;
      OpenComposite& closing = open.back();
      VELMIR_CHECK(std::move(closing.validator).finish());
      // closing refers into open, so its contents are moved out before pop_back destroys it.
      done.emplace(StreamComposite(std::move(closing.head), std::move(closing.members)));
      open.pop_back();
    }
  }
}

}  // namespace velmir::io

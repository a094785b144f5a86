#pragma once
// A tensor's quantization scheme, its encoded block (at most 24 bytes) and the
// placement of its parameter buffers in the buffer table.
//
// Block layout, little-endian: byte 0 scheme tag, byte 1 version (1 written,
// 0 and 1 read), bytes 2-3 flags, then the scheme's payload. Bytes after the
// scheme's size are ignored by the reader.

#include <array>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/error.hpp"
#include "velmir/core/quantization_schemes.hpp"

namespace velmir::core {

class QuantizationDescriptor {
 public:
  using Scheme = std::variant<PerTensorAffine, PerChannelAffine, PerBlockAffine, Nf4, Mxfp>;

  QuantizationDescriptor(PerTensorAffine s) : scheme_(s) {}
  QuantizationDescriptor(PerChannelAffine s) : scheme_(s) {}
  QuantizationDescriptor(PerBlockAffine s) : scheme_(s) {}
  QuantizationDescriptor(Nf4 s) : scheme_(s) {}
  QuantizationDescriptor(Mxfp s) : scheme_(s) {}

  // Reads a block, checks in the order of the format; the first failure wins.
  static Result<QuantizationDescriptor> decode(std::span<const std::uint8_t> bytes);

  // Writes header and payload into the first encoded_size() bytes of `out`,
  // leaving the rest untouched; a shorter `out` is refused and left unwritten.
  // Returns the bytes written.
  Result<std::size_t> encode_into(std::span<std::uint8_t> out) const;
  // Exactly encoded_size() bytes.
  std::vector<std::uint8_t> encode_to_vec() const;

  const Scheme& scheme() const { return scheme_; }
  std::uint8_t scheme_tag() const;
  std::size_t encoded_size() const;
  // The scheme's axis and block size, 0 where the scheme has none.
  std::uint32_t axis() const;
  std::uint32_t block_size() const;

  friend bool operator==(const QuantizationDescriptor&, const QuantizationDescriptor&) = default;

 private:
  Scheme scheme_;
};

// A scheme's parameter buffer indices in checking order: scale, then zero point
// when present. None for a per-tensor scheme.
class QuantizationParameterIndices {
 public:
  void add(std::uint32_t index) { values_[count_++] = index; }
  std::span<const std::uint32_t> view() const { return std::span(values_).first(count_); }

 private:
  std::array<std::uint32_t, 2> values_{};
  std::size_t count_ = 0;
};

QuantizationParameterIndices quantization_parameter_indices(const QuantizationDescriptor& quantization);

// Checks that the data buffer index and the scheme's parameter indices (scale,
// then zero point) lie inside `buffers`, that no parameter aliases the data
// buffer, and that each parameter buffer sits on the data buffer's device.
Result<void> validate_buffer_placement(const QuantizationDescriptor& quantization,
                                       std::span<const BufferHandle> buffers, std::uint32_t data_buffer_index);

}  // namespace velmir::core

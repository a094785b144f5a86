#pragma once
// The five quantization schemes. Each knows its scheme tag, its encoded size and
// how to read and write its own payload; the common block header lives in
// quantization.hpp. Constructors enforce each scheme's rules; the readers
// enforce the wire rules, which differ in places (a decoded per-block scheme may
// carry the index 0xFFFFFFFF, so every consumer bounds-checks buffer indices).

#include <cstdint>
#include <optional>
#include <span>

#include "velmir/core/element_type.hpp"
#include "velmir/core/error.hpp"

namespace velmir::core {

// The wire value of an absent zero-point index.
inline constexpr std::uint32_t kNoBufferIndex = 0xFFFFFFFF;
// Bit 0 of the block flags: set exactly when a per-channel or per-block scheme has no zero point.
inline constexpr std::uint16_t kSymmetricFlag = 0x0001;

// Power of two in [min, max], refused with InvalidBlockSize naming the scheme.
struct BlockSizeRule {
  std::uint8_t scheme_tag;
  std::uint32_t min;
  std::uint32_t max;

  Result<void> check(std::uint32_t block_size) const;
};

class PerTensorAffine {
 public:
  static constexpr std::uint8_t kTag = 0x01;
  static constexpr std::size_t kEncodedSize = 16;

  // The scale must be finite and non-zero.
  static Result<PerTensorAffine> create(float scale, std::int32_t zero_point);

  float scale() const { return scale_; }
  std::int32_t zero_point() const { return zero_point_; }
  std::uint16_t flags() const { return 0; }

  // `block` is the whole block, header included; `flags` its bytes 2-3.
  static Result<PerTensorAffine> decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block);
  // Writes bytes 4 onwards of the block.
  void encode_payload(std::span<std::uint8_t, kEncodedSize> block) const;

  friend bool operator==(const PerTensorAffine&, const PerTensorAffine&) = default;

 private:
  PerTensorAffine(float scale, std::int32_t zero_point) : scale_(scale), zero_point_(zero_point) {}
  float scale_;
  std::int32_t zero_point_;
};

class PerChannelAffine {
 public:
  static constexpr std::uint8_t kTag = 0x02;
  static constexpr std::size_t kEncodedSize = 20;

  static Result<PerChannelAffine> create_symmetric(std::uint32_t axis, std::uint32_t scale_buffer_index);
  static Result<PerChannelAffine> create_asymmetric(std::uint32_t axis, std::uint32_t scale_buffer_index,
                                                    std::uint32_t zero_point_buffer_index);

  std::uint32_t axis() const { return axis_; }
  std::uint32_t scale_buffer_index() const { return scale_buffer_index_; }
  // Absent for a symmetric scheme.
  std::optional<std::uint32_t> zero_point_buffer_index() const { return zero_point_buffer_index_; }
  bool is_symmetric() const { return !zero_point_buffer_index_.has_value(); }
  // Per-channel scales are always Float32 in this version of the format.
  static ElementType scale_type() { return ElementType::named(ElementType::Kind::Float32); }
  std::uint16_t flags() const { return is_symmetric() ? kSymmetricFlag : 0; }

  static Result<PerChannelAffine> decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block);
  void encode_payload(std::span<std::uint8_t, kEncodedSize> block) const;

  friend bool operator==(const PerChannelAffine&, const PerChannelAffine&) = default;

 private:
  PerChannelAffine(std::uint32_t axis, std::uint32_t scale_buffer_index,
                   std::optional<std::uint32_t> zero_point_buffer_index)
      : axis_(axis), scale_buffer_index_(scale_buffer_index), zero_point_buffer_index_(zero_point_buffer_index) {}
  std::uint32_t axis_;
  std::uint32_t scale_buffer_index_;
  std::optional<std::uint32_t> zero_point_buffer_index_;
};

class PerBlockAffine {
 public:
  static constexpr std::uint8_t kTag = 0x03;
  static constexpr std::size_t kEncodedSize = 24;
  static constexpr BlockSizeRule kBlockSizeRule{kTag, 2, 0xFFFFFFFF};

  // Checks the block size, then the scale type (Float16, BFloat16 or Float32).
  // Neither index is examined.
  static Result<PerBlockAffine> create_symmetric(std::uint32_t axis, std::uint32_t block_size,
                                                 std::uint32_t scale_buffer_index, ElementType scale_type);
  static Result<PerBlockAffine> create_asymmetric(std::uint32_t axis, std::uint32_t block_size,
                                                  std::uint32_t scale_buffer_index,
                                                  std::uint32_t zero_point_buffer_index, ElementType scale_type);

  std::uint32_t axis() const { return axis_; }
  std::uint32_t block_size() const { return block_size_; }
  std::uint32_t scale_buffer_index() const { return scale_buffer_index_; }
  // Absent for a symmetric scheme. A present index may be 0xFFFFFFFF.
  std::optional<std::uint32_t> zero_point_buffer_index() const { return zero_point_buffer_index_; }
  bool is_symmetric() const { return !zero_point_buffer_index_.has_value(); }
  ElementType scale_type() const { return scale_type_; }
  std::uint16_t flags() const { return is_symmetric() ? kSymmetricFlag : 0; }

  static Result<PerBlockAffine> decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block);
  void encode_payload(std::span<std::uint8_t, kEncodedSize> block) const;

  friend bool operator==(const PerBlockAffine&, const PerBlockAffine&) = default;

 private:
  PerBlockAffine(std::uint32_t axis, std::uint32_t block_size, std::uint32_t scale_buffer_index,
                 std::optional<std::uint32_t> zero_point_buffer_index, ElementType scale_type)
      : axis_(axis), block_size_(block_size), scale_buffer_index_(scale_buffer_index),
        zero_point_buffer_index_(zero_point_buffer_index), scale_type_(scale_type) {}
  std::uint32_t axis_;
  std::uint32_t block_size_;
  std::uint32_t scale_buffer_index_;
  std::optional<std::uint32_t> zero_point_buffer_index_;
  ElementType scale_type_;
};

// NF4 has no checked constructor: its users fill the three fields, and only the
// reader's rules (check()) apply to them.
class Nf4 {
 public:
  static constexpr std::uint8_t kTag = 0x04;
  static constexpr std::size_t kEncodedSize = 16;
  static constexpr BlockSizeRule kBlockSizeRule{kTag, 8, 0xFFFFFFFF};

  constexpr Nf4(std::uint32_t axis, std::uint32_t block_size, std::uint32_t scale_buffer_index)
      : axis_(axis), block_size_(block_size), scale_buffer_index_(scale_buffer_index) {}

  std::uint32_t axis() const { return axis_; }
  std::uint32_t block_size() const { return block_size_; }
  std::uint32_t scale_buffer_index() const { return scale_buffer_index_; }
  std::uint16_t flags() const { return 0; }

  // The reader's rules for the fields: block size, then the scale index sentinel.
  Result<void> check() const;

  static Result<Nf4> decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block);
  void encode_payload(std::span<std::uint8_t, kEncodedSize> block) const;

  friend bool operator==(const Nf4&, const Nf4&) = default;

 private:
  std::uint32_t axis_;
  std::uint32_t block_size_;
  std::uint32_t scale_buffer_index_;
};

class Mxfp {
 public:
  static constexpr std::uint8_t kTag = 0x05;
  static constexpr std::size_t kEncodedSize = 16;
  static constexpr BlockSizeRule kBlockSizeRule{kTag, 16, 2048};

  // Checks the block size, then the scale index sentinel.
  static Result<Mxfp> create(std::uint32_t axis, std::uint32_t block_size, std::uint32_t scale_buffer_index);

  std::uint32_t axis() const { return axis_; }
  std::uint32_t block_size() const { return block_size_; }
  std::uint32_t scale_buffer_index() const { return scale_buffer_index_; }
  std::uint16_t flags() const { return 0; }

  static Result<Mxfp> decode_payload(std::uint16_t flags, std::span<const std::uint8_t> block);
  void encode_payload(std::span<std::uint8_t, kEncodedSize> block) const;

  friend bool operator==(const Mxfp&, const Mxfp&) = default;

 private:
  Mxfp(std::uint32_t axis, std::uint32_t block_size, std::uint32_t scale_buffer_index)
      : axis_(axis), block_size_(block_size), scale_buffer_index_(scale_buffer_index) {}
  std::uint32_t axis_;
  std::uint32_t block_size_;
  std::uint32_t scale_buffer_index_;
};

}  // namespace velmir::core

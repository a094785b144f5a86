#pragma once
// The whole description of one tensor: everything but the bytes of its buffers.
// Built only through create(), which applies the rules that tie fields together.
// The parts most tensors do without (a layout other than row-major, the
// optional sections) live in one immutable block that copies share, so a
// plain descriptor is small and copying any descriptor copies no section.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/composite_member_descriptor.hpp"
#include "velmir/core/descriptor_arrays.hpp"
#include "velmir/core/element_type.hpp"
#include "velmir/core/error.hpp"
#include "velmir/core/extension_type_descriptor.hpp"
#include "velmir/core/layout.hpp"
#include "velmir/core/shard_descriptor.hpp"
#include "velmir/core/statistics.hpp"

namespace velmir::core {

// More buffers than a descriptor's u8 buffer_count can say.
inline constexpr std::size_t kMaxBufferCount = 255;

// What TensorDescriptor::create builds from, named at the call:
// create({.element_type = t, .shape = s, .layout = RowMajorLayout{}, .buffers = b}).
// Version 1.0, offset 0 and no optional section unless given.
struct DescriptorFields {
  std::uint8_t major_version = 1;
  std::uint8_t minor_version = 0;
  ElementType element_type;
  std::vector<std::uint64_t> shape;
  std::uint64_t byte_offset = 0;
  LayoutDescriptor layout;
  std::vector<BufferHandle> buffers;
  std::optional<std::vector<std::uint8_t>> quantization = std::nullopt;
  std::optional<ShardDescriptor> shard = std::nullopt;
  std::optional<Statistics> statistics = std::nullopt;
  std::optional<ExtensionTypeDescriptor> extension_type = std::nullopt;
};

class TensorDescriptor {
 public:
  // Checks in order: the buffer table and offset against the layout (composite
  // head or not), the extension-type section against the element type, the
  // shard's rank and layout, and for a block-paged layout the decoded
  // quantization block. Neither the rank nor the layout is compared with the
  // shape. The descriptor has no composite-member section.
  static Result<TensorDescriptor> create(DescriptorFields fields);

  // The binary form (defined with the descriptor codec).
  Result<std::vector<std::uint8_t>> encode() const;
  static Result<TensorDescriptor> decode(std::span<const std::uint8_t> bytes);

  // The same descriptor carrying `member` as its composite-member section.
  TensorDescriptor with_composite_member(std::optional<CompositeMemberDescriptor> member) const&;
  TensorDescriptor with_composite_member(std::optional<CompositeMemberDescriptor> member) &&;

  std::uint8_t major_version() const { return major_version_; }
  std::uint8_t minor_version() const { return minor_version_; }
  ElementType element_type() const { return element_type_; }
  std::span<const std::uint64_t> shape() const { return arrays_.shape(); }
  std::size_t rank() const { return shape().size(); }
  std::uint64_t byte_offset() const { return byte_offset_; }
  const LayoutDescriptor& layout() const { return rare().layout; }
  std::span<const BufferHandle> buffers() const { return arrays_.buffers(); }
  // The encoded quantization block exactly as carried.
  const std::optional<std::vector<std::uint8_t>>& quantization() const { return rare().quantization; }
  const std::optional<ShardDescriptor>& shard() const { return rare().shard; }
  const std::optional<Statistics>& statistics() const { return rare().statistics; }
  const std::optional<ExtensionTypeDescriptor>& extension_type() const { return rare().extension_type; }
  const std::optional<CompositeMemberDescriptor>& composite_member() const { return rare().composite_member; }

  // The composite layout's parameters when this is a composite head.
  const CompositeLayout* composite_layout() const { return layout().get_if<CompositeLayout>(); }
  bool is_composite_head() const { return composite_layout() != nullptr; }

  // Shared parts are compared by value: statistics holding a NaN differ even from themselves.
  friend bool operator==(const TensorDescriptor& a, const TensorDescriptor& b) {
    return a.major_version_ == b.major_version_ && a.minor_version_ == b.minor_version_ &&
           a.element_type_ == b.element_type_ && a.byte_offset_ == b.byte_offset_ && a.arrays_ == b.arrays_ &&
           ((!a.rare_ && !b.rare_) || a.rare() == b.rare());
  }

 private:
  friend class DescriptorArraysPool;

  struct RareParts {
    LayoutDescriptor layout;
    std::optional<std::vector<std::uint8_t>> quantization;
    std::optional<ShardDescriptor> shard;
    std::optional<Statistics> statistics;
    std::optional<ExtensionTypeDescriptor> extension_type;
    std::optional<CompositeMemberDescriptor> composite_member;
    friend bool operator==(const RareParts&, const RareParts&) = default;
  };

  // What a descriptor without a block has: row-major, no section.
  static const RareParts& common() {
    static const RareParts value{RowMajorLayout{}, {}, {}, {}, {}, {}};
    return value;
  }
  const RareParts& rare() const { return rare_ ? *rare_ : common(); }
  // The block for `rare`, or none when it is common().
  static std::shared_ptr<const RareParts> share(RareParts rare);

  TensorDescriptor(std::uint8_t major_version, std::uint8_t minor_version, ElementType element_type,
                   std::span<const std::uint64_t> shape, std::uint64_t byte_offset,
                   std::span<const BufferHandle> buffers, std::shared_ptr<const RareParts> rare)
      : major_version_(major_version), minor_version_(minor_version), element_type_(element_type),
        byte_offset_(byte_offset), arrays_(shape, buffers), rare_(std::move(rare)) {}

  std::uint8_t major_version_;
  std::uint8_t minor_version_;
  ElementType element_type_;
  std::uint64_t byte_offset_;
  DescriptorArrays arrays_;
  std::shared_ptr<const RareParts> rare_;  // null: common()
};

}  // namespace velmir::core

/*
 * Builds ready-made tensors for tests that put a composite together: dense makes a data tensor,
 * optionally a shard or a member, and head makes the composite over them. The member constants at
 * the end fit DenseSpec's member field. The builders unwrap their results on the spot, so they
 * suit valid input only.
 */
#pragma once
// Small builders for descriptor and composite tests: valid defaults, so that a
// case names only what it changes.

#include <cstdint>
#include <optional>
#include <vector>

#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core::testing {

using Shape = std::vector<std::uint64_t>;

inline const ElementType kFloat32 = ElementType::named(ElementType::Kind::Float32);
inline const ElementType kInt8 = ElementType::named(ElementType::Kind::Int8);

// The alignment is fixed at 64; only the size can be chosen.
inline BufferHandle cpu_buffer(std::uint64_t byte_size = 64) {
  return BufferHandle::create(byte_size, 64, DeviceTag::cpu(), SyncMode::ProducerSynced).value();
}

inline ShardDescriptor shard(Shape parent_shape, Shape shard_offset) {
  return ShardDescriptor::create(std::move(parent_shape), std::move(shard_offset)).value();
}

// Only shape has no useful default: left out, it is empty and describes a rank-0 tensor.
struct DenseSpec {
  Shape shape;
  std::optional<ShardDescriptor> shard;
  ElementType element_type = kFloat32;
  std::optional<std::vector<std::uint8_t>> quantization;
  std::optional<CompositeMemberDescriptor> member;
};

// A row-major tensor with one data buffer.
inline TensorDescriptor dense(DenseSpec spec) {
  // The buffer is 64 bytes whatever the shape, which 16 Float32 elements fill exactly. Fields not
  // named here keep the defaults of create's parameter struct.
  auto made = TensorDescriptor::create({.element_type = spec.element_type,
                                        .shape = std::move(spec.shape),
                                        .layout = RowMajorLayout{},
                                        .buffers = {cpu_buffer()},
                                        .quantization = std::move(spec.quantization),
                                        .shard = std::move(spec.shard)});
  // The member goes on after creation, and an unset one is passed along as nullopt.
  return std::move(made).value().with_composite_member(spec.member);
}

// A composite head over `shape` declaring `member_count` members.
inline TensorDescriptor head(CompositionRule rule, std::uint32_t member_count, Shape shape,
                             ElementType element_type = kFloat32) {
  return TensorDescriptor::create({.element_type = element_type,
                                   .shape = std::move(shape),
                                   .layout = CompositeLayout{rule, member_count},
                                   .buffers = {}})
      .value();
}

inline constexpr CompositeMemberDescriptor kBase{MemberRole::Base};
inline constexpr CompositeMemberDescriptor kCorrection{MemberRole::Correction};

}  // namespace velmir::core::testing

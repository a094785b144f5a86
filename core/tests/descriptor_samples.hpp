/*
 * Turns a plain spec with defaults into tensor descriptors, and walks a table of layouts to
 * produce a repeatable list of them. A test fills a DescriptorSpec and hands it to try_build,
 * which keeps the outcome as a Result, or to build, which unwraps it. sample_descriptors also goes
 * through build, so the samples it returns have passed TensorDescriptor::create. Nothing is
 * random: one running counter varies the versions, offsets, buffers and section contents.
 */
#pragma once
// Descriptors for codec tests: a builder with defaults, and a generated set of
// valid descriptors covering every layout with every combination of sections.

#include <optional>
#include <vector>

#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core::testing {

inline BufferHandle buffer(std::uint64_t byte_size, std::uint32_t alignment = 64, DeviceTag device = DeviceTag::cpu(),
                           SyncMode sync = SyncMode::ProducerSynced) {
  return BufferHandle::create(byte_size, alignment, device, sync).value();
}

// The defaults describe a rank-0 Float32 tensor at version 1.0 with no optional section. The
// builders take the spec by value, so a case can keep its spec, change one field and build again.
struct DescriptorSpec {
  std::uint8_t major_version = 1;
  std::uint8_t minor_version = 0;
  ElementType element_type = ElementType::named(ElementType::Kind::Float32);
  std::vector<std::uint64_t> shape;
  std::uint64_t byte_offset = 0;
  LayoutDescriptor layout = RowMajorLayout{};
  // Zero bytes at alignment 1, so the default carries a buffer entry but no data.
  // sample_descriptors clears the list for composite heads.
  std::vector<BufferHandle> buffers{buffer(0, 1)};
  std::optional<std::vector<std::uint8_t>> quantization;
  std::optional<ShardDescriptor> shard;
  std::optional<Statistics> statistics;
  std::optional<ExtensionTypeDescriptor> extension_type;
  std::optional<CompositeMemberDescriptor> composite_member;
};

inline Result<TensorDescriptor> try_build(DescriptorSpec s) {
  // The member section is not passed to create; it is attached to the finished descriptor below.
  // Moving out of s is harmless to the caller because s is this function's own copy, and
  // composite_member is left unmoved for that last step.
  VELMIR_TRY(auto d, TensorDescriptor::create({.major_version = s.major_version,
                                               .minor_version = s.minor_version,
                                               .element_type = s.element_type,
                                               .shape = std::move(s.shape),
                                               .byte_offset = s.byte_offset,
                                               .layout = std::move(s.layout),
                                               .buffers = std::move(s.buffers),
                                               .quantization = std::move(s.quantization),
                                               .shard = std::move(s.shard),
                                               .statistics = std::move(s.statistics),
                                               .extension_type = std::move(s.extension_type)}));
  return std::move(d).with_composite_member(s.composite_member);
}

inline TensorDescriptor build(DescriptorSpec s) { return try_build(std::move(s)).value(); }

// Nested levels are built from the inside out: the inner call runs first and its result is passed
// as inner_tiled.
inline TiledLayout tiled_level(std::vector<std::uint64_t> tile_shape, std::uint8_t outer, std::uint8_t inner,
                               std::optional<std::vector<std::int64_t>> outer_strides = std::nullopt,
                               std::optional<std::vector<std::int64_t>> inner_strides = std::nullopt,
                               std::optional<TiledLayout> inner_tiled = std::nullopt) {
  return TiledLayout::create(std::move(tile_shape), outer, inner, std::move(outer_strides), std::move(inner_strides),
                             std::move(inner_tiled))
      .value();
}

inline ExtensionTypeDescriptor sample_extension_type() {
  return ExtensionTypeDescriptor::create(12, 1, true, false, 1, 5, 6, 15, true, true).value();
}

inline Statistics sample_statistics() {
  // The same fixed values serve every sample and are not computed from its shape. They agree among
  // themselves: value_abs_max is the larger of |-1.5| and |2.0|.
  return Statistics{.computed_mask = Statistics::kKnownMask, .nm_n = 2, .nm_m = 4, .has_nan = true, .has_inf = false,
                    .nnz = 5, .sparsity_ratio = 0.25, .value_min = -1.5, .value_max = 2.0, .value_abs_max = 2.0,
                    .value_mean = 0.5, .value_stddev = 1.0};
}

// Every layout, each with all 32 combinations of the optional sections that its
// kind admits (a composite head owns no data and is no member; CSF and
// block-paged tensors carry no shard), on varied buffers and versions.
inline std::vector<TensorDescriptor> sample_descriptors() {
  struct LayoutSample {
    std::vector<std::uint64_t> shape;
    LayoutDescriptor layout;
  };
  // Shape and layout arguments have to change together: the strided entry has two strides for rank
  // 2, and the Morton entry pairs {2, 3} with 4 = 2^2 and 8 = 2^3. The tiled entry sets only outer
  // strides on its top level and only inner strides on the nested one, so present and absent
  // strides both occur.
  const LayoutSample layouts[] = {
      {{}, RowMajorLayout{}},
      {{2, 3, 4, 5}, RowMajorLayout{}},
      {{2, 3}, ColMajorLayout{}},
      {{2, 3}, StridedLayout{{3, 1}}},
      {{8, 8},
       tiled_level({4, 4}, 0x03, 0x04, std::vector<std::int64_t>{2, 1}, std::nullopt,
                   tiled_level({2, 2}, 0x01, 0x03, std::nullopt, std::vector<std::int64_t>{1, 2}))},
      {{4, 8}, MortonLayout::create({2, 3}).value()},
      {{4, 5}, CooLayout{3, true}},
      {{4, 5}, CsrLayout{7}},
      {{4, 5}, CscLayout{6}},
      {{2, 3, 4}, CsfLayout{9, {2, 0, 1}}},
      {{8, 2, 16}, BlockPagedLayout{16, 8, 0, 2, KvRole::Value, std::nullopt, BlockTableIndexType::Uint64}},
      {{8, 2, 16}, BlockPagedLayout{4, 8, 0, 1, KvRole::Fused, 7, BlockTableIndexType::Uint32}},
      {{4, 4}, CompositeLayout{CompositionRule::partition(), 2}},
      {{4, 4}, CompositeLayout{CompositionRule::overlay(CombineOp::Add), 3}},
      {{kDynamic}, CompositeLayout{CompositionRule::group(), 0}},
      {{4, 4}, HilbertLayout::create(2, 2).value()},
      {{3}, PrivateExtensionLayout::create(0xF0, 42, {1, 2, 3, 4, 5}).value()},
  };
  // The 17 layouts yield 408 samples: 11 keep all 32 masks, the three composite heads keep 8 each,
  // CSF keeps 16, and the two block-paged layouts keep 8 each.
  std::vector<TensorDescriptor> out;
  std::size_t n = 0;
  for (const auto& sample : layouts) {
    const bool head = sample.layout.holds<CompositeLayout>();
    const bool shardless = sample.layout.holds<CsfLayout>() || sample.layout.holds<BlockPagedLayout>();
    // n advances on skipped masks too, so n is 32 * layout index + mask. Inserting a layout
    // anywhere but at the end therefore changes the derived values of all samples after it.
    for (unsigned mask = 0; mask < 32; ++mask, ++n) {
      const bool quant = mask & 1, shard = mask & 2, ext = mask & 4, stats = mask & 8, member = mask & 16;
      if ((head && (quant || member)) || (shardless && shard)) continue;
      // Quantization blocks are carried uninterpreted except on a block-paged layout.
      if (quant && sample.layout.holds<BlockPagedLayout>()) continue;
      DescriptorSpec s;
      s.major_version = n % 5 == 0 ? 0 : 1;
      s.shape = sample.shape;
      // Offsets are multiples of 8, so n = 5 gives 40; a head has no buffer to point into and
      // stays at 0.
      s.byte_offset = head ? 0 : n * 8;
      s.layout = sample.layout;
      if (head) {
        s.buffers.clear();
      } else {
        s.buffers = {buffer(256, 64),
                     BufferHandle::from_wire(64, 4096, DeviceTag::named(DeviceTag::Kind::Cuda), SyncMode::Event,
                                             MemoryClass::named(MemoryClass::Kind::HostPinned)),
                     BufferHandle::from_wire(0, 1, DeviceTag::from_byte(0xF7).value(), SyncMode::ConsumerStream,
                                             MemoryClass::from_byte(0xF3).value())};
        // Keeps the first one, two or three buffers: n = 4 gives 1 + 1 = 2. The count never
        // exceeds the three listed above, so the fill value is not inserted.
        s.buffers.resize(1 + n % 3, buffer(0, 1));
      }
      // When n is a multiple of 7 the section is present but empty, which differs from an absent
      // one. For n = 9 it holds two bytes of value 9.
      if (quant) s.quantization = std::vector<std::uint8_t>(n % 7, static_cast<std::uint8_t>(n));
      if (shard) {
        std::vector<std::uint64_t> parent(sample.shape), offset(sample.shape.size(), 1);
        // With every offset at 1, a parent one larger than the shard ends exactly where the shard
        // does: size 2 gives parent 3, and 1 + 2 = 3. kDynamic is all ones, so adding 1 would wrap
        // it to 0; it is kept as it is.
        for (auto& p : parent) p = p == kDynamic ? kDynamic : p + 1;
        s.shard = ShardDescriptor::create(std::move(parent), std::move(offset)).value();
      }
      if (ext) {
        // The codes run from 0xF0 to 0xFE, since n % 15 is at most 14. The element type and its
        // describing section are set together.
        s.element_type = ElementType::extension(static_cast<std::uint8_t>(0xF0 + n % 15));
        s.extension_type = sample_extension_type();
      }
      if (stats) s.statistics = sample_statistics();
      // n has the same parity as mask, so Base members are those with a quantization block and
      // Correction members those without.
      if (member) s.composite_member = CompositeMemberDescriptor{n % 2 ? MemberRole::Base : MemberRole::Correction};
      out.push_back(build(std::move(s)));
    }
  }
  return out;
}

}  // namespace velmir::core::testing

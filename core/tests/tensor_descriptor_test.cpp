/*
 * Checks which descriptors TensorDescriptor::create accepts, which refusal it reports when several
 * rules are broken, and how finished descriptors compare. The local create helper fills in a valid
 * default tensor, so a case spells out only what it changes. Equality tests then cover the
 * descriptor's fields and the masked Statistics groups. The last test attaches and removes a
 * composite member section, which is done on a finished descriptor and not through create.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "descriptor_test_support.hpp"
#include "layout_test_support.hpp"
#include "velmir/core/quantization.hpp"
#include "velmir/core/tensor_descriptor.hpp"

namespace velmir::core {
namespace {

using testing::cpu_buffer;
using testing::kFloat32;
using testing::outcome;
using testing::Shape;
using Bytes = std::vector<std::uint8_t>;

// The defaults describe a valid 2 x 3 float tensor, so an untouched CreateArgs is accepted. It has
// no version fields; tests that need a version call TensorDescriptor::create themselves.
struct CreateArgs {
  ElementType element_type = kFloat32;
  Shape shape{2, 3};
  std::uint64_t byte_offset = 0;
  LayoutDescriptor layout = RowMajorLayout{};
  // An ordinary layout needs at least one buffer. A composite head must have none, so head cases
  // have to clear this default with .buffers = {}.
  std::vector<BufferHandle> buffers{cpu_buffer()};
  // Absent and empty differ: a descriptor holding an empty block does not equal one without a
  // block.
  std::optional<Bytes> quantization;
  std::optional<ShardDescriptor> shard;
  std::optional<Statistics> statistics;
  std::optional<ExtensionTypeDescriptor> extension_type;
};

// Takes its argument by value, so the moves below empty a copy and the case in the table stays
// intact.
Result<TensorDescriptor> create(CreateArgs a) {
  return TensorDescriptor::create({.element_type = a.element_type,
                                   .shape = std::move(a.shape),
                                   .byte_offset = a.byte_offset,
                                   .layout = std::move(a.layout),
                                   .buffers = std::move(a.buffers),
                                   .quantization = std::move(a.quantization),
                                   .shard = std::move(a.shard),
                                   .statistics = std::move(a.statistics),
                                   .extension_type = std::move(a.extension_type)});
}

const LayoutDescriptor kGroupHead = CompositeLayout{CompositionRule::group(), 0};
// Three entries, matching the rank-3 shapes used with it. One case pairs it with rank 1 to show
// that creation does not compare the two.
const LayoutDescriptor kCsf = CsfLayout{4, {0, 1, 2}};
// A per-block quantization must use this page size, 16, as its block size.
const LayoutDescriptor kPaged = BlockPagedLayout{.page_size = 16, .num_pages = 4};
// Axis 0 is the paged axis, which per-channel quantization may not use; axes 1 and 2 are open to
// it.
const Shape kPagedShape{4, 2, 8};

const ExtensionTypeDescriptor kExtension = ExtensionTypeDescriptor::create(8, 1, false, false, 0, 0, 0, 0, false, false).value();
// The tag lies within 0xF0-0xFE, the range for which creation demands an extension section.
const ElementType kExtensionF3 = ElementType::extension(0xF3);

// Quantization blocks: tag, version 1, flags, payload.
const Bytes kPerChannelAxis0{0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                             0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00};
// Differs from the axis 0 block in its fifth byte alone, so the opposite outcomes of the two cases
// come from the axis.
const Bytes kPerChannelAxis1{0x02, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                             0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00};
// Each argument fills a single byte and the bytes after it are zero, so neither axis nor block
// size can exceed 255.
Bytes per_block(std::uint8_t axis, std::uint8_t block_size) {
  return {0x03, 0x01, 0x01, 0x00, axis, 0x00, 0x00, 0x00, block_size, 0x00, 0x00, 0x00,
          0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00};
}
const Bytes kPerTensor{0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Decoding this block fails. A case that carries it and still reports another refusal, or none,
// shows that the block had not been decoded by then.
const Bytes kUndecodable{0xFF, 0x01, 0x00, 0x00};

// The message says 255 although the case passes 300 buffers: the count is capped before it is
// reported.
constexpr const char* kHasBuffers255 =
    "composite head has 255 buffer(s); a composite head (layout_tag 0x0B) MUST have buffer_count = 0";

struct CreateCase {
  const char* name;
  CreateArgs args;
  std::string expected;
};

// Several cases break more than one rule, and the expected text shows which check comes first. The
// first head case also has an offset, a quantization block and an extension type without a
// section, yet the buffer count is what gets reported. Swapping two checks in create would change
// these texts even if the same inputs were still refused.
TEST(TensorDescriptorCreate, RefusesInCheckOrder) {
  const std::vector<BufferHandle> buffers300(300, cpu_buffer());
  // The groups follow the order of the checks. A head is tested for buffers, then offset, then
  // quantization; other layouts take 1 to 255 buffers. An out-of-bounds shard {5, 5} in a {1, 1}
  // parent is accepted, as creation compares only the ranks. Undecodable quantization passes on a
  // row-major tensor because only the block-paged layout has its block decoded here.
  const CreateCase cases[] = {
      // 1. buffers, offset and quantization against the layout
      {"head with 300 buffers, counted as 255",
       {.element_type = kExtensionF3, .byte_offset = 8, .layout = kGroupHead, .buffers = buffers300,
        .quantization = kPerTensor},
       kHasBuffers255},
      {"head with one buffer", {.layout = kGroupHead},
       "composite head has 1 buffer(s); a composite head (layout_tag 0x0B) MUST have buffer_count = 0"},
      {"head with an offset", {.byte_offset = 8, .layout = kGroupHead, .buffers = {}, .quantization = kPerTensor},
       "composite head has byte_offset 8; a composite head MUST have byte_offset = 0"},
      {"head with quantization", {.layout = kGroupHead, .buffers = {}, .quantization = kPerTensor},
       "composite head MUST NOT set HAS_QUANTIZATION (a virtual head owns no stored data)"},
      {"head", {.layout = kGroupHead, .buffers = {}}, ""},
      {"no buffer before the extension rule", {.element_type = kExtensionF3, .buffers = {}},
       "buffer_count is 0; at least one buffer handle is required"},
      {"256 buffers", {.buffers = std::vector<BufferHandle>(256, cpu_buffer())},
       "invalid layout descriptor: buffer_count 256 exceeds the maximum of 255 (uint8 ceiling)"},
      {"255 buffers", {.buffers = std::vector<BufferHandle>(255, cpu_buffer())}, ""},
      // 2. the extension-type section against the element type
      {"named type with a section, before the shard",
       {.shard = testing::shard({1}, {0}), .extension_type = kExtension},
       "HAS_EXTENSION_TYPE flag is true but type_tag 0x03 is not in 0xF0-0xFE"},
      {"extension type without a section", {.element_type = kExtensionF3},
       "HAS_EXTENSION_TYPE flag is false but type_tag 0xF3 is in 0xF0-0xFE"},
      {"extension type with its section", {.element_type = kExtensionF3, .extension_type = kExtension}, ""},
      // 3. the shard
      {"shard of another rank, before the layout", {.shape = {2, 3, 4}, .layout = kCsf, .shard = testing::shard({2, 3}, {0, 0})},
       "invalid shape or stride: shard.parent_shape.len() (2) != shape.rank() (3)"},
      {"shard on CSF", {.shape = {2, 3, 4}, .layout = kCsf, .shard = testing::shard({2, 3, 4}, {0, 0, 0})},
       "invalid layout descriptor: CSF layout MUST NOT carry a shard descriptor (spec \u00a7 Sharding)"},
      {"shard on block-paged, before the quantization block",
       {.shape = kPagedShape, .layout = kPaged, .quantization = kUndecodable, .shard = testing::shard({4, 2, 8}, {0, 0, 0})},
       "invalid layout descriptor: block-paged layout MUST NOT carry a shard descriptor (spec \u00a7 Sharding)"},
      {"shard out of bounds is left to the reader", {.shard = testing::shard({1, 1}, {5, 5})}, ""},
      // 4. a block-paged layout's quantization
      {"per channel on the paged axis", {.shape = kPagedShape, .layout = kPaged, .quantization = kPerChannelAxis0},
       "invalid quantization descriptor: block-paged: per-channel quantization (scheme 0x02) MUST NOT be applied to "
       "the paged axis (axis 0); use axis 1 (num_heads) or axis 2 (head_dim)"},
      {"per channel on axis 1", {.shape = kPagedShape, .layout = kPaged, .quantization = kPerChannelAxis1}, ""},
      {"per block of one page", {.shape = kPagedShape, .layout = kPaged, .quantization = per_block(0, 16)}, ""},
      {"per block of half a page", {.shape = kPagedShape, .layout = kPaged, .quantization = per_block(0, 8)},
       "invalid quantization descriptor: block-paged: per-block-affine quantization (scheme 0x03) requires "
       "block_size == page_size (16), got block_size = 8"},
      {"per tensor", {.shape = kPagedShape, .layout = kPaged, .quantization = kPerTensor}, ""},
      {"other layouts carry the block unread", {.quantization = kUndecodable}, ""},
      // nothing compares the rank or the layout with the shape
      {"rank 65", {.shape = Shape(65, 1)}, ""},
      {"CSF of rank 1", {.shape = {3}, .layout = kCsf}, ""},
  };
  // The arguments are copied into create, and an empty outcome means the descriptor was made.
  for (const auto& c : cases) EXPECT_EQ(outcome(create(c.args)), c.expected) << c.name;
}

// Compares the error values themselves, so a decoder failure that create wrapped or reworded would
// show up here.
TEST(TensorDescriptorCreate, ReturnsTheDecodersFailureUnchanged) {
  const auto made = create({.shape = kPagedShape, .layout = kPaged, .quantization = kUndecodable});
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), QuantizationDescriptor::decode(kUndecodable).error());
}

TEST(TensorDescriptorCreate, KeepsEveryFieldAndNoMemberSection) {
  const Statistics stats{.computed_mask = Statistics::kNnz, .nnz = 5};
  // Built directly so that the versions can be set. The values differ from the helper's defaults,
  // which means a field that was dropped or replaced by a default fails its own check below.
  const auto made = TensorDescriptor::create({.major_version = 0,
                                              .minor_version = 7,
                                              .element_type = kExtensionF3,
                                              .shape = {4, 5},
                                              .byte_offset = 128,
                                              .layout = RowMajorLayout{},
                                              .buffers = {cpu_buffer(256)},
                                              .quantization = kPerTensor,
                                              .shard = testing::shard({8, 5}, {4, 0}),
                                              .statistics = stats,
                                              .extension_type = kExtension})
                        .value();
  EXPECT_EQ(made.major_version(), 0);
  EXPECT_EQ(made.minor_version(), 7);
  EXPECT_EQ(made.element_type(), kExtensionF3);
  EXPECT_EQ(Shape(made.shape().begin(), made.shape().end()), (Shape{4, 5}));
  EXPECT_EQ(made.byte_offset(), 128u);
  EXPECT_EQ(made.layout(), LayoutDescriptor(RowMajorLayout{}));
  ASSERT_EQ(made.buffers().size(), 1u);
  EXPECT_EQ(made.buffers()[0], cpu_buffer(256));
  EXPECT_EQ(made.quantization(), kPerTensor);
  // The shard fits its parent: 4 + 4 = 8 and 0 + 5 = 5.
  EXPECT_EQ(made.shard(), testing::shard({8, 5}, {4, 0}));
  EXPECT_EQ(made.statistics(), stats);
  EXPECT_EQ(made.extension_type(), kExtension);
  // No member section was given, and a row-major layout is not a composite head, so both answers
  // are false.
  EXPECT_FALSE(made.composite_member().has_value());
  EXPECT_FALSE(made.is_composite_head());
}

TEST(TensorDescriptorEquality, ComparesEveryFieldAndSection) {
  // The base carries a Statistics section with an empty mask, so a descriptor without any section
  // can be told apart from one whose statistics are merely blank.
  const TensorDescriptor base = create({.statistics = Statistics{}}).value();
  const TensorDescriptor copy = base;
  EXPECT_EQ(copy, base);

  // The mask is still zero at this point, which leaves the NaN in value_min invisible to
  // comparison until kValueRange is set further down.
  Statistics nan_stats;
  nan_stats.value_min = std::numeric_limits<double>::quiet_NaN();
  // Every entry repeats the base's statistics unless the statistics are what it changes, so one
  // difference alone has to make it unequal. The entry with only the kNnz bit set has the same
  // zero count as the base and differs by its mask. The final entry bypasses the helper because it
  // changes the minor version.
  const TensorDescriptor differing[] = {
      create({.shape = {2, 4}, .statistics = Statistics{}}).value(),
      create({.byte_offset = 64, .statistics = Statistics{}}).value(),
      create({.layout = ColMajorLayout{}, .statistics = Statistics{}}).value(),
      create({.buffers = {cpu_buffer(128)}, .statistics = Statistics{}}).value(),
      create({.quantization = Bytes{}, .statistics = Statistics{}}).value(),
      create({.shard = testing::shard({2, 3}, {0, 0}), .statistics = Statistics{}}).value(),
      create({}).value(),
      create({.statistics = Statistics{.computed_mask = Statistics::kNnz, .nnz = 1}}).value(),
      create({.statistics = Statistics{.computed_mask = Statistics::kNnz}}).value(),
      base.with_composite_member(testing::kCorrection),
      TensorDescriptor::create({.minor_version = 1,
                                .element_type = kFloat32,
                                .shape = {2, 3},
                                .layout = RowMajorLayout{},
                                .buffers = {cpu_buffer()},
                                .statistics = Statistics{}})
          .value(),
  };
  // Only the index identifies a failing entry, counted from zero in the order above.
  for (std::size_t i = 0; i < std::size(differing); ++i) EXPECT_NE(differing[i], base) << "case " << i;

  // Fields are compared where the mask makes them valid, floats by their bits:
  // a NaN equals itself, visible or not, and a negative zero differs from a
  // positive one only where it is visible.
  const TensorDescriptor with_nan = create({.statistics = nan_stats}).value();
  EXPECT_EQ(with_nan, with_nan);
  // The NaN is hidden by the zero mask, so this descriptor equals the base, whose value_min is an
  // ordinary number.
  EXPECT_EQ(with_nan, base);
  // Setting the bit brings value_min into the comparison. Under the usual floating-point rule a
  // NaN is unequal to itself, so the next check passes only if the bits are compared.
  nan_stats.computed_mask = Statistics::kValueRange;
  const TensorDescriptor with_visible_nan = create({.statistics = nan_stats}).value();
  EXPECT_EQ(with_visible_nan, with_visible_nan);
  // Two descriptors made separately from the same statistics also encode to the same bytes, NaN
  // included.
  EXPECT_EQ(with_visible_nan.encode().value(), create({.statistics = nan_stats}).value().encode().value());
  // Both changed fields lie outside the zero mask, so neither the negative zero nor the count of 1
  // is noticed.
  EXPECT_EQ(create({.statistics = Statistics{.value_max = -0.0}}).value(), base);
  EXPECT_EQ(create({.statistics = Statistics{.nnz = 1}}).value(), base);
  const Statistics range{.computed_mask = Statistics::kValueRange};
  Statistics negative_zero = range;
  negative_zero.value_max = -0.0;
  // Ordinary comparison treats -0.0 and 0.0 as equal. With the range visible their sign bits
  // differ, so the descriptors do too.
  EXPECT_NE(create({.statistics = negative_zero}).value(), create({.statistics = range}).value());
}

TEST(StatisticsEquality, ComparesEachValidGroupByBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Pairs a mask bit with a change to one field of the group it covers. The changed values leave
  // computed_mask at zero; the loop sets it.
  const struct {
    std::uint32_t bit;
    Statistics changed;
  } groups[] = {
      {Statistics::kNnz, {.nnz = 3}},
      {Statistics::kSparsityRatio, {.sparsity_ratio = nan}},
      {Statistics::kValueRange, {.value_abs_max = 1.0}},
      {Statistics::kValueMoments, {.value_stddev = 2.0}},
      {Statistics::kNmSparsity, {.nm_m = 4}},
      {Statistics::kNonFinite, {.has_inf = true}},
  };
  for (const auto& g : groups) {
    Statistics visible = g.changed;
    visible.computed_mask = g.bit;
    // Has the same mask as visible, so the inequality below can come only from the changed field.
    const Statistics zero{.computed_mask = g.bit};
    EXPECT_NE(visible, zero) << g.bit;
    EXPECT_EQ(visible, visible) << g.bit;
    // Under another group's bit the change is hidden.
    Statistics hidden = g.changed;
    // Any other group's bit would hide the change. kNnz is the usual choice, and the kNnz row
    // itself takes kNonFinite.
    hidden.computed_mask = g.bit == Statistics::kNnz ? Statistics::kNonFinite : Statistics::kNnz;
    EXPECT_EQ(hidden, Statistics{.computed_mask = hidden.computed_mask}) << g.bit;
  }
  // The mask is compared as well: two all-zero sets of fields differ when one claims a computed
  // group.
  EXPECT_NE(Statistics{.computed_mask = 1}, Statistics{});
}

// with_composite_member returns a new descriptor and leaves the one it is called on unchanged.
// Passing nullopt removes the section, and the result equals the plain descriptor again.
TEST(TensorDescriptorMemberSection, IsAttachedToACopy) {
  const TensorDescriptor plain = create({}).value();
  const TensorDescriptor member = plain.with_composite_member(testing::kBase);
  EXPECT_FALSE(plain.composite_member().has_value());
  EXPECT_EQ(member.composite_member(), testing::kBase);
  EXPECT_EQ(member.with_composite_member(std::nullopt), plain);

  // Copies share the sections; attaching to one leaves the others as they were.
  const TensorDescriptor sectioned = create({.statistics = Statistics{.nnz = 3}}).value();
  const TensorDescriptor copy = sectioned;
  // The call is made on a temporary copy. Even if it reuses that temporary's storage, the sections
  // are still held by sectioned and copy, and writing the member into them in place would show up
  // in both.
  const TensorDescriptor attached = TensorDescriptor(copy).with_composite_member(testing::kBase);
  EXPECT_FALSE(sectioned.composite_member().has_value());
  EXPECT_FALSE(copy.composite_member().has_value());
  EXPECT_EQ(attached.composite_member(), testing::kBase);
  // Attaching a member carries the existing sections along; losing the statistics here would also
  // break the comparison after removal.
  EXPECT_EQ(attached.statistics(), sectioned.statistics());
  EXPECT_EQ(attached.with_composite_member(std::nullopt), sectioned);
}

}  // namespace
}  // namespace velmir::core

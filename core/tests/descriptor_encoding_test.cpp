#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "descriptor_samples.hpp"
#include "hex_bytes.hpp"
#include "velmir/core/descriptor_format.hpp"

namespace velmir::core {
namespace {

using testing::buffer;
using testing::build;
using testing::DescriptorSpec;
using testing::hex;
using testing::to_hex;

using Bytes = std::vector<std::uint8_t>;

constexpr ElementType kFloat32 = ElementType::named(ElementType::Kind::Float32);

// Row-major Float32 of rank 0 with one empty cpu buffer: the smallest descriptor.
const std::string kSmallest =
    "564C4D52 01 00 2D000000 00000000 03 01 00000000 | 0000000000000000 | 01 |"
    "0000000000000000 01000000 00 00 00 00";

// Overwrites bytes in place, so the size and descriptor_length stay as they were and the
// replacement must fit inside the base. In kSmallest the offsets are: version 4 and 5, length 6,
// flags 10, type tag 14, layout tag 15, rank 16, byte offset 20, buffer_count 28, and one buffer
// entry from 29 with alignment at 37, device 41, sync 42, memory class 43 and its reserved byte at
// 44. A shape would push everything from 20 onwards back by 8 bytes per dimension.
Bytes patched(const std::string& base, std::size_t offset, const std::string& replacement) {
  Bytes bytes = hex(base);
  const Bytes with = hex(replacement);
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  return bytes;
}

// Needed after any append, because the reader takes the end of the descriptor from this field and
// not from the size of the input.
void set_length(Bytes& bytes, std::uint32_t length) {
  // Little-endian, lowest byte first: 53 is 0x35 and is stored as 35 00 00 00. The cast keeps the
  // low byte of each shifted value.
  for (int i = 0; i < 4; ++i) bytes[kDescriptorLengthOffset + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// The smallest descriptor with `flags` and `sections` after its buffer table,
// descriptor_length following.
Bytes smallest_with(std::uint32_t flags, const std::string& sections) {
  Bytes bytes = hex(kSmallest);
  // The flags field starts at byte 10 and is little-endian too, so a flag of 0x10 ends up as 10 00
  // 00 00.
  for (int i = 0; i < 4; ++i) bytes[10 + i] = static_cast<std::uint8_t>(flags >> (8 * i));
  const Bytes tail = hex(sections);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  // Must come after the insert, since the length counts the header and the appended section: 45
  // bytes plus a 72-byte statistics section gives 117.
  set_length(bytes, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

// The same on extension type 0xF0, with `section` as its extension-type section.
Bytes smallest_extension(const std::string& section) {
  Bytes bytes = smallest_with(kHasExtensionType, section);
  // Byte 14 is the type tag. The flag and a tag in 0xF0-0xFE have to appear together; with one of
  // them alone the reader stops before it gets to the section.
  bytes[14] = 0xF0;
  return bytes;
}

Result<TensorDescriptor> decode(const Bytes& bytes) { return TensorDescriptor::decode(bytes); }

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// One descriptor in both of its forms. The name goes into the failure trace, as the checks run in
// a loop.
struct Vector {
  std::string name;
  TensorDescriptor descriptor;
  std::string bytes;
};

std::vector<Vector> vectors() {
  using K = ElementType::Kind;
  return {
      {"smallest", build({}), kSmallest},
      {"major_zero", build({.major_version = 0}),
       "564C4D52 00 00 2D000000 00000000 03 01 00000000 | 0000000000000000 | 01 |"
       "0000000000000000 01000000 00 00 00 00"},
      {"row_major_rank4", build({.shape = {2, 3, 4, 5}, .buffers = {buffer(480)}}),
       "564C4D52 01 00 4D000000 00000000 03 01 04000000 |"
       "0200000000000000 0300000000000000 0400000000000000 0500000000000000 | 0000000000000000 | 01 |"
       "E001000000000000 40000000 00 00 00 00"},
      {"rank_64", build({.shape = std::vector<std::uint64_t>(64, 1)}),
       "564C4D52 01 00 2D020000 00000000 03 01 40000000 |" + repeated("0100000000000000 ", 64) +
           "| 0000000000000000 | 01 | 0000000000000000 01000000 00 00 00 00"},
      {"csr", build({.element_type = ElementType::named(K::Float64), .shape = {3, 4}, .layout = CsrLayout{5},
                     .buffers = {buffer(40), buffer(20), buffer(16)}}),
       "564C4D52 01 00 6D000000 00000000 04 07 02000000 | 0300000000000000 0400000000000000 |"
       "0000000000000000 | 0500000000000000 0000000000000000 | 03 |"
       "2800000000000000 40000000 00 00 00 00 | 1400000000000000 40000000 00 00 00 00 |"
       "1000000000000000 40000000 00 00 00 00"},
      {"every_section",
       build({.element_type = ElementType::extension(0xF3),
              .shape = {2, 3},
              .byte_offset = 128,
              .buffers = {BufferHandle::from_wire(64, 256, DeviceTag::named(DeviceTag::Kind::Cuda), SyncMode::Event,
                                                  MemoryClass::from_byte(0xF3).value())},
              .quantization = Bytes{0xDE, 0xAD, 0xBE, 0xEF},
              .shard = ShardDescriptor::create({4, 6}, {2, 3}).value(),
              .statistics = testing::sample_statistics(),
              .extension_type = testing::sample_extension_type(),
              .composite_member = CompositeMemberDescriptor{MemberRole::Base}}),
       "564C4D52 01 00 D1000000 1F000000 F3 01 02000000 | 0200000000000000 0300000000000000 |"
       "8000000000000000 | 01 | 4000000000000000 00010000 01 01 F3 00 |"
       "04000000 DEADBEEF |"                                                                    // quantization
       "0400000000000000 0600000000000000 0200000000000000 0300000000000000 |"                  // shard
       "3F000000 00000000 0500000000000000 000000000000D03F 000000000000F8BF 0000000000000040"  // statistics
       "0000000000000040 000000000000E03F 000000000000F03F 02 04 01 00 00000000 |"
       "0C000000 01 01 00 01 05 06 0000 0F000000 01 01 0000 |"                                   // extension type
       "01 000000000000000000000000000000"},                                                    // member
      {"composite_head",
       build({.shape = {4, 4}, .layout = CompositeLayout{CompositionRule::partition(), 2}, .buffers = {}}),
       "564C4D52 01 00 35000000 00000000 03 0B 02000000 | 0400000000000000 0400000000000000 |"
       "0000000000000000 | 01 00 0000 02000000 | 00"},
      {"private_layout",
       build({.element_type = ElementType::named(K::Uint8), .shape = {16},
              .layout = PrivateExtensionLayout::create(0xF5, 7, {0x01, 0x02}).value(), .buffers = {buffer(16)}}),
       "564C4D52 01 00 43000000 00000000 11 F5 01000000 | 1000000000000000 | 0000000000000000 |"
       "0700000000000000 02000000 0102 | 01 | 1000000000000000 40000000 00 00 00 00"},
  };
}

TEST(DescriptorEncoding, VectorsAreByteExactBothWays) {
  for (const auto& v : vectors()) {
    SCOPED_TRACE(v.name);
    auto encoded = v.descriptor.encode();
    ASSERT_TRUE(encoded.has_value()) << encoded.error();
    // Compared as hex text so that a mismatch prints readable bytes. Passing the expected string
    // through hex() and back drops its spaces and bars.
    EXPECT_EQ(to_hex(*encoded), to_hex(hex(v.bytes)));
    auto decoded = decode(hex(v.bytes));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, v.descriptor);
  }
  // Guards the base of the patched cases: their offsets and expected error texts count on 45
  // bytes.
  EXPECT_EQ(hex(kSmallest).size(), 45u);
}

// A cut input has to be reported as truncated wherever the cut falls, and not as a length mismatch
// or a bad field. Input is cut at each length from 0 to one byte short, for the vectors and for
// the generated samples.
TEST(DescriptorEncoding, EveryPrefixOfAValidVectorIsTruncated) {
  std::vector<Bytes> valid;
  for (const auto& v : vectors()) valid.push_back(hex(v.bytes));
  for (const auto& d : testing::sample_descriptors()) valid.push_back(d.encode().value());
  for (const Bytes& bytes : valid) {
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      // A prefix keeps the original descriptor_length, so from 10 bytes on the header promises
      // more than is there.
      auto r = TensorDescriptor::decode(std::span(bytes).first(n));
      ASSERT_FALSE(r.has_value()) << to_hex(bytes) << " prefix " << n;
      ASSERT_EQ(r.error().kind(), ErrorKind::DescriptorTruncated) << r.error() << " prefix " << n;
      // The two fields are the offset of the failed read and the bytes left there, and together
      // they may not reach past the prefix. With n = 9 the reader wants 10 bytes at offset 0 and
      // has 9, so the sum is 9.
      ASSERT_LE(r.error().field(0) + r.error().field(2), n);
    }
  }
}

TEST(DescriptorEncoding, DecodeOfEncodeIsIdentityOverEveryLayoutAndSection) {
  const auto samples = testing::sample_descriptors();
  // Keeps the loop from passing on a generator that has shrunk. The current tables give 408
  // samples: 11 layouts with 32 combinations, three composite heads with 8, CSF with 16 and two
  // block-paged layouts with 8.
  EXPECT_GT(samples.size(), 300u);
  for (const auto& d : samples) {
    auto bytes = d.encode();
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    auto back = TensorDescriptor::decode(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error() << " " << to_hex(*bytes);
    EXPECT_EQ(*back, d) << to_hex(*bytes);
    // Equality of the objects alone would miss a field that operator== leaves out; writing the
    // decoded object again must give the same bytes.
    EXPECT_EQ(back->encode().value(), *bytes);
  }
}

// A descriptor may sit at the front of a longer block of data. Here descriptor_length still says
// 45 while 46 bytes are passed, and the extra byte must not be read as part of it.
TEST(DescriptorEncoding, IgnoresWhatFollowsTheDescriptor) {
  Bytes bytes = hex(kSmallest);
  bytes.push_back(0xFF);
  ASSERT_TRUE(decode(bytes).has_value());
}

// A minor version newer than the reader's may add bytes at the end, and they are skipped by way of
// descriptor_length. With minor version 0 the same surplus is a length mismatch, as the refusal
// table shows.
TEST(DescriptorEncoding, LaterMinorVersionSkipsItsUnknownBytesOnlyWhenPresent) {
  Bytes bytes = patched(kSmallest, 5, "01");
  const Bytes unknown = hex("0102030405060708");
  bytes.insert(bytes.end(), unknown.begin(), unknown.end());
  // 45 known bytes plus the 8 unknown ones.
  set_length(bytes, 53);
  auto decoded = decode(bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // The unknown bytes leave no trace in the result: it equals a plain descriptor with minor
  // version 1.
  EXPECT_EQ(*decoded, build({.minor_version = 1}));
  // Short of descriptor_length the skip is a read like any other.
  bytes.resize(50);
  // The known part ends at 45 and the declared length is 53, so the skip needs 8 bytes; after the
  // resize to 50 just 5 remain.
  EXPECT_EQ(decode(bytes).error().display(), "descriptor truncated: need 8 bytes at offset 45, have 5");
}

// With computed_mask 0 none of the values is claimed as computed, and the reader must still accept
// the section when sparsity_ratio and the value after it hold NaN.
TEST(DescriptorEncoding, NanStatisticsDecodeWithAnEmptyMask) {
  auto d = decode(smallest_with(kHasStatistics, "00000000 00000000 0000000000000000 000000000000F87F"
                                                 "000000000000F87F 0000000000000000 0000000000000000"
                                                 "0000000000000000 0000000000000000 00 00 00 00 00000000"));
  ASSERT_TRUE(d.has_value()) << d.error();
  // NaN is unequal to itself, so comparing with a built descriptor could not succeed here.
  EXPECT_TRUE(std::isnan(d->statistics()->sparsity_ratio));
}

// The reader is more lenient than ExtensionTypeDescriptor::create(): it refuses a bad bit_width
// and packing_factor pair, such as 6 with 1, and reserved bytes that are not zero, but it keeps
// contradictory type flags.
TEST(DescriptorEncoding, ExtensionTypeReaderAppliesOnlyThePackingRule) {
  // is_float and is_signed together: refused by create(), kept by the reader.
  auto d = decode(smallest_extension("08000000 01 01 01 00 00 00 0000 00000000 00 00 0000"));
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_TRUE(d->extension_type()->is_float());
  EXPECT_TRUE(d->extension_type()->is_signed());
}

// An input the reader must turn down, with the complete message it must give.
struct Refusal {
  std::string name;
  Bytes bytes;
  std::string text;
};

// The 60 bytes in the middle of a statistics section: seven 8-byte values and four single bytes. A
// case puts the mask and the first reserved field before them, 8 bytes, and the second reserved
// field after them, 4 bytes, to make up 72.
const std::string kStatsZero =
    "0000000000000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000 0000000000000000 "
    "0000000000000000 00 00 00 00";
const std::string kRank2 =  // row-major Float32 (2, 3), one 64-byte cpu buffer
    "564C4D52 01 00 3D000000 00000000 03 01 02000000 | 0200000000000000 0300000000000000 | 0000000000000000 | 01 |"
    "4000000000000000 40000000 00 00 00 00";

// The shard section lists the parent shape first and the offsets second, 8 bytes per number, so
// rank 2 takes 32 bytes. In the refused case dim 0 fits, 2 + 2 = 4 within a parent of 4, and dim 1
// does not, 3 + 3 = 6 against 5.
Bytes rank2_with_shard(const std::string& shard) {
  Bytes bytes = hex(kRank2 + shard);
  // Writing the low byte alone is enough: the flag fits in it and the other three flag bytes of
  // kRank2 are zero.
  bytes[10] = kHasShard;
  set_length(bytes, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

// The smallest descriptor with `entry` as a second buffer.
Bytes two_buffers(const std::string& entry) {
  // Byte 28 is buffer_count. The entry must be 16 bytes long and goes right behind the first,
  // which ends at 45.
  Bytes bytes = patched(kSmallest, 28, "02");
  const Bytes second = hex(entry);
  bytes.insert(bytes.end(), second.begin(), second.end());
  set_length(bytes, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

// Cases follow the order of the reader's checks. Where an input has two faults, the expected text
// says which check comes first: major_2_before_length also declares a length of 19, and
// buffer_reserved_first has four bad bytes in a row, of which the last, reserved one is reported.
// Reordering checks in the reader breaks such cases even if each check still works.
std::vector<Refusal> refusals() {
  Bytes header_only = hex(kSmallest);
  // Ten bytes is the first read: magic, version and length. It succeeds, and the next one, for the
  // flags at offset 10, finds nothing.
  header_only.resize(10);
  Bytes nine = header_only;
  nine.resize(9);
  // A head with no buffers but with the member flag 0x10 and a well-formed 16-byte member section,
  // so the sole objection left is that a head carries one at all.
  Bytes composite_with_member = hex(
      "564C4D52 01 00 35000000 10000000 03 0B 00000000 | 0000000000000000 | 03 00 0000 00000000 | 00 |"
      "00 000000000000000000000000000000");
  set_length(composite_with_member, static_cast<std::uint32_t>(composite_with_member.size()));
  Bytes member_role_cut = smallest_with(kHasCompositeMember, "02");
  // The helper would have written 46. Declaring 61, a full 16-byte section after the 45 bytes,
  // while the role byte alone is there, shows that a bad role is reported before the missing
  // reserved bytes.
  set_length(member_role_cut, 61);

  // Two offsets worked out. With rank 6 the dimensions start at 20, 28, 36 and 44, and the fourth
  // finds 1 byte of the 45 left. A quantization length of 0xFFFFFFFF sits at 45, its data would
  // start at 49, and 4 bytes are there. An empty buffer may have alignment 1, so alignment_minimum
  // also sets the size to 1 to bring the minimum of 64 into force.
  return {
      // 1-4: before the cursor is bounded
      {"empty", {}, "descriptor truncated: need 10 bytes at offset 0, have 0"},
      {"nine_bytes", nine, "descriptor truncated: need 10 bytes at offset 0, have 9"},
      {"magic", patched(kSmallest, 0, "564C4D53"), "invalid magic: expected 56 4C 4D 52, got [86, 76, 77, 83]"},
      {"major_2_before_length", patched(kSmallest, 4, "02 00 13000000"), "unsupported descriptor version 2.0"},
      {"length_19", patched(kSmallest, 6, "13000000"), "descriptor_length 19 is below the minimum of 20 bytes"},
      // 5-6: header
      {"header_only", header_only, "descriptor truncated: need 4 bytes at offset 10, have 0"},
      {"flags", patched(kSmallest, 10, "20000000"), "reserved flag bits set: 0x00000020 (reserved mask: 0xFFFFFFE0)"},
      {"type_invalid", patched(kSmallest, 14, "00"),
       "invalid type tag: 0x00 is permanently reserved and must never appear in a descriptor"},
      {"type_reserved", patched(kSmallest, 14, "47"),
       "reserved type tag: 0x47 is reserved for future specification versions"},
      {"type_unknown", patched(kSmallest, 14, "05"), "unknown type tag: 0x05 is not recognized by this implementation"},
      {"rank_65_before_shape", patched(kSmallest, 16, "41000000"), "rank 65 exceeds the maximum permitted rank of 64"},
      // 7: shape, offset, layout payload
      {"layout_reserved", patched(kSmallest, 15, "0C"),
       "reserved layout tag: 0x0C is reserved for future specification versions"},
      {"layout_invalid", patched(kSmallest, 15, "FF"), "invalid layout tag: 0xFF is permanently reserved"},
      {"shape_truncated", patched(kSmallest, 16, "06000000"), "descriptor truncated: need 8 bytes at offset 44, have 1"},
      // 8: element type against the flag
      {"ext_flag_without_ext_type", smallest_with(kHasExtensionType, ""),
       "HAS_EXTENSION_TYPE flag is true but type_tag 0x03 is not in 0xF0-0xFE"},
      {"ext_type_without_flag", patched(kSmallest, 14, "F3"),
       "HAS_EXTENSION_TYPE flag is false but type_tag 0xF3 is in 0xF0-0xFE"},
      // 9-10: buffer table
      {"no_buffers", patched(kSmallest, 28, "00"), "buffer_count is 0; at least one buffer handle is required"},
      {"buffer_reserved_first", patched(kSmallest, 41, "09 03 FF 01"),
       "reserved field 'buffer_handle._reserved' must be 0x00"},
      {"device_reserved", patched(kSmallest, 41, "09"),
       "reserved device tag: 0x09 is reserved for future specification versions"},
      {"device_before_sync", patched(kSmallest, 41, "FF 03"), "invalid device tag: 0xFF is permanently reserved"},
      {"sync_3", patched(kSmallest, 42, "03"), "invalid sync mode byte: 0x03 (reserved or invalid)"},
      {"memory_class_reserved", patched(kSmallest, 43, "04"),
       "reserved memory class: 0x04 is reserved for future specification versions"},
      {"memory_class_invalid", patched(kSmallest, 43, "FF"), "invalid memory class: 0xFF is permanently reserved"},
      {"alignment_power", patched(kSmallest, 37, "03000000"), "alignment 3 is not a power of two"},
      {"alignment_minimum", patched(kSmallest, 29, "0100000000000000 20000000"),
       "alignment 32 is below the minimum of 64 bytes required for non-empty buffers"},
      {"event_on_cpu", patched(kSmallest, 42, "01"), "invalid sync mode byte: 0x01 (reserved or invalid)"},
      {"buffer_truncated", patched(kSmallest, 28, "02"), "descriptor truncated: need 16 bytes at offset 45, have 0"},
      // A second entry like the first but no longer empty, or with its reserved byte set, is checked anew.
      {"second_entry_not_empty", two_buffers("0100000000000000 01000000 00 00 00 00"),
       "alignment 1 is below the minimum of 64 bytes required for non-empty buffers"},
      {"second_entry_reserved", two_buffers("0000000000000000 01000000 00 00 00 01"),
       "reserved field 'buffer_handle._reserved' must be 0x00"},
      {"second_entry_device", two_buffers("0000000000000000 01000000 0A 00 00 00"),
       "reserved device tag: 0x0A is reserved for future specification versions"},
      // 11: quantization, copied only when present
      {"quantization_length", smallest_with(kHasQuantization, "FFFFFFFF DEADBEEF"),
       "descriptor truncated: need 4294967295 bytes at offset 49, have 4"},
      // 12: shard
      {"shard_out_of_bounds_dim_1",
       rank2_with_shard("0400000000000000 0500000000000000 0200000000000000 0300000000000000"),
       "shard out of bounds on dim 1: offset 3 + size 3 > parent 5"},
      // 13: statistics
      {"statistics_mask", smallest_with(kHasStatistics, "40000000 00000000 " + kStatsZero + " 00000000"),
       "statistics computed_mask 0x00000040 has reserved bits set"},
      {"statistics_mask_before_reserved", smallest_with(kHasStatistics, "40000000 01000000 " + kStatsZero + " 01000000"),
       "statistics computed_mask 0x00000040 has reserved bits set"},
      {"statistics_reserved", smallest_with(kHasStatistics, "3F000000 00010000 " + kStatsZero + " 01000000"),
       "reserved field 'statistics._reserved' must be 0x00"},
      {"statistics_reserved2", smallest_with(kHasStatistics, "3F000000 00000000 " + kStatsZero + " 00000001"),
       "reserved field 'statistics._reserved2' must be 0x00"},
      {"statistics_truncated_whole", smallest_with(kHasStatistics, "3F000000"),
       "descriptor truncated: need 72 bytes at offset 45, have 4"},
      // 14: extension type (on type 0xF0)
      {"ext_packing", smallest_extension("06000000 01 00 00 00 00 00 0000 00000000 00 00 0000"),
       "extension type packing invalid: bit_width=6, packing_factor=1"},
      {"ext_reserved", smallest_extension("08000000 01 00 00 00 00 00 0100 00000000 00 00 0000"),
       "reserved field 'ext_type._reserved' must be 0x00"},
      {"ext_reserved2", smallest_extension("08000000 01 00 00 00 00 00 0000 00000000 00 00 0001"),
       "reserved field 'ext_type._reserved2' must be 0x00"},
      // 15: composite member
      {"member_role_before_reserved", member_role_cut,
       "invalid composite member_role: 0x02 (MUST be 0x00 correction or 0x01 base)"},
      {"member_reserved", smallest_with(kHasCompositeMember, "01 000000000000000000000000000001"),
       "reserved field 'composite_member._reserved' must be 0x00"},
      // 16: length
      {"length_one_more", patched(kSmallest, 6, "2E000000"), "descriptor_length mismatch: declared 46, actual 45"},
      {"length_one_more_present", [] {
         Bytes b = patched(kSmallest, 6, "2E000000");
         // Now 46 bytes are really there, and the answer must be the same as without the extra
         // one: the mismatch is about where parsing ended, 45, not about how much input was
         // passed.
         b.push_back(0);
         return b;
       }(), "descriptor_length mismatch: declared 46, actual 45"},
      // 17: the descriptor's own rules
      {"composite_head_with_buffer",
       hex("564C4D52 01 00 35000000 00000000 03 0B 00000000 | 0000000000000000 | 03 00 0000 00000000 | 01 |"
           "0000000000000000 01000000 00 00 00 00"),
       "composite head has 1 buffer(s); a composite head (layout_tag 0x0B) MUST have buffer_count = 0"},
      // 18: member section on a head
      {"composite_head_with_member", composite_with_member,
       "invalid layout descriptor: composite head MUST NOT carry a Composite Member section (HAS_COMPOSITE_MEMBER)"},
  };
}

TEST(DescriptorEncoding, ReaderRefusesEachStepWithItsText) {
  for (const auto& r : refusals()) {
    SCOPED_TRACE(r.name);
    auto decoded = decode(r.bytes);
    ASSERT_FALSE(decoded.has_value());
    // The whole text is compared, so offsets, counts and hex values in the message are checked
    // along with the kind of error.
    EXPECT_EQ(decoded.error().display(), r.text);
  }
}

// encode() must not produce bytes that decode() would turn down. build() lets these descriptors
// through, so the refusal has to come from the writer, in the reader's words where both make the
// same check.
TEST(DescriptorEncoding, WriterRefusesWhatTheReaderWouldRefuse) {
  struct Case {
    std::string name;
    TensorDescriptor descriptor;
    std::string text;
  };
  // Bit 0x40 lies just above the known mask 0x3F; the other fields keep their defaults so that
  // nothing else can be refused.
  Statistics reserved_mask;
  reserved_mask.computed_mask = 0x40;
  // ShardDescriptor::create() does not see the tensor's shape, so a shard past its parent shows up
  // at encoding: with shape (4, 4) and offset 6, 6 + 4 = 10 is more than the parent's 8. The last
  // three cases join that shard with a second fault, and the expected order is layout, then shard,
  // then statistics, as on the wire.
  const Case cases[] = {
      {"rank_65", build({.shape = std::vector<std::uint64_t>(65, 1)}), "rank 65 exceeds the maximum permitted rank of 64"},
      {"major_2", build({.major_version = 2, .minor_version = 3}), "unsupported descriptor version 2.3"},
      {"statistics_mask", build({.statistics = reserved_mask}), "statistics computed_mask 0x00000040 has reserved bits set"},
      {"open_composite", build({.layout = CompositeLayout{CompositionRule::group(), 0xFFFFFFFF}, .buffers = {}}),
       "member_count = 0xFFFFFFFF (open composite) is reserved and not usable in v1.0"},
      {"composite_head_with_member",
       build({.layout = CompositeLayout{CompositionRule::group(), 0}, .buffers = {},
              .composite_member = CompositeMemberDescriptor{}}),
       "invalid layout descriptor: composite head MUST NOT carry a Composite Member section (HAS_COMPOSITE_MEMBER)"},
      {"unknown_layout", build({.layout = UnknownLayout::create(0x20, {}).value()}),
       "unknown layout tag: 0x20 is not recognized by this implementation"},
      {"csf_mode_order", build({.shape = {2, 2, 2}, .layout = CsfLayout{1, {0, 1}}}),
       "invalid layout descriptor: csf encode: mode_order.len() (2) != rank (3); call validate_against_shape before "
       "encoding"},
      {"csf_mode_order_duplicate", build({.shape = {2, 2, 2}, .layout = CsfLayout{1, {0, 1, 1}}}),
       "invalid layout descriptor: csf: mode_order contains duplicate value 1"},
      {"csf_mode_order_out_of_range", build({.shape = {2, 2}, .layout = CsfLayout{1, {0, 2}}}),
       "invalid layout descriptor: csf: mode_order[1]=2 out of range [0, 2)"},
      {"shard_past_parent",
       build({.shape = {4, 4}, .shard = ShardDescriptor::create({8, 8}, {0, 6}).value()}),
       "shard out of bounds on dim 1: offset 6 + size 4 > parent 8"},
      {"block_paged_layer_index_marker",
       build({.shape = {4, 2, 8},
              .layout = BlockPagedLayout{.page_size = 1, .num_pages = 4, .layer_index = 0xFFFFFFFF}}),
       "invalid layout descriptor: block-paged encode: a present layer_index must not be 0xFFFFFFFF (the absent "
       "marker)"},
      // Two faults: the first the reader would meet is the one reported.
      {"layout_before_shard",
       build({.shape = {4, 4}, .layout = StridedLayout{{1}}, .shard = ShardDescriptor::create({8, 8}, {0, 6}).value()}),
       "invalid layout descriptor: strided encode: strides.len() (1) != rank (2)"},
      {"composite_layout_before_shard",
       build({.shape = {4, 4},
              .layout = CompositeLayout{CompositionRule::group(), 0xFFFFFFFF},
              .buffers = {},
              .shard = ShardDescriptor::create({8, 8}, {0, 6}).value()}),
       "member_count = 0xFFFFFFFF (open composite) is reserved and not usable in v1.0"},
      {"shard_before_statistics",
       build({.shape = {4, 4}, .shard = ShardDescriptor::create({8, 8}, {0, 6}).value(), .statistics = reserved_mask}),
       "shard out of bounds on dim 1: offset 6 + size 4 > parent 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = c.descriptor.encode();
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().display(), c.text);
  }
}

}  // namespace
}  // namespace velmir::core

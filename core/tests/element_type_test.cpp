/*
 * Checks how raw descriptor bytes are classified into element types, devices, memory classes and
 * sync modes, and how a buffer handle validates its arguments. A byte is either accepted as a
 * value that gives the same byte back or refused with an error whose kind tells invalid, reserved
 * and unknown bytes apart. The buffer handle test then combines accepted values and pins which
 * check reports first.
 */
#include <gtest/gtest.h>

#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/element_type.hpp"

namespace velmir::core {
namespace {

using Kind = ElementType::Kind;

TEST(ElementTypeFromTag, ClassifiesEveryTagSpace) {
  struct Case {
    std::uint8_t tag;
    ErrorKind error;  // InvalidShape marks "no error"
  };
  // The refused tags include both ends of the reserved run, 0x80 and 0xEF. 0xFF is invalid in its
  // own right although it directly follows the extension tags.
  const Case refused[] = {
      {0x00, ErrorKind::InvalidTypeTag}, {0xFF, ErrorKind::InvalidTypeTag},  {0x47, ErrorKind::ReservedTypeTag},
      {0x80, ErrorKind::ReservedTypeTag}, {0xEF, ErrorKind::ReservedTypeTag}, {0x05, ErrorKind::UnknownTypeTag},
      {0x21, ErrorKind::UnknownTypeTag}, {0x7F, ErrorKind::UnknownTypeTag},  {0x4C, ErrorKind::UnknownTypeTag},
  };
  for (const auto& c : refused) {
    auto r = ElementType::from_tag(c.tag);
    ASSERT_FALSE(r.has_value()) << int(c.tag);
    EXPECT_EQ(r.error().kind(), c.error) << int(c.tag);
    // Field 0 of the error carries the offending tag, so a caller can report it.
    EXPECT_EQ(r.error().field(0), c.tag);
  }
  EXPECT_EQ(ElementType::from_tag(0x46)->kind(), Kind::Float128);
  EXPECT_EQ(ElementType::from_tag(0x48)->kind(), Kind::Int4);
  // Extension tags run from 0xF0 to 0xFE. The tag alone says nothing about size, so width and
  // buffer size are 0 until a descriptor section supplies them.
  for (std::uint8_t tag : {0xF0, 0xF7, 0xFE}) {
    auto r = ElementType::from_tag(tag);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->is_extension());
    EXPECT_EQ(r->tag(), tag);
    EXPECT_EQ(r->bit_width(), 0u);
    EXPECT_EQ(buffer_size_bytes(*r), 0u);
  }
  // The name prints the tag in decimal: 0xF2 is 242.
  EXPECT_EQ(ElementType::from_tag(0xF2)->name(), "Extension(242)");
}

// The cast from index to Kind relies on the named kinds being numbered from 0 without gaps up to
// `kNamedCount`. A new kind must also have a tag that `from_tag` maps back to it.
TEST(ElementTypeTable, EveryNamedTagRoundTrips) {
  for (std::size_t i = 0; i < ElementType::kNamedCount; ++i) {
    auto type = ElementType::named(static_cast<Kind>(i));
    auto back = ElementType::from_tag(type.tag());
    ASSERT_TRUE(back.has_value()) << type.name();
    EXPECT_EQ(*back, type);
  }
  // Types narrower than a byte are sized by their packing unit: four 6-bit elements fill 24 bits,
  // hence 3 bytes.
  EXPECT_EQ(buffer_size_bytes(ElementType::named(Kind::Float6E2M3)), 3u);
  EXPECT_EQ(buffer_size_bytes(ElementType::named(Kind::Bool)), 1u);
  EXPECT_EQ(ElementType::named(Kind::Complex128).unit_size(), 16u);
  EXPECT_EQ(ElementType::named(Kind::Float4E2M1).bit_width(), 4u);
}

// Private bytes such as 0xF5 for a device and 0xF0 for a memory class are accepted and keep their
// value, while 0xFF is refused in both spaces.
TEST(TagSpaces, DeviceAndMemoryClassBytes) {
  EXPECT_EQ(DeviceTag::from_byte(0x09).error().kind(), ErrorKind::ReservedDeviceTag);
  EXPECT_EQ(DeviceTag::from_byte(0xFF).error().kind(), ErrorKind::InvalidDeviceTag);
  EXPECT_EQ(DeviceTag::from_byte(0xF5)->byte(), 0xF5);
  EXPECT_TRUE(DeviceTag::from_byte(0xF5)->is_private());
  EXPECT_EQ(DeviceTag::from_byte(0x07)->name(), "level_zero");
  EXPECT_EQ(MemoryClass::from_byte(0x04).error().kind(), ErrorKind::ReservedMemoryClass);
  EXPECT_EQ(MemoryClass::from_byte(0xFF).error().kind(), ErrorKind::InvalidMemoryClass);
  EXPECT_EQ(MemoryClass::from_byte(0xF0)->byte(), 0xF0);
  EXPECT_EQ(sync_mode_from_byte(3).error().display(), "invalid sync mode byte: 0x03 (reserved or invalid)");
  EXPECT_EQ(sync_mode_text(SyncMode::ConsumerStream), "consumer_stream");
}

TEST(BufferHandleCreate, ChecksInOrder) {
  const auto cpu = DeviceTag::cpu();
  const auto cuda = DeviceTag::named(DeviceTag::Kind::Cuda);
  // With a first argument of 0 the 64-byte minimum does not apply, so alignment 1 passes. The
  // power-of-two rule still does, which is why 0 and 96 are refused below.
  EXPECT_TRUE(BufferHandle::create(0, 1, cpu, SyncMode::ProducerSynced).has_value());
  EXPECT_EQ(BufferHandle::create(1, 32, cpu, SyncMode::ProducerSynced).error(), Error::alignment_below_minimum(32, 64));
  EXPECT_EQ(BufferHandle::create(0, 0, cpu, SyncMode::ProducerSynced).error(), Error::alignment_not_power_of_two(0));
  EXPECT_EQ(BufferHandle::create(0, 96, cpu, SyncMode::ProducerSynced).error(), Error::alignment_not_power_of_two(96));
  // Alignment is checked before the sync rule.
  EXPECT_EQ(BufferHandle::create(1, 32, cpu, SyncMode::Event).error(), Error::alignment_below_minimum(32, 64));
  // `SyncMode::Event` is refused on the CPU device but accepted on CUDA, and the error carries the
  // mode's byte, 0x01.
  EXPECT_EQ(BufferHandle::create(64, 64, cpu, SyncMode::Event).error(), Error::invalid_sync_mode(0x01));
  auto on_cuda = BufferHandle::create(64, 64, cuda, SyncMode::Event);
  ASSERT_TRUE(on_cuda.has_value());
  EXPECT_EQ(on_cuda->memory_class(), MemoryClass::standard());
}

}  // namespace
}  // namespace velmir::core

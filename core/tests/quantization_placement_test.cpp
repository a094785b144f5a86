/*
 * Runs validate_buffer_placement over small buffer lists and compares either "ok" or the exact
 * error text. The data index is checked first, then the scale buffer, then the zero-point buffer,
 * and the first failure is the one reported. Many rows break two rules at once, so the expected
 * text also fixes that order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmir/core/quantization.hpp"

namespace velmir::core {
namespace {

constexpr std::uint32_t kMax = 0xFFFFFFFF;
const ElementType kF32 = ElementType::named(ElementType::Kind::Float32);

// Dereferences without a check, so the byte must be one that DeviceTag::from_byte accepts.
DeviceTag device(std::uint8_t byte) { return *DeviceTag::from_byte(byte); }

// Builds a buffer whose device is the part that matters to placement. Sync mode and size are
// parameters only so that a later row can vary them and still expect "ok".
BufferHandle buffer(std::uint8_t device_byte, SyncMode sync = SyncMode::ProducerSynced, std::uint64_t size = 64) {
  return *BufferHandle::create(size, 64, device(device_byte), sync);
}

// One call and its expected outcome. The index positions in buffers are what the scheme's scale
// and zero-point indices refer to.
struct PlacementCase {
  const char* name;
  QuantizationDescriptor scheme;
  std::vector<BufferHandle> buffers;
  std::uint32_t data_index;
  std::string text;  // "ok" when placed
};

TEST(ValidateBufferPlacement, ChecksIndicesAliasingAndDevicesInOrder) {
  const BufferHandle cpu = buffer(0x00);
  const BufferHandle cuda = buffer(0x01);
  const auto per_tensor = *PerTensorAffine::create(0.5f, 0);
  // These helpers fix the axis at 0 and leave only the buffer indices open, since the rows vary
  // nothing else in the scheme.
  const auto channel = [](std::uint32_t scale) { return *PerChannelAffine::create_symmetric(0, scale); };
  const auto channel_zp = [](std::uint32_t scale, std::uint32_t zp) {
    return *PerChannelAffine::create_asymmetric(0, scale, zp);
  };
  const auto block_zp = [&](std::uint32_t scale, std::uint32_t zp) {
    return *PerBlockAffine::create_asymmetric(0, 64, scale, zp, kF32);
  };
  // A per-block block with a clear SYMMETRIC flag and zero-point index 0xFFFFFFFF.
  const std::vector<std::uint8_t> sentinel_block{0x03, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0x40, 0, 0, 0,
                                                 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0};
  // Decoding keeps 0xFFFFFFFF as a present zero-point index for this scheme, so it reaches
  // placement as an ordinary number and fails there as out of range.
  const auto decoded_sentinel = *QuantizationDescriptor::decode(sentinel_block);

  // A parameter index equal to the data index is an alias, and it can't also be out of range
  // because the data index has already passed. With channel_zp(1, 9) the scale sits on the wrong
  // device and the zero point is out of range; the device error wins, so the scale is finished
  // before the zero point is looked at. Per-tensor schemes name no buffers, which leaves only the
  // data index to check.
  const PlacementCase cases[] = {
      {"per-tensor, one buffer", per_tensor, {cpu}, 0, "ok"},
      {"data index out of range first", per_tensor, {cpu}, 1,
       "quantization parameter buffer index 1 is out of range (buffer_count = 1)"},
      {"data index out of range before scale", channel(0), {cpu}, 7,
       "quantization parameter buffer index 7 is out of range (buffer_count = 1)"},
      {"scale aliases data", channel(0), {cpu, cpu}, 0,
       "quantization parameter buffer index 0 aliases the tensor data buffer index"},
      {"scale out of range", channel(5), {cpu, cpu, cpu}, 0,
       "quantization parameter buffer index 5 is out of range (buffer_count = 3)"},
      {"scale on another device", channel(1), {cpu, cuda}, 0, "device tag mismatch: expected 0x00, found 0x01"},
      {"data on cuda, scale on cpu", channel(0), {cpu, cuda}, 1, "device tag mismatch: expected 0x01, found 0x00"},
      {"scale fully checked before zero point", channel_zp(1, 9), {cpu, cuda}, 0,
       "device tag mismatch: expected 0x00, found 0x01"},
      {"zero point aliases data", channel_zp(1, 0), {cpu, cpu}, 0,
       "quantization parameter buffer index 0 aliases the tensor data buffer index"},
      {"zero point out of range", channel_zp(1, 2), {cpu, cpu}, 0,
       "quantization parameter buffer index 2 is out of range (buffer_count = 2)"},
      {"zero point on another device", channel_zp(1, 2), {cpu, cpu, cuda}, 0,
       "device tag mismatch: expected 0x00, found 0x01"},
      {"asymmetric placed", channel_zp(2, 0), {cpu, cpu, cpu}, 1, "ok"},
      {"decoded per-block zero point 0xFFFFFFFF", decoded_sentinel, {cpu, cpu}, 0,
       "quantization parameter buffer index 4294967295 is out of range (buffer_count = 2)"},
      {"per-block scale 0xFFFFFFFF", block_zp(kMax, 1), {cpu, cpu}, 0,
       "quantization parameter buffer index 4294967295 is out of range (buffer_count = 2)"},
      {"per-block placed", block_zp(1, 2), {cpu, cpu, cpu}, 0, "ok"},
      {"nf4 scale aliases data", Nf4(0, 64, 0), {cpu}, 0,
       "quantization parameter buffer index 0 aliases the tensor data buffer index"},
      {"mxfp placed", *Mxfp::create(0, 32, 1), {cuda, cuda}, 0, "ok"},
      {"private devices differ by byte", channel(1), {buffer(0xF0), buffer(0xF1)}, 0,
       "device tag mismatch: expected 0xF0, found 0xF1"},
      {"same private device", channel(1), {buffer(0xF3), buffer(0xF3)}, 0, "ok"},
      {"sync, memory class and size not compared", channel(1),
       {buffer(0x01), buffer(0x01, SyncMode::Event, 0),
        BufferHandle::from_wire(8, 64, device(0x01), SyncMode::ConsumerStream,
                                MemoryClass::named(MemoryClass::Kind::Peer))},
       0, "ok"},
  };
  for (const auto& c : cases) {
    // A success carries nothing to compare, so it is folded into the string "ok" and one
    // comparison serves both outcomes.
    const auto placed = validate_buffer_placement(c.scheme, c.buffers, c.data_index);
    EXPECT_EQ(placed ? std::string("ok") : placed.error().display(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace velmir::core

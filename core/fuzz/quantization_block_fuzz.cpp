/*
 * Decodes the input, encodes the result and decodes that again, aborting when bytes or values
 * differ, then runs validate_buffer_placement against a small buffer table. Rejected input ends
 * early, once its error text is built.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "velmir/core/quantization.hpp"

// Whatever the reader accepts, the writer reproduces byte for byte (version
// normalised to 1), and the placement check never reaches past the table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmir::core;
  const std::span<const std::uint8_t> input(data, size);
  const auto decoded = QuantizationDescriptor::decode(input);
  if (!decoded) {
    (void)decoded.error().display();
    return 0;
  }
  const auto encoded = decoded->encode_to_vec();
  // The encoded block may be shorter than the input, whose tail is ignored, but not longer, which
  // also keeps input[i] in range below.
  if (encoded.size() != decoded->encoded_size() || encoded.size() > size) std::abort();
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != (i == 1 ? 1 : input[i])) std::abort();
  }
  const auto again = QuantizationDescriptor::decode(encoded);
  if (!again || !(*again == *decoded)) std::abort();

  const BufferHandle table[] = {
      *BufferHandle::create(64, 64, DeviceTag::cpu(), SyncMode::ProducerSynced),
      *BufferHandle::create(64, 64, DeviceTag::cpu(), SyncMode::ProducerSynced),
      *BufferHandle::create(64, 64, DeviceTag::named(DeviceTag::Kind::Cuda), SyncMode::ProducerSynced),
  };
  // Index 3 lies one past the table and index 2 is the Cuda entry; either verdict is accepted.
  for (std::uint32_t data_index = 0; data_index < 4; ++data_index) {
    if (auto placed = validate_buffer_placement(*decoded, table, data_index); !placed) (void)placed.error().display();
  }
  return 0;
}

#include <cstddef>
#include <cstdint>
#include <span>

#include "velmir/core/byte_cursor.hpp"
#include "velmir/core/descriptor_format.hpp"
#include "velmir/core/tensor_descriptor.hpp"

// A minor-version-0 descriptor that decodes is written back to the same bytes,
// except that a boolean byte read as true is written as 1; the written bytes
// are a fixed point of decode and encode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmir::core;
  const std::span input(data, size);
  auto decoded = TensorDescriptor::decode(input);
  if (!decoded || decoded->minor_version() != 0) return 0;
  auto encoded = decoded->encode();
  if (!encoded) __builtin_trap();
  ByteCursor header(input);
  (void)header.read_bytes(kDescriptorLengthOffset);
  const std::uint32_t length = header.read_u32_le().value_or(0);
  if (encoded->size() != length) __builtin_trap();
  for (std::size_t i = 0; i < length; ++i) {
    if ((*encoded)[i] != data[i] && !((*encoded)[i] == 1 && data[i] > 1)) __builtin_trap();
  }
  auto again = TensorDescriptor::decode(*encoded);
  if (!again) __builtin_trap();
  auto reencoded = again->encode();
  if (!reencoded || *reencoded != *encoded) __builtin_trap();
  return 0;
}

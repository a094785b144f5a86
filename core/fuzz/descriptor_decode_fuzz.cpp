#include <cstddef>
#include <cstdint>
#include <span>

#include "velmir/core/tensor_descriptor.hpp"

// Any input either decodes or yields an error value with a text; whatever
// decodes can be written again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmir::core;
  auto decoded = TensorDescriptor::decode(std::span(data, size));
  if (!decoded) {
    (void)decoded.error().display();
    return 0;
  }
  if (!decoded->encode()) __builtin_trap();
  return 0;
}

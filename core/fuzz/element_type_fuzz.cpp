/*
 * Feeds each input byte to four independent tag conversions and, for element types, also builds
 * the name or the error text, so one long input can cover all 256 values.
 */
#include <cstddef>
#include <cstdint>

#include "velmir/core/buffer_handle.hpp"
#include "velmir/core/element_type.hpp"

// Tag conversions must classify every byte without failing hard.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmir::core;
  for (std::size_t i = 0; i < size; ++i) {
    if (auto t = ElementType::from_tag(data[i])) (void)t->name();
    else (void)t.error().display();
    (void)DeviceTag::from_byte(data[i]);
    (void)MemoryClass::from_byte(data[i]);
    (void)sync_mode_from_byte(data[i]);
  }
  return 0;
}

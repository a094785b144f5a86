#pragma once
// Where a buffer lives: a named device kind or a private tag carried with its byte.

#include <cstdint>
#include <string_view>

#include "velmir/core/error.hpp"

namespace velmir::core {

class DeviceTag {
 public:
  // Declaration order is the wire byte of the named kinds.
  enum class Kind : std::uint8_t { Cpu, Cuda, Rocm, Metal, Vulkan, Webgpu, Hexagon, LevelZero, Opencl, Private };
  static constexpr std::uint8_t kNamedCount = 9;

  static Result<DeviceTag> from_byte(std::uint8_t byte);
  static constexpr DeviceTag named(Kind kind) { return DeviceTag(kind, static_cast<std::uint8_t>(kind)); }
  static constexpr DeviceTag cpu() { return named(Kind::Cpu); }

  Kind kind() const { return kind_; }
  std::uint8_t byte() const { return byte_; }
  bool is_private() const { return kind_ == Kind::Private; }
  // Spelled as the Python layer spells it ("level_zero"); "private" for a private tag.
  std::string_view name() const;

  friend bool operator==(const DeviceTag&, const DeviceTag&) = default;

 private:
  constexpr DeviceTag(Kind kind, std::uint8_t byte) : kind_(kind), byte_(byte) {}
  Kind kind_;
  std::uint8_t byte_;
};

// The Python spelling of a named kind by wire byte 0-8.
std::string_view device_kind_name(std::uint8_t byte);

}  // namespace velmir::core

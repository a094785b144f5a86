#pragma once
// The kind of memory a buffer occupies: a named class or a private class with its byte.

#include <cstdint>
#include <string_view>

#include "velmir/core/error.hpp"

namespace velmir::core {

class MemoryClass {
 public:
  // Declaration order is the wire byte of the named classes.
  enum class Kind : std::uint8_t { Standard, HostPinned, Unified, Peer, Private };
  static constexpr std::uint8_t kNamedCount = 4;

  static Result<MemoryClass> from_byte(std::uint8_t byte);
  static constexpr MemoryClass named(Kind kind) { return MemoryClass(kind, static_cast<std::uint8_t>(kind)); }
  static constexpr MemoryClass standard() { return named(Kind::Standard); }

  Kind kind() const { return kind_; }
  std::uint8_t byte() const { return byte_; }
  bool is_private() const { return kind_ == Kind::Private; }
  // "standard", "host_pinned", "unified", "peer"; "private" for a private class.
  std::string_view name() const;

  friend bool operator==(const MemoryClass&, const MemoryClass&) = default;

 private:
  constexpr MemoryClass(Kind kind, std::uint8_t byte) : kind_(kind), byte_(byte) {}
  Kind kind_;
  std::uint8_t byte_;
};

}  // namespace velmir::core

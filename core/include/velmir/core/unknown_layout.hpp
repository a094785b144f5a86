#pragma once
// A layout tag this implementation does not name (a reserved tag), kept with its
// raw payload so that it can be passed on. Only built explicitly: the reader
// never makes one and the writer refuses it.

#include <cstdint>
#include <span>
#include <vector>

#include "velmir/core/error.hpp"

namespace velmir::core {

class UnknownLayout {
 public:
  // Refuses invalid (0x00, 0xFF), named and private tags.
  static Result<UnknownLayout> create(std::uint8_t tag, std::vector<std::uint8_t> payload);

  std::uint8_t tag() const { return tag_; }
  std::span<const std::uint8_t> payload() const { return payload_; }

  friend bool operator==(const UnknownLayout&, const UnknownLayout&) = default;

 private:
  UnknownLayout(std::uint8_t tag, std::vector<std::uint8_t> payload) : tag_(tag), payload_(std::move(payload)) {}
  std::uint8_t tag_;
  std::vector<std::uint8_t> payload_;
};

}  // namespace velmir::core

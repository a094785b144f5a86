#pragma once
// A layout of the private tag range, carried opaquely with its id and data.

#include <cstdint>
#include <span>
#include <vector>

#include "velmir/core/error.hpp"

namespace velmir::core {

class PrivateExtensionLayout {
 public:
  // The tag must lie in 0xF0-0xFE; the data may have any length.
  static Result<PrivateExtensionLayout> create(std::uint8_t tag, std::uint64_t extension_layout_id,
                                               std::vector<std::uint8_t> extension_data);

  std::uint8_t tag() const { return tag_; }
  std::uint64_t extension_layout_id() const { return extension_layout_id_; }
  std::span<const std::uint8_t> extension_data() const { return extension_data_; }

  friend bool operator==(const PrivateExtensionLayout&, const PrivateExtensionLayout&) = default;

 private:
  PrivateExtensionLayout(std::uint8_t tag, std::uint64_t id, std::vector<std::uint8_t> data)
      : tag_(tag), extension_layout_id_(id), extension_data_(std::move(data)) {}
  std::uint8_t tag_;
  std::uint64_t extension_layout_id_;
  std::vector<std::uint8_t> extension_data_;
};

}  // namespace velmir::core

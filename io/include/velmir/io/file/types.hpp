#pragma once
// Values of the container format that pass between its codecs, writer and reader.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velmir::io {

// One key/value metadata value. Its wire tag is its variant index plus 1. An
// Array holds elements of one scalar variant stored as that type (alternative i
// of Array is variant i), so a decoded array costs what its elements cost, not a
// whole value each. Copies are deep.
class KvValue {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Array = std::variant<std::vector<std::string>, std::vector<std::int64_t>, std::vector<std::uint64_t>,
                             std::vector<double>, std::vector<bool>, std::vector<Bytes>>;
  using Variant = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Bytes, Array>;

  KvValue(Variant value) : value_(std::move(value)) {}  // implicit: values read like literals

  const Variant& value() const { return value_; }
  std::uint8_t wire_tag() const { return static_cast<std::uint8_t>(value_.index() + 1); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  friend bool operator==(const KvValue&, const KvValue&) = default;

 private:
  Variant value_;
};

// The element wire tag of an array and its element count.
inline std::uint8_t kv_array_element_tag(const KvValue::Array& array) {
  return static_cast<std::uint8_t>(array.index() + 1);
}
inline std::size_t kv_array_size(const KvValue::Array& array) {
  return std::visit([](const auto& elements) { return elements.size(); }, array);
}

inline constexpr std::uint8_t kKvArrayTag = 7;

using KvEntry = std::pair<std::string, KvValue>;

// One index row in memory.
struct IndexEntry {
  std::string name;
  std::uint64_t descriptor_offset = 0;
  std::uint64_t data_offset = 0;
  std::uint64_t data_length = 0;
  std::uint32_t descriptor_length = 0;
  friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

inline constexpr std::uint32_t kMinDataAlignment = 4096;
inline constexpr std::uint32_t kMaxDataAlignment = 2097152;

struct FileWriterOptions {
  std::uint32_t data_buffer_alignment = kMinDataAlignment;
  bool sorted_index = false;

  // The alignment must be a power of two in [4096, 2097152]; the failure is a text.
  std::expected<void, std::string> validate() const;
};

}  // namespace velmir::io

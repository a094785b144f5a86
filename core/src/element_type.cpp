/*
 * Maps one-byte wire tags to element types and answers size and name queries from one constexpr
 * table. Decoding goes through a 256-entry reverse index, so it needs no search. Extension types
 * have no row: they keep their raw tag, and each query tests for them before it indexes the table.
 */
#include "velmir/core/element_type.hpp"

#include <array>

#include <fmt/format.h>

namespace velmir::core {
namespace {

struct ElementTypeRow {
  std::string_view name;
  std::uint8_t tag;
  std::uint8_t bit_width;
  // Bytes in the smallest whole storage unit, not bit_width / 8: four 6-bit elements fill 24 bits,
  // hence 3 bytes, while a 1-bit Bool still has a unit of 1.
  std::uint8_t unit_size;
};

constexpr std::array<ElementTypeRow, ElementType::kNamedCount> kElementTypes{{
    {"Float16", 0x01, 16, 2},   {"BFloat16", 0x02, 16, 2},   {"Float32", 0x03, 32, 4},
    {"Float64", 0x04, 64, 8},   {"Int8", 0x10, 8, 1},        {"Uint8", 0x11, 8, 1},
    {"Int16", 0x12, 16, 2},     {"Uint16", 0x13, 16, 2},     {"Int32", 0x14, 32, 4},
    {"Uint32", 0x15, 32, 4},    {"Int64", 0x16, 64, 8},      {"Uint64", 0x17, 64, 8},
    {"Bool", 0x20, 1, 1},       {"Float8E4M3", 0x40, 8, 1},  {"Float8E5M2", 0x41, 8, 1},
    {"Float8E8M0", 0x42, 8, 1}, {"Float4E2M1", 0x43, 4, 1},  {"Float6E2M3", 0x44, 6, 3},
    {"Float6E3M2", 0x45, 6, 3}, {"Float128", 0x46, 128, 16}, {"Int4", 0x48, 4, 1},
    {"Uint4", 0x49, 4, 1},      {"Int2", 0x4A, 2, 1},        {"Uint2", 0x4B, 2, 1},
    {"Complex64", 0x50, 64, 8}, {"Complex128", 0x51, 128, 16},
}};

// Wire tag to index + 1 (0: not assigned), built once from the table above.
constexpr std::array<std::uint8_t, 256> kIndexByTag = [] {
  std::array<std::uint8_t, 256> map{};
  for (std::size_t i = 0; i < kElementTypes.size(); ++i) map[kElementTypes[i].tag] = static_cast<std::uint8_t>(i + 1);
  return map;
}();

}  // namespace

Result<ElementType> ElementType::from_tag(std::uint8_t tag) {
  if (tag == 0x00 || tag == 0xFF) return std::unexpected(Error::invalid_type_tag(tag));
  // Row order must equal Kind order, since the row number is cast to a Kind: tag 0x03 has slot 3,
  // which gives Kind 2 and the Float32 row.
  if (const std::uint8_t slot = kIndexByTag[tag]; slot != 0) return named(static_cast<Kind>(slot - 1));
  if ((tag >= 0x80 && tag <= 0xEF) || tag == 0x47) return std::unexpected(Error::reserved_type_tag(tag));
  // 0xFF was rejected at the top, so this accepts 0xF0 to 0xFE.
  if (tag >= 0xF0) return extension(tag);
  return std::unexpected(Error::unknown_type_tag(tag));
}

std::uint8_t ElementType::tag() const { return is_extension() ? extension_tag_ : kElementTypes[index()].tag; }
std::uint32_t ElementType::bit_width() const { return is_extension() ? 0 : kElementTypes[index()].bit_width; }
std::uint64_t ElementType::unit_size() const { return is_extension() ? 0 : kElementTypes[index()].unit_size; }

std::string ElementType::name() const {
  if (is_extension()) return fmt::format("Extension({})", extension_tag_);
  return std::string(kElementTypes[index()].name);
}

std::uint64_t buffer_size_bytes(ElementType type) { return type.unit_size(); }

}  // namespace velmir::core

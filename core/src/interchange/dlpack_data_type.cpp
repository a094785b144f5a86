/*
 * Maps element types to DLPack's code, bits and lanes and back through one table, so both
 * directions agree. The row order must follow the element index, since one function indexes by it
 * and the other casts a row number back to a kind.
 */
#include "velmir/core/dlpack_data_type.hpp"

#include <array>

namespace velmir::core {
namespace {

using Code = DlpackTypeCode;

// Indexed by element index; bits 0 marks a type DLPack cannot describe.
constexpr std::array<DlpackDataType, ElementType::kNamedCount> kDataTypes{{
    {Code::Float, 16, 1},  {Code::Bfloat, 16, 1},  {Code::Float, 32, 1},  {Code::Float, 64, 1},  // floats
    {Code::Int, 8, 1},     {Code::UInt, 8, 1},     {Code::Int, 16, 1},    {Code::UInt, 16, 1},   // 8, 16 bits
    {Code::Int, 32, 1},    {Code::UInt, 32, 1},    {Code::Int, 64, 1},    {Code::UInt, 64, 1},   // 32, 64 bits
    {},                                                                                          // bool
    {}, {}, {}, {}, {}, {}, {},                                                                  // float8 to float128
    {}, {}, {}, {},                                                                              // int4 to uint2
    {Code::Complex, 64, 1}, {Code::Complex, 128, 1},
}};

}  // namespace

std::optional<DlpackDataType> dlpack_data_type(ElementType type) {
  if (type.is_extension()) return std::nullopt;
  // Extension types must be gone by here, as the table has rows for named types only.
  const DlpackDataType row = kDataTypes[type.index()];
  if (row.bits == 0) return std::nullopt;
  return row;
}

std::optional<ElementType> element_type_of_dlpack(DlpackDataType type) {
  // Empty rows are skipped so that a zero-bit input cannot match one. All filled rows have one
  // lane: a 32-bit float with 4 lanes finds nothing.
  for (std::size_t index = 0; index < kDataTypes.size(); ++index)
    if (kDataTypes[index].bits != 0 && kDataTypes[index] == type)
      return ElementType::named(static_cast<ElementType::Kind>(index));
  return std::nullopt;
}

}  // namespace velmir::core

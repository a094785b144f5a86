/*
 * Checks the mapping between element types and DLPack data types in both directions. The first
 * test runs one table forwards and then backwards, so a pair that maps one way must also map back
 * to the same kind. The second feeds in DLPack types that must yield no element type.
 */
#include <gtest/gtest.h>

#include "velmir/core/dlpack_data_type.hpp"

namespace velmir::core {
namespace {

using Kind = ElementType::Kind;
using Code = DlpackTypeCode;

TEST(DlpackDataType, ExactlyTheTypesDlpackDescribes) {
  // Each row gives code, bits and lanes. The width covers a whole element, so Complex64 is 64 bits
  // for both of its parts together.
  const std::pair<Kind, std::optional<DlpackDataType>> cases[] = {
      {Kind::Float16, DlpackDataType{Code::Float, 16, 1}},   {Kind::BFloat16, DlpackDataType{Code::Bfloat, 16, 1}},
      {Kind::Float32, DlpackDataType{Code::Float, 32, 1}},   {Kind::Float64, DlpackDataType{Code::Float, 64, 1}},
      {Kind::Int8, DlpackDataType{Code::Int, 8, 1}},         {Kind::Uint8, DlpackDataType{Code::UInt, 8, 1}},
      {Kind::Int16, DlpackDataType{Code::Int, 16, 1}},       {Kind::Uint16, DlpackDataType{Code::UInt, 16, 1}},
      {Kind::Int32, DlpackDataType{Code::Int, 32, 1}},       {Kind::Uint32, DlpackDataType{Code::UInt, 32, 1}},
      {Kind::Int64, DlpackDataType{Code::Int, 64, 1}},       {Kind::Uint64, DlpackDataType{Code::UInt, 64, 1}},
      {Kind::Complex64, DlpackDataType{Code::Complex, 64, 1}},
      {Kind::Complex128, DlpackDataType{Code::Complex, 128, 1}},
      {Kind::Bool, std::nullopt},       {Kind::Float8E4M3, std::nullopt}, {Kind::Float8E5M2, std::nullopt},
      {Kind::Float8E8M0, std::nullopt}, {Kind::Float4E2M1, std::nullopt}, {Kind::Float6E2M3, std::nullopt},
      {Kind::Float6E3M2, std::nullopt}, {Kind::Float128, std::nullopt},   {Kind::Int4, std::nullopt},
      {Kind::Uint4, std::nullopt},      {Kind::Int2, std::nullopt},       {Kind::Uint2, std::nullopt},
  };
  // A newly named kind stops the build until the table gets a row for it. Only the number of rows
  // is compared, so a duplicated row could hide a missing kind.
  static_assert(std::size(cases) == ElementType::kNamedCount);
  for (const auto& [kind, expected] : cases) {
    EXPECT_EQ(dlpack_data_type(ElementType::named(kind)), expected) << ElementType::named(kind).name();
  }
  EXPECT_EQ(dlpack_data_type(ElementType::extension(0xF0)), std::nullopt);
  for (const auto& [kind, expected] : cases) {
    // Rows without a DLPack type have nothing to look up in reverse, and dereferencing their empty
    // optional would be undefined.
    if (!expected) continue;
    EXPECT_EQ(element_type_of_dlpack(*expected), ElementType::named(kind)) << ElementType::named(kind).name();
  }
}

TEST(DlpackDataType, DataTypesWithoutAnElementType) {
  // A known code is not enough: width and lanes must fit too. Float with 32 bits maps to Float32
  // at one lane but to nothing at four, and Int with 4 bits is refused although Int4 is a named
  // kind.
  const DlpackDataType cases[] = {
      {Code::Bool, 8, 1},   {Code::Float, 8, 1},  {Code::Float, 128, 1}, {Code::Float, 32, 4},
      {Code::Bfloat, 32, 1}, {Code::Int, 4, 1},   {Code::OpaqueHandle, 64, 1},
      {static_cast<Code>(10), 8, 1},  // a float8 code of later versions of the standard
  };
  for (const DlpackDataType& type : cases)
    EXPECT_EQ(element_type_of_dlpack(type), std::nullopt) << int(type.code) << " " << int(type.bits);
}

}  // namespace
}  // namespace velmir::core

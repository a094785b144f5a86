#pragma once
// The DLPack data type of each element type that DLPack can describe exactly;
// the others (bool, which is bit-packed here and one byte there, the 8-, 6- and
// 4-bit floats, float128, the 4- and 2-bit integers, private types) have none.

#include <cstdint>
#include <optional>

#include "velmir/core/element_type.hpp"

namespace velmir::core {

// DLPack's type codes, as its standard numbers them.
enum class DlpackTypeCode : std::uint8_t {
  Int = 0,
  UInt = 1,
  Float = 2,
  OpaqueHandle = 3,
  Bfloat = 4,
  Complex = 5,
  Bool = 6,
};

struct DlpackDataType {
  DlpackTypeCode code;
  std::uint8_t bits;
  std::uint16_t lanes;

  friend bool operator==(const DlpackDataType&, const DlpackDataType&) = default;
};

std::optional<DlpackDataType> dlpack_data_type(ElementType type);

// The element type a DLPack data type describes, the inverse of dlpack_data_type;
// none for every data type without a row (bool, the narrow floats, lanes above 1).
std::optional<ElementType> element_type_of_dlpack(DlpackDataType type);

}  // namespace velmir::core

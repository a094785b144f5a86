#include "model/dtype/dtype_traits.hpp"

#include <array>

#include <fmt/format.h>

namespace velmir::py {
namespace {

// Indexed by the core's element-type index; the last row is the extension type.
constexpr std::array<DtypeTraits, core::ElementType::kNamedCount + 1> kTraits{{
    {"float16", 2, true, true, false},
    {"bfloat16", 2, true, true, false},
    {"float32", 4, true, true, false},
    {"float64", 8, true, true, false},
    {"int8", 1, false, true, true},
    {"uint8", 1, false, false, true},
    {"int16", 2, false, true, true},
    {"uint16", 2, false, false, true},
    {"int32", 4, false, true, true},
    {"uint32", 4, false, false, true},
    {"int64", 8, false, true, true},
    {"uint64", 8, false, false, true},
    {"bool", 1, false, false, false},
    {"float8_e4m3", 1, true, true, false},
    {"float8_e5m2", 1, true, true, false},
    {"float8_e8m0", 1, true, false, false},
    {"float4_e2m1", 1, true, true, false},
    {"float6_e2m3", 1, true, true, false},
    {"float6_e3m2", 1, true, true, false},
    {"float128", 16, true, true, false},
    {"int4", 1, false, true, true},
    {"uint4", 1, false, false, true},
    {"int2", 1, false, true, true},
    {"uint2", 1, false, false, true},
    {"complex64", 4, true, true, false},
    {"complex128", 8, true, true, false},
    {"extension", 1, false, false, false},
}};

}  // namespace

const DtypeTraits& dtype_traits(core::ElementType type) { return kTraits[type.index()]; }

std::string dtype_expr(core::ElementType type) {
  if (type.is_extension()) return fmt::format("velmir.Dtype.from_tag(0x{:02X})", type.tag());
  if (dtype_tier(type) == 1) return fmt::format("velmir.{}", element_type_name(type));
  return fmt::format("velmir.dtype.{}", element_type_name(type));
}

}  // namespace velmir::py

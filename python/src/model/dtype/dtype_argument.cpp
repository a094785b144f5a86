#include "model/dtype/dtype.hpp"

#include <fmt/format.h>

#include "binding/exceptions.hpp"
#include "model/dtype/dtype_traits.hpp"

namespace velmir::py {
namespace {

using Kind = core::ElementType::Kind;

// One bit per element-type index: float16 to bool (0-12), complex64 and complex128.
constexpr std::uint32_t kConstructible = 0x1FFF | 1u << static_cast<unsigned>(Kind::Complex64) |
                                         1u << static_cast<unsigned>(Kind::Complex128);
static_assert(kConstructible == 0x3001FFF);

}  // namespace

core::ElementType resolve_dtype(PyObject* object) {
  if (object == nullptr || object == Py_None) return core::ElementType::named(Kind::Float64);
  if (dtype_class.is_instance(object)) return dtype_class.value(object);
  raise(ExceptionClass::InvalidDescriptorError, fmt::format("dtype must be a velmir.Dtype, got {}", type_name(object)));
}

void check_tier1(core::ElementType type) {
  if (type.index() < 26 && (kConstructible >> type.index() & 1) != 0) return;
  raise(ExceptionClass::UnsupportedError,
        fmt::format("dtype '{}' is a Tier 2 type and is not supported by tensor constructors", element_type_name(type)));
}

}  // namespace velmir::py

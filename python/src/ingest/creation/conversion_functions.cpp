/*
 * Turns foreign objects into tensors in two ways, through NumPy's own asarray or through the
 * DLPack path. Both functions bind their arguments against a constexpr signature and read the copy
 * mode first, so a bad copy value is reported before a bad dtype or object. asarray then picks its
 * route: a tensor already of the wanted type goes to from_dlpack_object, and everything else
 * becomes a NumPy array that tensor_from_numpy ingests.
 */
#include "ingest/creation/creation.hpp"

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/exceptions.hpp"
#include "binding/optional_modules.hpp"
#include "ingest/numpy_ingest.hpp"
#include "model/dtype/dtype.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"

namespace velmir::py {
namespace {

using core::ElementType;
using Kind = ElementType::Kind;

// The element types whose velmir name is also a NumPy dtype name: every
// constructible type but bfloat16.
constexpr std::uint32_t kNumpyNamed = 0x3001FFD;

constexpr Param kAsarrayParams[] = {{"obj"},
                                    {"dtype", Presence::NoneIsAbsent, true},
                                    {"device", Presence::NoneIsAbsent, true},
                                    {"copy", Presence::NoneIsAbsent, true}};
constexpr Signature kAsarray{"asarray", kAsarrayParams};
// The enumerators index the bound arguments by position, so their order must match kAsarrayParams.
enum AsarrayIndex : std::size_t { kObject, kDtype, kAsarrayDevice, kAsarrayCopy };

constexpr Param kFromDlpackParams[] = {
    {"x"}, {"device", Presence::NoneIsAbsent, true}, {"copy", Presence::NoneIsAbsent, true}};
constexpr Signature kFromDlpack{"from_dlpack", kFromDlpackParams};
enum FromDlpackIndex : std::size_t { kProducer, kFromDlpackDevice, kFromDlpackCopy };

std::string_view numpy_dtype_name(ElementType type) {
  // The index is tested before the shift: 25 is the highest bit set in the mask, and a shift by 32
  // or more would be undefined for a 32-bit value.
  if (type.index() >= 26 || (kNumpyNamed >> type.index() & 1) == 0) {
    raise(ExceptionClass::UnsupportedError,
          fmt::format("dtype '{}' has no NumPy equivalent; cannot use asarray", element_type_name(type)));
  }
  return element_type_name(type);
}

Ref asarray(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kAsarray, args, nargs, kwnames);
  const CopyMode copy = bound.convert_optional(kAsarrayCopy, py_to_copy_mode).value_or(CopyMode::IfNeeded);
  std::optional<ElementType> type;
  if (PyObject* dtype = bound.get(kDtype)) {
    type = resolve_dtype(dtype);
    check_tier1(*type);
    // Tested here, ahead of numpy_dtype_name, so that the message can name the functions to use
    // instead.
    if (type->kind() == Kind::BFloat16) {
      raise(ExceptionClass::UnsupportedError,
            "asarray does not support bfloat16: NumPy has no native bfloat16 dtype. Use velmir.from_numpy on a "
            "pre-converted array, or velmir.from_torch.");
    }
  }
  PyObject* object = bound.get(kObject);
  // A tensor of the wanted type is shared through its own DLPack export.
  if (is_tensor(object) && copy != CopyMode::Always &&
      (!type || *type == tensor_record(object).descriptor.element_type())) {
    return from_dlpack_object(object, copy);
  }
  const Ref numpy = import_numpy();
  Ref array;
  if (type) {
    // The dtype is passed to NumPy by name, which works because the mask admits just the types
    // whose names agree.
    const Ref name = str_to_py(numpy_dtype_name(*type));
    array = checked(PyObject_CallMethod(numpy.get(), "asarray", "OO", object, name.get()));
  } else {
    array = checked(PyObject_CallMethod(numpy.get(), "asarray", "O", object));
  }
  return tensor_from_numpy(array.get(), copy);
}

Ref from_dlpack(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kFromDlpack, args, nargs, kwnames);
  const CopyMode copy = bound.convert_optional(kFromDlpackCopy, py_to_copy_mode).value_or(CopyMode::IfNeeded);
  return from_dlpack_object(bound.get(kProducer), copy);
}

}  // namespace

PyMethodDef asarray_def{"asarray", fastcall<&asarray>(), kFastcall,
                        "asarray(obj, *, dtype=None, device=None, copy=None)\n--\n\n"
                        "Convert an object (anything NumPy can convert, or a Tensor) to a velmir.Tensor."};
PyMethodDef from_dlpack_def{"from_dlpack", fastcall<&from_dlpack>(), kFastcall,
                            "from_dlpack(x, *, device=None, copy=None)\n--\n\n"
                            "Make a tensor from a DLPack capsule or an object with __dlpack__."};

}  // namespace velmir::py

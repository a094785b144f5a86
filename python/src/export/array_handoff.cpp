/*
 * Hands a tensor's data buffer to NumPy and torch over DLPack, with no copy of its own unless the
 * caller's dtype or copy argument calls for one. The NumPy path first refuses what cannot be
 * handed over, then lets numpy.from_dlpack call back into the tensor's __dlpack__, and casts or
 * copies the array it gets. The torch path builds the capsule itself, so that it can inspect
 * strides and flags before torch sees them.
 */
#include "export/array_handoff.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/exceptions.hpp"
#include "binding/interned.hpp"
#include "binding/optional_modules.hpp"
#include "export/dlpack_export.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/tensor/component_view.hpp"
#include "model/tensor/host_memory.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/dlpack_data_type.hpp"
#include "velmir/core/layout_traits.hpp"

namespace velmir::py {
namespace {

constexpr char kFromDlpack[] = "from_dlpack";
constexpr char kUtils[] = "utils";
constexpr char kDlpack[] = "dlpack";

// tensor_array reads these by position, 0 for dtype and 1 for copy. An explicit None arrives there
// as null, the same as leaving the argument out.
constexpr Param kArrayParams[] = {{"dtype", Presence::NoneIsAbsent}, {"copy", Presence::NoneIsAbsent}};
constexpr Signature kArray{"__array__", kArrayParams};

// `value == other` by Python equality; a failed comparison counts as unequal.
bool equals(PyObject* value, PyObject* other) {
  // Equality rather than identity lets copy=0 count as False and copy=1 as True. The error is
  // cleared on -1, or it would stay pending while the caller carries on.
  const int equal = PyObject_RichCompareBool(value, other, Py_EQ);
  if (equal < 0) PyErr_Clear();
  return equal == 1;
}

// The refusals of __array__ that speak NumPy's terms, before NumPy is reached.
void check_array_handoff(const TensorRecord& record) {
  const core::TensorDescriptor& descriptor = record.descriptor;
  require_producer_synced(descriptor.buffers(), "__array__");
  if (!core::is_dense_layout(descriptor.layout().kind())) {
    raise(ExceptionClass::UnsupportedError,
          fmt::format("cannot convert a {} tensor to a NumPy array; it has no dense element buffer — use .values / "
                      ".indices, or .to_scipy() for a sparse matrix",
                      descriptor.layout().name()));
  }
  if (record.placement().kind != core::DeviceTag::cpu()) {
    raise(ExceptionClass::UnsupportedError,
          "__array__ requires a CPU tensor; non-CPU tensors cannot be converted to NumPy without a device→host copy");
  }
  require_host_memory(record, "__array__");
  const core::ElementType type = descriptor.element_type();
  if (type == core::ElementType::named(core::ElementType::Kind::Bool)) {
    raise(PyExc_BufferError, "element type 'bool' cannot be represented in DLPack v1.0; use __velmir__ instead");
  }
  // NumPy has no bfloat16 either, although DLPack has.
  if (!core::dlpack_data_type(type) || type.kind() == core::ElementType::Kind::BFloat16) {
    raise(ExceptionClass::UnsupportedError,
          fmt::format("__array__ is not supported for '{}'; NumPy has no equivalent dtype", element_type_name(type)));
  }
}

bool has_negative_stride(const dlpack::Tensor& tensor) {
  // DLPack reads null strides as compact row-major, which has no negative step. The export passes
  // null for a tensor of rank zero.
  if (tensor.strides == nullptr) return false;
  return std::any_of(tensor.strides, tensor.strides + tensor.ndim, [](std::int64_t stride) { return stride < 0; });
}

}  // namespace

Ref tensor_array(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kArray, args, nargs, kwnames);
  PyObject* dtype = bound.get(0);
  PyObject* copy = bound.get(1);
  check_array_handoff(tensor_record(self));
  Ref numpy = import_numpy();
  // NumPy calls __dlpack__ on the tensor from here, so the export's own checks run as well.
  Ref array = checked(PyObject_CallMethodObjArgs(numpy.get(), interned<kFromDlpack>(), self, nullptr));
  if (dtype != nullptr) {
    Ref own_dtype = checked(PyObject_GetAttrString(array.get(), "dtype"));
    // Unlike in equals(), a failed comparison is raised, so a dtype that cannot be compared
    // reaches the caller as an error.
    const int same = PyObject_RichCompareBool(own_dtype.get(), dtype, Py_EQ);
    if (same < 0) throw PythonError{};
    if (same == 0) {
      if (copy != nullptr && equals(copy, Py_False)) {
        raise(ExceptionClass::CopyRequiredError,
              "copy=False was requested but a dtype cast is required; remove copy=False or pass dtype=None to "
              "allow the cast");
      }
      // astype returns new memory by default, so copy=True is already met and the copy below is
      // skipped.
      return checked(PyObject_CallMethod(array.get(), "astype", "O", dtype));
    }
  }
  // NumPy trusts __array__(copy=True) to return memory of its own (np.array(t)).
  if (copy != nullptr && equals(copy, Py_True)) return checked(PyObject_CallMethod(array.get(), "copy", nullptr));
  return array;
}

Ref tensor_to_torch(PyObject* self, PyObject*) {
  Ref torch = import_torch();
  Ref capsule = export_dlpack(self);
  // The reference points into the capsule's export and holds only while the capsule is alive and
  // unconsumed. On a refusal below the capsule dies under its original name, and its destructor
  // frees the export.
  const dlpack::ManagedTensorVersioned& exported = exported_tensor(capsule.get());
  // torch stops the process on a negative stride and ignores the read-only flag,
  // so neither reaches it.
  if (has_negative_stride(exported.dl_tensor)) {
    raise(ExceptionClass::UnsupportedError,
          "to_torch cannot hand over a tensor with negative strides: torch cannot take them. Take a copy "
          "instead, for example torch.from_numpy(numpy.array(t))");
  }
  if ((exported.flags & dlpack::kFlagReadOnly) != 0) {
    raise(ExceptionClass::UnsupportedError,
          "to_torch cannot hand over read-only memory: torch would return a writable tensor over bytes that must "
          "not change. Take a copy instead, for example torch.from_numpy(numpy.array(t))");
  }
  Ref utils = checked(PyObject_GetAttr(torch.get(), interned<kUtils>()));
  Ref dlpack_module = checked(PyObject_GetAttr(utils.get(), interned<kDlpack>()));
  // torch renames the capsule when it takes it and calls the deleter itself later, so dropping our
  // reference on return frees nothing that torch still uses.
  return checked(PyObject_CallMethodObjArgs(dlpack_module.get(), interned<kFromDlpack>(), capsule.get(), nullptr));
}

}  // namespace velmir::py

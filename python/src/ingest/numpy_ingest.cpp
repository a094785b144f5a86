/*
 * Makes Tensors from NumPy arrays and from objects that export DLPack, such as torch tensors. An
 * array goes straight to `ingest_array`; a DLPack object normally passes through NumPy's
 * `from_dlpack` first and then takes the same path. `import_dlpack` reads the producer's capsule
 * directly in two cases: before NumPy for a torch bfloat16 tensor, and after NumPy has refused the
 * object.
 */
#include "ingest/numpy_ingest.hpp"

#include "binding/args.hpp"
#include "binding/entry.hpp"
#include "binding/fetched_exception.hpp"
#include "binding/interned.hpp"
#include "binding/module.hpp"
#include "binding/optional_modules.hpp"
#include "ingest/array_ingest.hpp"
#include "ingest/dlpack_import.hpp"
#include "model/store/python_store.hpp"

namespace velmir::py {
namespace {

constexpr char kFromDlpack[] = "from_dlpack";
constexpr char kDtype[] = "dtype";
constexpr char kBfloat16[] = "bfloat16";
constexpr char kTorch[] = "torch";

// `object.dtype is torch.bfloat16` when torch is loaded (it is never imported
// here); false for an object without a dtype. Two attribute reads, so that such
// weights skip NumPy's consumer, which has no bfloat16 and would refuse them first.
bool is_torch_bfloat16(PyObject* object) {
  PyObject* torch = PyImport_GetModule(interned<kTorch>());
  // A module that is not loaded gives null without an error, so a pending error here is a real
  // failure of the lookup.
  if (torch == nullptr) {
    if (PyErr_Occurred()) throw PythonError{};
    return false;
  }
  Ref held = Ref::steal(torch);
  Ref wanted = checked(PyObject_GetAttr(torch, interned<kBfloat16>()));
  PyObject* dtype = PyObject_GetAttr(object, interned<kDtype>());
  if (dtype == nullptr) {
    // Any failure to read `dtype` counts as "not bfloat16", whatever its type, and the object goes
    // on to NumPy.
    PyErr_Clear();
    return false;
  }
  // The reference can go before the comparison, since only the address is used and `wanted` keeps
  // torch's own object alive.
  Py_DECREF(dtype);
  return dtype == wanted.get();
}

constexpr Param kIngestParams[] = {{"array"}, {"copy", Presence::NoneIsAbsent, true}};
constexpr Signature kFromNumpy{"from_numpy", kIngestParams};
constexpr Param kTorchParams[] = {{"tensor"}, {"copy", Presence::NoneIsAbsent, true}};
constexpr Signature kFromTorch{"from_torch", kTorchParams};

// The copy argument first: a bad one is refused before the source is looked at.
template <std::size_t N>
CopyMode copy_argument(const BoundArguments<N>& bound) {
  // Index 1 is `copy` in both signatures that use this helper; an absent or None value becomes
  // `IfNeeded`.
  return bound.convert_optional(1, py_to_copy_mode).value_or(CopyMode::IfNeeded);
}

Ref from_numpy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kFromNumpy, args, nargs, kwnames);
  const CopyMode copy = copy_argument(bound);
  return tensor_from_numpy(bound.get(0), copy);
}

Ref from_torch(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kFromTorch, args, nargs, kwnames);
  const CopyMode copy = copy_argument(bound);
  // The result is unused. The call comes first because `is_torch_bfloat16` only looks for a torch
  // that is already loaded.
  import_torch();
  return from_dlpack_object(bound.get(0), copy, "from_torch");
}

PyMethodDef from_numpy_def{
    "from_numpy", fastcall<&from_numpy>(), kFastcall,
    "from_numpy(array, *, copy=None)\n--\n\n"
    "A Tensor over a C-contiguous NumPy array (or any object with the same\n"
    "attributes), sharing its memory when it starts on a 64-byte boundary.\n\n"
    "copy=None copies only a misaligned buffer, copy=True always copies, copy=False\n"
    "never does and raises CopyRequiredError instead. Big-endian arrays are copied\n"
    "byte-swapped and boolean arrays packed eight elements per byte. A read-only\n"
    "array stays read-only through every export. Arrays allocated inside\n"
    "`with velmir.aligned_allocator():` are always aligned."};

PyMethodDef from_torch_def{
    "from_torch", fastcall<&from_torch>(), kFastcall,
    "from_torch(tensor, *, copy=None)\n--\n\n"
    "A Tensor over a torch tensor's memory, taken over through NumPy's DLPack\n"
    "consumer; copy as for from_numpy. Needs torch and NumPy. bfloat16, which NumPy\n"
    "lacks, is read from the tensor's own DLPack capsule, and shared alike."};

}  // namespace

Ref tensor_from_numpy(PyObject* array, CopyMode copy) { return tensor_from_array(ingest_array(array, copy, "array")); }

Ref from_dlpack_object(PyObject* object, CopyMode copy, std::string_view operation) {
  if (is_torch_bfloat16(object)) {
    // An empty result, for example for bfloat16 memory that is not on the CPU, falls through to
    // NumPy. A failure to read the producer raises here instead.
    if (std::optional<Ref> imported = import_dlpack(object, copy, ImportRole::First, operation))
      return std::move(*imported);
  }
  Ref numpy = import_numpy();
  PyObject* array = PyObject_CallMethodObjArgs(numpy.get(), interned<kFromDlpack>(), object, nullptr);
  if (array == nullptr) {
    // KeyboardInterrupt and SystemExit do not derive from Exception, so they propagate at once
    // without a second request to the producer.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw PythonError{};
    // NumPy's error is set aside so that the second attempt starts with none pending. It is
    // restored if that attempt gives nothing, and discarded if it yields a tensor. An error raised
    // by the attempt itself, such as for an unsupported data type, replaces it.
    FetchedException refused = FetchedException::take();
    if (std::optional<Ref> imported = import_dlpack(object, copy, ImportRole::Fallback, operation))
      return std::move(*imported);
    refused.restore();
    throw PythonError{};
  }
  // The temporary reference lasts to the end of the full expression, so the array stays alive for
  // the whole call.
  return tensor_from_numpy(Ref::steal(array).get(), copy);
}

void register_numpy_ingest(PyObject* module) {
  add_function(module, from_numpy_def);
  add_function(module, from_torch_def);
}

}  // namespace velmir::py

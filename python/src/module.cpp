// The extension module velmir: its definition, init function and the exec step
// that fills each new module object.

#include "binding/convert.hpp"
#include "binding/deferred_release.hpp"
#include "binding/entry.hpp"
#include "binding/exceptions.hpp"
#include "binding/module.hpp"
#include "files/file_functions.hpp"
#include "ingest/aligned_allocator.hpp"
#include "ingest/creation/creation.hpp"
#include "ingest/from_velmir.hpp"
#include "ingest/numpy_ingest.hpp"
#include "ingest/sparse_ingest.hpp"
#include "model/composite/composite_class.hpp"
#include "model/descriptor/buffer_handle.hpp"
#include "model/descriptor/descriptor_class.hpp"
#include "model/device/device.hpp"
#include "model/display/print_options.hpp"
#include "model/dtype/dtype.hpp"
#include "model/layout/layout_object.hpp"
#include "model/metadata/metadata.hpp"
#include "model/quantization/quantization.hpp"
#include "model/tensor/tensor_class.hpp"
#include "streams/stream_binding.hpp"

namespace velmir::py {
namespace {

// Becomes the module's __doc__ through module_def. Adjacent literals join with no separator, so
// each line carries its own newline escape. The name lists are plain text: when a registration
// step adds or drops a name, they have to be changed by hand.
constexpr char kModuleDoc[] =
    "The Python binding of the Velmir tensor interchange format: a codec and a\n"
    "zero-copy bridge between Velmir tensors and the array libraries of a Python\n"
    "process. It does no arithmetic.\n"
    "\n"
    "Public names by purpose:\n"
    "\n"
    "  tensor         Tensor; Descriptor, what a tensor declares, encoded and decoded\n"
    "                 on its own; Statistics, Shard, ExtensionType: its optional\n"
    "                 descriptor sections; Composite, one tensor made of others\n"
    "  files          save, load, load_kv (container files with key/value metadata)\n"
    "  element types  Dtype, buffer_size_bytes, float16, bfloat16, float32, float64,\n"
    "                 int8, uint8, int16, uint16, int32, uint32, int64, uint64, bool;\n"
    "                 every element type in the submodule velmir.dtype\n"
    "  devices        Device; one constant per device kind in the submodule\n"
    "                 velmir.device\n"
    "  construction   zeros, ones, full, empty, zeros_like, ones_like, full_like,\n"
    "                 empty_like, arange, linspace, eye, asarray, from_dlpack\n"
    "  interop        from_velmir (a tensor from another's __velmir__ capsule);\n"
    "                 aligned_allocator, AlignedAllocatorCtx (NumPy arrays allocated on\n"
    "                 64-byte boundaries, shareable without a copy)\n"
    "  layouts        Layout and its classes RowMajorLayout, ColMajorLayout,\n"
    "                 StridedLayout, TiledLayout, MortonLayout, HilbertLayout, CooLayout,\n"
    "                 CsrLayout, CscLayout, CsfLayout, BlockPagedLayout, CompositeLayout,\n"
    "                 PrivateExtensionLayout, UnknownLayout; layout_tag_kind\n"
    "  buffers        BufferHandle, MIN_BUFFER_ALIGNMENT, PAGE_ALIGNMENT\n"
    "  streaming      StreamReader, StreamWriter\n"
    "  display        set_print_options, get_print_options, print_options, PrintOptionsCtx\n"
    "  quantization   PerTensorAffine, PerChannelAffine, PerBlockAffine, NF4, MXFP,\n"
    "                 decode_quantization\n"
    "  errors         InvalidDescriptorError, BufferError, CopyRequiredError,\n"
    "                 UnsupportedError, InternalError, FileError, StreamError\n"
    "\n"
    "__velmir__ is the only interchange protocol that carries the whole descriptor\n"
    "across a process boundary; DLPack and NumPy carry a single strided buffer.\n";

// Runs as the first step, which puts __version__ at the head of `__all__`. The temporary Ref lives
// until the end of the full expression, so the string stays alive throughout the add_public call.
void add_version(PyObject* module) { add_public(module, "__version__", str_to_py("0.1.0").get()); }

// The registration steps, in the one order that fixes the order of `__all__`.
constexpr void (*kRegistrationSteps[])(PyObject*) = {
    add_version,
    register_exceptions,
    register_dtypes,
    register_devices,
    register_tensor,
    register_numpy_ingest,
    register_layouts,
    register_sparse,
    register_scipy,
    register_streams,
    register_from_velmir,
    register_aligned_allocator,
    register_buffer_handles,
    register_composite,
    register_creation,
    register_descriptor,
    register_file_functions,
    register_print_options,
    register_quantization,
    register_metadata,
};

// Returns 0 only after every step has returned. The steps are void, so a failing one reports by
// exception, which skips the later steps and leaves the names added so far in the module object.
int exec_module(PyObject* module) {
  // Tested first so that no step touches an object of another type.
  if (!PyModule_Check(module)) raise_not_instance(module, "module");
  watch_interpreter_shutdown();
  for (auto step : kRegistrationSteps) step(module);
  return 0;
}

// The import machinery runs the exec slot after creating the module object; with no create slot it
// makes a standard module. A slot stores a void pointer, hence the cast, and the zero entry ends
// the array.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(entry<&exec_module>)},
    {0, nullptr},
};

// Has static storage because the interpreter keeps a pointer to it. The 0 after the doc is the
// size of per-module state: none is kept, and multi-phase initialisation rejects a negative size.
// The null after it means no method table, so the public names come from the registration steps.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "velmir", kModuleDoc, 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace velmir::py

// Returns the definition, not a finished module: exec_module runs later, when the import system
// executes the module. The name has to be PyInit_ followed by the module's name, or the import
// cannot find it.
PyMODINIT_FUNC PyInit_velmir() { return PyModuleDef_Init(&velmir::py::module_def); }

#include "model/display/tensor_text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/convert.hpp"
#include "binding/error.hpp"
#include "model/descriptor/descriptor_values.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/extent_rule.hpp"

namespace velmir::py {
namespace {

using Kind = core::ElementType::Kind;

// The NumPy dtype each element type is read as; the others have none.
std::optional<std::string_view> numpy_dtype_name(core::ElementType type) {
  switch (type.kind()) {
    case Kind::Float16: return "float16";
    case Kind::Float32: return "float32";
    case Kind::Float64: return "float64";
    case Kind::Int8: return "int8";
    case Kind::Uint8: return "uint8";
    case Kind::Int16: return "int16";
    case Kind::Uint16: return "uint16";
    case Kind::Int32: return "int32";
    case Kind::Uint32: return "uint32";
    case Kind::Int64: return "int64";
    case Kind::Uint64: return "uint64";
    case Kind::Bool: return "bool";
    case Kind::Complex64: return "complex64";
    case Kind::Complex128: return "complex128";
    default: return std::nullopt;
  }
}

// Element steps per dimension of the orders whose logical order NumPy can walk:
// row-major, column-major and strided. Tiled, curve and non-dense orders have none.
std::optional<std::vector<std::int64_t>> element_strides(const core::TensorDescriptor& descriptor) {
  const auto shape = descriptor.shape();
  const auto& layout = descriptor.layout();
  if (const auto* strided = layout.get_if<core::StridedLayout>()) return strided->strides;
  const bool row_major = layout.holds<core::RowMajorLayout>();
  if (!row_major && !layout.holds<core::ColMajorLayout>()) return std::nullopt;
  std::vector<std::int64_t> strides(shape.size());
  // An empty tensor's extents are not bounded by the extent rule, so the products
  // may not fit; such a tensor has no text of its elements.
  std::int64_t step = 1;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    const std::size_t dim = row_major ? shape.size() - 1 - k : k;
    strides[dim] = step;
    if (k + 1 == shape.size()) break;  // the whole product is no stride
    const std::uint64_t size = shape[dim] == 0 ? 1 : shape[dim];
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        __builtin_mul_overflow(step, static_cast<std::int64_t>(size), &step))
      return std::nullopt;
  }
  return strides;
}

// The strides in bytes; none when one does not fit.
std::optional<std::vector<std::int64_t>> scaled(std::vector<std::int64_t> values, std::int64_t scale) {
  for (std::int64_t& value : values)
    if (__builtin_mul_overflow(value, scale, &value)) return std::nullopt;
  return values;
}

Ref int64_tuple(const std::vector<std::int64_t>& values) {
  Ref tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t k = 0; k < values.size(); ++k)
    checked(PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(k), int_to_py(values[k]).release()));
  return tuple;
}

Ref call_kw(PyObject* callable, PyObject* args, std::initializer_list<std::pair<const char*, PyObject*>> keywords) {
  Ref kwargs = checked(PyDict_New());
  for (const auto& [name, value] : keywords) checked(PyDict_SetItemString(kwargs.get(), name, value));
  return checked(PyObject_Call(callable, args, kwargs.get()));
}

Ref attribute(PyObject* object, const char* name) { return checked(PyObject_GetAttrString(object, name)); }

// The packed bits of [begin, end) as one NumPy bool per bit, least significant first.
Ref unpacked_bits(PyObject* numpy, PyObject* bytes) {
  Ref frombuffer = attribute(numpy, "frombuffer");
  Ref args = checked(PyTuple_Pack(1, bytes));
  Ref uint8 = str_to_py("uint8");
  Ref packed = call_kw(frombuffer.get(), args.get(), {{"dtype", uint8.get()}});
  Ref unpackbits = attribute(numpy, "unpackbits");
  Ref packed_args = checked(PyTuple_Pack(1, packed.get()));
  Ref little = str_to_py("little");
  Ref bits = call_kw(unpackbits.get(), packed_args.get(), {{"bitorder", little.get()}});
  return checked(PyObject_CallMethod(bits.get(), "view", "s", "bool"));
}

// Printing reads every byte it shows on the host.
bool is_cpu(const TensorRecord& record) {
  if (record.placement().kind != core::DeviceTag::cpu()) return false;
  for (std::size_t i = 0; i < record.buffer_count(); ++i)
    if (!record.store(i)->in_host_memory()) return false;
  return true;
}

// Data text wanted, and failing for the content only: the interpreter's own
// failures (memory) still propagate.
Ref data_text_or_null(const TensorRecord& record) {
  if (!is_cpu(record)) return Ref();
  try {
    return numpy_data_string(record);
  } catch (const PythonError&) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    PyErr_Clear();
    return Ref();
  }
}

Ref summary_repr(const TensorRecord& record) {
  Ref shape = shape_to_py(record.descriptor.shape());
  Ref shape_text = checked(PyObject_Repr(shape.get()));
  Ref device_text = checked(PyObject_Repr(record.device_object().get()));
  return str_to_py(fmt::format("velmir.Tensor(shape={}, dtype={}, device={})", py_to_str(shape_text.get()),
                               element_type_name(record.descriptor.element_type()),
                               py_to_str(device_text.get())));
}

}  // namespace

Ref numpy_data_string(const TensorRecord& record) {
  const core::TensorDescriptor& descriptor = record.descriptor;
  const core::ElementType type = descriptor.element_type();
  const auto dtype_name = numpy_dtype_name(type);
  if (!dtype_name) raise(PyExc_ValueError, "no numpy dtype for this element type");
  const auto range = core::addressed_range(descriptor, record.data->length());
  if (!range) raise(PyExc_ValueError, range.error().display());
  const auto strides = element_strides(descriptor);
  if (!strides) raise(PyExc_ValueError, "the layout has no logical order to print, or its strides do not fit");
  // A contiguous order whose buffer is longer than its elements is not taken for
  // its data; a strided tensor is often a view into a larger buffer.
  if (!descriptor.layout().holds<core::StridedLayout>() && !range->empty() && range->end != record.data->length())
    raise(PyExc_ValueError, "the buffer is longer than the tensor needs");

  Ref numpy = checked(PyImport_ImportModule("numpy"));
  const auto bytes = record.data->bytes().subspan(range->begin, range->size());
  // The tensor outlives this call, and so the view: nothing keeps the arrays below.
  Ref view = checked(PyMemoryView_FromMemory(
      reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data())), static_cast<Py_ssize_t>(bytes.size()),
      PyBUF_READ));
  const bool packed = type.kind() == Kind::Bool;
  Ref base = packed ? unpacked_bits(numpy.get(), view.get()) : std::move(view);
  const std::int64_t unit = packed ? 1 : static_cast<std::int64_t>(type.unit_size());
  const std::int64_t offset = static_cast<std::int64_t>(range->origin - range->begin) * (packed ? 8 : 1);

  Ref ndarray = attribute(numpy.get(), "ndarray");
  Ref no_args = checked(PyTuple_New(0));
  Ref shape = shape_to_py(descriptor.shape());
  Ref dtype = str_to_py(*dtype_name);
  Ref offset_py = int_to_py(range->empty() ? 0 : offset);
  // An empty tensor's strides step nowhere.
  const auto byte_strides = range->empty() ? std::vector<std::int64_t>(strides->size()) : scaled(*strides, unit);
  if (!byte_strides) raise(PyExc_ValueError, "a stride does not fit a signed 64-bit byte count");
  Ref strides_py = int64_tuple(*byte_strides);
  Ref array = call_kw(ndarray.get(), no_args.get(),
                      {{"shape", shape.get()}, {"dtype", dtype.get()}, {"buffer", base.get()},
                       {"offset", offset_py.get()}, {"strides", strides_py.get()}});
  Ref array2string = attribute(numpy.get(), "array2string");
  Ref text = checked(PyObject_CallFunctionObjArgs(array2string.get(), array.get(), nullptr));
  if (!PyUnicode_Check(text.get())) raise(PyExc_TypeError, "numpy.array2string did not return a str");
  return text;
}

Ref tensor_repr(PyObject* self) {
  const TensorRecord& record = tensor_record(self);
  if (has_sparse_text(record.descriptor.layout())) return sparse_repr(self);
  Ref data = data_text_or_null(record);
  if (!data) return summary_repr(record);
  return str_to_py(fmt::format("velmir.Tensor({}, dtype={})", py_to_str(data.get()),
                               element_type_name(record.descriptor.element_type())));
}

Ref tensor_str(PyObject* self) {
  const TensorRecord& record = tensor_record(self);
  if (has_sparse_text(record.descriptor.layout())) return sparse_repr(self);
  Ref data = data_text_or_null(record);
  return data ? std::move(data) : summary_repr(record);
}

}  // namespace velmir::py

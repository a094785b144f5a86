/*
 * Implements the eight filled constructors with two function templates, one taking a shape and one
 * taking a source tensor. Each instantiation is fixed by a Fill and a signature, and resolves its
 * arguments to an element type, a shape and a device. Both then meet in filled_tensor, which
 * converts the fill value, sizes and fills the data and wraps it as a tensor. The empty forms use
 * Fill::Zeros, so they run the same path as the zeros forms and differ only in their signature.
 */
#include "ingest/creation/creation.hpp"

#include <fmt/format.h>

#include <vector>

#include "binding/args.hpp"
#include "binding/entry.hpp"
#include "binding/exceptions.hpp"
#include "binding/shape_argument.hpp"
#include "ingest/creation/fill_value.hpp"
#include "ingest/creation/owned_tensor.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/tensor/tensor_class.hpp"

namespace velmir::py {
namespace {

using core::ElementType;
using Kind = ElementType::Kind;

// What the data of a filled tensor is made of.
enum class Fill : unsigned char { Zeros, Ones, Value };

// Position in these arrays is the index used with bound.get. The trailing true marks the
// parameters that stand after the * in the docstrings.
constexpr Param kShapeParams[] = {
    {"shape"}, {"dtype", Presence::NoneIsAbsent, true}, {"device", Presence::NoneIsAbsent, true}};
constexpr Param kFullParams[] = {
    {"shape"}, {"fill_value"}, {"dtype", Presence::NoneIsAbsent, true}, {"device", Presence::NoneIsAbsent, true}};
constexpr Param kLikeParams[] = {
    {"x"}, {"dtype", Presence::NoneIsAbsent, true}, {"device", Presence::NoneIsAbsent, true}};
constexpr Param kFullLikeParams[] = {
    {"x"}, {"fill_value"}, {"dtype", Presence::NoneIsAbsent, true}, {"device", Presence::NoneIsAbsent, true}};

constexpr Signature kZeros{"zeros", kShapeParams};
constexpr Signature kOnes{"ones", kShapeParams};
constexpr Signature kEmpty{"empty", kShapeParams};
constexpr Signature kFull{"full", kFullParams};
constexpr Signature kZerosLike{"zeros_like", kLikeParams};
constexpr Signature kOnesLike{"ones_like", kLikeParams};
constexpr Signature kEmptyLike{"empty_like", kLikeParams};
constexpr Signature kFullLike{"full_like", kFullLikeParams};

// The element type a fill value implies when no dtype is given.
ElementType inferred_type(PyObject* value) {
  // Must come before the PyLong_Check, because Python's bool is a subclass of int and True would
  // otherwise give int64.
  if (PyBool_Check(value)) return ElementType::named(Kind::Bool);
  if (PyComplex_Check(value)) return ElementType::named(Kind::Complex128);
  if (PyFloat_Check(value)) return ElementType::named(Kind::Float64);
  // The size of the integer plays no part in the choice: 2**63 still gives int64, and the
  // conversion in fill_element then refuses it.
  if (PyLong_Check(value)) return ElementType::named(Kind::Int64);
  raise(ExceptionClass::InvalidDescriptorError,
        fmt::format("cannot infer dtype from fill_value of type '{}'", type_name(value)));
}

// The data, then the tensor. A fill value is converted before anything is allocated.
Ref filled_tensor(Fill fill, PyObject* fill_value, ElementType type, std::vector<std::uint64_t> shape,
                  const DeviceSelection& device) {
  // Stays at its default for Fill::Zeros, where the data comes straight from zeroed memory and the
  // element is not read.
  FillElement element;
  if (fill == Fill::Ones) element = one_element(type);
  // Runs even when the shape has no elements, so full((0,), 300) with dtype uint8 still raises
  // OverflowError.
  if (fill == Fill::Value) element = fill_element(type, fill_value);
  // Sizes the data while shape is still intact; it is moved into the tensor at the end.
  const DataSize size = data_size(type, shape);
  OwnedBytes data = fill == Fill::Zeros ? allocate_zeroed_data(size.length)
                                        : repeated_data(type, element, size.count, size.length);
  return make_owned_tensor(std::move(data), type, std::move(shape), device);
}

// The fill and the signature are template arguments, not parameters, so that each instantiation is
// a plain function whose address fastcall can take for a method record.
template <Fill fill, auto& signature>
Ref filled(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr bool has_value = fill == Fill::Value;
  // With a fill value the arguments are shape, fill_value, dtype, device, so dtype is at 2 and
  // device at 3; without one they are at 1 and 2.
  constexpr std::size_t kDtype = has_value ? 2 : 1;
  const auto bound = Arguments::bind(signature, args, nargs, kwnames);
  const ShapeItems items = bound.convert(0, py_to_shape_items);
  PyObject* fill_value = has_value ? bound.get(1) : nullptr;
  PyObject* dtype = bound.get(kDtype);
  // Only full infers a type from its value. The other forms hand a null dtype to resolve_dtype,
  // which settles the default.
  const ElementType type = has_value && dtype == nullptr ? inferred_type(fill_value) : resolve_dtype(dtype);
  check_tier1(type);
  const DeviceSelection device = resolve_device(bound.get(kDtype + 1));
  // The items were collected above but become dimensions only here, so a bad dtype or device is
  // reported before a bad dimension. The signature supplies the name for the message, such as
  // velmir.zeros().
  std::vector<std::uint64_t> shape = parse_static_shape(items, fmt::format("velmir.{}()", signature.function));
  return filled_tensor(fill, fill_value, type, std::move(shape), device);
}

// The kind and memory class of x's Device; its device id is not carried.
DeviceSelection source_device(const TensorRecord& x) {
  const Placement placement = x.placement();
  // make_owned_tensor gives the new Device id 0, so a source on device id 1 yields a tensor on id
  // 0 of the same kind.
  return {placement.kind, placement.memory_class};
}

// Takes shape, and by default element type and device, from x. The layout is not taken over: the
// result is row-major whatever x's layout is.
template <Fill fill, auto& signature>
Ref filled_like(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr std::size_t kDtype = fill == Fill::Value ? 2 : 1;
  const auto bound = Arguments::bind(signature, args, nargs, kwnames);
  // The conversion is called for its type check alone and the object itself is returned;
  // tensor_record below relies on that check having passed.
  PyObject* source = bound.convert(0, [](PyObject* object) {
    py_to_tensor_record(object);
    return object;
  });
  const TensorRecord& x = tensor_record(source);
  PyObject* fill_value = fill == Fill::Value ? bound.get(1) : nullptr;
  PyObject* dtype = bound.get(kDtype);
  // The source's type wins over the fill value's: full_like of a float32 tensor with the value 3
  // gives float32, where full would infer int64.
  const ElementType type = dtype == nullptr ? x.descriptor.element_type() : resolve_dtype(dtype);
  // An inherited type is checked as well as a given one, since fill_element throws InternalFailure
  // for kinds it has no case for.
  check_tier1(type);
  PyObject* device_argument = bound.get(kDtype + 1);
  const DeviceSelection device = device_argument == nullptr ? source_device(x) : resolve_device(device_argument);
  const auto dimensions = x.descriptor.shape();
  // The dimensions are copied as they are, without parse_static_shape, so a DYNAMIC one is kept in
  // the new shape; data_size then reports no elements and the buffer is empty.
  return filled_tensor(fill, fill_value, type, {dimensions.begin(), dimensions.end()}, device);
}

}  // namespace

// In these docstrings the first line and the -- after it follow CPython's convention for a text
// signature, which inspect.signature reads, so they must keep that form and match the parameter
// arrays.
PyMethodDef zeros_def{"zeros", fastcall<&filled<Fill::Zeros, kZeros>>(), kFastcall,
                      "zeros(shape, *, dtype=None, device=None)\n--\n\n"
                      "Return a new tensor of the given shape filled with zeros."};
PyMethodDef ones_def{"ones", fastcall<&filled<Fill::Ones, kOnes>>(), kFastcall,
                     "ones(shape, *, dtype=None, device=None)\n--\n\n"
                     "Return a new tensor of the given shape filled with ones."};
PyMethodDef full_def{"full", fastcall<&filled<Fill::Value, kFull>>(), kFastcall,
                     "full(shape, fill_value, *, dtype=None, device=None)\n--\n\n"
                     "Return a new tensor of the given shape with every element set to fill_value.\n\n"
                     "Without dtype the element type follows fill_value: bool, complex128, float64 or int64."};
PyMethodDef empty_def{"empty", fastcall<&filled<Fill::Zeros, kEmpty>>(), kFastcall,
                      "empty(shape, *, dtype=None, device=None)\n--\n\n"
                      "Return a new tensor of the given shape whose contents are unspecified.\n\n"
                      "The buffer is zero-initialised, but code must not rely on the contents of an\n"
                      "empty tensor."};
PyMethodDef zeros_like_def{"zeros_like", fastcall<&filled_like<Fill::Zeros, kZerosLike>>(), kFastcall,
                           "zeros_like(x, *, dtype=None, device=None)\n--\n\n"
                           "Return a new dense tensor of x's shape and element type filled with zeros."};
PyMethodDef ones_like_def{"ones_like", fastcall<&filled_like<Fill::Ones, kOnesLike>>(), kFastcall,
                          "ones_like(x, *, dtype=None, device=None)\n--\n\n"
                          "Return a new dense tensor of x's shape and element type filled with ones."};
PyMethodDef full_like_def{"full_like", fastcall<&filled_like<Fill::Value, kFullLike>>(), kFastcall,
                          "full_like(x, fill_value, *, dtype=None, device=None)\n--\n\n"
                          "Return a new dense tensor of x's shape and element type with every element set\n"
                          "to fill_value."};
PyMethodDef empty_like_def{"empty_like", fastcall<&filled_like<Fill::Zeros, kEmptyLike>>(), kFastcall,
                           "empty_like(x, *, dtype=None, device=None)\n--\n\n"
                           "Return a new dense tensor of x's shape and element type whose contents are\n"
                           "unspecified (the buffer is zero-initialised)."};

}  // namespace velmir::py

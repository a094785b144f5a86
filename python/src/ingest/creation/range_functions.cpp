/*
 * Computes the contents of arange, linspace and eye tensors. Each function converts its arguments,
 * settles element type and device, and works out the size before it allocates, so oversized
 * requests fail without touching memory. A core fill routine then writes the buffer, and
 * make_owned_tensor takes it over.
 */
#include "ingest/creation/creation.hpp"

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/exceptions.hpp"
#include "ingest/creation/owned_tensor.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "velmir/core/sequence_fill.hpp"

namespace velmir::py {
namespace {

using core::ElementType;
using Kind = ElementType::Kind;

// Parameter order here must agree with the enum below it, whose values index the bound arguments;
// the same holds for the linspace and eye pairs.
constexpr Param kArangeParams[] = {{"start"},
                                   {"stop", Presence::NoneIsAbsent},
                                   {"step", Presence::NoneIsAbsent},
                                   {"dtype", Presence::NoneIsAbsent, true},
                                   {"device", Presence::NoneIsAbsent, true}};
constexpr Signature kArange{"arange", kArangeParams};
enum ArangeIndex : std::size_t { kStart, kStop, kStep, kArangeDtype, kArangeDevice };

constexpr Param kLinspaceParams[] = {{"start"},
                                     {"stop"},
                                     {"num"},
                                     {"dtype", Presence::NoneIsAbsent, true},
                                     {"device", Presence::NoneIsAbsent, true},
                                     {"endpoint", Presence::Optional, true}};
constexpr Signature kLinspace{"linspace", kLinspaceParams};
enum LinspaceIndex : std::size_t { kFrom, kTo, kNum, kLinspaceDtype, kLinspaceDevice, kEndpoint };

constexpr Param kEyeParams[] = {{"n_rows"},
                                {"n_cols", Presence::NoneIsAbsent},
                                {"k", Presence::Optional, true},
                                {"dtype", Presence::NoneIsAbsent, true},
                                {"device", Presence::NoneIsAbsent, true}};
constexpr Signature kEye{"eye", kEyeParams};
enum EyeIndex : std::size_t { kRows, kCols, kDiagonal, kEyeDtype, kEyeDevice };

// Accepts null, so that arange can ask about a stop or step that was not given.
bool is_float(PyObject* object) { return object != nullptr && PyFloat_Check(object); }

Ref arange(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kArange, args, nargs, kwnames);
  PyObject* start = bound.get(kStart);
  PyObject* stop = bound.get(kStop);
  PyObject* step = bound.get(kStep);
  // With one bound, start is really the end: arange(5) gives lo 0, hi 5 and st 1. That is why the
  // conversion waits until stop is known to be present or absent.
  const double lo = stop == nullptr ? 0.0 : py_to_real(start);
  const double hi = py_to_real(stop == nullptr ? start : stop);
  const double st = step == nullptr ? 1.0 : py_to_real(step);
  // A zero step would never reach the end of the range. The comparison catches -0.0 as well.
  if (st == 0.0) raise(ExceptionClass::InvalidDescriptorError, "arange: step must not be zero");
  PyObject* dtype = bound.get(kArangeDtype);
  const ElementType type = dtype != nullptr ? resolve_dtype(dtype)
                           : is_float(start) || is_float(stop) || is_float(step)
                               ? ElementType::named(Kind::Float64)
                               : ElementType::named(Kind::Int64);
  check_tier1(type);
  // No count means the range is too long to express, which is reported as MemoryError like any
  // other oversized tensor.
  const std::optional<std::uint64_t> count = core::range_count(lo, hi, st);
  if (!count) {
    raise(PyExc_MemoryError,
          fmt::format("arange: the range from {} to {} in steps of {} has too many elements to allocate", lo, hi, st));
  }
  const DeviceSelection device = resolve_device(bound.get(kArangeDevice));
  if (type.kind() == Kind::Bool) {
    raise(ExceptionClass::UnsupportedError, "arange does not support dtype=bool; use zeros/ones instead");
  }
  // A count that can be expressed may still need too many bytes, so the data length is checked
  // separately.
  const DataSize size = data_size_of_count(type, *count);
  OwnedBytes data = allocate_data(size.length);
  // The end is not passed, since the count already accounts for it. The fill has to cover the
  // whole buffer, because allocate_data does not zero it.
  core::fill_range(data.bytes(), type, size.count, lo, st);
  return make_owned_tensor(std::move(data), type, {size.count}, device);
}

Ref linspace(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kLinspace, args, nargs, kwnames);
  const double start = bound.convert(kFrom, py_to_real);
  const double stop = bound.convert(kTo, py_to_real);
  const auto num = bound.convert(kNum, py_to_int<std::int64_t>);
  const bool endpoint = bound.convert_optional(kEndpoint, py_to_bool).value_or(true);
  // Must precede the cast to unsigned below, which would turn -1 into 2**64 - 1 elements.
  if (num < 0) {
    raise(ExceptionClass::InvalidDescriptorError, fmt::format("linspace: num must be non-negative, got {}", num));
  }
  // The types of start and stop play no part here, unlike in arange; without dtype the choice is
  // left to resolve_dtype.
  const ElementType type = resolve_dtype(bound.get(kLinspaceDtype));
  check_tier1(type);
  if (type.kind() == Kind::Bool) raise(ExceptionClass::UnsupportedError, "linspace does not support dtype=bool");
  const DeviceSelection device = resolve_device(bound.get(kLinspaceDevice));
  const DataSize size = data_size_of_count(type, static_cast<std::uint64_t>(num));
  OwnedBytes data = allocate_data(size.length);
  // For 0 to 1 with num 5, the step is 0.25 and the last value is 1; with endpoint false the step
  // is 0.2 and the last value is 0.8.
  core::fill_linspace(data.bytes(), type, size.count, start, stop, endpoint);
  return make_owned_tensor(std::move(data), type, {size.count}, device);
}

Ref eye(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kEye, args, nargs, kwnames);
  const auto rows = bound.convert(kRows, py_to_int<std::int64_t>);
  const auto cols = bound.convert_optional(kCols, py_to_int<std::int64_t>);
  // k may be negative and is handed to fill_diagonal without a range check here.
  const auto k = bound.convert_optional(kDiagonal, py_to_int<std::int64_t>).value_or(0);
  if (rows < 0) {
    raise(ExceptionClass::InvalidDescriptorError, fmt::format("eye: n_rows must be non-negative, got {}", rows));
  }
  if (cols && *cols < 0) {
    raise(ExceptionClass::InvalidDescriptorError, fmt::format("eye: n_cols must be non-negative, got {}", *cols));
  }
  const auto n_rows = static_cast<std::uint64_t>(rows);
  // Without n_cols the matrix is square: eye(3) has shape [3, 3]. Both values are known to be
  // non-negative by now, so the casts keep them unchanged.
  const auto n_cols = static_cast<std::uint64_t>(cols.value_or(rows));
  const ElementType type = resolve_dtype(bound.get(kEyeDtype));
  check_tier1(type);
  const DeviceSelection device = resolve_device(bound.get(kEyeDevice));
  std::vector<std::uint64_t> shape{n_rows, n_cols};
  // Goes through the shape, not a ready count, because the product can overflow: 2**32 rows by
  // 2**32 columns is 2**64 elements and raises MemoryError.
  const DataSize size = data_size(type, shape);
  // Zeroed memory supplies everything off the diagonal, so only the ones are left to write. Bool
  // is accepted here, unlike in arange and linspace.
  OwnedBytes data = allocate_zeroed_data(size.length);
  core::fill_diagonal(data.bytes(), type, n_rows, n_cols, k);
  return make_owned_tensor(std::move(data), type, std::move(shape), device);
}

}  // namespace

PyMethodDef arange_def{"arange", fastcall<&arange>(), kFastcall,
                       "arange(start, stop=None, step=None, *, dtype=None, device=None)\n--\n\n"
                       "Return evenly spaced values over a given interval."};
PyMethodDef linspace_def{"linspace", fastcall<&linspace>(), kFastcall,
                         "linspace(start, stop, num, *, dtype=None, device=None, endpoint=True)\n--\n\n"
                         "Return num evenly spaced values over the closed interval [start, stop]\n"
                         "(stop left out when endpoint is false)."};
PyMethodDef eye_def{"eye", fastcall<&eye>(), kFastcall,
                    "eye(n_rows, n_cols=None, *, k=0, dtype=None, device=None)\n--\n\n"
                    "Return a 2-D tensor with ones on the k-th diagonal and zeros elsewhere."};

}  // namespace velmir::py

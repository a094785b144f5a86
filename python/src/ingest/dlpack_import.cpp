#include "ingest/dlpack_import.hpp"

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "abi/dlpack_abi.hpp"
#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "binding/fetched_exception.hpp"
#include "binding/interned.hpp"
#include "ingest/array_ingest.hpp"
#include "model/store/python_store.hpp"
#include "velmir/core/descriptor_format.hpp"
#include "velmir/core/dlpack_data_type.hpp"

namespace velmir::py {
namespace {

constexpr char kDlpackMethod[] = "__dlpack__";
constexpr char kMaxVersion[] = "max_version";

// The owners our stores hold: the consumed tensor, whose deleter runs when they go.
constexpr char kImportedVersioned[] = "velmir.imported_dltensor_versioned";
constexpr char kImportedLegacy[] = "velmir.imported_dltensor";

// Runs the producer's deleter of either capsule kind, once it is ours to run.
template <typename Managed>
void delete_managed(void* pointer) noexcept {
  auto* managed = static_cast<Managed*>(pointer);
  if (managed != nullptr && managed->deleter != nullptr) managed->deleter(managed);
}

template <typename Managed, const char* kName>
void release_owner(PyObject* owner) noexcept {
  delete_managed<Managed>(PyCapsule_GetPointer(owner, kName));
}

// DLPack's names of its type codes; the later versions of the standard number the
// narrow floats from 7.
constexpr const char* kCodeNames[] = {
    "int",           "uint",          "float",         "opaque_handle",      "bfloat",          "complex",
    "bool",          "float8_e3m4",   "float8_e4m3",   "float8_e4m3b11fnuz", "float8_e4m3fn",   "float8_e4m3fnuz",
    "float8_e5m2",   "float8_e5m2fnuz", "float8_e8m0fnu", "float6_e2m3fn",   "float6_e3m2fn",   "float4_e2m1fn",
};
constexpr std::size_t kSizedCodes = 7;  // the codes whose name takes the bit count

std::string data_type_name(const dlpack::DataType& type) {
  std::string name = type.code < std::size(kCodeNames) ? kCodeNames[type.code] : fmt::format("code {}", type.code);
  if (type.code < kSizedCodes) name += std::to_string(type.bits);
  if (type.lanes != 1) name += fmt::format("x{}", type.lanes);
  return name;
}

// The fields of either capsule kind that the import reads.
struct Exported {
  const dlpack::Tensor* tensor = nullptr;
  bool read_only = false;
  bool versioned = false;
  void* managed = nullptr;
};

// The result of a call into the producer; with Fallback a failure clears the error
// and gives an empty reference.
Ref attempt(PyObject* result, ImportRole role) {
  if (result != nullptr) return Ref::steal(result);
  if (role == ImportRole::First) throw PythonError{};
  PyErr_Clear();
  return Ref();
}

// producer.__dlpack__(max_version=(1, 0)), or producer.__dlpack__() for a producer
// that predates the keyword.
Ref request_capsule(PyObject* producer, ImportRole role) {
  Ref method = attempt(PyObject_GetAttr(producer, interned<kDlpackMethod>()), role);
  if (!method) return Ref();
  // Made once: the call reads them and keeps nothing.
  static PyObject* const no_args = checked(PyTuple_New(0)).release();
  static PyObject* const kwargs = [] {
    Ref version = checked(Py_BuildValue("(II)", dlpack::kMajorVersion, dlpack::kMinorVersion));
    Ref made = checked(PyDict_New());
    checked(PyDict_SetItem(made.get(), interned<kMaxVersion>(), version.get()));
    return made.release();
  }();
  PyObject* capsule = PyObject_Call(method.get(), no_args, kwargs);
  if (capsule == nullptr && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();
    capsule = PyObject_CallNoArgs(method.get());
  }
  return attempt(capsule, role);
}

std::optional<Exported> read_capsule(PyObject* capsule) {
  if (PyCapsule_IsValid(capsule, dlpack::kCapsuleName)) {
    auto* managed = static_cast<dlpack::ManagedTensorVersioned*>(PyCapsule_GetPointer(capsule, dlpack::kCapsuleName));
    // A later major version may have moved every field.
    if (managed->version.major != dlpack::kMajorVersion) return std::nullopt;
    return Exported{&managed->dl_tensor, (managed->flags & dlpack::kFlagReadOnly) != 0, true, managed};
  }
  if (PyCapsule_IsValid(capsule, dlpack::kLegacyCapsuleName)) {
    auto* managed = static_cast<dlpack::ManagedTensor*>(PyCapsule_GetPointer(capsule, dlpack::kLegacyCapsuleName));
    return Exported{&managed->dl_tensor, false, false, managed};
  }
  return std::nullopt;
}

// The shape, after the checks every array ingest makes: a rank within the format's
// limit, C-contiguous elements (strides absent, or compact wherever a dimension
// has more than one element).
std::vector<std::uint64_t> contiguous_shape(const dlpack::Tensor& tensor, std::string_view operation) {
  if (tensor.ndim < 0 || static_cast<std::uint32_t>(tensor.ndim) > core::kDescriptorMaxRank) {
    raise(ExceptionClass::InvalidDescriptorError,
          "invalid shape: " + core::Error::rank_exceeds_maximum(static_cast<std::uint32_t>(tensor.ndim),
                                                                 core::kDescriptorMaxRank)
                                  .display());
  }
  const auto rank = static_cast<std::size_t>(tensor.ndim);
  std::vector<std::uint64_t> shape(rank);
  bool empty = false;
  for (std::size_t k = 0; k < rank; ++k) {
    if (tensor.shape[k] < 0) raise(ExceptionClass::InvalidDescriptorError, "invalid shape: a negative dimension");
    shape[k] = static_cast<std::uint64_t>(tensor.shape[k]);
    empty = empty || shape[k] == 0;
  }
  if (tensor.strides == nullptr || empty) return shape;
  std::int64_t step = 1;
  for (std::size_t k = rank; k-- > 0;) {
    if (tensor.shape[k] != 1 && tensor.strides[k] != step) {
      raise(ExceptionClass::UnsupportedError,
            fmt::format("{} requires a C-contiguous tensor; call tensor.contiguous() first", operation));
    }
    // The producer's own extents: their product is the elements it holds.
    if (__builtin_mul_overflow(step, tensor.shape[k], &step))
      raise(ExceptionClass::BufferError, "the producer's extents overflow a 64-bit element count");
  }
  return shape;
}

std::size_t byte_length(const std::vector<std::uint64_t>& shape, std::uint64_t unit) {
  std::uint64_t length = unit;
  for (const std::uint64_t dimension : shape)
    if (__builtin_mul_overflow(length, dimension, &length))
      raise(ExceptionClass::BufferError, "the producer's extents overflow a 64-bit byte count");
  return static_cast<std::size_t>(length);
}

}  // namespace

std::optional<Ref> import_dlpack(PyObject* producer, CopyMode copy, ImportRole role, std::string_view operation) {
  // The capsule names its device, so __dlpack_device__ (a call as dear as the
  // import itself) is not asked; memory elsewhere than the CPU is left unconsumed.
  Ref capsule = request_capsule(producer, role);
  if (!capsule) return std::nullopt;
  const std::optional<Exported> exported = read_capsule(capsule.get());
  if (!exported) {
    PyErr_Clear();
    if (role == ImportRole::Fallback) return std::nullopt;
    raise(PyExc_BufferError, fmt::format("{}: __dlpack__ returned no DLPack 1.x or unversioned capsule", operation));
  }
  const dlpack::Tensor& tensor = *exported->tensor;
  if (tensor.device.device_type != dlpack::DeviceType::Cpu) return std::nullopt;
  const dlpack::DataType dtype = tensor.dtype;
  const auto element = core::element_type_of_dlpack(
      {static_cast<core::DlpackTypeCode>(dtype.code), dtype.bits, dtype.lanes});
  if (!element) {
    raise(ExceptionClass::UnsupportedError,
          fmt::format("{} cannot take DLPack data type '{}' (code {}, bits {}, lanes {}): velmir takes bfloat16 and "
                      "the types NumPy holds; convert the tensor first, for example to float32",
                      operation, data_type_name(dtype), dtype.code, dtype.bits, dtype.lanes));
  }
  if (element->kind() != core::ElementType::Kind::BFloat16) return std::nullopt;

  std::vector<std::uint64_t> shape = contiguous_shape(tensor, operation);
  const std::size_t length = byte_length(shape, element->unit_size());
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(tensor.data) + tensor.byte_offset;

  // Consumed from here: the capsule is renamed and its tensor deleted exactly once,
  // by the owner below.
  const char* used = exported->versioned ? dlpack::kUsedCapsuleName : dlpack::kUsedLegacyCapsuleName;
  if (PyCapsule_SetName(capsule.get(), used) != 0) throw PythonError{};
  PyObject* owner =
      exported->versioned
          ? PyCapsule_New(exported->managed, kImportedVersioned,
                          &release_owner<dlpack::ManagedTensorVersioned, kImportedVersioned>)
          : PyCapsule_New(exported->managed, kImportedLegacy, &release_owner<dlpack::ManagedTensor, kImportedLegacy>);
  if (owner == nullptr) {
    {
      FetchedException parked = FetchedException::take();
      if (exported->versioned) {
        delete_managed<dlpack::ManagedTensorVersioned>(exported->managed);
      } else {
        delete_managed<dlpack::ManagedTensor>(exported->managed);
      }
      parked.restore();
    }
    throw PythonError{};
  }
  const BorrowTerms terms{.read_only = exported->read_only};
  StorePtr store = ingest_or_raise(address, length, Ref::steal(owner), copy, "tensor", terms);
  return tensor_from_array(IngestedArray{*element, std::move(shape), std::move(store)});
}

}  // namespace velmir::py

/*
 * Takes the elements of a NumPy array into a store and builds a CPU tensor around it. ingest_array
 * tries the array's buffer first and falls back to `__array_interface__`, which covers the other
 * array types and the elements whose bytes must be converted. Both routes look element types up in
 * one table and yield an IngestedArray, which tensor_from_array then consumes. Bytes that already
 * fit the format go through ingest_or_raise under the caller's copy mode; converted bytes are
 * always a new, owned copy.
 */
#include "ingest/array_ingest.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "binding/convert.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "binding/interned.hpp"
#include "binding/optional_modules.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/descriptor_format.hpp"
#include "velmir/core/foreign_elements.hpp"

namespace velmir::py {
namespace {

using Kind = core::ElementType::Kind;

// `item_size` counts the whole element, so a complex number of two 4-byte floats has kind 'c' and
// size 8.
struct TypestrRow {
  char kind;
  std::uint64_t item_size;
  Kind element;
};

// Booleans have no row on purpose: they need packing, so array_type handles them before it looks
// here, and a lookup of "|b1" finds nothing.
constexpr std::array<TypestrRow, 13> kTypestrs{{
    {'i', 1, Kind::Int8},      {'i', 2, Kind::Int16},      {'i', 4, Kind::Int32},     {'i', 8, Kind::Int64},
    {'u', 1, Kind::Uint8},     {'u', 2, Kind::Uint16},     {'u', 4, Kind::Uint32},    {'u', 8, Kind::Uint64},
    {'f', 2, Kind::Float16},   {'f', 4, Kind::Float32},    {'f', 8, Kind::Float64},
    {'c', 8, Kind::Complex64}, {'c', 16, Kind::Complex128},
}};

// The item size after the kind: decimal digits only, within 64 bits.
std::optional<std::uint64_t> item_size(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // Refuses a value beyond 64 bits and anything left after the digits: "16" gives 16, while "8x"
  // stops at the 'x' and gives nothing.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return size;
}

constexpr char kNotContiguous[] =
    "from_numpy requires a C-contiguous array; call numpy.ascontiguousarray(arr) first";

// What has to happen to the bytes before they are the format's own.
enum class Conversion { None, ByteSwap, PackBools };

struct ArrayType {
  core::ElementType element_type;
  Conversion conversion;
  std::size_t swap_unit;  // ByteSwap: bytes per swapped unit (a complex part)
};

// A type string is a byte-order character, a kind letter and an item size. For ">c16" the result
// is Complex128, ByteSwap and a swap unit of 8; for "<f4" it is Float32 with no conversion.
ArrayType array_type(std::string_view typestr) {
  // NumPy's boolean: one byte per element, packed into the format's bool.
  if (typestr.size() == 3 && typestr.substr(1) == "b1") {
    return {core::ElementType::named(Kind::Bool), Conversion::PackBools, 0};
  }
  const std::optional<core::ElementType> mapped = numpy_typestr_to_element_type(typestr);
  if (!mapped) {
    raise(ExceptionClass::UnsupportedError, fmt::format("NumPy dtype '{}' has no Velmir equivalent", typestr));
  }
  // The lookup above parsed the same digits with success, so the optional holds a value.
  const std::uint64_t size = *item_size(typestr.substr(2));
  // A single byte has no order to swap. A complex element is swapped in halves, because reversing
  // all its bytes would also exchange the real and imaginary parts.
  if (typestr[0] == '>' && size > 1) {
    return {*mapped, Conversion::ByteSwap, static_cast<std::size_t>(typestr[1] == 'c' ? size / 2 : size)};
  }
  return {*mapped, Conversion::None, 0};
}

// Anything but ByteSwap is reported as a boolean array, so callers must not pass None.
[[noreturn]] void refuse_conversion(Conversion conversion, std::string_view source, std::string_view typestr) {
  if (conversion == Conversion::ByteSwap) {
    raise(ExceptionClass::CopyRequiredError,
          fmt::format("{} holds big-endian elements ('{}') while the format stores little-endian ones, so a "
                      "byte-swapping copy is required but copy=False was requested; pass copy=None (the default) "
                      "to allow the copy",
                      source, typestr));
  }
  raise(ExceptionClass::CopyRequiredError,
        fmt::format("{} holds NumPy booleans, one byte per element, while the format packs eight booleans per byte, "
                    "so a packing copy is required but copy=False was requested; pass copy=None (the default) to "
                    "allow the copy",
                    source));
}

// The converted copy, owned; the source is only read.
StorePtr converted_copy(const ArrayType& type, std::uintptr_t address, std::size_t length) {
  const std::span<const std::uint8_t> source{reinterpret_cast<const std::uint8_t*>(address), length};
  if (type.conversion == Conversion::PackBools) {
    // NumPy spends one byte on each boolean, so the byte length is also the element count: 10
    // booleans arrive as 10 bytes and leave packed in 2.
    auto packed = OwnedBytes::allocate(core::packed_bool_size(length));
    // store_or_raise is given an error here, so this raises the allocation failure and returns no
    // store.
    if (!packed) return store_or_raise(std::unexpected(std::move(packed.error())));
    // For an empty array the source address is never read.
    if (length != 0) core::pack_bool_bytes(source, packed->bytes());
    return store_or_raise(BufferStore::from_owned(std::move(*packed)));
  }
  auto swapped = OwnedBytes::allocate(length);
  if (!swapped) return store_or_raise(std::unexpected(std::move(swapped.error())));
  if (length != 0) core::copy_byte_swapped(source, swapped->bytes(), type.swap_unit);
  return store_or_raise(BufferStore::from_owned(std::move(*swapped)));
}

// Named arrays rather than literals, because a string literal cannot be a template argument and
// these names select the interned strings below.
constexpr char kFlags[] = "flags";
constexpr char kInterface[] = "__array_interface__";
constexpr char kNbytes[] = "nbytes";
constexpr char kTypestr[] = "typestr";
constexpr char kShape[] = "shape";
constexpr char kData[] = "data";
constexpr char kContiguous[] = "C_CONTIGUOUS";
constexpr char kWriteable[] = "WRITEABLE";

template <const char* name>
Ref attribute(PyObject* object) {
  return checked(PyObject_GetAttr(object, interned<name>()));
}

template <const char* key>
Ref item(PyObject* mapping) {
  return checked(PyObject_GetItem(mapping, interned<key>()));
}

template <const char* name>
bool flag(PyObject* flags) {
  return py_to_bool_strict(item<name>(flags).get());
}

// Serves both routes, whose dimensions have different integer types. A rank equal to the maximum
// passes; the check comes before the dimensions are copied.
template <class Iterator>
std::vector<std::uint64_t> checked_shape(Iterator first, Iterator last) {
  const auto rank = static_cast<std::size_t>(last - first);
  if (rank > core::kDescriptorMaxRank) {
    raise(ExceptionClass::InvalidDescriptorError,
          "invalid shape: " +
              core::Error::rank_exceeds_maximum(static_cast<std::uint32_t>(rank), core::kDescriptorMaxRank).display());
  }
  return std::vector<std::uint64_t>(first, last);
}

// The kind letter of a type string for a buffer format NumPy gives a plain native
// element; 0 for every other format (byte-order prefixes, booleans, records...).
char plain_format_kind(std::string_view format) {
  // 'Z' marks a complex number made of the float type that follows. Only the two parts with a row
  // in the table are accepted.
  if (format.size() == 2 && format[0] == 'Z' && (format[1] == 'f' || format[1] == 'd')) return 'c';
  if (format.size() != 1) return 0;
  switch (format[0]) {
    // The letter settles the kind alone; the width comes from the view's item size. So 'l' becomes
    // Int32 or Int64 depending on whether the platform's long has 4 or 8 bytes.
    case 'b': case 'h': case 'i': case 'l': case 'q': return 'i';
    case 'B': case 'H': case 'I': case 'L': case 'Q': return 'u';
    case 'e': case 'f': case 'd': return 'f';
    default: return 0;
  }
}

// A buffer view, released on every path.
class BufferView {
 public:
  // False (and no error set) when `object` refuses the request.
  bool acquire(PyObject* object, int request) {
    // `held_` is set on success only, so the destructor never releases a view that was not filled.
    if (PyObject_GetBuffer(object, &view_, request) == 0) return held_ = true;
    // The refusal is no failure for the caller, which goes on to the attribute reads; those must
    // not start with an exception pending.
    PyErr_Clear();
    return false;
  }
  ~BufferView() {
    if (held_) PyBuffer_Release(&view_);
  }
  const Py_buffer& get() const { return view_; }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

// The common case without building __array_interface__ (a dict, a str and two
// tuples per call): a NumPy array itself, not a subclass that may answer the
// attributes its own way, whose elements need no conversion. Its buffer gives the
// same address, length, shape and element type. Nullopt leaves everything to the
// attribute reads, which also give every refusal its text.
std::optional<IngestedArray> plain_ndarray(PyObject* array, PyObject* flags, CopyMode copy, std::string_view source) {
  // On a big-endian host native elements are not in the format's byte order, so the type string
  // has to decide.
  if constexpr (std::endian::native != std::endian::little) return std::nullopt;
  PyTypeObject* ndarray = loaded_ndarray_type();
  if (ndarray == nullptr || Py_TYPE(array) != ndarray) return std::nullopt;
  BufferView buffer;
  // Writable memory is not requested, so read-only arrays are accepted too. No strides are
  // requested either, which fits since ingest_array has already checked contiguity.
  if (!buffer.acquire(array, PyBUF_FORMAT | PyBUF_ND)) return std::nullopt;
  const Py_buffer& view = buffer.get();
  const char kind = view.format == nullptr ? 0 : plain_format_kind(view.format);
  const auto row = std::ranges::find_if(kTypestrs, [&](const TypestrRow& candidate) {
    return candidate.kind == kind && candidate.item_size == static_cast<std::uint64_t>(view.itemsize);
  });
  // Reached by booleans, swapped elements, records and long doubles, for instance; array_type then
  // converts or refuses them.
  if (row == kTypestrs.end()) return std::nullopt;
  std::vector<std::uint64_t> shape = checked_shape(view.shape, view.shape + view.ndim);
  const BorrowTerms terms{.read_only = !flag<kWriteable>(flags)};
  // The view is released when this function returns, so what is passed on as owner is a reference
  // to the array itself.
  return IngestedArray{core::ElementType::named(row->element), std::move(shape),
                       ingest_or_raise(reinterpret_cast<std::uintptr_t>(view.buf), static_cast<std::size_t>(view.len),
                                       Ref::borrow(array), copy, source, terms)};
}

}  // namespace

// The byte-order character is not looked at: "<i4" and ">i4" both give Int32, and a caller that
// reads the bytes must deal with the order itself.
std::optional<core::ElementType> numpy_typestr_to_element_type(std::string_view typestr) {
  if (typestr.size() < 3) return std::nullopt;
  const std::optional<std::uint64_t> size = item_size(typestr.substr(2));
  if (!size) return std::nullopt;
  for (const TypestrRow& row : kTypestrs) {
    if (row.kind == typestr[1] && row.item_size == *size) return core::ElementType::named(row.element);
  }
  return std::nullopt;
}

IngestedArray ingest_array(PyObject* array, CopyMode copy, std::string_view source) {
  Ref flags = attribute<kFlags>(array);
  // Comes first because both routes describe the elements by one address and one length, which is
  // right only if they lie in C order without gaps.
  if (!flag<kContiguous>(flags.get())) raise(ExceptionClass::UnsupportedError, kNotContiguous);
  if (std::optional<IngestedArray> plain = plain_ndarray(array, flags.get(), copy, source)) return std::move(*plain);

  Ref interface = attribute<kInterface>(array);
  // Must live as long as `typestr`, which views its text and is still used for the refusal message
  // below.
  Ref typestr_object = item<kTypestr>(interface.get());
  const std::string_view typestr = py_to_str(typestr_object.get());
  const ArrayType type = array_type(typestr);

  Ref shape_object = py_to_sequence(item<kShape>(interface.get()).get());
  const std::vector<std::int64_t> dimensions = sequence_items(shape_object.get(), py_to_int<std::int64_t>);
  std::vector<std::uint64_t> shape = checked_shape(dimensions.begin(), dimensions.end());

  Ref data = item<kData>(interface.get());
  // The interface's data entry is a pair of address and read-only flag. Only the address is taken;
  // whether the array can be written comes from its flags.
  const auto address = py_to_int<std::uintptr_t>(checked(PySequence_GetItem(data.get(), 0)).get());
  // The length of the source in bytes; after packing, the store is shorter than this.
  const auto length = py_to_int<std::size_t>(attribute<kNbytes>(array).get());
  const BorrowTerms terms{.read_only = !flag<kWriteable>(flags.get())};

  // A conversion cannot share memory, so it is refused when copying is forbidden. The converted
  // store holds no reference to the array.
  if (type.conversion != Conversion::None) {
    if (copy == CopyMode::Never) refuse_conversion(type.conversion, source, typestr);
    return {type.element_type, std::move(shape), converted_copy(type, address, length)};
  }
  return {type.element_type, std::move(shape),
          ingest_or_raise(address, length, Ref::borrow(array), copy, source, terms)};
}

Ref tensor_from_array(IngestedArray array) {
  const StorePtr& store = array.store;
  // Taken from the store and not from the array, so it describes the bytes the tensor will really
  // use, whether shared, copied or converted.
  const std::uint32_t alignment = BufferStore::alignment(store->address(), store->length());
  auto entry = core::BufferHandle::create(store->length(), alignment, core::DeviceTag::cpu(),
                                          core::SyncMode::ProducerSynced);
  if (!entry) raise_buffer_parameters_error(entry.error());
  core::TensorDescriptor descriptor = core_value_or_raise(
      core::TensorDescriptor::create({.element_type = array.element_type,
                                      .shape = std::move(array.shape),
                                      .layout = core::RowMajorLayout{},
                                      .buffers = {*entry}}),
      "invalid descriptor");
  Ref dtype = dtype_to_py(array.element_type);
  Ref device = device_to_py({core::DeviceTag::cpu(), core::MemoryClass::standard(), 0});
  // `store` refers to `array.store`, so it must not be used once this move has happened.
  return create_tensor_object(
      TensorRecord{std::move(descriptor), {}, std::move(dtype), std::move(device), std::move(array.store)});
}

}  // namespace velmir::py

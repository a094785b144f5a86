/*
 * Implements Tensor(...): binds the arguments, checks their kinds, validates them against each
 * other and copies the bytes into stores the tensor owns. tensor_new drives the helpers in a fixed
 * order: the data buffer's size is checked before anything is copied, the auxiliary buffers are
 * copied while the buffer table is built, and the layout and quantization are checked against that
 * table. The descriptor is then created and checked as a whole, and the data buffer is copied
 * last. A failing step raises, and the locals release what was held or copied so far.
 */
#include "model/tensor/tensor_class.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/error_mapping.hpp"
#include "binding/exceptions.hpp"
#include "binding/held_buffer.hpp"
#include "binding/shape_argument.hpp"
#include "model/device/device.hpp"
#include "model/dtype/dtype.hpp"
#include "model/dtype/dtype_traits.hpp"
#include "model/layout/layout_object.hpp"
#include "model/layout/layout_validation.hpp"
#include "model/metadata/metadata.hpp"
#include "model/quantization/quantization.hpp"
#include "model/store/python_store.hpp"
#include "model/tensor/data_buffer_need.hpp"
#include "velmir/core/extent_rule.hpp"
#include "velmir/core/quantization.hpp"
#include "velmir/core/shape.hpp"

namespace velmir::py {
namespace {

using core::BufferHandle;
using core::ElementType;

// The rows marked `true` are the parameters after `*` in the signature. The first three have no
// NoneIsAbsent, so a None there does not count as left out.
constexpr Param kParams[] = {
    {"buffer"},
    {"dtype"},
    {"shape"},
    {"device", Presence::NoneIsAbsent},
    {"aux_buffers", Presence::NoneIsAbsent, true},
    {"layout", Presence::NoneIsAbsent, true},
    {"quantization", Presence::NoneIsAbsent, true},
    {"statistics", Presence::NoneIsAbsent, true},
    {"shard", Presence::NoneIsAbsent, true},
    {"extension_type", Presence::NoneIsAbsent, true},
};
constexpr Signature kTensor{"Tensor", kParams};
// Positions in kParams, so both lists must change together: kAux is 4 and selects the row
// "aux_buffers". A row inserted in only one of them would shift every later argument.
enum Index : std::size_t { kBuffer, kDtype, kShape, kDevice, kAux, kLayout, kQuantization, kStatistics, kShard, kExtension };

constexpr char kCompositeRefused[] =
    "a composite layout cannot be given to velmir.Tensor: a composite head owns no buffers, which this class "
    "cannot represent. Use velmir.Composite, which holds a head and its members together (design record: "
    "composite tensors).";

// The arguments after the binding layer's kind checks, in the order it makes them.
struct GivenArguments {
  // The plain PyObject pointers are borrowed from the call's arguments and own nothing; what the
  // tensor keeps must be wrapped in a Ref first, as tensor_new does with dtype and device.
  PyObject* buffer;
  PyObject* dtype;
  ElementType element_type;
  ShapeItems shape;
  PyObject* device;  // nullptr: the default
  Ref aux_buffers;   // a tuple, or empty
  PyObject* layout;
  PyObject* quantization;
  std::optional<core::Statistics> statistics;
  std::optional<core::ShardDescriptor> shard;
  std::optional<core::ExtensionTypeDescriptor> extension_type;
};

// Returns the object itself rather than its value, so that the tensor reports the very Device the
// caller passed.
PyObject* py_to_device_object(PyObject* object) {
  device_class.py_to_value(object, "Device");
  return object;
}

// Braced initialisation runs the conversions in the order written.
template <std::size_t N>
GivenArguments checked_kinds(const BoundArguments<N>& bound) {
  // The order decides which error the caller sees: with both a wrong dtype and a wrong shard, the
  // dtype is reported. buffer, layout and quantization are only fetched here; tensor_new checks
  // them later.
  return GivenArguments{
      .buffer = bound.get(kBuffer),
      .dtype = bound.get(kDtype),
      .element_type = bound.convert(kDtype, py_to_element_type),
      .shape = bound.convert(kShape, py_to_shape_items),
      .device = bound.convert_optional(kDevice, py_to_device_object).value_or(nullptr),
      .aux_buffers = bound.get(kAux) != nullptr ? bound.convert(kAux, py_to_sequence) : Ref(),
      .layout = bound.get(kLayout),
      .quantization = bound.get(kQuantization),
      .statistics = bound.convert_optional(kStatistics, py_to_statistics),
      .shard = bound.convert_optional(kShard, py_to_shard),
      .extension_type = bound.convert_optional(kExtension, py_to_extension_type),
  };
}

// velmir.device.cpu as the registered submodule holds it.
Ref default_device() {
  Ref sys = checked(PyImport_ImportModule("sys"));
  Ref modules = checked(PyObject_GetAttrString(sys.get(), "modules"));
  // A plain lookup that imports nothing: if the submodule is not registered in sys.modules, the
  // KeyError reaches the caller.
  Ref submodule = checked(PyMapping_GetItemString(modules.get(), "velmir.device"));
  Ref cpu = checked(PyObject_GetAttrString(submodule.get(), "cpu"));
  // A module attribute can be rebound from Python, so its type is checked before tensor_new reads
  // a Placement out of it.
  if (!device_class.is_instance(cpu.get())) raise_not_instance(cpu.get(), "Device");
  return cpu;
}

core::LayoutDescriptor layout_argument(PyObject* object) {
  if (object == nullptr) return core::RowMajorLayout{};
  core::LayoutDescriptor layout = extract_layout(object);
  if (layout.holds<core::CompositeLayout>()) raise(ExceptionClass::UnsupportedError, kCompositeRefused);
  return layout;
}

// bytes (or a subclass), bytearray, or any object exporting one contiguous run of bytes.
std::optional<HeldBuffer> byte_buffer(PyObject* object) { return HeldBuffer::acquire_if_contiguous(object); }

// The section and a private dtype must come together, so both mismatches are refused. This has to
// run before check_data_buffer_need, which counts a private type by its section.
void check_extension_section(ElementType type, const std::optional<core::ExtensionTypeDescriptor>& section) {
  if (type.is_extension() && !section) {
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("dtype 0x{:02X} is a private extension type, which must describe itself: pass "
                      "extension_type=velmir.ExtensionType(...)",
                      type.tag()));
  }
  if (!type.is_extension() && section) {
    raise(ExceptionClass::InvalidDescriptorError,
          fmt::format("extension_type= was given but dtype {} is not a private extension type (tag 0xF0-0xFE); "
                      "the section describes the dtype and cannot stand alone",
                      element_type_name(type)));
  }
}

// A buffer of the caller's, placed on the tensor's device. Always accepted by the
// entry rules: 64-byte alignment (1 when empty), producer-synced.
BufferHandle caller_entry(std::size_t length, const Placement& placement) {
  return BufferHandle::from_wire(length, length == 0 ? 1 : core::kMinBufferAlignment, placement.kind,
                                 core::SyncMode::ProducerSynced, placement.memory_class);
}

// Parallel lists: stores[i] holds the bytes that entries[i] describes, and both belong to buffer i
// + 1 of the tensor.
struct AuxBuffers {
  std::vector<StorePtr> stores;
  std::vector<BufferHandle> entries;
};

AuxBuffers copy_aux_buffers(PyObject* items, const Placement& placement) {
  AuxBuffers aux;
  if (items == nullptr) return aux;
  const Py_ssize_t count = PyTuple_Size(items);
  // PyTuple_Size returns -1 with the Python exception already set, so no new message is made here.
  if (count < 0) throw PythonError{};
  aux.stores.reserve(static_cast<std::size_t>(count));
  aux.entries.reserve(static_cast<std::size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    // Held for one iteration only, which must cover store_from_slice because it reads the caller's
    // bytes. The index in the error counts within aux_buffers, so aux_buffers[0] is the tensor's
    // buffer 1.
    const std::optional<HeldBuffer> held = byte_buffer(PyTuple_GetItem(items, i));
    if (!held) {
      raise(ExceptionClass::BufferError,
            fmt::format("aux_buffers[{}]: expected bytes, bytearray, or a buffer-compatible object", i));
    }
    aux.entries.push_back(caller_entry(held->bytes().size(), placement));
    aux.stores.push_back(store_from_slice(held->bytes()));
  }
  return aux;
}

// Returns the encoded scheme, the form the descriptor stores, or nothing when no scheme was given.
// `buffers` must be the complete table with the data entry first, since the scheme's placement is
// checked against it.
std::optional<std::vector<std::uint8_t>> quantization_block(PyObject* object, const core::LayoutDescriptor& layout,
                                                            std::span<const BufferHandle> buffers) {
  if (object == nullptr) return std::nullopt;
  const core::QuantizationDescriptor scheme = extract_quantization(object);
  core_value_or_raise(core::validate_buffer_placement(scheme, buffers, 0), "invalid quantization");
  validate_quantization_indices(layout, scheme);
  return scheme.encode_to_vec();
}

// Strides are free values: one that reaches outside the data buffer would let a
// later export read past it, so the addressed bytes are checked here once.
void check_strided_extent(const core::TensorDescriptor& descriptor, std::uint64_t data_length) {
  if (!descriptor.layout().holds<core::StridedLayout>()) return;
  // A dynamic dimension leaves the addressed range unknown, so there is nothing to compare with
  // the buffer's length.
  if (std::ranges::any_of(descriptor.shape(), core::is_dynamic)) return;
  if (const auto range = core::addressed_range(descriptor, data_length); !range) {
    raise(ExceptionClass::BufferError, range.error().display());
  }
}

// A tensor that exists can be written: the encoder's structural checks (layout
// lists against the rank, the shard against the shape) run here, with its texts.
// A layout of a tag this version does not name is kept for a relay to pass on,
// though nothing writes it; such a tensor only has its shard checked.
void check_encodable(const core::TensorDescriptor& descriptor) {
  if (!descriptor.layout().holds<core::UnknownLayout>()) {
    // The encoded bytes are dropped; only whether encoding succeeds matters here.
    core_value_or_raise(descriptor.encode());
  } else if (descriptor.shard()) {
    core_value_or_raise(descriptor.shard()->validate_against_shape(descriptor.shape()));
  }
}

}  // namespace

Ref tensor_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kTensor, args, kwargs);
  const GivenArguments a = checked_kinds(bound);

  Ref device = a.device != nullptr ? Ref::borrow(a.device) : default_device();
  // A reference into the Device object, which `device` keeps alive; it is last used by
  // copy_aux_buffers, before `device` moves into the record.
  const Placement& placement = device_class.value(device.get());
  std::vector<std::uint64_t> shape = parse_shape(a.shape);
  core::LayoutDescriptor layout = layout_argument(a.layout);
  // Kept until the function returns, because the size checks and the final copy all read this one
  // view.
  const std::optional<HeldBuffer> data = byte_buffer(a.buffer);
  if (!data) raise(ExceptionClass::BufferError, "expected bytes, bytearray, or buffer-compatible object");
  check_extension_section(a.element_type, a.extension_type);
  // With shape (2, 3) and 4-byte elements a dense tensor needs 24 bytes, so a 20-byte buffer is
  // refused here, before any copy is made.
  check_data_buffer_need(layout, shape, a.element_type, a.extension_type, data->bytes().size());

  // Entry 0 is the data buffer and the auxiliary entries follow in the caller's order, as
  // TensorRecord requires: two auxiliary buffers give three entries.
  std::vector<BufferHandle> buffers{caller_entry(data->bytes().size(), placement)};
  AuxBuffers aux = copy_aux_buffers(a.aux_buffers.get(), placement);
  buffers.insert(buffers.end(), aux.entries.begin(), aux.entries.end());

  std::vector<std::uint64_t> sizes;
  sizes.reserve(buffers.size());
  for (const BufferHandle& entry : buffers) sizes.push_back(entry.byte_size());
  validate_layout(layout, shape, a.element_type, sizes);
  std::optional<std::vector<std::uint8_t>> quantization = quantization_block(a.quantization, layout, buffers);

  // shape, layout and buffers are moved from here, so the checks that need them as locals come
  // before this call and the later ones read the descriptor.
  core::TensorDescriptor descriptor = core_value_or_raise(
      core::TensorDescriptor::create({.element_type = a.element_type,
                                      .shape = std::move(shape),
                                      .layout = std::move(layout),
                                      .buffers = std::move(buffers),
                                      .quantization = std::move(quantization),
                                      .shard = a.shard,
                                      .statistics = a.statistics,
                                      .extension_type = a.extension_type}),
      "invalid tensor descriptor");
  check_encodable(descriptor);
  check_strided_extent(descriptor, data->bytes().size());

  // The data buffer is copied only now, after the last check, so a refused call never pays for
  // that copy. dtype and device are both filled in, so the record's accessors return the caller's
  // Dtype and the chosen Device instead of making new ones.
  TensorRecord record{
      .descriptor = std::move(descriptor),
      .aux = std::move(aux.stores),
      .dtype = Ref::borrow(a.dtype),
      .device = std::move(device),
      .data = store_from_slice(data->bytes()),
  };
  return create_tensor_object(std::move(record));
}

}  // namespace velmir::py

/*
 * Implements an immutable, hashable placement value and the parsing of what users pass for it. The
 * constructor turns each kind or memory class, given as a name or a wire byte, into a core tag
 * through py_to_tag, checks the ordinal and stores the three as a Placement. Equality, hash, repr
 * and properties all read that one struct. Registration also publishes a ready-made object for
 * each named kind in a submodule.
 */
#include "model/device/device.hpp"

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "binding/module.hpp"

namespace velmir::py {
namespace {

using core::DeviceTag;
using core::MemoryClass;

// A named array because a string literal cannot be a template argument, which is how the
// comparison slot receives this text.
constexpr char kOrderingRefused[] = "Device does not support ordering";

// The match is exact and case-sensitive: "standard" is found, "Standard" is not and gives no
// value.
std::optional<MemoryClass> memory_class_from_str(std::string_view text) {
  for (std::uint8_t byte = 0; byte < MemoryClass::kNamedCount; ++byte) {
    const auto named = MemoryClass::named(static_cast<MemoryClass::Kind>(byte));
    if (named.name() == text) return named;
  }
  return std::nullopt;
}

// A kind or a memory class as the user gave it: a name, or a wire byte that the
// core classifies. `Tag` is DeviceTag or MemoryClass.
struct TagSpace {
  // These strings are formatted through fmt::runtime, so the compiler does not check them. A new
  // TagSpace must keep the placeholders in number, order and kind, or formatting the error itself
  // fails.
  const char* unknown_name;      // "unknown ... '{}'; accepted: ..."
  const char* refused_byte;      // "invalid ... 0x{:02X}: {}"
  const char* wrong_type;        // "... must be a name or a wire byte, got {}"
};

constexpr TagSpace kKindSpace{
    "unknown device kind '{}'; accepted: cpu, cuda, rocm, metal, vulkan, webgpu, hexagon, level_zero, opencl "
    "\u2014 or a wire byte, for a private tag in 0xF0-0xFE",
    "invalid device tag 0x{:02X}: {}", "device kind must be a name or a wire byte, got {}"};

constexpr TagSpace kMemoryClassSpace{
    "unknown memory_class '{}'; accepted: standard, host_pinned, unified, peer "
    "\u2014 or a wire byte, for a private class in 0xF0-0xFE",
    "invalid memory_class 0x{:02X}: {}", "memory_class must be a name or a wire byte, got {}"};

// Text is looked up by name and an integer from 0 to 255 is left to the core to accept or refuse.
// If the core refuses byte 10 as a kind, the message starts "invalid device tag 0x0A". A bool
// counts as an int in Python, so True is read as byte 1.
template <class Tag, std::optional<Tag> (*from_str)(std::string_view)>
Tag py_to_tag(PyObject* object, const TagSpace& space) {
  if (PyUnicode_Check(object)) {
    const std::string_view text = py_to_str(object);
    if (auto tag = from_str(text)) return *tag;
    raise(ExceptionClass::InvalidDescriptorError, fmt::format(fmt::runtime(space.unknown_name), text));
  }
  if (PyLong_Check(object)) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    // The return value -1 is ambiguous: it may be the number -1, an overflow or a failure. Only a
    // pending exception marks the failure; the other two fall through to the range check.
    if (value == -1 && PyErr_Occurred() != nullptr) throw PythonError{};
    if (overflow == 0 && value >= 0 && value <= 0xFF) {
      const auto byte = static_cast<std::uint8_t>(value);
      const core::Result<Tag> tag = Tag::from_byte(byte);
      if (tag) return *tag;
      raise(ExceptionClass::InvalidDescriptorError,
            fmt::format(fmt::runtime(space.refused_byte), byte, tag.error().display()));
    }
  }
  // Reached by other types and also by integers outside one byte: 256 as a kind reports "device
  // kind must be a name or a wire byte, got int".
  raise(ExceptionClass::InvalidDescriptorError, fmt::format(fmt::runtime(space.wrong_type), type_name(object)));
}

constexpr Param kDeviceParams[] = {
    {"kind"}, {"device_id", Presence::NoneIsAbsent}, {"memory_class", Presence::NoneIsAbsent}};
constexpr Signature kDevice{"Device", kDeviceParams};

Ref device_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kDevice, args, kwargs);
  // The order of the checks decides which error is seen first. An ordinal that does not convert to
  // a 32-bit integer is reported before a bad kind, but a negative one only after kind and memory
  // class are accepted, so Device("bogus", -1) complains about the kind.
  const std::int32_t device_id = bound.convert_optional(1, py_to_int<std::int32_t>).value_or(0);
  const DeviceTag kind = py_to_tag<DeviceTag, device_tag_from_str>(bound.get(0), kKindSpace);
  const MemoryClass memory_class = bound.get(2) == nullptr
                                       ? MemoryClass::standard()
                                       : py_to_tag<MemoryClass, memory_class_from_str>(bound.get(2), kMemoryClassSpace);
  if (device_id < 0) {
    raise(ExceptionClass::InvalidDescriptorError, fmt::format("device_id must be non-negative, got {}", device_id));
  }
  return device_to_py({kind, memory_class, device_id});
}

// The defaulted operator== is a friend declared only inside Placement, so it cannot be named as a
// template argument; this wrapper can.
bool same_placement(const Placement& a, const Placement& b) { return a == b; }

// Mixes the same three fields that operator== compares, so equal placements hash alike. A field
// added to Placement may be left out here at the cost of collisions, but a field ignored by
// equality must never be mixed in.
std::int64_t placement_hash(const Placement& p) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (std::uint64_t{p.kind.byte()} * 0x9E3779B1ULL);
  // The multiplier differs from the one for the kind because XOR cancels equal terms: with a
  // shared one, kind byte 1 with memory class byte 1 would hash like 0 with 0.
  h ^= std::uint64_t{p.memory_class.byte()} * 0x85EBCA77ULL;
  h ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(p.device_id));
  return static_cast<std::int64_t>(h);
}

Ref repr_of(PyObject* self) { return str_to_py(device_repr(device_class.value(self))); }

template <Ref (*get)(const Placement&)>
constexpr PyGetSetDef device_property(const char* name, const char* doc) {
  return property<Placement, device_class, get>(name, doc);
}

PyGetSetDef device_properties[] = {
    device_property<[](const Placement& p) { return str_to_py(p.kind.name()); }>(
        "kind", "The device kind's name; \"private\" for every private tag."),
    device_property<[](const Placement& p) { return int_to_py(p.kind.byte()); }>(
        "tag", "The kind's wire byte (0 to 8, or the private byte)."),
    device_property<[](const Placement& p) { return int_to_py(p.device_id); }>(
        "device_id", "The ordinal among devices of this kind."),
    device_property<[](const Placement& p) { return str_to_py(p.memory_class.name()); }>(
        "memory_class", "The memory class's name; \"private\" for every private class."),
    device_property<[](const Placement& p) { return int_to_py(p.memory_class.byte()); }>(
        "memory_class_tag", "The memory class's wire byte (0 to 3, or the private byte)."),
    device_property<[](const Placement& p) { return bool_to_py(p.kind.is_private()); }>(
        "is_private", "True exactly when the kind is a private tag."),
    {},
};

// The hash slot has to accompany the comparison slot: a type that defines only the comparison
// becomes unhashable and could not serve as a dict key.
PyType_Slot device_slots[] = {
    {Py_tp_doc, const_cast<char*>("Device(kind, device_id=None, memory_class=None)\n--\n\n"
                                  "Where a buffer lives: a device kind (a name such as \"cuda\" or a wire byte),\n"
                                  "an ordinal among devices of that kind, and a memory class.")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&device_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&repr_of>)},
    {Py_tp_hash, reinterpret_cast<void*>(entry<&hash_of_value<Placement, device_class, &placement_hash>>)},
    {Py_tp_richcompare,
     reinterpret_cast<void*>(entry<&richcompare_refusing_order<Placement, device_class, &same_placement, kOrderingRefused>>)},
    {Py_tp_getset, device_properties},
    {},
};

PyType_Spec device_spec{"velmir.Device", 0, 0, kFinalImmutable, device_slots};

// The byte is added for private tags because they all share one name; 0xF1 prints as 'private'
// (0xF1) and stays distinct from 0xF2.
std::string quoted_tag(std::string_view name, bool is_private, std::uint8_t byte) {
  if (is_private) return fmt::format("'private' (0x{:02X})", byte);
  return fmt::format("'{}'", name);
}

}  // namespace

ValueClass<Placement> device_class(device_spec);

std::string device_repr(const Placement& p) {
  return fmt::format("velmir.Device(kind={}, device_id={}, memory_class={})",
                     quoted_tag(p.kind.name(), p.kind.is_private(), p.kind.byte()), p.device_id,
                     quoted_tag(p.memory_class.name(), p.memory_class.is_private(), p.memory_class.byte()));
}

// Compares against core::device_kind_name, which also names the submodule constants, so each
// constant's name is a kind string that the constructor accepts.
std::optional<DeviceTag> device_tag_from_str(std::string_view text) {
  for (std::uint8_t byte = 0; byte < DeviceTag::kNamedCount; ++byte) {
    if (core::device_kind_name(byte) == text) return DeviceTag::named(static_cast<DeviceTag::Kind>(byte));
  }
  return std::nullopt;
}

DeviceSelection resolve_device(PyObject* object) {
  if (object == nullptr || object == Py_None) return {core::DeviceTag::cpu(), core::MemoryClass::standard()};
  if (!device_class.is_instance(object)) raise(ExceptionClass::InvalidDescriptorError, "device must be a velmir.Device");
  const Placement& placement = device_class.value(object);
  return {placement.kind, placement.memory_class};
}

void register_devices(PyObject* module) {
  add_public(module, "Device", device_class.type_object());
  Ref submodule = new_submodule("device");
  for (std::uint8_t byte = 0; byte < DeviceTag::kNamedCount; ++byte) {
    const auto kind = DeviceTag::named(static_cast<DeviceTag::Kind>(byte));
    // Ordinal 0 and standard memory are the constructor's defaults too, so velmir.device.cuda
    // equals Device("cuda").
    add_public(submodule.get(), core::device_kind_name(byte),
               device_to_py({kind, MemoryClass::standard(), 0}).get());
  }
  // Published last, when the submodule already holds its constants.
  publish_submodule(module, submodule.get(), "velmir.device");
}

}  // namespace velmir::py

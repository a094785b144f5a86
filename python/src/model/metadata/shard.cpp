/*
 * Implements the Python class that places a tensor inside a larger one, wrapping one immutable
 * core value. The constructor turns two sequences into vectors and lets the core check them as a
 * pair; the getters and the repr read the stored value back.
 */
#include "model/metadata/metadata.hpp"

#include <string>

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/error_mapping.hpp"

namespace velmir::py {
namespace {

using core::ShardDescriptor;

std::vector<std::uint64_t> py_to_extents(PyObject* object) {
  // Holds the sequence for the duration of the conversion; the returned vector owns plain integers
  // and needs no Python object.
  const Ref items = py_to_sequence(object);
  return sequence_items(items.get(), py_to_int<std::uint64_t>);
}

constexpr Param kShardParams[] = {{"parent_shape"}, {"shard_offset"}};
constexpr Signature kShard{"Shard", kShardParams};

Ref shard_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kShard, args, kwargs);
  auto parent_shape = bound.convert(0, py_to_extents);
  auto shard_offset = bound.convert(1, py_to_extents);
  // Neither the lengths nor the offsets are compared with the shape before this call, so create()
  // is where a mismatch can be refused.
  return shard_to_py(core_value_or_raise(ShardDescriptor::create(std::move(parent_shape), std::move(shard_offset))));
}

Ref extents_to_py(std::span<const std::uint64_t> extents) {
  Ref tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(extents.size())));
  for (std::size_t i = 0; i < extents.size(); ++i) {
    // PyTuple_SetItem takes over the reference even when it fails, hence release(). If an item
    // cannot be made, the exception frees the partly filled tuple through its Ref.
    checked(PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), uint_to_py(extents[i]).release()));
  }
  return tuple;
}

// Prints lists although the properties return tuples, as in "Shard(parent_shape=[8, 4],
// shard_offset=[4, 0])".
Ref repr_of(PyObject* self) {
  const ShardDescriptor& shard = shard_class.value(self);
  return str_to_py(fmt::format("Shard(parent_shape=[{}], shard_offset=[{}])", fmt::join(shard.parent_shape(), ", "),
                               fmt::join(shard.shard_offset(), ", ")));
}

PyGetSetDef shard_properties[] = {
    property<ShardDescriptor, shard_class, [](const ShardDescriptor& s) { return extents_to_py(s.parent_shape()); }>(
        "parent_shape", "The shape of the whole logical tensor, as a tuple."),
    property<ShardDescriptor, shard_class, [](const ShardDescriptor& s) { return extents_to_py(s.shard_offset()); }>(
        "shard_offset", "Where this tensor starts inside the whole, per dimension, as a tuple."),
    {},
};

PyType_Slot shard_slots[] = {
    {Py_tp_doc, const_cast<char*>("Shard(parent_shape, shard_offset)\n--\n\n"
                                  "Where a tensor lies inside a larger logical tensor: the whole's shape and this\n"
                                  "part's offset in each dimension.")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&shard_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&repr_of>)},
    {Py_tp_getset, shard_properties},
    {},
};

PyType_Spec shard_spec{"velmir.Shard", 0, 0, kFinalImmutable, shard_slots};

}  // namespace

ValueClass<ShardDescriptor> shard_class(shard_spec);

}  // namespace velmir::py

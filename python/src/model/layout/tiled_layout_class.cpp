// TiledLayout: one level of tiling with its nested levels; the core builds and
// checks the chain.

#include "binding/args.hpp"
#include "model/layout/layout_arguments.hpp"
#include "model/layout/layout_class_support.hpp"
#include "model/layout/layout_specs.hpp"
#include "velmir/core/layout_traits.hpp"

namespace velmir::py {
namespace {

using core::TiledLayout;

// The option name of an order byte: the name of a dense layout's tag, else
// "extension" (a byte the core never accepts in a tiling).
std::string_view tile_order_name(std::uint8_t tag) {
  // The lookup can come back empty, so kind is tested before it is dereferenced.
  const auto kind = core::named_layout_kind(tag);
  return kind && core::is_dense_layout(*kind) ? core::layout_kind_name(*kind) : "extension";
}

// Inverts tile_order_name by trying each order byte in turn, which avoids a second table that
// could drift from the first. This relies on the order constants being consecutive, from row-major
// up to and including tiled. The names in the error text are written by hand and must follow any
// change of that range.
std::uint8_t tag_for_tile_name(std::string_view name) {
  for (std::uint8_t tag = core::kTiledOrderRowMajor; tag <= core::kTiledOrderTiled; ++tag) {
    if (tile_order_name(tag) == name) return tag;
  }
  raise(PyExc_ValueError,
        fmt::format("invalid tile ordering {}: expected 'row_major', 'col_major', 'strided', or 'tiled'",
                    string_literal(name)));
}

constexpr Param kTiledParams[] = {
    {"tile_shape"},
    {"outer_layout", Presence::Optional},
    {"inner_layout", Presence::Optional},
    {"outer_strides", Presence::NoneIsAbsent},
    {"inner_strides", Presence::NoneIsAbsent},
    {"inner_tiled", Presence::NoneIsAbsent},
};
constexpr Signature kTiled{"TiledLayout", kTiledParams};

// Checks the type and returns the same pointer, without taking a reference or reading the value.
// The arguments of the running call keep the object alive until tiled_new copies from it.
PyObject* py_to_tiled_object(PyObject* object) {
  if (!layout_class(core::LayoutKind::Tiled).is_instance(object)) raise_not_instance(object, "TiledLayout");
  return object;
}

// Converts all arguments first, then copies the nested level, then resolves the two names, outer
// before inner. A wrongly typed argument is thus reported ahead of a misspelt ordering. Whether
// the orders, strides and nested level fit together is decided by create().
Ref tiled_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kTiled, args, kwargs);
  auto tile_shape = bound.convert(0, py_to_ints<std::uint64_t>);
  const std::string_view outer_name = bound.convert_optional(1, py_to_str).value_or("row_major");
  const std::string_view inner_name = bound.convert_optional(2, py_to_str).value_or("row_major");
  // Absent strides stay an empty optional instead of becoming an empty vector, so create() can
  // tell "not given" from a sequence of length zero.
  auto outer_strides = bound.convert_optional(3, py_to_ints<std::int64_t>);
  auto inner_strides = bound.convert_optional(4, py_to_ints<std::int64_t>);
  const auto inner_object = bound.convert_optional(5, py_to_tiled_object);

  std::optional<TiledLayout> inner;
  // The new layout gets its own copy of the nested level. The later std::move empties only this
  // local, never the Python object that the caller passed.
  if (inner_object) inner = guarded<TiledLayout>(*inner_object);
  const std::uint8_t outer_tag = tag_for_tile_name(outer_name);
  const std::uint8_t inner_tag = tag_for_tile_name(inner_name);
  return wrap_layout(core_value_or_raise(TiledLayout::create(std::move(tile_shape), outer_tag, inner_tag, std::move(outer_strides),
                                                 std::move(inner_strides), std::move(inner))));
}

// Levels below this depth print as "...".
constexpr std::size_t kDeepestPrintedLevel = 3;

// Recurses along the chain of nested levels, building the innermost text first. The outermost
// level has depth 0, so depths 0 to 3 are written out: in a chain of six, the fourth level ends
// with "inner_tiled=..." and the last two are not visited. This bounds both the text and the
// recursion for long chains.
std::string tiled_repr_at(const TiledLayout& level, std::size_t depth) {
  std::string nested;
  if (const TiledLayout* inner = level.inner_tiled()) {
    nested = depth == kDeepestPrintedLevel ? ", inner_tiled=..." : ", inner_tiled=" + tiled_repr_at(*inner, depth + 1);
  }
  return fmt::format("TiledLayout(tile_shape={}, outer_layout='{}', inner_layout='{}'{})",
                     tuple_text(level.tile_shape()), tile_order_name(level.outer_layout()),
                     tile_order_name(level.inner_layout()), nested);
}

std::string tiled_repr(const TiledLayout& l) { return tiled_repr_at(l, 0); }

// Keeps None and an empty tuple apart: None means the layout has no strides of this kind.
Ref optional_strides_to_py(const std::optional<std::vector<std::int64_t>>& strides) {
  return strides ? tuple_to_py(std::span(*strides)) : none();
}

// inner_tiled() gives a pointer into the outer layout, so the last getter copies the level before
// wrapping it; the result stays valid after the outer object is gone. Two reads return two
// distinct objects, so compare them by value and not with "is".
PyGetSetDef tiled_properties[] = {
    layout_field<TiledLayout, [](const TiledLayout& l) { return tuple_to_py(l.tile_shape()); }>(
        "tile_shape", "The tile's extent per dimension."),
    layout_field<TiledLayout, [](const TiledLayout& l) { return str_to_py(tile_order_name(l.outer_layout())); }>(
        "outer_layout", "How the tiles are ordered: \"row_major\", \"col_major\" or \"strided\"."),
    layout_field<TiledLayout, [](const TiledLayout& l) { return str_to_py(tile_order_name(l.inner_layout())); }>(
        "inner_layout", "How elements are ordered inside a tile; \"tiled\" for a nested level."),
    layout_field<TiledLayout, [](const TiledLayout& l) { return optional_strides_to_py(l.outer_strides()); }>(
        "outer_strides", "The tile strides when outer_layout is \"strided\", else None."),
    layout_field<TiledLayout, [](const TiledLayout& l) { return optional_strides_to_py(l.inner_strides()); }>(
        "inner_strides", "The element strides when inner_layout is \"strided\", else None."),
    layout_field<TiledLayout,
                 [](const TiledLayout& l) { return l.inner_tiled() ? wrap_layout(TiledLayout(*l.inner_tiled())) : none(); }>(
        "inner_tiled", "A new TiledLayout holding a copy of the nested level, or None."),
    {},
};

// The defaults written in the doc text repeat the value_or("row_major") calls in tiled_new and
// have to change together with them.
PyType_Slot tiled_slots[] = {
    {Py_tp_doc, const_cast<char*>("TiledLayout(tile_shape, outer_layout='row_major', inner_layout='row_major', "
                                  "outer_strides=None, inner_strides=None, inner_tiled=None)\n--\n\n"
                                  "Elements in tiles: an order of the tiles and an order inside each tile,\n"
                                  "which may itself be a nested tiling.")},
    new_slot<&tiled_new>(),
    repr_slot<TiledLayout, &tiled_repr>(),
    {Py_tp_getset, tiled_properties},
    {},
};

}  // namespace

PyType_Spec tiled_layout_spec{"velmir.TiledLayout", 0, 0, kConcreteLayoutFlags, tiled_slots};

}  // namespace velmir::py

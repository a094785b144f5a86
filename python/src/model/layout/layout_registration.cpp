// Registration of the layout classes and the function layout_tag_kind.

#include "binding/args.hpp"
#include "binding/module.hpp"
#include "model/layout/layout_class_support.hpp"

namespace velmir::py {
namespace {

constexpr Param kTagKindParams[] = {{"tag"}};
constexpr Signature kTagKind{"layout_tag_kind", kTagKindParams};

// The conversion to uint8 refuses numbers outside 0-255. Within that range a tag that is not valid
// is an answer, "invalid", and not an exception.
Ref layout_tag_kind(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kTagKind, args, nargs, kwnames);
  const auto tag = bound.convert(0, py_to_int<std::uint8_t>);
  return str_to_py(core::layout_tag_kind_name(core::layout_tag_kind(tag)));
}

// CPython keeps a pointer to this definition, so it needs static storage.
PyMethodDef layout_tag_kind_def{
    "layout_tag_kind", fastcall<&layout_tag_kind>(), kFastcall,
    "layout_tag_kind(tag)\n--\n\n"
    "Where a layout tag byte falls: \"named\", \"reserved\", \"private\" or \"invalid\"."};

}  // namespace

// Layout is added before the classes derived from it, which follow in table order under their
// names without the "velmir." prefix.
void register_layouts(PyObject* module) {
  add_function(module, layout_tag_kind_def);
  add_public(module, "Layout", layout_base.type_object());
  for (LayoutClassRow& row : layout_classes) add_public(module, row.class_name(), row.cls.type_object());
}

}  // namespace velmir::py

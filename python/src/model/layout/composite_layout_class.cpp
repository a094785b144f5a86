// CompositeLayout, the virtual head of a composite, and the composition-rule
// argument it shares with the Composite constructor.

#include "binding/args.hpp"
#include "binding/exceptions.hpp"
#include "model/layout/layout_arguments.hpp"
#include "model/layout/layout_class_support.hpp"
#include "model/layout/layout_specs.hpp"
#include "model/layout/option_names.hpp"

namespace velmir::py {

using core::CombineOp;
using core::CompositeLayout;
using core::CompositionRule;

// The rule name is resolved before combine_op is looked at, so when both are bad the rule is the
// one reported. The kind then decides whether combine_op is required or forbidden: ("overlay",
// "add") gives an overlay rule, while ("group", "add") and ("overlay", nothing) are both refused.
CompositionRule parse_composition_rule(std::string_view rule, std::optional<std::string_view> combine_op) {
  const auto kind = option_value<CompositionRule::Kind>(kCompositionRuleNames, rule);
  if (!kind) {
    raise(PyExc_ValueError, fmt::format("invalid composition rule {}: expected 'partition', 'overlay', or 'group'",
                                        string_literal(rule)));
  }
  // Overlay is the one kind that carries an operation. The presence test has to come before the
  // lookup, which dereferences combine_op.
  if (*kind == CompositionRule::Kind::Overlay) {
    if (!combine_op) raise(PyExc_ValueError, "an overlay composition requires combine_op='replace' or combine_op='add'");
    const auto op = option_value<CombineOp>(kCombineOpNames, *combine_op);
    if (!op) {
      raise(PyExc_ValueError,
            fmt::format("invalid combine_op {}: expected 'replace' or 'add'", string_literal(*combine_op)));
    }
    return CompositionRule::overlay(*op);
  }
  // Only partition and group get this far. Ignoring the argument would build a head that differs
  // from what the caller wrote, so it is an error instead.
  if (combine_op) {
    raise(PyExc_ValueError,
          fmt::format("combine_op does not apply to a {} composition; it is only meaningful for 'overlay'",
                      string_literal(rule)));
  }
  // Overlay has already returned, so whatever is not Group counts as Partition. A further kind
  // added to kCompositionRuleNames needs its own branch before this line.
  return *kind == CompositionRule::Kind::Group ? CompositionRule::group() : CompositionRule::partition();
}

namespace {

// The order of the entries fixes the indices that composite_new passes to convert. An explicit
// combine_op=None counts as not given.
constexpr Param kCompositeParams[] = {
    {"composition_rule"}, {"member_count"}, {"combine_op", Presence::NoneIsAbsent}};
constexpr Signature kComposite{"CompositeLayout", kCompositeParams};

Ref composite_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kComposite, args, kwargs);
  const std::string_view rule_name = bound.convert(0, py_to_str);
  const auto member_count = bound.convert(1, py_to_int<std::uint32_t>);
  const auto combine_op = bound.convert_optional(2, py_to_str);
  const CompositionRule rule = parse_composition_rule(rule_name, combine_op);
  // The core keeps one 32-bit count for itself. That number passes the integer conversion above,
  // so it has to be refused separately.
  if (member_count == core::kOpenCompositeMemberCount) raise_core_error(core::Error::open_composite_reserved());
  return wrap_layout(CompositeLayout{rule, member_count});
}

// Looks the kind up in the table that parse_composition_rule reads, so the text shown is text the
// constructor accepts.
std::string_view rule_name(const CompositeLayout& l) {
  return option_name<CompositionRule::Kind>(kCompositionRuleNames, l.composition_rule.kind());
}

// The result reads as a constructor call. The combine_op part appears only when the rule has one:
// CompositeLayout(composition_rule='partition', member_count=3), but
// CompositeLayout(composition_rule='overlay', member_count=2, combine_op='add').
std::string composite_repr(const CompositeLayout& l) {
  const auto op = l.composition_rule.combine_op();
  const std::string op_text = op ? fmt::format(", combine_op='{}'", option_name<CombineOp>(kCombineOpNames, *op)) : "";
  return fmt::format("CompositeLayout(composition_rule='{}', member_count={}{})", rule_name(l), l.member_count,
                     op_text);
}

Ref combine_op_to_py(const CompositeLayout& l) {
  const auto op = l.composition_rule.combine_op();
  return op ? str_to_py(option_name<CombineOp>(kCombineOpNames, *op)) : none();
}

// CPython reads this array until it meets an entry without a name, so the empty one must stay
// last.
PyGetSetDef composite_properties[] = {
    layout_field<CompositeLayout, [](const CompositeLayout& l) { return str_to_py(rule_name(l)); }>(
        "composition_rule", "How the members make up the head: \"partition\", \"overlay\" or \"group\"."),
    layout_field<CompositeLayout, combine_op_to_py>(
        "combine_op", "\"replace\" or \"add\" for an overlay; None for partition and group."),
    layout_field<CompositeLayout, [](const CompositeLayout& l) { return uint_to_py(l.member_count); }>(
        "member_count", "The number of members that follow the head."),
    {},
};

PyType_Slot composite_slots[] = {
    {Py_tp_doc, const_cast<char*>("CompositeLayout(composition_rule, member_count, combine_op=None)\n--\n\n"
                                  "The virtual head of a composite: it owns no buffers, only the rule and the\n"
                                  "number of members.")},
    new_slot<&composite_new>(),
    repr_slot<CompositeLayout, &composite_repr>(),
    {Py_tp_getset, composite_properties},
    {},
};

}  // namespace

// Defined outside the unnamed namespace because the class table refers to it from another source.
PyType_Spec composite_layout_spec{"velmir.CompositeLayout", 0, 0, kConcreteLayoutFlags,
                                  composite_slots};

}  // namespace velmir::py

/*
 * Turns constructor arguments or already decoded parts into a CompositeRecord, then answers
 * properties, repr and comparison from that record. The constructor path converts the arguments,
 * wraps the members, bounds the nesting, builds the head, derives the member descriptors and runs
 * the core validator, so a record exists only once the last check has passed. The path for decoded
 * parts shares the wrapping and the depth count but runs no validator and fills in no roles. Each
 * record stores its own depth, so a new composite looks just one level down to learn its own, and
 * the recursive repr and equality rest on that bound.
 */
#include "model/composite/composite_class.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/error_mapping.hpp"
#include "binding/module.hpp"
#include "binding/shape_argument.hpp"
#include "model/descriptor/descriptor_class.hpp"
#include "model/descriptor/descriptor_values.hpp"
#include "model/dtype/dtype.hpp"
#include "model/layout/layout_arguments.hpp"
#include "model/layout/layout_object.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/core/composite_depth.hpp"
#include "velmir/core/composite_validator.hpp"
#include "velmir/io/error.hpp"

namespace velmir::py {
namespace {

using core::CompositeMemberDescriptor;
using core::MemberRole;
using core::TensorDescriptor;

// The kind's numeric value is the index, so a new kind needs its name added at the matching
// position.
constexpr std::string_view kRuleNames[] = {"partition", "overlay", "group"};  // CompositionRule::Kind order

// The head must carry a composite layout, since the result of composite_layout() is dereferenced
// unchecked. Both ways of making a record are expected to supply such a head.
std::string_view rule_name(const TensorDescriptor& head) {
  return kRuleNames[static_cast<std::size_t>(head.composite_layout()->composition_rule.kind())];
}

// The reference points into the member object's own record, so it is good only while that object
// is alive. Callers here copy the descriptor while the Member still holds its reference.
const TensorDescriptor& own_descriptor(const Member& member) {
  return member.composite ? composite_record(member.object.get()).head : tensor_record(member.object.get()).descriptor;
}

// Reads the stored depth of direct members instead of walking the tree. With no composite among
// the members the result is 1; with a tensor, a composite of depth 1 and one of depth 2 it is 3.
std::size_t depth_over(std::span<const Member> members) {
  std::size_t deepest = 0;
  for (const Member& member : members)
    if (member.composite) deepest = std::max(deepest, composite_record(member.object.get()).depth);
  return deepest + 1;
}

// The count is later narrowed to 32 bits for the layout, where 2^32 would wrap to 0, so this has
// to run first. The value 2^32-1 fits but is reserved for an open composite, which leaves
// 4294967294 as the largest count accepted.
void check_member_count(std::size_t count) {
  if (count > std::numeric_limits<std::uint32_t>::max())
    raise(ExceptionClass::InvalidDescriptorError, "a composite cannot have more than 2^32-1 members");
  if (count == std::numeric_limits<std::uint32_t>::max()) raise_core_error(core::Error::open_composite_reserved());
}

// In an overlay, a member without a role gets one by position, while a member that already has one
// keeps it. Three plain tensors become base, correction, correction; if the second already carries
// a role, the first and third are still filled in as base and correction. The roles go into the
// composite's copies, and the member objects keep their own descriptors.
std::vector<TensorDescriptor> member_descriptors_of(std::span<const Member> members, bool overlay) {
  std::vector<TensorDescriptor> descriptors;
  descriptors.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const TensorDescriptor& own = own_descriptor(members[i]);
    if (overlay && !own.composite_member()) {
      descriptors.push_back(
          own.with_composite_member(CompositeMemberDescriptor{i == 0 ? MemberRole::Base : MemberRole::Correction}));
    } else {
      descriptors.push_back(own);
    }
  }
  return descriptors;
}

// The validator takes the members one at a time in member order, and a failure at any step raises
// at once. The finish step runs for an empty member list too, so its verdict is needed before a
// composite may be created.
void check_rules(const TensorDescriptor& head, std::span<const TensorDescriptor> members) {
  auto validator = core_value_or_raise(core::CompositeValidator::create(head));
  for (const auto& member : members) core_value_or_raise(validator.push_member(member));
  core_value_or_raise(std::move(validator).finish());
}

// An entry's position is the index composite_new passes to convert, so reordering this table means
// changing those indices as well.
constexpr Param kCompositeParams[] = {
    {"composition_rule"},
    {"shape", Presence::Required, true},
    {"dtype", Presence::Required, true},
    {"members", Presence::Required, true},
    {"combine_op", Presence::NoneIsAbsent, true},
};
constexpr Signature kComposite{"Composite", kCompositeParams};

// The conversion is called for its type check alone and its result is dropped. Keeping the object
// itself lets the dtype property hand back the very Dtype that was passed in.
Ref py_to_dtype_object(PyObject* object) {
  py_to_element_type(object);
  return Ref::borrow(object);
}

// All arguments are converted before their meaning is checked, so a wrong type is reported ahead
// of a bad rule, shape or member.
Ref composite_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kComposite, args, kwargs);
  const std::string_view rule_text = bound.convert(0, py_to_str);
  const ShapeItems shape_items = bound.convert(1, py_to_shape_items);
  Ref dtype = bound.convert(2, py_to_dtype_object);
  const Ref member_tuple = bound.convert(3, py_to_sequence);
  const auto combine_op = bound.convert_optional(4, py_to_str);

  const core::CompositionRule rule = parse_composition_rule(rule_text, combine_op);
  auto shape = parse_static_shape(shape_items, "velmir.Composite()");
  const Py_ssize_t count = PyTuple_Size(member_tuple.get());
  std::vector<Member> members;
  members.reserve(static_cast<std::size_t>(count));
  // PyTuple_GetItem lends its reference, and extract_member takes a new one, so the members
  // outlive the temporary tuple.
  for (Py_ssize_t i = 0; i < count; ++i)
    members.push_back(extract_member(PyTuple_GetItem(member_tuple.get(), i), static_cast<std::size_t>(i)));
  // Depth and count are settled before the head is built and the members validated: a tree that is
  // too deep gets the nesting error, and the cast to 32 bits below cannot lose digits.
  const std::size_t depth = depth_over(members);
  check_composite_levels(depth);
  check_member_count(members.size());

  // The head has no buffers of its own; the bytes stay with the member tensors.
  auto head = TensorDescriptor::create({
      .element_type = dtype_class.value(dtype.get()),
      .shape = std::move(shape),
      .layout = core::CompositeLayout{rule, static_cast<std::uint32_t>(members.size())},
      .buffers = {},
  });
  if (!head) raise_core_error(head.error(), "invalid composite head");
  // This must follow the head's creation and come before validation, because the validator has to
  // see the overlay roles as the composite will hold them.
  auto descriptors = member_descriptors_of(members, rule.kind() == core::CompositionRule::Kind::Overlay);
  check_rules(*head, descriptors);
  // The head and descriptors are moved from here, so nothing after this point may read them.
  return composite_class.create(
      CompositeRecord{std::move(*head), std::move(members), std::move(descriptors), std::move(dtype), depth});
}

// Follows Python's tuple notation: a single dimension 3 gives "(3,)", dimensions 2 and 3 give "(2,
// 3)", and rank 0 gives "()".
std::string shape_text(std::span<const std::uint64_t> shape) {
  if (shape.size() == 1) return fmt::format("({},)", shape[0]);
  return fmt::format("({})", fmt::join(shape, ", "));
}

// Two levels of nesting list their members; deeper ones print "…".
std::string repr_at(const CompositeRecord& composite, int depth) {
  std::string members = "\u2026";
  // The outermost composite has depth 0 and its direct composite members depth 1, and both list
  // their members. A composite at depth 2 still shows its rule and shape, but its list is just the
  // ellipsis, which ends the recursion.
  if (depth < 2) {
    members.clear();
    for (std::size_t i = 0; i < composite.members.size(); ++i) {
      if (i > 0) members += ", ";
      const Member& member = composite.members[i];
      members += member.composite ? repr_at(composite_record(member.object.get()), depth + 1) : "Tensor";
    }
  }
  return fmt::format("velmir.Composite(rule='{}', shape={}, members=[{}])", rule_name(composite.head),
                     shape_text(composite.head.shape()), members);
}

Ref repr_of(PyObject* self) { return str_to_py(repr_at(composite_record(self), 0)); }

// Descriptors only: buffer contents are never compared.
bool equal(const CompositeRecord& a, const CompositeRecord& b) {
  // Equal sizes are established first because the loop uses one index for both lists.
  if (!(a.head == b.head) || a.members.size() != b.members.size()) return false;
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    const Member& x = a.members[i];
    const Member& y = b.members[i];
    if (x.composite != y.composite) return false;
    // Nested composites are compared as whole trees, since equal heads say nothing about the
    // members beneath them. Tensors are compared through the descriptors held by the composite, so
    // roles filled in for an overlay count.
    if (x.composite) {
      if (!equal(composite_record(x.object.get()), composite_record(y.object.get()))) return false;
    } else if (!(a.member_descriptors[i] == b.member_descriptors[i])) {
      return false;
    }
  }
  return true;
}

// Ordering operators get NotImplemented, which leads Python to raise TypeError when the other
// operand has no answer either. An object of another type simply compares unequal.
Ref richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) return Ref::borrow(Py_NotImplemented);
  const bool same = is_composite(other) && equal(composite_record(self), composite_record(other));
  // One expression serves both operators: for two different composites under !=, same is false and
  // op == Py_EQ is false, so the two agree and the result is True.
  return Ref::borrow(same == (op == Py_EQ) ? Py_True : Py_False);
}

// Equality goes by descriptors, and no matching hash is offered, so a Composite cannot be a dict
// key or a set element.
Py_hash_t refuse_hash(PyObject*) { raise(PyExc_TypeError, "unhashable type: 'Composite'"); }

Ref ndim_of(const CompositeRecord& c) { return uint_to_py(c.head.rank()); }

Ref shape_of(const CompositeRecord& c) { return shape_to_py(c.head.shape()); }

Ref dtype_of(const CompositeRecord& c) { return c.dtype; }

Ref layout_of(const CompositeRecord& c) { return layout_to_py(c.head.layout()); }

Ref members_of(const CompositeRecord& c) {
  Ref tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(c.members.size())));
  // PyTuple_SetItem takes over the reference it is given, so a copy of the Ref is released into
  // the tuple and the record keeps its own.
  for (std::size_t i = 0; i < c.members.size(); ++i)
    checked(PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), Ref(c.members[i].object).release()));
  return tuple;
}

Ref member_count_of(const CompositeRecord& c) { return uint_to_py(c.members.size()); }

// Reads the composite's copies of the descriptors, not the members' own. A plain tensor used first
// in an overlay therefore shows as "base" here, although its own descriptor has no role.
Ref member_roles_of(const CompositeRecord& c) {
  Ref tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(c.member_descriptors.size())));
  for (std::size_t i = 0; i < c.member_descriptors.size(); ++i) {
    const auto& section = c.member_descriptors[i].composite_member();
    Ref role = !section ? Ref::borrow(Py_None)
               : section->member_role == MemberRole::Base ? str_to_py("base")
                                                          : str_to_py("correction");
    checked(PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), role.release()));
  }
  return tuple;
}

Ref descriptor_of(const CompositeRecord& c) { return descriptor_to_py(c.head); }

// The empty last entry ends the table for the interpreter and must stay last.
PyGetSetDef composite_properties[] = {
    property<CompositeRecord, composite_class, &ndim_of>("ndim", "The head's rank."),
    property<CompositeRecord, composite_class, &shape_of>("shape", "The head's shape, as a tuple of ints."),
    property<CompositeRecord, composite_class, &dtype_of>("dtype", "The element type the composite presents."),
    property<CompositeRecord, composite_class, &layout_of>("layout",
                                                            "A new CompositeLayout for the head's rule and member count."),
    property<CompositeRecord, composite_class, &members_of>(
        "members", "The member Tensor and Composite objects, in member order, as a tuple."),
    property<CompositeRecord, composite_class, &member_count_of>("member_count", "The number of members."),
    property<CompositeRecord, composite_class, &member_roles_of>(
        "member_roles", "Per member: \"base\" or \"correction\" in an overlay, None when the member has no role."),
    property<CompositeRecord, composite_class, &descriptor_of>("descriptor",
                                                                "A new Descriptor holding a copy of the head."),
    {},
};

// CPython reads the first line and the "--" line as the signature shown by inspect and help, so
// that layout must be kept when parameters change.
constexpr char kCompositeDoc[] =
    "Composite(composition_rule, *, shape, dtype, members, combine_op=None)\n"
    "--\n"
    "\n"
    "A composite tensor: one logical tensor of `shape` and `dtype` made of member\n"
    "tensors and composites by a composition rule. The whole tree is checked by the\n"
    "composite rules before the object exists, and it never changes.\n"
    "\n"
    "composition_rule  \"partition\" (members tile the head through their shards),\n"
    "                  \"overlay\" (a base member and corrections over it; needs\n"
    "                  combine_op \"replace\" or \"add\") or \"group\" (a plain list)\n"
    "shape             a sequence of ints, every dimension known\n"
    "dtype             a velmir.Dtype\n"
    "members           a sequence of velmir.Tensor and velmir.Composite objects; in an\n"
    "                  overlay, members without a role become the base (the first)\n"
    "                  and corrections (the others)\n"
    "\n"
    "Composites nest at most 64 levels deep.";

// The handlers return Ref or throw, which a C slot cannot take directly, so each is installed
// through entry.
PyType_Slot composite_slots[] = {
    {Py_tp_doc, const_cast<char*>(kCompositeDoc)},
    {Py_tp_new, reinterpret_cast<void*>(entry<&composite_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&repr_of>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(entry<&richcompare>)},
    {Py_tp_hash, reinterpret_cast<void*>(entry<&refuse_hash>)},
    {Py_tp_getset, composite_properties},
    {},
};

PyType_Spec composite_spec{"velmir.Composite", 0, 0, kFinalImmutable, composite_slots};

}  // namespace

ValueClass<CompositeRecord> composite_class(composite_spec);

// The flag stored beside the reference decides later which record accessor is used on the object,
// so it must match the object's real type. The index serves the error message alone.
Member extract_member(PyObject* object, std::size_t index) {
  if (is_tensor(object)) return {Ref::borrow(object), false};
  if (is_composite(object)) return {Ref::borrow(object), true};
  raise(PyExc_TypeError, fmt::format("members[{}] must be a velmir.Tensor or a velmir.Composite, got {}", index,
                                     type_name(object)));
}

// Deeper trees could be built here but written by no writer and read by no
// reader; bounding them also bounds every recursion over a composite.
void check_composite_levels(std::size_t levels) {
  // The limit itself is allowed: 64 levels pass and 65 raise.
  if (levels > core::kMaxCompositeDepth)
    raise(ExceptionClass::InvalidDescriptorError, io::Error::composite_too_deep(core::kMaxCompositeDepth).display());
}

Ref composite_from_parts(TensorDescriptor head, std::span<const Ref> member_objects) {
  std::vector<Member> members;
  members.reserve(member_objects.size());
  for (std::size_t i = 0; i < member_objects.size(); ++i) members.push_back(extract_member(member_objects[i].get(), i));
  // The readers' own limits, or the stream conversion's, have bounded the depth.
  const std::size_t depth = depth_over(members);
  // Descriptors are copied as the members carry them, with no roles added, so an overlay's members
  // must arrive with their roles already set.
  std::vector<TensorDescriptor> descriptors;
  descriptors.reserve(members.size());
  for (const Member& member : members) descriptors.push_back(own_descriptor(member));
  // The element type has to be read before the head is moved into the record below.
  Ref dtype = dtype_to_py(head.element_type());
  return composite_class.create(
      CompositeRecord{std::move(head), std::move(members), std::move(descriptors), std::move(dtype), depth});
}

void register_composite(PyObject* module) { add_public(module, "Composite", composite_class.type_object()); }

}  // namespace velmir::py

// BlockPagedLayout: a paged key/value cache. Its fields are stored as given;
// the layout rules apply when a tensor is built or a descriptor decoded.

#include "binding/args.hpp"
#include "binding/exceptions.hpp"
#include "model/layout/layout_arguments.hpp"
#include "model/layout/layout_class_support.hpp"
#include "model/layout/layout_specs.hpp"
#include "model/layout/option_names.hpp"
#include "model/quantization/quantization.hpp"

namespace velmir::py {
namespace {

using core::BlockPagedLayout;
using core::BlockTableIndexType;
using core::KvRole;

constexpr Param kBlockPagedParams[] = {
    {"page_size"},
    {"num_pages"},
    {"paged_axis"},
    {"num_seqs"},
    {"kv_role", Presence::Optional},
    {"layer_index", Presence::NoneIsAbsent},
    {"block_table_index_type", Presence::Optional},
};
constexpr Signature kBlockPaged{"BlockPagedLayout", kBlockPagedParams};

Ref block_paged_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kBlockPaged, args, kwargs);
  BlockPagedLayout layout;
  layout.page_size = bound.convert(0, py_to_int<std::uint32_t>);
  layout.num_pages = bound.convert(1, py_to_int<std::uint64_t>);
  layout.paged_axis = bound.convert(2, py_to_int<std::uint32_t>);
  layout.num_seqs = bound.convert(3, py_to_int<std::uint32_t>);
  const std::string_view role_name = bound.convert_optional(4, py_to_str).value_or("key");
  layout.layer_index = bound.convert_optional(5, py_to_int<std::uint32_t>);
  const std::string_view index_type_name = bound.convert_optional(6, py_to_str).value_or("uint32");

  const auto role = option_value<KvRole>(kKvRoleNames, role_name);
  if (!role) {
    raise(PyExc_ValueError,
          fmt::format("invalid kv_role {}: expected 'key', 'value', or 'fused'", string_literal(role_name)));
  }
  const auto index_type = option_value<BlockTableIndexType>(kIndexTypeNames, index_type_name);
  if (!index_type) {
    raise(PyExc_ValueError, fmt::format("invalid block_table_index_type {}: expected 'uint32' or 'uint64'",
                                        string_literal(index_type_name)));
  }
  layout.kv_role = *role;
  layout.block_table_index_type = *index_type;
  return wrap_layout(std::move(layout));
}

std::string_view role_name(const BlockPagedLayout& l) { return option_name<KvRole>(kKvRoleNames, l.kv_role); }
std::string_view index_type_name(const BlockPagedLayout& l) {
  return option_name<BlockTableIndexType>(kIndexTypeNames, l.block_table_index_type);
}

std::string block_paged_repr(const BlockPagedLayout& l) {
  const std::string layer = l.layer_index ? fmt::format("{}", *l.layer_index) : "None";
  return fmt::format(
      "BlockPagedLayout(page_size={}, num_pages={}, paged_axis={}, num_seqs={}, kv_role='{}', layer_index={}, "
      "block_table_index_type='{}')",
      l.page_size, l.num_pages, l.paged_axis, l.num_seqs, role_name(l), layer, index_type_name(l));
}

constexpr Param kIndexBufferParams[] = {{"seq_ptr"}, {"block_table"}};
constexpr Signature kIndexBuffers{"validate_index_buffers", kIndexBufferParams};

Ref validate_index_buffers(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kIndexBuffers, args, nargs, kwnames);
  const auto seq_ptr = bound.convert(0, py_to_ints<std::uint64_t>);
  const auto block_table = bound.convert(1, py_to_ints<std::uint64_t>);
  const BlockPagedLayout& layout = guarded<BlockPagedLayout>(self);
  if (const auto valid = core::validate_index_buffers_u64(layout.num_pages, layout.num_seqs, seq_ptr, block_table);
      !valid) {
    raise(ExceptionClass::InvalidDescriptorError, "invalid index buffers: " + valid.error().display());
  }
  return none();
}

constexpr Param kCompatibilityParams[] = {{"quantization"}};
constexpr Signature kCompatibility{"validate_quantization_compatibility", kCompatibilityParams};

Ref validate_quantization_compatibility(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kCompatibility, args, nargs, kwnames);
  const core::QuantizationDescriptor scheme = extract_quantization(bound.get(0));
  const BlockPagedLayout& layout = guarded<BlockPagedLayout>(self);
  core_value_or_raise(BlockPagedLayout::validate_quantization_compatibility(layout, scheme.scheme_tag(), scheme.axis(),
                                                                            scheme.block_size()),
                      "quantization is not compatible with this block-paged layout");
  return none();
}

PyMethodDef block_paged_methods[] = {
    {"validate_index_buffers", fastcall<&validate_index_buffers>(), kFastcall,
     "validate_index_buffers(seq_ptr, block_table)\n--\n\n"
     "Raises InvalidDescriptorError unless the two index buffers, given as sequences of\n"
     "int, are consistent with num_pages and num_seqs."},
    {"validate_quantization_compatibility", fastcall<&validate_quantization_compatibility>(), kFastcall,
     "validate_quantization_compatibility(quantization)\n--\n\n"
     "Raises InvalidDescriptorError unless the quantization scheme can apply to a tensor\n"
     "of this layout: per-channel scales not along the paged axis, per-block-affine blocks\n"
     "exactly the pages."},
    {},
};

PyGetSetDef block_paged_properties[] = {
    layout_field<BlockPagedLayout, [](const BlockPagedLayout& l) { return uint_to_py(l.page_size); }>(
        "page_size", "Positions per page."),
    layout_field<BlockPagedLayout, [](const BlockPagedLayout& l) { return uint_to_py(l.num_pages); }>(
        "num_pages", "Pages in the pool."),
    layout_field<BlockPagedLayout, [](const BlockPagedLayout& l) { return uint_to_py(l.paged_axis); }>(
        "paged_axis", "The axis that holds the pages."),
    layout_field<BlockPagedLayout, [](const BlockPagedLayout& l) { return uint_to_py(l.num_seqs); }>(
        "num_seqs", "Sequences sharing the pool."),
    layout_field<BlockPagedLayout, [](const BlockPagedLayout& l) { return str_to_py(role_name(l)); }>(
        "kv_role", "\"key\", \"value\" or \"fused\"."),
    layout_field<BlockPagedLayout,
                 [](const BlockPagedLayout& l) { return l.layer_index ? uint_to_py(*l.layer_index) : none(); }>(
        "layer_index", "The model layer, or None."),
    layout_field<BlockPagedLayout, [](const BlockPagedLayout& l) { return str_to_py(index_type_name(l)); }>(
        "block_table_index_type", "The element type of the block table: \"uint32\" or \"uint64\"."),
    {},
};

PyType_Slot block_paged_slots[] = {
    {Py_tp_doc, const_cast<char*>("BlockPagedLayout(page_size, num_pages, paged_axis, num_seqs, kv_role='key', "
                                  "layer_index=None, block_table_index_type='uint32')\n--\n\n"
                                  "A paged key/value cache: a pool of pages, a block table of page numbers and\n"
                                  "one offset per sequence into it.")},
    new_slot<&block_paged_new>(),
    repr_slot<BlockPagedLayout, &block_paged_repr>(),
    {Py_tp_getset, block_paged_properties},
    {Py_tp_methods, block_paged_methods},
    {},
};

}  // namespace

PyType_Spec block_paged_layout_spec{"velmir.BlockPagedLayout", 0, 0, kConcreteLayoutFlags,
                                    block_paged_slots};

}  // namespace velmir::py

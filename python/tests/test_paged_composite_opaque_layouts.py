"""BlockPagedLayout, CompositeLayout, PrivateExtensionLayout and UnknownLayout."""

import pytest

import velmir
from velmir import (MXFP, NF4, BlockPagedLayout, CompositeLayout, CsrLayout, InvalidDescriptorError, PerBlockAffine,
                    PerChannelAffine, PerTensorAffine, PrivateExtensionLayout, UnknownLayout)

PAGED_REPR = ("BlockPagedLayout(page_size={}, num_pages={}, paged_axis={}, num_seqs={}, kv_role='{}', "
              "layer_index={}, block_table_index_type='{}')")


@pytest.mark.parametrize("args,kwargs,fields", [
    ((16, 64, 0, 2), {}, (16, 64, 0, 2, "key", None, "uint32")),
    ((0, 0, 5, 0), {}, (0, 0, 5, 0, "key", None, "uint32")),
    ((1, 2 ** 64 - 1, 0, 4294967295), dict(kv_role="fused", layer_index=4294967295, block_table_index_type="uint64"),
     (1, 2 ** 64 - 1, 0, 4294967295, "fused", 4294967295, "uint64")),
    ((), dict(page_size=4, num_pages=5, paged_axis=0, num_seqs=2, kv_role="value", layer_index=None),
     (4, 5, 0, 2, "value", None, "uint32")),
])
def test_block_paged(args, kwargs, fields):
    layout = BlockPagedLayout(*args, **kwargs)
    names = ["page_size", "num_pages", "paged_axis", "num_seqs", "kv_role", "layer_index", "block_table_index_type"]
    assert tuple(getattr(layout, name) for name in names) == fields
    assert layout.buffer_count == 3 and layout.tag == 0x0A and layout.name == "block_paged"
    layer = "None" if fields[5] is None else fields[5]
    assert repr(layout) == PAGED_REPR.format(*fields[:5], layer, fields[6])


@pytest.mark.parametrize("kwargs,error,text", [
    (dict(kv_role="Key"), ValueError, "invalid kv_role \"Key\": expected 'key', 'value', or 'fused'"),
    (dict(block_table_index_type="int32"), ValueError,
     "invalid block_table_index_type \"int32\": expected 'uint32' or 'uint64'"),
    (dict(kv_role="k\tv", block_table_index_type="int32"), ValueError,
     "invalid kv_role \"k\\tv\": expected 'key', 'value', or 'fused'"),
    (dict(kv_role=None), TypeError, None),
    (dict(layer_index=-1), OverflowError, None),
    (dict(layer_index=2 ** 32, kv_role="bad"), OverflowError, None),
])
def test_block_paged_refusals(kwargs, error, text):
    with pytest.raises(error) as raised:
        BlockPagedLayout(16, 64, 0, 2, **kwargs)
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text


@pytest.mark.parametrize("args,note", [
    ((2 ** 32, 1, 0, 1), "page_size"), ((1, -1, 0, 1), "num_pages"), ((1, 1, "0", 1), "paged_axis"),
    ((1, 1, 0, 2 ** 32), "num_seqs"),
])
def test_block_paged_conversion_order(args, note):
    with pytest.raises((TypeError, OverflowError)) as raised:
        BlockPagedLayout(*args)
    assert raised.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize("num_seqs,seq_ptr,block_table,core_text", [
    (2, [0, 2, 3], [0, 1, 0], None),
    (2, range(0, 3), (4, 4), None),
    (0, [0], [], None),
    (2, [0, 2, 3], [0, 5, 0], "block-paged: block_table[1]=5 >= num_pages=5"),
    (2, [0, 2], [0, 1], "block-paged: seq_ptr length 2 does not equal num_seqs + 1 = 3"),
    (2, [1, 2, 3], [0, 1, 0], "block-paged: seq_ptr[0] must be 0, got 1"),
    (2, [0, 3, 2], [0, 1], "block-paged: seq_ptr is not non-decreasing at index 1: seq_ptr[1]=3 > seq_ptr[2]=2"),
    (2, [0, 1, 2], [0, 1, 0], "block-paged: seq_ptr[num_seqs]=2 does not equal block_table.len()=3"),
    (4294967295, [0], [], "block-paged: seq_ptr length 1 does not equal num_seqs + 1 = 4294967296"),
])
def test_validate_index_buffers(num_seqs, seq_ptr, block_table, core_text):
    layout = BlockPagedLayout(4, 5, 0, num_seqs)
    if core_text is None:
        assert layout.validate_index_buffers(seq_ptr, block_table=block_table) is None
        return
    with pytest.raises(InvalidDescriptorError) as raised:
        layout.validate_index_buffers(seq_ptr, block_table)
    assert str(raised.value) == "invalid index buffers: invalid layout descriptor: " + core_text


def test_validate_index_buffers_converts_seq_ptr_first():
    layout = BlockPagedLayout(4, 5, 0, 2)
    with pytest.raises(OverflowError) as raised:
        layout.validate_index_buffers([-1], "xy")
    assert raised.value.__notes__ == ["while processing 'seq_ptr'"]
    with pytest.raises(TypeError) as raised:
        layout.validate_index_buffers([0], "xy")
    assert raised.value.__notes__ == ["while processing 'block_table'"]


INCOMPATIBLE = "quantization is not compatible with this block-paged layout: invalid quantization descriptor: "


@pytest.mark.parametrize("scheme,core_text", [
    (PerBlockAffine.symmetric(0, 4, 1, velmir.float32), None),
    (PerBlockAffine.symmetric(0, 8, 1, velmir.float32),
     "block-paged: per-block-affine quantization (scheme 0x03) requires block_size == page_size (4), got block_size = 8"),
    (PerBlockAffine.symmetric(1, 4, 1, velmir.float32),
     "block-paged: per-block-affine quantization (scheme 0x03) requires axis = 0, got axis = 1"),
    (PerChannelAffine.symmetric(0, 1),
     "block-paged: per-channel quantization (scheme 0x02) MUST NOT be applied to the paged axis (axis 0); "
     "use axis 1 (num_heads) or axis 2 (head_dim)"),
    (PerChannelAffine.symmetric(1, 1), None),
    (PerTensorAffine(1.0, 0), None),
    (NF4(0, 64, 1), None),
    (MXFP(0, 32, 1), None),
])
def test_validate_quantization_compatibility(scheme, core_text):
    layout = BlockPagedLayout(4, 5, 0, 2)
    if core_text is None:
        assert layout.validate_quantization_compatibility(quantization=scheme) is None
        return
    with pytest.raises(InvalidDescriptorError) as raised:
        layout.validate_quantization_compatibility(scheme)
    assert str(raised.value) == INCOMPATIBLE + core_text


def test_validate_quantization_compatibility_refuses_a_non_scheme():
    with pytest.raises(InvalidDescriptorError):
        BlockPagedLayout(4, 5, 0, 2).validate_quantization_compatibility(4)
    with pytest.raises(TypeError):
        BlockPagedLayout(4, 5, 0, 2).validate_quantization_compatibility()


# --- CompositeLayout -----------------------------------------------------------

@pytest.mark.parametrize("args,rule,op,text", [
    (("overlay", 3, "add"), "overlay", "add",
     "CompositeLayout(composition_rule='overlay', member_count=3, combine_op='add')"),
    (("overlay", 1, "replace"), "overlay", "replace",
     "CompositeLayout(composition_rule='overlay', member_count=1, combine_op='replace')"),
    (("group", 2), "group", None, "CompositeLayout(composition_rule='group', member_count=2)"),
    (("partition", 0, None), "partition", None, "CompositeLayout(composition_rule='partition', member_count=0)"),
    (("partition", 4294967294), "partition", None,
     "CompositeLayout(composition_rule='partition', member_count=4294967294)"),
])
def test_composite(args, rule, op, text):
    layout = CompositeLayout(*args)
    assert (layout.composition_rule, layout.combine_op, layout.member_count) == (rule, op, args[1])
    assert layout.buffer_count == 0 and layout.is_virtual is True and layout.is_dense is False
    assert repr(layout) == text


@pytest.mark.parametrize("args,error,text", [
    (("overlay", 3), ValueError, "an overlay composition requires combine_op='replace' or combine_op='add'"),
    (("overlay", 3, "mul"), ValueError, "invalid combine_op \"mul\": expected 'replace' or 'add'"),
    (("overlay", 3, "Add"), ValueError, "invalid combine_op \"Add\": expected 'replace' or 'add'"),
    (("partition", 2, "add"), ValueError,
     "combine_op does not apply to a \"partition\" composition; it is only meaningful for 'overlay'"),
    (("group", 2, "replace"), ValueError,
     "combine_op does not apply to a \"group\" composition; it is only meaningful for 'overlay'"),
    (("stack", 2, "add"), ValueError,
     "invalid composition rule \"stack\": expected 'partition', 'overlay', or 'group'"),
    (("Group", 2), ValueError, "invalid composition rule \"Group\": expected 'partition', 'overlay', or 'group'"),
    (("partition", 4294967295), InvalidDescriptorError,
     "member_count = 0xFFFFFFFF (open composite) is reserved and not usable in v1.0"),
    # The rule is checked before the reserved count.
    (("stack", 4294967295), ValueError,
     "invalid composition rule \"stack\": expected 'partition', 'overlay', or 'group'"),
    (("group", -1), OverflowError, None),
    ((2, 2), TypeError, None),
    (("overlay", 2, 1), TypeError, None),
])
def test_composite_refusals(args, error, text):
    with pytest.raises(error) as raised:
        CompositeLayout(*args)
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text


def test_composite_overlays_differ_by_op():
    replace, add = CompositeLayout("overlay", 1, "replace"), CompositeLayout("overlay", 1, "add")
    assert replace != add and hash(replace) != hash(add)
    assert CompositeLayout("group", 2) == CompositeLayout("group", 2, None)


# --- PrivateExtensionLayout and UnknownLayout ------------------------------------

def test_private_extension():
    layout = PrivateExtensionLayout(0xF0, 7, b"\x01")
    assert (layout.tag, layout.extension_layout_id, layout.extension_data) == (0xF0, 7, b"\x01")
    assert (layout.buffer_count, layout.name, layout.is_dense) == (None, "extension", False)
    assert repr(layout) == "PrivateExtensionLayout(tag=0xF0, extension_layout_id=7, extension_data=1 bytes)"
    longer = PrivateExtensionLayout(0xF0, 7, b"\x01\x02")
    assert longer.extension_data is not longer.extension_data
    empty = PrivateExtensionLayout(tag=0xFE, extension_layout_id=2 ** 64 - 1)
    assert empty.extension_data == b"" and empty == PrivateExtensionLayout(0xFE, 2 ** 64 - 1, None)
    assert repr(empty) == "PrivateExtensionLayout(tag=0xFE, extension_layout_id=18446744073709551615, " \
                          "extension_data=0 bytes)"


@pytest.mark.parametrize("data,expected", [
    (bytearray(b"ab"), b"ab"), ([1, 2, 255], b"\x01\x02\xff"), (memoryview(b"xyz"), b"xyz"), (range(3), b"\x00\x01\x02"),
])
def test_byte_arguments(data, expected):
    assert PrivateExtensionLayout(0xF1, 0, data).extension_data == expected
    assert UnknownLayout(0x20, data).raw_bytes == expected


@pytest.mark.parametrize("args,error,text", [
    ((0x20, 7), InvalidDescriptorError,
     "invalid layout descriptor: private extension layout tag 0x20 is outside the valid range 0xF0\u20130xFE"),
    ((0xFF, 7), InvalidDescriptorError,
     "invalid layout descriptor: private extension layout tag 0xFF is outside the valid range 0xF0\u20130xFE"),
    ((256, 7), OverflowError, None),
    ((0xF0, -1), OverflowError, None),
    ((0xF0, 1, "ab"), TypeError, None),
    ((0xF0, 1, [256]), OverflowError, None),
])
def test_private_extension_refusals(args, error, text):
    with pytest.raises(error) as raised:
        PrivateExtensionLayout(*args)
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text


def test_unknown():
    layout = UnknownLayout(0x0C, b"\x00\x01")
    assert (layout.tag, layout.raw_bytes, layout.name, layout.buffer_count) == (12, b"\x00\x01", "extension", None)
    assert repr(layout) == "UnknownLayout(tag=0x0C, raw_bytes=2 bytes)"
    for tag in (0x3F, 0x41, 0xEF):
        assert UnknownLayout(tag).raw_bytes == b""
    assert layout != PrivateExtensionLayout(0xF0, 0, b"\x00\x01")


NAMED = [(0x01, "row_major", "RowMajorLayout"), (0x02, "col_major", "ColMajorLayout"),
         (0x03, "strided", "StridedLayout"), (0x04, "tiled", "TiledLayout"), (0x05, "morton", "MortonLayout"),
         (0x06, "coo", "CooLayout"), (0x07, "csr", "CsrLayout"), (0x08, "csc", "CscLayout"),
         (0x09, "csf", "CsfLayout"), (0x0A, "block_paged", "BlockPagedLayout"),
         (0x0B, "composite", "CompositeLayout"), (0x40, "hilbert", "HilbertLayout"),
         (0xF0, "private extension", "PrivateExtensionLayout"), (0xF5, "private extension", "PrivateExtensionLayout"),
         (0xFE, "private extension", "PrivateExtensionLayout")]


@pytest.mark.parametrize("tag,name,cls", NAMED)
def test_unknown_refuses_named_tags(tag, name, cls):
    with pytest.raises(ValueError) as raised:
        UnknownLayout(tag, b"\x00")
    assert type(raised.value) is ValueError
    assert str(raised.value) == f"tag 0x{tag:02X} is the {name} layout, not an unknown one; use velmir.{cls} instead"


@pytest.mark.parametrize("tag", [0x00, 0xFF])
def test_unknown_refuses_invalid_tags(tag):
    with pytest.raises(InvalidDescriptorError) as raised:
        UnknownLayout(tag)
    assert str(raised.value).startswith("invalid layout tag: ")


def test_unknown_converts_before_checking():
    with pytest.raises(TypeError) as raised:
        UnknownLayout(0x07, "raw")
    assert raised.value.__notes__ == ["while processing 'raw_bytes'"]


def test_layouts_of_other_classes_are_not_accepted_for_bytes():
    with pytest.raises(TypeError):
        UnknownLayout(0x0C, CsrLayout(1))

"""What every layout class shares: tags, names, buffer counts, hashing, equality,
the base repr, immutability and layout_tag_kind."""

import struct
import subprocess
import sys

import pytest

import velmir
from velmir import (BlockPagedLayout, ColMajorLayout, CompositeLayout, CooLayout, CscLayout, CsfLayout, CsrLayout,
                    HilbertLayout, InvalidDescriptorError, Layout, MortonLayout, PrivateExtensionLayout,
                    RowMajorLayout, StridedLayout, TiledLayout, UnknownLayout)

# One object per class with its tag, name, buffer_count, is_dense and is_virtual.
TABLE = [
    (RowMajorLayout(), 0x01, "row_major", 1, True, False),
    (ColMajorLayout(), 0x02, "col_major", 1, True, False),
    (StridedLayout([4, 1]), 0x03, "strided", 1, True, False),
    (TiledLayout([4, 4]), 0x04, "tiled", 1, True, False),
    (MortonLayout([3, 3]), 0x05, "morton", 1, True, False),
    (CooLayout(3), 0x06, "coo", 2, False, False),
    (CsrLayout(4), 0x07, "csr", 3, False, False),
    (CscLayout(4), 0x08, "csc", 3, False, False),
    (CsfLayout(5, [0, 1, 2]), 0x09, "csf", 7, False, False),
    (BlockPagedLayout(16, 64, 0, 2), 0x0A, "block_paged", 3, False, False),
    (CompositeLayout("group", 2), 0x0B, "composite", 0, False, True),
    (HilbertLayout(1, 2), 0x40, "hilbert", 1, True, False),
    (PrivateExtensionLayout(0xF3, 7), 0xF3, "extension", None, False, False),
    (UnknownLayout(0x0C), 0x0C, "extension", None, False, False),
]


@pytest.mark.parametrize("layout,tag,name,buffer_count,is_dense,is_virtual", TABLE,
                         ids=[type(row[0]).__name__ for row in TABLE])
def test_common_properties(layout, tag, name, buffer_count, is_dense, is_virtual):
    assert isinstance(layout, Layout)
    assert (layout.tag, layout.name, layout.buffer_count) == (tag, name, buffer_count)
    assert layout.is_dense is is_dense and layout.is_virtual is is_virtual
    assert Layout.__repr__(layout) == f"Layout(tag=0x{tag:02X}, name='{name}')"
    assert type(layout).__module__ == "velmir"


@pytest.mark.parametrize("levels,count", [(0, 1), (3, 7), (126, 253), (127, 255), (200, 255), (100_000, 255)])
def test_csf_buffer_count_is_capped(levels, count):
    assert CsfLayout(5, [0] * levels).buffer_count == count


def test_base_repr_of_csr():
    assert Layout.__repr__(CsrLayout(nnz=4)) == "Layout(tag=0x07, name='csr')"


# --- hashing -----------------------------------------------------------------

def u8(v): return struct.pack("<B", v)
def u32(v): return struct.pack("<I", v)
def u64(v): return struct.pack("<Q", v)
def i64s(values): return u64(len(values)) + b"".join(struct.pack("<q", v) for v in values)
def u32s(values): return u64(len(values)) + b"".join(u32(v) for v in values)
def blob(data): return u64(len(data)) + data


# Each layout with the bytes its hash feeds: variant index, then the fields.
FEEDS = [
    (RowMajorLayout(), u64(0)),
    (ColMajorLayout(), u64(1)),
    (StridedLayout([4, -1]), u64(2) + i64s([4, -1])),
    (TiledLayout([2], inner_layout="tiled", inner_tiled=TiledLayout([1, 3], inner_layout="strided", inner_strides=[5])),
     u64(3) + u64(1) + u64(2) + u8(1) + u8(4) + u64(0) + u64(0) + u64(1)
     + u64(2) + u64(1) + u64(3) + u8(1) + u8(3) + u64(0) + u64(1) + i64s([5]) + u64(0)),
    (MortonLayout([3, 4]), u64(4) + u32s([3, 4])),
    (CooLayout(9, True), u64(5) + u64(9) + u8(1)),
    (CooLayout(9), u64(5) + u64(9) + u8(0)),
    (CsrLayout(4), u64(6) + u64(4)),
    (CscLayout(4), u64(7) + u64(4)),
    (CsfLayout(5, [2, 0]), u64(8) + u64(5) + u32s([2, 0])),
    (BlockPagedLayout(16, 64, 0, 2, "fused", None, "uint64"),
     u64(9) + u32(16) + u64(64) + u32(0) + u32(2) + u64(2) + u64(0) + u64(1)),
    (BlockPagedLayout(1, 2, 3, 4, layer_index=7),
     u64(9) + u32(1) + u64(2) + u32(3) + u32(4) + u64(0) + u64(1) + u32(7) + u64(0)),
    (CompositeLayout("partition", 5), u64(10) + u64(0) + u32(5)),
    (CompositeLayout("overlay", 3, "add"), u64(10) + u64(1) + u64(1) + u32(3)),
    (CompositeLayout("overlay", 3, "replace"), u64(10) + u64(1) + u64(0) + u32(3)),
    (CompositeLayout("group", 2), u64(10) + u64(2) + u32(2)),
    (HilbertLayout(3, 2), u64(11) + u32(3) + u32(2)),
    (PrivateExtensionLayout(0xF0, 7, b"\x01"), u64(12) + u8(0xF0) + u64(7) + blob(b"\x01")),
    (UnknownLayout(0x0C, b"\x00\x01"), u64(13) + u8(0x0C) + blob(b"\x00\x01")),
]


@pytest.fixture(scope="module")
def interpreter_siphash():
    """hash(bytes) of a fresh interpreter with PYTHONHASHSEED=0: SipHash-1-3 under a zero key."""
    feeds = [feed for _, feed in FEEDS]
    code = "import sys; [print(hash(bytes.fromhex(line.strip()))) for line in sys.stdin]"
    done = subprocess.run([sys.executable, "-c", code], input="\n".join(f.hex() for f in feeds), text=True,
                          capture_output=True, env={"PYTHONHASHSEED": "0"}, check=True)
    return [int(line) for line in done.stdout.split()]


def test_hash_is_siphash_of_the_field_feed(interpreter_siphash):
    for (layout, _), expected in zip(FEEDS, interpreter_siphash):
        assert hash(layout) == (-2 if expected == -1 else expected), repr(layout)


@pytest.mark.parametrize("layout,expected", [
    (RowMajorLayout(), -4800647303603446203),
    (CsrLayout(nnz=4), 7413743362274160810),
    (HilbertLayout(3, 2), 6937785973911020078),
])
def test_quoted_hash_values(layout, expected):
    assert hash(layout) == expected


def test_equal_layouts_hash_equal_and_fields_tell_apart():
    assert hash(TiledLayout([4, 4])) == hash(TiledLayout([4, 4]))
    assert hash(CooLayout(2, True)) != hash(CooLayout(2, False))
    assert hash(CompositeLayout("overlay", 1, "replace")) != hash(CompositeLayout("overlay", 1, "add"))


# --- equality ------------------------------------------------------------------

def test_equality_is_structural_within_a_class():
    assert RowMajorLayout() == RowMajorLayout()
    assert RowMajorLayout() != ColMajorLayout()
    assert CsrLayout(4) != CscLayout(4)
    assert CooLayout(2, True) != CooLayout(2, False)
    assert CompositeLayout("overlay", 1, "replace") != CompositeLayout("overlay", 1, "add")
    assert PrivateExtensionLayout(0xF0, 1) != UnknownLayout(0x0C)
    nested = TiledLayout([2], inner_layout="tiled", inner_tiled=TiledLayout([3]))
    assert nested == TiledLayout([2], inner_layout="tiled", inner_tiled=TiledLayout([3]))
    assert nested != TiledLayout([2], inner_layout="tiled", inner_tiled=TiledLayout([4]))


@pytest.mark.parametrize("other", [4, None, "csr", object()])
def test_other_objects_are_unequal_not_notimplemented(other):
    layout = CsrLayout(nnz=4)
    assert layout.__eq__(other) is False
    assert layout.__ne__(other) is True
    assert (layout == other) is False and (layout != other) is True
    assert (other != layout) is True


@pytest.mark.parametrize("op", ["__lt__", "__le__", "__gt__", "__ge__"])
def test_ordering_is_not_implemented(op):
    assert getattr(CsrLayout(4), op)(CsrLayout(5)) is NotImplemented
    with pytest.raises(TypeError):
        CsrLayout(nnz=4) < CsrLayout(nnz=5)


# --- the class tree -------------------------------------------------------------

def test_layout_cannot_be_instantiated():
    with pytest.raises(TypeError):
        Layout()
    with pytest.raises(TypeError):
        object.__new__(Layout)


def test_python_subclass_of_layout_is_allowed_but_makes_no_objects():
    class Mine(Layout):
        pass

    assert issubclass(Mine, Layout)
    with pytest.raises(TypeError):
        Mine()
    with pytest.raises(TypeError):
        object.__new__(Mine)


@pytest.mark.parametrize("cls", [type(row[0]) for row in TABLE])
def test_concrete_classes_are_final(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        object.__new__(cls)


@pytest.mark.parametrize("target", [CscLayout, RowMajorLayout, Layout])
def test_class_assignment_is_refused(target):
    layout = CsrLayout(4)
    with pytest.raises(TypeError):
        layout.__class__ = target
    assert type(layout) is CsrLayout and layout.nnz == 4


def test_class_assignment_to_a_python_subclass_is_refused():
    class Mine(Layout):
        pass

    layout = CsrLayout(4)
    with pytest.raises(TypeError):
        layout.__class__ = Mine


def test_objects_and_classes_are_immutable():
    layout = CsrLayout(4)
    with pytest.raises(AttributeError):
        layout.nnz = 5
    with pytest.raises(AttributeError):
        layout.tag = 1
    with pytest.raises(AttributeError):
        layout.extra = 1
    with pytest.raises(TypeError):
        CsrLayout.nnz = 5
    with pytest.raises(TypeError):
        Layout.extra = 1
    assert not hasattr(layout, "__dict__")
    import weakref
    with pytest.raises(TypeError):
        weakref.ref(layout)


# --- validate_against_shape -----------------------------------------------------

def test_validate_against_shape_passes():
    assert CsrLayout(nnz=5).validate_against_shape([4, None]) is None
    assert RowMajorLayout().validate_against_shape(()) is None
    assert HilbertLayout(2, 2).validate_against_shape((4, 4)) is None
    assert StridedLayout([1, 1, 1]).validate_against_shape(range(3)) is None


@pytest.mark.parametrize("layout,shape,name,core_text", [
    (CsrLayout(nnz=5), [2, 3, 4], "csr", "CSR layout requires rank 2, got rank 3"),
    (StridedLayout([1]), [2, 2], "strided", "strided layout: strides.len() (1) != shape.rank() (2)"),
    (CsfLayout(5, [0, 0, 1]), [2, 2, 2], "csf", "CSF layout: mode_order contains duplicate value 0"),
    (HilbertLayout(2, 2), [4, 5], "hilbert", "Hilbert layout: shape[1] (5) != 2^hilbert_order (4)"),
    (CompositeLayout("partition", 2), [4, None], "composite",
     "composite head: partition/overlay composition requires a fully static shape (no DYNAMIC dimension)"),
])
def test_validate_against_shape_refusal(layout, shape, name, core_text):
    with pytest.raises(InvalidDescriptorError) as raised:
        layout.validate_against_shape(shape)
    assert str(raised.value) == f"layout '{name}' cannot describe this shape: invalid layout descriptor: {core_text}"


def test_validate_against_shape_arguments():
    layout = RowMajorLayout()
    with pytest.raises(InvalidDescriptorError,
                       match=r"^shape dimensions must be non-negative, got -4; use None for a dynamic dimension$"):
        layout.validate_against_shape([1, 1, -4] + [1] * 70)
    with pytest.raises(InvalidDescriptorError, match=r"^invalid shape: .*65.*64"):
        layout.validate_against_shape([1] * 65)
    with pytest.raises(TypeError) as raised:
        layout.validate_against_shape("23")
    assert raised.value.__notes__ == ["while processing 'shape'"]
    with pytest.raises(TypeError):
        layout.validate_against_shape(5)
    with pytest.raises(OverflowError):
        layout.validate_against_shape([2 ** 63])
    assert layout.validate_against_shape(shape=(True, 3)) is None


# --- layout_tag_kind ------------------------------------------------------------

@pytest.mark.parametrize("tag,kind", [
    (0x00, "invalid"), (0xFF, "invalid"),
    (0x01, "named"), (0x0B, "named"), (0x40, "named"),
    (0x0C, "reserved"), (0x3F, "reserved"), (0x41, "reserved"), (0xEF, "reserved"),
    (0xF0, "private"), (0xFE, "private"),
])
def test_layout_tag_kind(tag, kind):
    assert velmir.layout_tag_kind(tag) == kind


def test_layout_tag_kind_over_every_byte():
    kinds = [velmir.layout_tag_kind(tag=t) for t in range(256)]
    assert kinds.count("named") == 12 and kinds.count("private") == 15 and kinds.count("invalid") == 2
    assert kinds.count("reserved") == 256 - 12 - 15 - 2


@pytest.mark.parametrize("tag,error", [(256, OverflowError), (-1, OverflowError), ("1", TypeError), (1.0, TypeError)])
def test_layout_tag_kind_refuses(tag, error):
    with pytest.raises(error) as raised:
        velmir.layout_tag_kind(tag)
    assert raised.value.__notes__ == ["while processing 'tag'"]

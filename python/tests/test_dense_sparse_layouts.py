"""The dense and sparse layout classes: constructors, properties and reprs."""

import sys

import numpy as np
import pytest

from velmir import (ColMajorLayout, CooLayout, CscLayout, CsfLayout, CsrLayout, HilbertLayout, InvalidDescriptorError,
                    MortonLayout, RowMajorLayout, StridedLayout, TiledLayout)

LAYOUT = "invalid layout descriptor: "


# (constructor call, repr, {property: value})
CASES = [
    (lambda: RowMajorLayout(), "RowMajorLayout()", {}),
    (lambda: ColMajorLayout(), "ColMajorLayout()", {}),
    (lambda: StridedLayout([4, 1]), "StridedLayout(strides=(4, 1))", {"strides": (4, 1)}),
    (lambda: StridedLayout(strides=(-3,)), "StridedLayout(strides=(-3,))", {"strides": (-3,)}),
    (lambda: StridedLayout([]), "StridedLayout(strides=())", {"strides": ()}),
    (lambda: StridedLayout([-2 ** 63, 2 ** 63 - 1]), "StridedLayout(strides=(-9223372036854775808, 9223372036854775807))",
     {"strides": (-2 ** 63, 2 ** 63 - 1)}),
    (lambda: MortonLayout([3, 4]), "MortonLayout(morton_bits=(3, 4))", {"morton_bits": (3, 4)}),
    (lambda: MortonLayout(morton_bits=range(1, 2)), "MortonLayout(morton_bits=(1,))", {"morton_bits": (1,)}),
    (lambda: HilbertLayout(3, 2), "HilbertLayout(hilbert_order=3, hilbert_rank=2)",
     {"hilbert_order": 3, "hilbert_rank": 2}),
    (lambda: HilbertLayout(hilbert_rank=4294967295, hilbert_order=1),
     "HilbertLayout(hilbert_order=1, hilbert_rank=4294967295)", {"hilbert_order": 1, "hilbert_rank": 4294967295}),
    (lambda: CooLayout(2), "CooLayout(nnz=2, is_sorted=False)", {"nnz": 2, "is_sorted": False}),
    (lambda: CooLayout(2, True), "CooLayout(nnz=2, is_sorted=True)", {"nnz": 2, "is_sorted": True}),
    (lambda: CooLayout(nnz=0, is_sorted=np.bool_(True)), "CooLayout(nnz=0, is_sorted=True)",
     {"nnz": 0, "is_sorted": True}),
    (lambda: CsrLayout(nnz=4), "CsrLayout(nnz=4)", {"nnz": 4}),
    (lambda: CsrLayout(2 ** 64 - 1), "CsrLayout(nnz=18446744073709551615)", {"nnz": 2 ** 64 - 1}),
    (lambda: CscLayout(7), "CscLayout(nnz=7)", {"nnz": 7}),
    (lambda: CsfLayout(nnz=5, mode_order=[0, 1, 2]), "CsfLayout(nnz=5, mode_order=(0, 1, 2))",
     {"nnz": 5, "mode_order": (0, 1, 2)}),
    (lambda: CsfLayout(5, [0, 0, 0]), "CsfLayout(nnz=5, mode_order=(0, 0, 0))", {"mode_order": (0, 0, 0)}),
    (lambda: CsfLayout(5, (9,)), "CsfLayout(nnz=5, mode_order=(9,))", {"mode_order": (9,)}),
    (lambda: TiledLayout([4, 4], inner_layout="col_major"),
     "TiledLayout(tile_shape=(4, 4), outer_layout='row_major', inner_layout='col_major')",
     {"tile_shape": (4, 4), "outer_layout": "row_major", "inner_layout": "col_major", "outer_strides": None,
      "inner_strides": None, "inner_tiled": None}),
    (lambda: TiledLayout((8,), "strided", "strided", [2, 3], [-1]),
     "TiledLayout(tile_shape=(8,), outer_layout='strided', inner_layout='strided')",
     {"outer_layout": "strided", "inner_layout": "strided", "outer_strides": (2, 3), "inner_strides": (-1,)}),
]


@pytest.mark.parametrize("make,text,properties", CASES, ids=[c[1] for c in CASES])
def test_constructor_repr_and_properties(make, text, properties):
    layout = make()
    assert repr(layout) == text
    for name, value in properties.items():
        got = getattr(layout, name)
        assert got == value and type(got) is type(value), name
    assert layout == make() and hash(layout) == hash(make())


# (constructor call, exception, text or None, the argument named in the note or None)
REFUSALS = [
    (lambda: RowMajorLayout(1), TypeError, None, None),
    (lambda: ColMajorLayout(order="C"), TypeError, None, None),
    (lambda: StridedLayout(), TypeError, None, None),
    (lambda: StridedLayout("ab"), TypeError, None, "strides"),
    (lambda: StridedLayout(4), TypeError, None, "strides"),
    (lambda: StridedLayout([1.5]), TypeError, None, "strides"),
    (lambda: StridedLayout([2 ** 63]), OverflowError, None, "strides"),
    (lambda: StridedLayout([1], [2]), TypeError, None, None),
    (lambda: MortonLayout([]), InvalidDescriptorError, LAYOUT + "morton_bits must not be empty", None),
    (lambda: MortonLayout([3, 0, 0]), InvalidDescriptorError, LAYOUT + "morton_bits[1] must be > 0, got 0", None),
    (lambda: MortonLayout([2 ** 32]), OverflowError, None, "morton_bits"),
    (lambda: HilbertLayout(0, 1), InvalidDescriptorError, LAYOUT + "hilbert_order must be > 0", None),
    (lambda: HilbertLayout(1, 1), InvalidDescriptorError, LAYOUT + "hilbert_rank must be >= 2, got 1", None),
    (lambda: HilbertLayout(-1, "x"), OverflowError, None, "hilbert_order"),
    (lambda: HilbertLayout(1, "x"), TypeError, None, "hilbert_rank"),
    (lambda: HilbertLayout(1), TypeError, None, None),
    (lambda: CooLayout(2, 1), TypeError, None, "is_sorted"),
    (lambda: CooLayout(2, None), TypeError, None, "is_sorted"),
    (lambda: CooLayout(2, np.int8(1)), TypeError, None, "is_sorted"),
    (lambda: CooLayout(-1, 1), OverflowError, None, "nnz"),
    (lambda: CsrLayout(-1), OverflowError, None, "nnz"),
    (lambda: CsrLayout(2 ** 64), OverflowError, None, "nnz"),
    (lambda: CsrLayout("4"), TypeError, None, "nnz"),
    (lambda: CsrLayout(nnz=4, rank=2), TypeError, None, None),
    (lambda: CscLayout(4.0), TypeError, None, "nnz"),
    (lambda: CsfLayout(5), TypeError, None, None),
    (lambda: CsfLayout(5, [-1]), OverflowError, None, "mode_order"),
    (lambda: CsfLayout(5, "012"), TypeError, None, "mode_order"),
]


@pytest.mark.parametrize("make,error,text,note", REFUSALS)
def test_constructor_refusals(make, error, text, note):
    with pytest.raises(error) as raised:
        make()
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text
    if note is not None:
        assert raised.value.__notes__ == [f"while processing '{note}'"]


TILE_NAMES = "expected 'row_major', 'col_major', 'strided', or 'tiled'"

TILED_REFUSALS = [
    (dict(tile_shape=[4], outer_layout="zigzag", inner_layout="bad"), ValueError,
     f'invalid tile ordering "zigzag": {TILE_NAMES}'),
    (dict(tile_shape=[4], inner_layout="Row_major"), ValueError, f'invalid tile ordering "Row_major": {TILE_NAMES}'),
    (dict(tile_shape=[4], outer_layout='a"b\\c\n\x01'), ValueError,
     f'invalid tile ordering "a\\"b\\\\c\\n\\u{{1}}": {TILE_NAMES}'),
    (dict(tile_shape=[4], outer_layout="morton"), ValueError, f'invalid tile ordering "morton": {TILE_NAMES}'),
    # The names pass; the core refuses the tiling.
    (dict(tile_shape=[4], outer_layout="tiled"), InvalidDescriptorError,
     LAYOUT + "outer_layout 0x04 is invalid: must be 0x01, 0x02, or 0x03"),
    (dict(tile_shape=[]), InvalidDescriptorError, LAYOUT + "tile_shape must not be empty"),
    (dict(tile_shape=[2, 0]), InvalidDescriptorError, LAYOUT + "tile_shape[1] must be > 0, got 0"),
    (dict(tile_shape=[2], outer_layout="strided"), InvalidDescriptorError,
     LAYOUT + "outer_strides must be present when outer_layout is 0x03 (strided)"),
    (dict(tile_shape=[2], inner_strides=[1]), InvalidDescriptorError,
     LAYOUT + "inner_strides present but inner_layout is 0x01 (not strided)"),
    (dict(tile_shape=[2], inner_layout="tiled"), InvalidDescriptorError,
     LAYOUT + "inner_tiled must be present when inner_layout is 0x04 (tiled)"),
    (dict(tile_shape=[2], inner_tiled=TiledLayout([1])), InvalidDescriptorError,
     LAYOUT + "inner_tiled present but inner_layout is 0x01 (not tiled)"),
    # Conversion failures come first, in parameter order.
    (dict(tile_shape=[2], outer_layout=1, inner_tiled=5), TypeError, None),
    (dict(tile_shape=[2], outer_layout="zigzag", inner_tiled=CsrLayout(1)), TypeError, None),
]


@pytest.mark.parametrize("kwargs,error,text", TILED_REFUSALS)
def test_tiled_refusals(kwargs, error, text):
    with pytest.raises(error) as raised:
        TiledLayout(**kwargs)
    assert type(raised.value) is error
    if text is not None:
        assert str(raised.value) == text


def test_tiled_conversion_notes_name_the_parameter():
    with pytest.raises(TypeError) as raised:
        TiledLayout([2], outer_layout="zigzag", inner_tiled=CsrLayout(1))
    assert raised.value.__notes__ == ["while processing 'inner_tiled'"]
    with pytest.raises(TypeError) as raised:
        TiledLayout([2], outer_strides="12")
    assert raised.value.__notes__ == ["while processing 'outer_strides'"]


def chain(levels):
    """A tiling of `levels` levels built from the innermost outwards; level i has tile_shape (i + 1,)."""
    layout = TiledLayout([levels])
    for size in range(levels - 1, 0, -1):
        layout = TiledLayout([size], inner_layout="tiled", inner_tiled=layout)
    return layout


def test_nested_tiling_prints_four_levels():
    text = repr(chain(5))
    assert text.count("TiledLayout(") == 4
    assert text == ("TiledLayout(tile_shape=(1,), outer_layout='row_major', inner_layout='tiled', "
                    "inner_tiled=TiledLayout(tile_shape=(2,), outer_layout='row_major', inner_layout='tiled', "
                    "inner_tiled=TiledLayout(tile_shape=(3,), outer_layout='row_major', inner_layout='tiled', "
                    "inner_tiled=TiledLayout(tile_shape=(4,), outer_layout='row_major', inner_layout='tiled', "
                    "inner_tiled=...))))")
    assert repr(chain(4)).endswith("inner_tiled=TiledLayout(tile_shape=(4,), outer_layout='row_major', "
                                   "inner_layout='row_major'))))")


def test_nesting_is_bounded_by_the_core():
    eight = chain(8)
    assert eight.tile_shape == (1,)
    with pytest.raises(InvalidDescriptorError) as raised:
        TiledLayout([9], inner_layout="tiled", inner_tiled=eight)
    assert str(raised.value) == LAYOUT + "tiled layout recursion depth 8 exceeds maximum of 8"


def test_inner_tiled_is_a_new_copy_each_time():
    layout = chain(3)
    first, second = layout.inner_tiled, layout.inner_tiled
    assert first is not second and first == second == chain(3).inner_tiled
    assert type(first) is TiledLayout and first.tile_shape == (2,)
    assert first.inner_tiled.inner_tiled is None
    del layout
    assert repr(first.inner_tiled) == "TiledLayout(tile_shape=(3,), outer_layout='row_major', inner_layout='row_major')"


def test_tuple_properties_are_new_each_time():
    layout = StridedLayout([1, 2])
    assert layout.strides is not layout.strides


def test_arguments_are_not_kept():
    tile_shape, inner = [4, 4], TiledLayout([2])
    shape_refs, inner_refs = sys.getrefcount(tile_shape), sys.getrefcount(inner)
    for _ in range(100):
        TiledLayout(tile_shape, inner_layout="tiled", inner_tiled=inner)
        with pytest.raises(ValueError):
            TiledLayout(tile_shape, outer_layout="bad", inner_tiled=inner)
    assert sys.getrefcount(tile_shape) == shape_refs and sys.getrefcount(inner) == inner_refs


def test_sequence_arguments_accept_any_sequence():
    assert StridedLayout(range(3)).strides == (0, 1, 2)
    assert StridedLayout((True, 2)).strides == (1, 2)
    assert StridedLayout(np.array([5, 6])).strides == (5, 6)
    assert CsfLayout(5, b"\x00\x02").mode_order == (0, 2)

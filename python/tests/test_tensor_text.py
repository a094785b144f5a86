import struct
import subprocess
import sys

import numpy as np
import pytest

import velmir
from velmir import Tensor


def printed_without_numpy(code):
    script = "import sys; sys.modules['numpy'] = None; import velmir; " + code
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout.strip()


PRINTABLE = [
    ("float16", "e"), ("float32", "f"), ("float64", "d"), ("int8", "b"), ("uint8", "B"), ("int16", "h"),
    ("uint16", "H"), ("int32", "i"), ("uint32", "I"), ("int64", "q"), ("uint64", "Q"), ("complex64", None),
    ("complex128", None),
]


@pytest.mark.parametrize("name, code", PRINTABLE)
def test_dense_tensors_print_numpy_text(name, code):
    expected = np.arange(6).astype(name).reshape(2, 3)
    t = Tensor(expected.tobytes(), getattr(velmir.dtype, name), [2, 3])
    text = np.array2string(expected)
    assert repr(t) == f"velmir.Tensor({text}, dtype={name})"
    assert str(t) == text


def test_zeros_float32_as_the_example():
    t = Tensor(bytes(24), velmir.float32, [2, 3])
    assert repr(t) == "velmir.Tensor(" + np.array2string(np.zeros((2, 3), np.float32)) + ", dtype=float32)"
    assert str(t) == np.array2string(np.zeros((2, 3), np.float32))


def summary(shape, dtype):
    return f"velmir.Tensor(shape={shape}, dtype={dtype}, device={velmir.device.cpu!r})"


@pytest.mark.parametrize("make, text", [
    (lambda: Tensor(bytes(12), velmir.bfloat16, [2, 3]), summary("(2, 3)", "bfloat16")),
    (lambda: Tensor(bytes(5), velmir.dtype.float8_e4m3, [5]), summary("(5,)", "float8_e4m3")),
    (lambda: Tensor(bytes(4), velmir.dtype.int4, [8]), summary("(8,)", "int4")),
    (lambda: Tensor(b"", velmir.float32, [None, 3]), summary("(None, 3)", "float32")),
    (lambda: Tensor(bytes(12), velmir.float32, [2]), summary("(2,)", "float32")),
    (lambda: Tensor(bytes(16), velmir.float32, [2, 2], layout=velmir.MortonLayout([1, 1])),
     summary("(2, 2)", "float32")),
    (lambda: Tensor(bytes(16), velmir.float32, [2, 2], layout=velmir.TiledLayout([2, 2])),
     summary("(2, 2)", "float32")),
    (lambda: Tensor(bytes(16), velmir.float32, [2, 2], layout=velmir.HilbertLayout(1, 2)), summary("(2, 2)", "float32")),
])
def test_fallback_forms(make, text):
    t = make()
    assert repr(t) == text
    assert str(t) == text


def test_empty_strided_tensor_with_huge_strides_prints_empty():
    t = Tensor(b"", velmir.float32, [0, 3], layout=velmir.StridedLayout([2 ** 62, 2 ** 62]))
    assert str(t) == np.array2string(np.zeros((0, 3), np.float32))


def test_rank_zero_prints_its_scalar():
    t = Tensor(struct.pack("<f", 2.5), velmir.float32, [])
    assert str(t) == "2.5"


def test_non_cpu_device_uses_the_fallback_even_with_bytes():
    device = velmir.Device("cuda", 0)
    t = Tensor(bytes(8), velmir.float32, [2], device)
    text = f"velmir.Tensor(shape=(2,), dtype=float32, device={device!r})"
    assert repr(t) == text and str(t) == text


def test_column_major_prints_in_logical_order():
    logical = np.arange(6, dtype=np.int32).reshape(2, 3)
    t = Tensor(logical.T.copy().tobytes(), velmir.int32, [2, 3], layout=velmir.ColMajorLayout())
    assert str(t) == np.array2string(logical)


def test_strided_prints_in_logical_order_and_may_leave_trailing_bytes():
    storage = np.arange(6, dtype=np.int16)
    t = Tensor(storage.tobytes(), velmir.int16, [3], layout=velmir.StridedLayout([2]))
    assert str(t) == np.array2string(storage[::2])


def test_bool_prints_its_unpacked_bits_least_significant_first():
    # 0b00000101 then 0b1: elements 0, 2 and 8 are set.
    t = Tensor(bytes([0b101, 0b1]), velmir.bool, [3, 3])
    expected = np.zeros(9, bool)
    expected[[0, 2, 8]] = True
    assert str(t) == np.array2string(expected.reshape(3, 3))
    assert repr(t) == f"velmir.Tensor({np.array2string(expected.reshape(3, 3))}, dtype=bool)"


def test_bool_column_major():
    t = Tensor(bytes([0b10]), velmir.bool, [2, 2], layout=velmir.ColMajorLayout())
    # Storage position 1 is logical (1, 0).
    assert str(t) == np.array2string(np.array([[False, False], [True, False]]))


VALUES = np.array([5.0, 7.0], np.float32)


def coo(indices_bytes=np.array([[0, 0], [1, 1]], np.uint64).tobytes()):
    return Tensor(VALUES.tobytes(), velmir.float32, [2, 2], layout=velmir.CooLayout(2), aux_buffers=[indices_bytes])


def compressed(layout, index, pointers):
    return Tensor(VALUES.tobytes(), velmir.float32, [2, 2], layout=layout(2),
                  aux_buffers=[np.array(index, np.uint64).tobytes(), np.array(pointers, np.uint64).tobytes()])


COO_HEADER = "velmir.Tensor(layout='coo', shape=(2, 2), nnz=2, dtype=float32"


def test_coo_metadata_display_for_repr_and_str():
    with velmir.print_options(sparse_display="metadata"):
        assert repr(coo()) == COO_HEADER + ")"
        assert str(coo()) == COO_HEADER + ")"


@pytest.mark.parametrize("make, components", [
    (coo, "indices=[[0 0]\n [1 1]], values=[5. 7.]"),
    (lambda: compressed(velmir.CsrLayout, [0, 1], [0, 1, 2]), "values=[5. 7.], col_indices=[0 1], row_ptr=[0 1 2]"),
    (lambda: compressed(velmir.CscLayout, [1, 0], [0, 1, 2]), "values=[5. 7.], row_indices=[1 0], col_ptr=[0 1 2]"),
])
def test_content_display_lists_the_components_in_layout_order(make, components):
    t = make()
    with velmir.print_options(sparse_display="content"):
        assert repr(t) == repr(t).split(", dtype=float32")[0] + ", dtype=float32, " + components + ")"
        assert str(t) == repr(t)


def test_content_display_without_numpy_gives_the_header():
    out = printed_without_numpy("t = velmir.Tensor(bytes(8), velmir.float32, [2, 2], layout=velmir.CooLayout(2), "
                                "aux_buffers=[bytes(32)]); velmir.set_print_options(sparse_display='content'); "
                                "print(repr(t))")
    assert out == COO_HEADER + ")"


def test_numpy_printoptions_apply():
    values = np.arange(2000, dtype=np.float64)
    t = Tensor(values.tobytes(), velmir.float64, [2000])
    assert "..." in str(t)
    with np.printoptions(precision=1):
        t2 = Tensor(np.array([1.2345], np.float64).tobytes(), velmir.float64, [1])
        assert str(t2) == "[1.2]"


def test_printing_leaves_no_reference_on_a_borrowed_buffer():
    t = Tensor(bytes(8), velmir.float32, [2])
    for _ in range(3):
        str(t)
    before = sys.getrefcount(t)
    str(t)
    repr(t)
    assert sys.getrefcount(t) == before


def test_without_numpy_both_forms_are_the_summary():
    out = printed_without_numpy("t = velmir.Tensor(bytes(24), velmir.float32, [2, 3]); "
                                "print(repr(t)); assert str(t) == repr(t)")
    assert out == summary("(2, 3)", "float32")

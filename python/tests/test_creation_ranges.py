import math
import struct

import numpy as np
import pytest

import velmir
from creation_support import data_bytes

IDE = velmir.InvalidDescriptorError
NAN = float("nan")
INF = float("inf")

NUMPY_OF = {"float16": np.float16, "float32": np.float32, "float64": np.float64, "int8": np.int8,
            "uint8": np.uint8, "int16": np.int16, "uint16": np.uint16, "int32": np.int32, "uint32": np.uint32,
            "int64": np.int64, "uint64": np.uint64, "complex64": np.complex64, "complex128": np.complex128}


def values(t):
    return np.frombuffer(data_bytes(t), dtype=NUMPY_OF[t.dtype.name]).tolist()


# --- arange --------------------------------------------------------------------

@pytest.mark.parametrize("args,kwargs,dtype_name,expected", [
    ((5,), {}, "int64", [0, 1, 2, 3, 4]),
    ((0.0, 1.0, 0.25), {}, "float64", [0.0, 0.25, 0.5, 0.75]),
    ((2.5,), {}, "float64", [0.0, 1.0, 2.0]),
    ((1, 2.0), {}, "float64", [1.0]),
    ((0, 3, 1.0), {}, "float64", [0.0, 1.0, 2.0]),
    ((np.float32(2.5),), {}, "int64", [0, 1, 2]),      # a NumPy float32 is not a float
    ((np.float64(2.5),), {}, "float64", [0.0, 1.0, 2.0]),  # a float64 is
    ((5, 0), {}, "int64", []),
    ((0, 5, -1), {}, "int64", []),
    ((0, 1, NAN), {}, "float64", []),
    ((5, 0, -2), {}, "int64", [5, 3, 1]),
    ((-3, 3), {"dtype": velmir.uint8}, "uint8", [0, 0, 0, 0, 1, 2]),
    ((0.5, 3), {"dtype": velmir.int64}, "int64", [0, 1, 2]),
    ((-2.5, 0), {"dtype": velmir.int8}, "int8", [-2, -1, 0]),
    ((250, 260, 4), {"dtype": velmir.uint8}, "uint8", [250, 254, 255]),
    ((0, 1, 0.5), {"dtype": velmir.float16}, "float16", [0.0, 0.5]),
    ((3,), {"dtype": velmir.dtype.complex64}, "complex64", [0j, 1 + 0j, 2 + 0j]),
    ((True,), {}, "int64", [0]),
])
def test_arange_values(args, kwargs, dtype_name, expected):
    t = velmir.arange(*args, **kwargs)
    assert t.dtype.name == dtype_name
    assert t.shape == (len(expected),)
    assert values(t) == expected


def test_arange_computes_each_value_as_product_then_sum():
    t = velmir.arange(-0.3, 0.2, 0.1)
    assert values(t) == [i * 0.1 + -0.3 for i in range(5)]
    assert values(velmir.arange(0.1, 1.0, 0.3)) == [i * 0.3 + 0.1 for i in range(3)]


def test_arange_refusals_in_step_order():
    with pytest.raises(TypeError) as caught:
        velmir.arange("a")
    assert not getattr(caught.value, "__notes__", None)  # the interpreter's own error, no argument note
    with pytest.raises(TypeError):
        velmir.arange(0, "b")
    with pytest.raises(TypeError):
        velmir.arange(0, 1, "c")
    cases = [
        (dict(start=0, stop=5, step=0, dtype="x"), IDE, "arange: step must not be zero"),
        (dict(start=0, stop=5, step=-0.0), IDE, "arange: step must not be zero"),
        (dict(start=5, dtype="x", device="y"), IDE, "dtype must be a velmir.Dtype, got str"),
        (dict(start=5, dtype=velmir.dtype.float8_e4m3, device="y"), velmir.UnsupportedError,
         "dtype 'float8_e4m3' is a Tier 2 type and is not supported by tensor constructors"),
        (dict(start=0, stop=INF, dtype=velmir.bool, device="y"), MemoryError,
         "arange: the range from 0 to inf in steps of 1 has too many elements to allocate"),
        (dict(start=-INF, stop=0.0, step=2.0), MemoryError,
         "arange: the range from -inf to 0 in steps of 2 has too many elements to allocate"),
        (dict(start=1e300), MemoryError, "arange: the range from 0 to 1e+300 in steps of 1 has too many elements to allocate"),
        (dict(start=5, dtype=velmir.bool, device="y"), IDE, "device must be a velmir.Device"),
        (dict(start=5, dtype=velmir.bool), velmir.UnsupportedError,
         "arange does not support dtype=bool; use zeros/ones instead"),
        (dict(start=1e19), MemoryError,
         "10000000000000000000 elements of float64 take more than 9223372036854775744 bytes, the largest buffer"),
    ]
    for kwargs, error, text in cases:
        with pytest.raises(error) as caught:
            velmir.arange(**kwargs)
        assert str(caught.value) == text, kwargs


def test_arange_nan_bounds_give_no_elements():
    assert velmir.arange(NAN).shape == (0,)
    assert velmir.arange(0, NAN, 1).shape == (0,)
    assert velmir.arange(INF, INF).shape == (0,)


def test_arange_none_counts_as_absent():
    assert values(velmir.arange(3, None, None, dtype=None, device=None)) == [0, 1, 2]


# --- linspace ------------------------------------------------------------------

@pytest.mark.parametrize("args,kwargs,expected", [
    ((0, 1, 5), {}, [0.0, 0.25, 0.5, 0.75, 1.0]),
    ((0, 8, 4), {"endpoint": False}, [0.0, 2.0, 4.0, 6.0]),
    ((0, 8, 4), {"endpoint": np.False_}, [0.0, 2.0, 4.0, 6.0]),
    ((0, 1, 1), {}, [0.0]),
    ((0, 1, 1), {"endpoint": False}, [0.0]),
    ((0, 1, 0), {}, []),
    ((1, 0, 3), {}, [1.0, 0.5, 0.0]),
    ((0.1, 0.7, 3), {}, [0.1, 0.1 + (0.7 - 0.1) / 2, 0.7]),
    ((0, 10, 4), {"dtype": velmir.int32}, [0, 3, 6, 10]),
    ((-1, 1, 3), {"dtype": velmir.uint8}, [0, 0, 1]),
    ((0, 1, 3), {"dtype": velmir.float16}, [0.0, 0.5, 1.0]),
])
def test_linspace_values(args, kwargs, expected):
    t = velmir.linspace(*args, **kwargs)
    assert t.shape == (len(expected),)
    assert values(t) == expected


def test_linspace_last_element_is_stop_exactly():
    for stop in (0.7, 1 / 3, 1e-300, 12345.678):
        assert values(velmir.linspace(0.1, stop, 7))[-1] == stop


def test_linspace_refusals_in_step_order():
    for kwargs, name in ((dict(start="a", stop=1, num=2), "start"), (dict(start=0, stop=None, num=2), "stop"),
                         (dict(start=0, stop=1, num=2.5), "num"), (dict(start=0, stop=1, num=2, endpoint=None), "endpoint"),
                         (dict(start=0, stop=1, num=2, endpoint=1), "endpoint")):
        with pytest.raises(TypeError) as caught:
            velmir.linspace(**kwargs)
        assert caught.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(OverflowError) as caught:
        velmir.linspace(0, 1, 2**63)
    assert caught.value.__notes__ == ["while processing 'num'"]
    cases = [
        (dict(num=-1, dtype="x"), IDE, "linspace: num must be non-negative, got -1"),
        (dict(num=2, dtype="x", device="y"), IDE, "dtype must be a velmir.Dtype, got str"),
        (dict(num=2, dtype=velmir.dtype.uint4), velmir.UnsupportedError,
         "dtype 'uint4' is a Tier 2 type and is not supported by tensor constructors"),
        (dict(num=2, dtype=velmir.bool, device="y"), velmir.UnsupportedError, "linspace does not support dtype=bool"),
        (dict(num=2, device="y"), IDE, "device must be a velmir.Device"),
        (dict(num=2**62), MemoryError,
         "4611686018427387904 elements of float64 take more than 9223372036854775744 bytes, the largest buffer"),
    ]
    for kwargs, error, text in cases:
        with pytest.raises(error) as caught:
            velmir.linspace(0, 1, **kwargs)
        assert str(caught.value) == text, kwargs


# --- eye -----------------------------------------------------------------------

def matrix(t):
    rows, cols = t.shape
    flat = values(t)
    return [flat[i * cols:(i + 1) * cols] for i in range(rows)]


@pytest.mark.parametrize("args,kwargs,expected", [
    ((3,), {}, [[1, 0, 0], [0, 1, 0], [0, 0, 1]]),
    ((2, 3), {"k": 1}, [[0, 1, 0], [0, 0, 1]]),
    ((2, 3), {"k": 5}, [[0, 0, 0], [0, 0, 0]]),
    ((2, 3), {"k": 3}, [[0, 0, 0], [0, 0, 0]]),
    ((3,), {"k": -1}, [[0, 0, 0], [1, 0, 0], [0, 1, 0]]),
    ((3, 2), {"k": -1}, [[0, 0], [1, 0], [0, 1]]),
    ((3,), {"k": -3}, [[0, 0, 0]] * 3),
    ((2, 2), {"k": 2**63 - 1}, [[0, 0], [0, 0]]),
    ((2, 2), {"k": -2**63}, [[0, 0], [0, 0]]),
    ((2, None), {"k": 0}, [[1, 0], [0, 1]]),
    ((1, 4), {"k": 3}, [[0, 0, 0, 1]]),
])
def test_eye_values(args, kwargs, expected):
    t = velmir.eye(*args, **kwargs)
    assert t.dtype == velmir.float64
    assert matrix(t) == expected


def test_eye_types_and_empty_shapes():
    assert data_bytes(velmir.eye(3, dtype=velmir.bool)) == bytes([0x11, 0x01])
    assert data_bytes(velmir.eye(2, dtype=velmir.float16)) == bytes.fromhex("003c00000000003c")
    assert data_bytes(velmir.eye(1, dtype=velmir.dtype.complex128)) == struct.pack("<dd", 1.0, 0.0)
    for rows, cols in ((0, None), (0, 3), (3, 0)):
        t = velmir.eye(rows, cols)
        assert t.shape == (rows, rows if cols is None else cols)
        assert data_bytes(t) == b"" and t.buffer_handles[0].alignment == 1


def test_eye_refusals_in_step_order():
    for kwargs, name in ((dict(n_rows=1.5), "n_rows"), (dict(n_rows=2, n_cols="a"), "n_cols"),
                         (dict(n_rows=2, k=None), "k"), (dict(n_rows=2, k=0.5), "k")):
        with pytest.raises(TypeError) as caught:
            velmir.eye(**kwargs)
        assert caught.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(TypeError, match="takes at most 2 positional arguments"):
        velmir.eye(2, 2, 1)
    cases = [
        (dict(n_rows=-1, n_cols=-2, dtype="x"), IDE, "eye: n_rows must be non-negative, got -1"),
        (dict(n_rows=2, n_cols=-1, dtype="x"), IDE, "eye: n_cols must be non-negative, got -1"),
        (dict(n_rows=2, dtype="x", device="y"), IDE, "dtype must be a velmir.Dtype, got str"),
        (dict(n_rows=2, dtype=velmir.dtype.int2, device="y"), velmir.UnsupportedError,
         "dtype 'int2' is a Tier 2 type and is not supported by tensor constructors"),
        (dict(n_rows=2, device="y"), IDE, "device must be a velmir.Device"),
        (dict(n_rows=2**32, n_cols=2**32), MemoryError,
         "the shape [4294967296, 4294967296] holds more than 2**64 - 1 elements"),
    ]
    for kwargs, error, text in cases:
        with pytest.raises(error) as caught:
            velmir.eye(**kwargs)
        assert str(caught.value) == text, kwargs


# --- what the three share ------------------------------------------------------

def test_saturating_conversions_of_computed_values():
    # linspace with one element gives start itself, so each value is encoded alone.
    cases = [(1e30, "int16", 32767), (-1e30, "int16", -32768), (-5.7, "uint8", 0), (-5.7, "int8", -5),
             (5.7, "uint8", 5), (NAN, "int32", 0), (NAN, "uint64", 0), (INF, "uint32", 2**32 - 1),
             (-INF, "int64", -2**63), (2.0**63, "int64", 2**63 - 1), (2.0**64, "uint64", 2**64 - 1),
             (-(2.0**63), "int64", -2**63), (255.99, "uint8", 255), (-0.99, "uint8", 0)]
    for value, name, expected in cases:
        t = velmir.linspace(value, 0, 1, dtype=getattr(velmir, name))
        assert values(t) == [expected], (value, name)


@pytest.mark.parametrize("make", [lambda: velmir.arange(4, dtype=velmir.float32), lambda: velmir.linspace(0, 1, 4),
                                  lambda: velmir.eye(2, device=velmir.Device("rocm", 1))])
def test_record_of_computed_tensors(make):
    t = make()
    assert t.layout == velmir.RowMajorLayout() and t.buffer_count == 1
    handle = t.buffer_handles[0]
    assert (handle.alignment, handle.sync_mode) == (64, "producer_synced")
    assert t.device.device_id == 0


def test_doc_strings():
    assert velmir.arange.__text_signature__ == "(start, stop=None, step=None, *, dtype=None, device=None)"
    assert velmir.arange.__doc__.strip() == "Return evenly spaced values over a given interval."
    assert velmir.linspace.__text_signature__ == "(start, stop, num, *, dtype=None, device=None, endpoint=True)"
    assert "num" in velmir.linspace.__doc__ and "closed interval" in velmir.linspace.__doc__
    assert velmir.eye.__text_signature__ == "(n_rows, n_cols=None, *, k=0, dtype=None, device=None)"
    assert velmir.eye.__doc__.strip() == "Return a 2-D tensor with ones on the k-th diagonal and zeros elsewhere."

import gc
import sys

import numpy as np
import pytest
import torch

import velmir
from creation_support import data_bytes

IDE = velmir.InvalidDescriptorError
BFLOAT16_REFUSAL = ("asarray does not support bfloat16: NumPy has no native bfloat16 dtype. Use velmir.from_numpy on "
                    "a pre-converted array, or velmir.from_torch.")


def address(tensor):
    return np.asarray(tensor).__array_interface__["data"][0]


def aligned(values, dtype=np.float64):
    with velmir.aligned_allocator():
        return np.array(values, dtype=dtype)


# --- asarray -------------------------------------------------------------------

@pytest.mark.parametrize("obj,kwargs,dtype_name,shape,expected", [
    ([1.0, 2.5], {}, "float64", (2,), [1.0, 2.5]),
    ([1, 2, 3], {}, "int64", (3,), [1, 2, 3]),
    ([[1, 2], [3, 4]], {"dtype": velmir.int8}, "int8", (2, 2), [1, 2, 3, 4]),
    ([1, 2], {"dtype": velmir.float16}, "float16", (2,), [1.0, 2.0]),
    ([1 + 2j], {}, "complex128", (1,), [1 + 2j]),
    ([0.5], {"dtype": velmir.dtype.complex64}, "complex64", (1,), [0.5 + 0j]),
    (3.5, {}, "float64", (), [3.5]),
    (range(4), {"dtype": velmir.uint16}, "uint16", (4,), [0, 1, 2, 3]),
])
def test_asarray_of_python_values_goes_through_numpy(obj, kwargs, dtype_name, shape, expected):
    t = velmir.asarray(obj, **kwargs)
    assert t.dtype.name == dtype_name and t.shape == shape
    assert np.asarray(t).ravel().tolist() == expected


def test_asarray_of_bools_packs_them():
    t = velmir.asarray([True, False, True])
    assert t.dtype == velmir.bool
    assert data_bytes(t) == b"\x05"
    assert data_bytes(velmir.asarray([1, 0, 1, 1], dtype=velmir.bool)) == b"\x0d"


def test_asarray_of_an_aligned_array_shares_it_unless_a_copy_is_asked_for():
    array = aligned(np.arange(16.0))
    before = sys.getrefcount(array)
    shared = velmir.asarray(array)
    assert address(shared) == array.ctypes.data
    assert sys.getrefcount(array) == before + 1
    del shared
    gc.collect()
    assert sys.getrefcount(array) == before
    assert address(velmir.asarray(array, copy=False)) == array.ctypes.data
    copied = velmir.asarray(array, copy=True)
    assert address(copied) != array.ctypes.data
    assert np.asarray(copied).tolist() == array.tolist()


def test_asarray_of_a_misaligned_array_copies_or_refuses():
    array = aligned(np.arange(17.0))[1:]
    t = velmir.asarray(array)
    assert address(t) != array.ctypes.data and address(t) % 64 == 0
    assert np.asarray(t).tolist() == array.tolist()
    with pytest.raises(velmir.CopyRequiredError):
        velmir.asarray(array, copy=False)


def test_asarray_of_a_tensor_of_its_own_type_shares_its_memory():
    x = velmir.arange(8, dtype=velmir.float32)
    for kwargs in ({}, {"dtype": velmir.float32}, {"copy": False}, {"copy": None}):
        y = velmir.asarray(x, **kwargs)
        assert y is not x and isinstance(y, velmir.Tensor)
        assert address(y) == address(x) and y.dtype == velmir.float32 and y.shape == (8,)


def test_asarray_of_a_tensor_with_another_type_or_a_copy_gets_new_memory():
    x = velmir.arange(4, dtype=velmir.float32)
    y = velmir.asarray(x, dtype=velmir.float64)
    assert y.dtype == velmir.float64 and np.asarray(y).tolist() == [0.0, 1.0, 2.0, 3.0]
    z = velmir.asarray(x, copy=True)
    assert z.dtype == velmir.float32 and address(z) != address(x)
    assert np.asarray(z).tolist() == [0.0, 1.0, 2.0, 3.0]


def test_asarray_of_a_tensor_passes_the_export_refusals_on():
    with pytest.raises(BufferError, match="element type 'bool' cannot be represented in DLPack"):
        velmir.asarray(velmir.ones([3], dtype=velmir.bool))


def test_asarray_refusals_in_step_order():
    with pytest.raises(TypeError) as caught:
        velmir.asarray(object(), dtype=velmir.bfloat16, copy="yes")
    assert caught.value.__notes__ == ["while processing 'copy'"]
    cases = [
        (dict(dtype="float32"), IDE, "dtype must be a velmir.Dtype, got str"),
        (dict(dtype=velmir.dtype.int4), velmir.UnsupportedError,
         "dtype 'int4' is a Tier 2 type and is not supported by tensor constructors"),
        # refused before the object is looked at
        (dict(dtype=velmir.bfloat16), velmir.UnsupportedError, BFLOAT16_REFUSAL),
    ]
    for kwargs, error, text in cases:
        with pytest.raises(error) as caught:
            velmir.asarray(object(), **kwargs)
        assert str(caught.value) == text
    with pytest.raises(velmir.UnsupportedError, match="^" + BFLOAT16_REFUSAL.replace(".", r"\.") + "$"):
        velmir.asarray(velmir.zeros([2], dtype=velmir.bfloat16), dtype=velmir.bfloat16)
    # NumPy's own errors and the ingest's refusals propagate.
    with pytest.raises(ValueError):
        velmir.asarray("text", dtype=velmir.float32)
    with pytest.raises(velmir.UnsupportedError, match="has no Velmir equivalent"):
        velmir.asarray([object()])


def test_asarray_and_from_dlpack_ignore_the_device_argument():
    assert velmir.asarray([1.0], device="anything").device == velmir.Device("cpu")
    assert velmir.asarray([1.0], device=velmir.Device("cuda", 1)).device == velmir.Device("cpu")
    assert velmir.from_dlpack(torch.zeros(2), device=42).shape == (2,)


# --- from_dlpack ---------------------------------------------------------------

def test_from_dlpack_of_a_torch_tensor_shares_its_memory_and_keeps_it_alive():
    source = torch.arange(64, dtype=torch.float32) * 0.5
    assert source.data_ptr() % 64 == 0  # torch's CPU allocator aligns to 64
    t = velmir.from_dlpack(source)
    assert t.dtype == velmir.float32 and t.shape == (64,)
    assert address(t) == source.data_ptr()
    expected = source.tolist()
    del source
    gc.collect()
    assert np.asarray(t).tolist() == expected


@pytest.mark.parametrize("torch_dtype,dtype_name", [(torch.int16, "int16"), (torch.uint8, "uint8"),
                                                    (torch.float64, "float64"), (torch.complex64, "complex64"),
                                                    (torch.float16, "float16")])
def test_from_dlpack_element_types(torch_dtype, dtype_name):
    source = torch.ones((2, 3), dtype=torch_dtype)
    t = velmir.from_dlpack(source)
    assert t.dtype.name == dtype_name and t.shape == (2, 3)


def test_from_dlpack_copy_modes():
    source = torch.arange(32, dtype=torch.int32)
    copied = velmir.from_dlpack(source, copy=True)
    assert address(copied) != source.data_ptr()
    assert np.asarray(copied).tolist() == list(range(32))
    assert address(velmir.from_dlpack(source, copy=False)) == source.data_ptr()
    misaligned = source[1:]
    with pytest.raises(velmir.CopyRequiredError):
        velmir.from_dlpack(misaligned, copy=False)
    assert np.asarray(velmir.from_dlpack(misaligned)).tolist() == list(range(1, 32))
    with pytest.raises(TypeError) as caught:
        velmir.from_dlpack(source, copy=1)
    assert caught.value.__notes__ == ["while processing 'copy'"]


def test_from_dlpack_of_a_tensor_and_of_an_array():
    x = velmir.linspace(0, 1, 5)
    y = velmir.from_dlpack(x)
    assert address(y) == address(x) and y.dtype == velmir.float64
    array = aligned([1, 2, 3], dtype=np.uint32)
    assert address(velmir.from_dlpack(array)) == array.ctypes.data
    with pytest.raises(TypeError, match="missing required argument 'x'"):
        velmir.from_dlpack()


def test_doc_strings():
    assert velmir.asarray.__text_signature__ == "(obj, *, dtype=None, device=None, copy=None)"
    assert "velmir.Tensor" in velmir.asarray.__doc__
    assert velmir.from_dlpack.__text_signature__ == "(x, *, device=None, copy=None)"
    assert "__dlpack__" in velmir.from_dlpack.__doc__

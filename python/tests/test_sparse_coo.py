import numpy as np
import pytest

import velmir
from velmir import sparse_coo

VALUES = np.array([5.0, 7.0], np.float32)
INDICES = np.array([[0, 0], [1, 1]], np.uint64)


def aligned(array):
    raw = np.empty(array.nbytes + 64, np.uint8)
    start = -raw.ctypes.data % 64
    out = raw[start:start + array.nbytes].view(array.dtype).reshape(array.shape)
    out[...] = array
    return out


def test_coo_shares_aligned_arrays():
    values, indices = aligned(VALUES), aligned(INDICES)
    t = sparse_coo(values, indices, [2, 2])
    assert t.layout == velmir.CooLayout(2)
    assert t.nnz == 2 and t.shape == (2, 2) and t.dtype == velmir.float32
    assert np.asarray(t.values).ctypes.data == values.ctypes.data
    assert np.asarray(t.indices).ctypes.data == indices.ctypes.data
    assert [h.byte_size for h in t.buffer_handles] == [8, 32]
    assert np.array_equal(np.asarray(t.indices), INDICES)
    assert np.array_equal(np.asarray(t.values), VALUES)


def test_empty_coo_has_empty_buffers_of_alignment_1():
    t = sparse_coo(np.array([], np.float32), np.zeros((0, 2), np.uint64), [2, 2])
    assert t.nnz == 0
    assert [(h.byte_size, h.alignment) for h in t.buffer_handles] == [(0, 1), (0, 1)]


def test_bool_values_are_packed_and_refused_without_copy():
    t = sparse_coo(np.array([True, False, True]), np.zeros((3, 1), np.uint64), [4])
    assert t.dtype == velmir.bool and t.buffer_handles[0].byte_size == 1
    with pytest.raises(velmir.CopyRequiredError, match="^values holds NumPy booleans"):
        sparse_coo(np.array([True]), np.zeros((1, 1), np.uint64), [4], copy=False)


def test_big_endian_values_are_swapped():
    t = sparse_coo(VALUES.astype(">f4"), INDICES, [2, 2])
    assert np.array_equal(np.asarray(t.values), VALUES)


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((VALUES, INDICES, [2, 2]), {"copy": "x"}, TypeError, None),
    ((VALUES, INDICES, [2, None]), {}, velmir.InvalidDescriptorError, "velmir.sparse_coo()"),
    ((VALUES, np.asfortranarray(np.zeros((2, 2), np.uint64)), [2, 2]), {}, velmir.UnsupportedError,
     "indices must be C-contiguous; call numpy.ascontiguousarray(indices) first"),
    ((VALUES, np.zeros(2, np.uint64), [2, 2]), {}, velmir.InvalidDescriptorError,
     "indices must be a 2-D array of shape [nnz, rank]; got 1-D"),
    ((VALUES, np.zeros((2, 3), np.uint64), [2, 2]), {}, velmir.InvalidDescriptorError,
     "indices.shape[1] (3) must equal the tensor rank (2)"),
    ((VALUES, np.zeros((2, 2), np.bool_), [2, 2]), {}, velmir.UnsupportedError,
     "indices must be uint64; got Bool. Cast first"),
    ((VALUES, INDICES.astype(np.int64), [2, 2]), {}, velmir.UnsupportedError,
     "indices must be uint64; got Int64. Cast first: indices.astype(numpy.uint64)"),
    ((np.zeros(4, np.float32)[::2], INDICES, [2, 2]), {}, velmir.UnsupportedError,
     "values must be C-contiguous; call numpy.ascontiguousarray(values) first"),
    ((np.zeros(3, np.float32), INDICES, [2, 2]), {}, velmir.InvalidDescriptorError,
     "values must be a 1-D array of length nnz (2); got shape [3]"),
    ((np.zeros((2, 1), np.float32), INDICES, [2, 2]), {}, velmir.InvalidDescriptorError,
     "values must be a 1-D array of length nnz (2); got shape [2, 1]"),
    ((np.zeros(2, np.float16).view("V2"), INDICES, [2, 2]), {}, velmir.UnsupportedError,
     "NumPy dtype '|V2' has no Velmir equivalent"),
])
def test_refusals_in_order(args, kwargs, error, text):
    with pytest.raises(error) as caught:
        sparse_coo(*args, **kwargs)
    if text is not None:
        assert text in str(caught.value)


def test_copy_false_with_misaligned_values_names_values():
    raw = np.zeros(3, np.float32)[1:]
    with pytest.raises(velmir.CopyRequiredError, match="values"):
        sparse_coo(raw, aligned(INDICES), [2, 2], copy=False)


def test_borrowed_arrays_stay_alive_with_the_tensor():
    import sys
    values, indices = aligned(VALUES), aligned(INDICES)
    before = sys.getrefcount(values), sys.getrefcount(indices)
    t = sparse_coo(values, indices, [2, 2])
    assert (sys.getrefcount(values), sys.getrefcount(indices)) == (before[0] + 1, before[1] + 1)
    del t
    assert (sys.getrefcount(values), sys.getrefcount(indices)) == before


def test_repr_shows_the_components_in_content_mode():
    t = sparse_coo(VALUES, INDICES, [2, 2])
    with velmir.print_options(sparse_display="content"):
        assert repr(t) == ("velmir.Tensor(layout='coo', shape=(2, 2), nnz=2, dtype=float32, "
                           "indices=[[0 0]\n [1 1]], values=[5. 7.])")

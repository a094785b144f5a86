import numpy as np
import pytest
import scipy.sparse as sp

import velmir
from velmir import from_scipy

DENSE = np.array([[1.0, 0.0, 2.0], [0.0, 0.0, 3.0]], np.float32)


def with_uint64(matrix):
    matrix.indices = matrix.indices.astype(np.uint64)
    matrix.indptr = matrix.indptr.astype(np.uint64)
    return matrix


@pytest.mark.parametrize("kind, layout, index_view, pointer_view", [
    (sp.csr_matrix, velmir.CsrLayout, "col_indices", "row_ptr"),
    (sp.csc_matrix, velmir.CscLayout, "row_indices", "col_ptr"),
])
def test_shares_the_three_arrays(kind, layout, index_view, pointer_view):
    m = with_uint64(kind(DENSE))
    t = from_scipy(m)
    assert t.layout == layout(3) and t.shape == (2, 3) and t.dtype == velmir.float32
    views = [np.asarray(t.values), np.asarray(getattr(t, index_view)), np.asarray(getattr(t, pointer_view))]
    for view, array in zip(views, [m.data, m.indices, m.indptr]):
        if array.ctypes.data % 64 == 0:
            assert view.ctypes.data == array.ctypes.data
        assert np.array_equal(view, array)


def test_tensor_keeps_the_arrays_it_read_after_the_attribute_is_replaced():
    m = with_uint64(sp.csr_matrix(DENSE))
    data = m.data.copy()
    t = from_scipy(m)
    m.data = np.zeros_like(m.data)
    assert np.array_equal(np.asarray(t.values), data)


def csr(**changes):
    m = with_uint64(sp.csr_matrix(DENSE))
    for name, value in changes.items():
        setattr(m, name, value)
    return m


@pytest.mark.parametrize("make, error, text", [
    (lambda: sp.coo_matrix(DENSE), velmir.UnsupportedError, "from_scipy does not support COO (SciPy stores"),
    (lambda: sp.lil_matrix(DENSE), velmir.UnsupportedError,
     "from_scipy does not support 'lil' format; only 'csr' and 'csc' are supported"),
    (lambda: sp.csr_matrix(DENSE), velmir.UnsupportedError,
     "from_scipy requires uint64 index arrays; got 'Int32' for 'indices'. "
     "Cast first: matrix.indices = matrix.indices.astype(np.uint64)"),
    (lambda: csr(indptr=sp.csr_matrix(DENSE).indptr), velmir.UnsupportedError,
     "from_scipy requires uint64 index arrays; got 'Int32' for 'indptr'. "
     "Cast first: matrix.indptr = matrix.indptr.astype(np.uint64)"),
    (lambda: csr(data=np.zeros(6, np.float32)[::2]), velmir.UnsupportedError,
     "matrix.data must be C-contiguous; call numpy.ascontiguousarray(matrix.data) first"),
    (lambda: csr(indices=np.arange(6, dtype=np.uint64)[::-2]), velmir.UnsupportedError,
     "matrix.indices must be C-contiguous"),
])
def test_refusals(make, error, text):
    with pytest.raises(error) as caught:
        from_scipy(make())
    assert str(caught.value).startswith(text)


class FakeMatrix:
    format = "csr"

    def __init__(self, shape, nnz=3):
        real = with_uint64(sp.csr_matrix(DENSE))
        self.shape, self.nnz = shape, nnz
        self.data, self.indices, self.indptr = real.data, real.indices, real.indptr


@pytest.mark.parametrize("shape, text", [
    ((2, 3, 1), "scipy sparse matrix must be rank-2"),
    ((2, -3), "scipy matrix shape must have non-negative dimensions"),
])
def test_shape_refusals(shape, text):
    with pytest.raises(velmir.InvalidDescriptorError, match=f"^{text}$"):
        from_scipy(FakeMatrix(shape))


def test_nnz_beyond_the_arrays_is_refused_before_a_tensor_exists():
    with pytest.raises(velmir.BufferError,
                       match=r"^buffer 0 \(values\) is 12 bytes, but this csr layout implies at least 4000$"):
        from_scipy(FakeMatrix((2, 3), nnz=1000))


def test_pointer_array_shorter_than_rows_plus_one_is_refused():
    with pytest.raises(velmir.BufferError,
                       match=r"^buffer 2 \(row_ptr\) is 24 bytes, but this csr layout implies at least 48$"):
        from_scipy(FakeMatrix((5, 3)))


def test_copy_false_with_misaligned_data_names_matrix_data():
    m = csr()
    m.data = np.zeros(4, np.float32)[1:]
    with pytest.raises(velmir.CopyRequiredError, match="matrix.data"):
        from_scipy(m, copy=False)


def test_bool_data_is_packed():
    m = with_uint64(sp.csr_matrix(DENSE != 0))
    t = from_scipy(m)
    assert t.dtype == velmir.bool and t.buffer_handles[0].byte_size == 1


# SciPy warns of its own uint64 index arrays when it compares matrices.
@pytest.mark.filterwarnings("ignore:ind.* array has non-integer dtype")
@pytest.mark.parametrize("kind", [sp.csr_matrix, sp.csc_matrix])
def test_to_scipy_round_trips(kind):
    m = with_uint64(kind(DENSE))
    back = from_scipy(m).to_scipy()
    assert type(back) is kind and back.shape == m.shape
    assert (back != m).nnz == 0


def test_to_scipy_shares_the_tensor_memory_where_scipy_accepts_it():
    t = from_scipy(with_uint64(sp.csr_matrix(DENSE)))
    back = t.to_scipy()
    assert back.data.ctypes.data == np.asarray(t.values).ctypes.data


@pytest.mark.parametrize("make, text", [
    (lambda: velmir.Tensor(bytes(4), velmir.dtype.int4, [2, 2], layout=velmir.CooLayout(1), aux_buffers=[bytes(16)]),
     "to_scipy is not supported for 'int4'; SciPy has no equivalent dtype"),
    (lambda: velmir.sparse_coo(np.array([1.0], np.float32), np.zeros((1, 2), np.uint64), [2, 2]),
     "to_scipy is not supported for COO tensors; access .values and .indices directly and construct "
     "scipy.sparse.coo_matrix manually"),
    (lambda: velmir.Tensor(bytes(16), velmir.float32, [2, 2]),
     "to_scipy is not supported for a row_major tensor; only csr and csc map to scipy.sparse matrix types"),
])
def test_to_scipy_refusals(make, text):
    with pytest.raises(velmir.UnsupportedError) as caught:
        make().to_scipy()
    assert str(caught.value) == text


def test_without_scipy_both_directions_raise_the_install_hint():
    import subprocess
    import sys
    code = ("import sys; sys.modules['scipy'] = None; sys.modules['scipy.sparse'] = None; import velmir, numpy; "
            "t = velmir.Tensor(bytes(4), velmir.float32, [1, 1], layout=velmir.CsrLayout(1), "
            "aux_buffers=[bytes(8), bytes(16)])\n"
            "for call in (lambda: velmir.from_scipy(object()), t.to_scipy):\n"
            "    try: call()\n"
            "    except ImportError as e: print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == ["scipy is not installed; install with: pip install scipy"] * 2


def test_the_tensor_holds_one_reference_to_each_array():
    import sys
    m = with_uint64(sp.csr_matrix(DENSE))
    arrays = [m.data, m.indices, m.indptr]
    before = [sys.getrefcount(a) for a in arrays]
    t = from_scipy(m)
    del t
    assert [sys.getrefcount(a) for a in arrays] == before


# ---- index arrays that point outside the matrix ------------------------------------

def compressed(indices, pointers, shape=(3, 4), layout=velmir.CsrLayout):
    nnz = len(indices)
    return velmir.Tensor(np.arange(1, nnz + 1, dtype=np.float32).tobytes(), velmir.float32, list(shape),
                         aux_buffers=[np.array(indices, dtype=np.uint64).tobytes(),
                                      np.array(pointers, dtype=np.uint64).tobytes()],
                         layout=layout(nnz=nnz))


OUTSIDE = "; SciPy would read outside the matrix"


@pytest.mark.parametrize("indices,pointers,layout,message", [
    # Row 1's value landed in row 2 of the dense matrix.
    ([0, 7], [0, 1, 1, 2], velmir.CsrLayout,
     "col_indices[1] is 7, but an index is below the column count (4)"),
    ([0, 4], [0, 1, 1, 2], velmir.CsrLayout,
     "col_indices[1] is 4, but an index is below the column count (4)"),
    ([0, 3], [1, 1, 1, 2], velmir.CsrLayout, "row_ptr[0] is 1, but a pointer array starts at 0"),
    ([0, 1], [0, 2, 1, 2], velmir.CsrLayout,
     "row_ptr[2] is 1, but pointers never decrease, and row_ptr[1] is larger"),
    ([0, 1], [0, 1, 1, 1], velmir.CsrLayout, "row_ptr[3] is 1, but the last pointer is nnz (2)"),
    ([0, 3], [0, 1, 1, 2, 2], velmir.CscLayout,
     "row_indices[1] is 3, but an index is below the row count (3)"),
    ([0, 1], [0, 1, 0, 2, 2], velmir.CscLayout,
     "col_ptr[2] is 0, but pointers never decrease, and col_ptr[1] is larger"),
])
def test_to_scipy_refuses_indices_outside_the_matrix(indices, pointers, layout, message):
    with pytest.raises(ValueError) as refused:
        compressed(indices, pointers, layout=layout).to_scipy()
    assert type(refused.value) is ValueError and str(refused.value) == message + OUTSIDE


def test_to_scipy_takes_indices_inside_the_matrix():
    assert compressed([0, 3], [0, 1, 1, 2]).to_scipy().toarray().tolist() == [[1, 0, 0, 0], [0, 0, 0, 0],
                                                                              [0, 0, 0, 2]]
    assert compressed([], [0, 0, 0, 0]).to_scipy().nnz == 0


@pytest.mark.parametrize("indices,pointers,message", [
    ([0, 1], [0, 2**40, 1, 2], "row_ptr[2] is 1, but pointers never decrease, and row_ptr[1] is larger"),
    ([0, 1], [0, 1, 1, 2**40], "row_ptr[3] is 1099511627776, but the last pointer is nnz (2)"),
    ([0, 10**9], [0, 1, 1, 2], "col_indices[1] is 1000000000, but an index is below the column count (4)"),
])
def test_indices_that_ended_the_process_in_scipy_are_refused(run_python, indices, pointers, message):
    out = run_python(f"""
        import sys
        sys.path.insert(0, {repr(__import__("os").path.dirname(__file__))})
        from test_from_scipy import compressed
        t = compressed({indices}, {pointers})
        try:
            t.to_scipy().toarray()
        except ValueError as error:
            print(error)
        """)
    assert out.strip() == message + OUTSIDE


def test_to_scipy_refuses_extents_scipy_cannot_index():
    import struct
    from native_capsules import NativeProducer
    pointers = np.array([0, 1, 1, 1], dtype=np.uint64).tobytes()
    encoded = bytearray(compressed([0], [0, 1, 1, 1]).descriptor.encode())
    struct.pack_into("<Q", encoded, 28, 2**64 - 2**32 + 4)  # the column count
    t = velmir.from_velmir(NativeProducer(bytes(encoded), [4, 8, 32], contents=[bytes(4), bytes(8), pointers]))
    with pytest.raises(velmir.UnsupportedError) as refused:
        t.to_scipy()
    assert str(refused.value) == ("to_scipy cannot take a 3 x 18446744069414584324 matrix: SciPy indexes with signed "
                                  "64-bit integers, and its column count is beyond them")

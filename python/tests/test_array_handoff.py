import numpy as np
import pytest
import torch

import velmir


def address(array):
    return array.__array_interface__["data"][0]


def shared(shape=(2, 3), dtype=np.float32):
    with velmir.aligned_allocator():
        source = np.arange(int(np.prod(shape)), dtype=dtype).reshape(shape)
    return source, velmir.from_numpy(source)


def read_only():
    whole = np.frombuffer(bytes(range(128)), dtype=np.uint8)
    start = (-address(whole)) % 64
    return velmir.from_numpy(whole[start:start + 64])


def test_asarray_shares_memory_and_writes_reach_the_tensor():
    source, t = shared()
    view = np.asarray(t)
    assert view.dtype == np.float32 and view.shape == (2, 3) and address(view) == address(source)
    view[0, 0] = 9
    assert np.asarray(t.buffer(0))[:4].view(np.float32)[0] == 9


def test_array_copy_true_returns_a_copy():
    source, t = shared()
    for copied in (np.array(t), t.__array__(copy=True), t.__array__(None, True)):
        assert address(copied) != address(source)
        assert copied.tolist() == source.tolist()
    copied = np.array(t)
    copied[0, 0] = 100
    assert source[0, 0] == 0


def test_dtype_requests():
    source, t = shared()
    widened = t.__array__(np.float64)
    assert widened.dtype == np.float64 and address(widened) != address(source)
    assert widened.tolist() == source.tolist()
    with pytest.raises(velmir.CopyRequiredError) as refused:
        t.__array__(np.float64, copy=False)
    assert str(refused.value) == ("copy=False was requested but a dtype cast is required; remove copy=False or pass "
                                  "dtype=None to allow the cast")
    assert address(t.__array__(np.float32, copy=False)) == address(source)
    assert address(t.__array__("float32")) == address(source)
    assert np.asarray(t, dtype=np.int16).dtype == np.int16


def test_read_only_tensor_gives_read_only_arrays():
    t = read_only()
    view = np.asarray(t)
    assert not view.flags.writeable
    with pytest.raises(ValueError):
        view[0] = 1
    assert np.array(t).flags.writeable


@pytest.mark.parametrize("dtype,error,message", [
    (velmir.bool, BufferError, "element type 'bool' cannot be represented in DLPack v1.0; use __velmir__ instead"),
    (velmir.dtype.int4, velmir.UnsupportedError, "__array__ is not supported for 'int4'; NumPy has no equivalent dtype"),
    (velmir.dtype.float8_e5m2, velmir.UnsupportedError,
     "__array__ is not supported for 'float8_e5m2'; NumPy has no equivalent dtype"),
])
def test_element_types_numpy_cannot_hold(dtype, error, message):
    t = velmir.Tensor(bytes(64), dtype, [8])
    with pytest.raises(error) as refused:
        np.asarray(t)
    assert type(refused.value) is error and str(refused.value) == message


def test_complex_and_bfloat16():
    values = np.array([1 + 2j, 3 - 4j], dtype=np.complex64)
    t = velmir.Tensor(values.tobytes(), velmir.dtype.complex64, [2])
    assert np.asarray(t).tolist() == values.tolist()
    # NumPy has no bfloat16: refused in the module's terms, not NumPy's bare RuntimeError.
    with pytest.raises(velmir.UnsupportedError, match=r"^__array__ is not supported for 'bfloat16'; NumPy has no "
                       r"equivalent dtype$"):
        np.asarray(velmir.Tensor(bytes(4), velmir.bfloat16, [2]))


def test_csr_is_refused_by_each_hand_off_in_its_terms():
    csr = velmir.Tensor(bytes(8), velmir.float32, [2, 2], layout=velmir.CsrLayout(2),
                        aux_buffers=[bytes(16), bytes(24)])
    with pytest.raises(velmir.UnsupportedError) as refused:
        np.asarray(csr)
    assert str(refused.value) == ("cannot convert a csr tensor to a NumPy array; it has no dense element buffer — use "
                                  ".values / .indices, or .to_scipy() for a sparse matrix")
    with pytest.raises(BufferError, match="^cannot export a csr tensor via DLPack"):
        csr.to_torch()


def test_non_cpu_tensor_is_refused_by_array():
    t = velmir.Tensor(bytes(8), velmir.float32, [2], velmir.Device("cuda", 0, "standard"))
    with pytest.raises(velmir.UnsupportedError, match=r"^__array__ requires a CPU tensor; non-CPU tensors cannot be "
                       r"converted to NumPy without a device→host copy$"):
        np.asarray(t)


def test_to_torch_shares_memory():
    source, t = shared((3, 4), np.int64)
    handed = t.to_torch()
    assert isinstance(handed, torch.Tensor) and handed.dtype == torch.int64 and handed.shape == (3, 4)
    assert handed.data_ptr() == address(source)
    handed[2, 3] = -1
    assert source[2, 3] == -1
    column_major = velmir.Tensor(np.arange(6, dtype=np.float32).tobytes(), velmir.float32, [2, 3],
                                 layout=velmir.ColMajorLayout())
    assert column_major.to_torch().stride() == (1, 2)
    assert column_major.to_torch().tolist() == np.asarray(column_major).tolist()


def test_to_torch_refuses_read_only_memory():
    with pytest.raises(velmir.UnsupportedError) as refused:
        read_only().to_torch()
    assert str(refused.value).startswith("to_torch cannot hand over read-only memory")


def test_to_torch_refuses_negative_strides_before_torch_sees_them(run_python):
    out = run_python("""
        import numpy, velmir
        t = velmir.Tensor(bytes(8), velmir.float32, [1, 2], layout=velmir.StridedLayout([-2, 1]))
        print(numpy.asarray(t).strides)
        try:
            t.to_torch()
        except velmir.UnsupportedError as error:
            print(error)
        print(torch_copy := __import__("torch").from_numpy(numpy.array(t)).stride())
        print("still running")
    """)
    assert out == (
        "(-8, 4)\n"
        "to_torch cannot hand over a tensor with negative strides: torch cannot take them. Take a copy instead, for "
        "example torch.from_numpy(numpy.array(t))\n"
        "(2, 1)\n"
        "still running\n")

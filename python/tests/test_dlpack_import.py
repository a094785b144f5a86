"""bfloat16 from torch and other DLPack producers: NumPy has no such dtype, so the
producer's capsule is read directly; every other type still goes through NumPy."""

import gc
import sys

import numpy as np
import pytest
import torch

import velmir


def bfloat16(values_or_bits, shape=None):
    """A torch bfloat16 tensor of the given bit patterns (a NumPy uint16 array) or values."""
    if isinstance(values_or_bits, np.ndarray) and values_or_bits.dtype == np.uint16:
        x = torch.from_numpy(values_or_bits.astype(np.int16)).view(torch.bfloat16).clone()  # torch's own allocation
    else:
        x = torch.tensor(values_or_bits, dtype=torch.bfloat16)
    return x.reshape(shape) if shape is not None else x


def bits_of(tensor):
    return tensor.view(torch.int16).numpy().astype(np.uint16)


def velmir_address(t):
    from native_capsules import capsule_contents
    buffers, _, _ = capsule_contents(t)
    return buffers[0]["address"]


EVERY_PATTERN = np.arange(2**16, dtype=np.uint16)  # NaN payloads, infinities, subnormals, both zeros


@pytest.mark.parametrize("take", [lambda x: velmir.from_torch(x), lambda x: velmir.from_dlpack(x)])
def test_bfloat16_comes_in_shared_and_bit_for_bit(take):
    x = bfloat16(EVERY_PATTERN, (256, 256))
    assert x.data_ptr() % 64 == 0
    t = take(x)
    assert t.dtype == velmir.bfloat16 and t.shape == (256, 256)
    assert velmir_address(t) == x.data_ptr()
    assert t.buffer_handles[0].byte_size == 2 * 2**16
    back = t.to_torch()
    assert back.dtype == torch.bfloat16 and back.data_ptr() == x.data_ptr()
    assert np.array_equal(bits_of(back), bits_of(x))


def test_the_producer_lives_as_long_as_the_tensor_and_is_released_once():
    x = bfloat16([1.0, 2.0, 3.0])
    before = sys.getrefcount(x)
    t = velmir.from_torch(x)
    assert sys.getrefcount(x) == before + 1
    view = t.buffer(0)
    del t
    gc.collect()
    assert sys.getrefcount(x) == before + 1
    del view
    gc.collect()
    assert sys.getrefcount(x) == before


@pytest.mark.parametrize("copy", [True, None])
def test_copies_follow_the_ingest_rule(copy):
    x = bfloat16(list(range(40)))
    shifted = x[1:]  # 2 bytes past a 64-byte boundary
    before = sys.getrefcount(x)
    t = velmir.from_torch(shifted, copy=copy)
    assert velmir_address(t) % 64 == 0 and velmir_address(t) != shifted.data_ptr()
    assert np.array_equal(bits_of(t.to_torch()), bits_of(shifted))
    assert sys.getrefcount(x) == before  # a copy keeps nothing of the producer
    if copy:
        assert velmir_address(velmir.from_torch(x, copy=True)) != x.data_ptr()


def test_copy_false_refuses_a_misaligned_tensor():
    with pytest.raises(velmir.CopyRequiredError, match=r"^tensor is 2-byte aligned, below the 64-byte minimum"):
        velmir.from_torch(bfloat16(list(range(40)))[1:], copy=False)


def test_a_strided_tensor_is_refused():
    x = bfloat16([[1.0, 2.0], [3.0, 4.0]]).t()
    with pytest.raises(velmir.UnsupportedError) as refused:
        velmir.from_torch(x)
    assert str(refused.value) == "from_torch requires a C-contiguous tensor; call tensor.contiguous() first"
    assert velmir.from_torch(x[:, :1].contiguous()).shape == (2, 1)


def test_rank_zero_and_empty_tensors():
    assert velmir.from_torch(torch.tensor(1.5, dtype=torch.bfloat16)).shape == ()
    empty = velmir.from_torch(torch.zeros((0, 3), dtype=torch.bfloat16))
    assert empty.shape == (0, 3) and empty.buffer_handles[0].byte_size == 0


class Unversioned:
    """A producer of the protocol before version 1.0: no max_version, a "dltensor" capsule."""

    def __init__(self, x):
        self.x = x
        self.calls = 0

    def __dlpack__(self, stream=None):
        self.calls += 1
        return self.x.__dlpack__()

    def __dlpack_device__(self):
        return self.x.__dlpack_device__()


def test_an_unversioned_capsule_is_read_and_released():
    x = bfloat16([1.0, -2.0, 0.5])
    before = sys.getrefcount(x)
    t = velmir.from_dlpack(Unversioned(x))
    assert velmir_address(t) == x.data_ptr()
    assert np.array_equal(bits_of(t.to_torch()), bits_of(x))
    del t
    gc.collect()
    assert sys.getrefcount(x) == before


@pytest.mark.parametrize("dtype,name,code", [(torch.float8_e4m3fn, "float8_e4m3fn", 10),
                                             (torch.float8_e5m2, "float8_e5m2", 12)])
@pytest.mark.parametrize("take,operation", [(velmir.from_torch, "from_torch"), (velmir.from_dlpack, "from_dlpack")])
def test_types_without_an_element_type_are_refused_by_name(dtype, name, code, take, operation):
    x = torch.zeros(4).to(dtype)
    before = sys.getrefcount(x)
    with pytest.raises(velmir.UnsupportedError) as refused:
        take(x)
    assert str(refused.value) == (f"{operation} cannot take DLPack data type '{name}' (code {code}, bits 8, lanes 1): "
                                  "velmir takes bfloat16 and the types NumPy holds; convert the tensor first, for "
                                  "example to float32")
    gc.collect()
    assert sys.getrefcount(x) == before


def test_types_numpy_holds_still_go_through_numpy():
    x = torch.arange(6, dtype=torch.float32)
    producer = Unversioned(x)
    t = velmir.from_dlpack(producer)
    assert producer.calls == 1 and velmir_address(t) == x.data_ptr()
    assert np.asarray(t).base is not None  # NumPy's array over the producer's memory


def test_a_velmir_bfloat16_tensor_goes_through_asarray_but_not_numpy():
    t = velmir.Tensor(bytes(range(8)), velmir.bfloat16, [4])
    again = velmir.asarray(t)
    assert again.dtype == velmir.bfloat16 and velmir_address(again) == velmir_address(t)
    with pytest.raises(velmir.UnsupportedError) as refused:
        np.asarray(t)
    assert str(refused.value) == "__array__ is not supported for 'bfloat16'; NumPy has no equivalent dtype"


def test_state_dict_round_trips_through_a_file_bit_for_bit(tmp_path):
    generator = np.random.default_rng(7)
    state = {
        "wte.weight": bfloat16(generator.integers(0, 2**16, size=(64, 48), dtype=np.uint16)),
        "h.0.ln_1.bias": bfloat16(generator.integers(0, 2**16, size=48, dtype=np.uint16)),
        "h.0.attn.c_attn.weight": bfloat16(generator.integers(0, 2**16, size=(48, 144), dtype=np.uint16)),
        "scalar": torch.tensor(0.25, dtype=torch.bfloat16),
        "every.pattern": bfloat16(EVERY_PATTERN),
    }
    tensors = {name: velmir.from_torch(x) for name, x in state.items()}
    for name, x in state.items():
        if x.data_ptr() % 64 == 0 and x.numel():
            assert velmir_address(tensors[name]) == x.data_ptr(), name
    path = tmp_path / "state.vlm"
    velmir.save(str(path), tensors)
    loaded = velmir.load(str(path))
    assert sorted(loaded) == sorted(state)
    for name, x in state.items():
        back = loaded[name].to_torch()
        assert back.dtype == torch.bfloat16 and back.shape == x.shape, name
        assert np.array_equal(bits_of(back.reshape(-1)), bits_of(x.reshape(-1))), name

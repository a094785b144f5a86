import sys

import numpy as np
import pytest

import velmir


def address(array):
    return array.__array_interface__["data"][0]


def aligned(shape, dtype, offset=0):
    """An array whose data starts `offset` bytes past a 64-byte boundary."""
    dtype = np.dtype(dtype)
    count = int(np.prod(shape, dtype=np.int64))
    raw = np.zeros(count * dtype.itemsize + 128, dtype=np.uint8)
    start = (-address(raw)) % 64 + offset
    return raw[start:start + count * dtype.itemsize].view(dtype).reshape(shape)


class ArrayLike:
    """Only the attributes from_numpy reads."""

    def __init__(self, typestr, shape=(4,), data=None, nbytes=16, contiguous=True, writeable=True):
        self.flags = {"C_CONTIGUOUS": contiguous, "WRITEABLE": writeable}
        self._keep = aligned((max(nbytes, 1),), np.uint8)
        self.__array_interface__ = {
            "typestr": typestr, "shape": shape, "data": (address(self._keep) if data is None else data, False)}
        self.nbytes = nbytes


@pytest.mark.parametrize("copy", [None, False])
def test_aligned_array_is_borrowed(copy):
    with velmir.aligned_allocator():
        a = np.arange(6, dtype=np.float32).reshape(2, 3)
    t = velmir.from_numpy(a, copy=copy)
    assert t.shape == (2, 3) and t.dtype == velmir.float32
    view = np.asarray(t)
    assert address(view) == address(a)
    view[1, 2] = 42.0
    assert a[1, 2] == 42.0
    handle = t.buffer_handles[0]
    assert (handle.byte_size, handle.alignment % 64, handle.sync_mode) == (24, 0, "producer_synced")
    assert t.device == velmir.device.cpu and t.layout == velmir.RowMajorLayout()


def test_large_array_made_inside_the_allocator_block_is_borrowed_without_copy():
    with velmir.aligned_allocator():
        a = np.zeros(2 ** 20, dtype=np.float32)
    assert address(a) % 64 == 0
    assert address(np.asarray(velmir.from_numpy(a, copy=False))) == address(a)


@pytest.mark.parametrize("offset,alignment", [(32, 32), (1, 1)])
def test_misaligned_array_is_copied_or_refused(offset, alignment):
    a = aligned((8,), np.uint8, offset)
    a[:] = np.arange(8)
    copied = velmir.from_numpy(a)
    assert address(np.asarray(copied)) % 64 == 0
    assert np.asarray(copied).tolist() == list(range(8))
    with pytest.raises(velmir.CopyRequiredError) as refused:
        velmir.from_numpy(a, copy=False)
    assert str(refused.value) == (
        f"array is {alignment}-byte aligned, below the 64-byte minimum the format requires; pass copy=None (the "
        "default) to copy it into an aligned allocation, or allocate the source inside a `with "
        "velmir.aligned_allocator():` block so no copy is needed")


def test_copy_true_always_copies():
    a = aligned((4,), np.int32)
    t = velmir.from_numpy(a, copy=True)
    assert address(np.asarray(t)) != address(a)
    a[0] = 7
    assert np.asarray(t)[0] == 0


@pytest.mark.parametrize("array", [
    np.zeros((3, 4), dtype=np.float32, order="F"),
    np.arange(10, dtype=np.int64)[::2],
])
def test_non_contiguous_arrays_are_refused(array):
    with pytest.raises(velmir.UnsupportedError, match=r"^from_numpy requires a C-contiguous array; call "
                       r"numpy\.ascontiguousarray\(arr\) first$"):
        velmir.from_numpy(array)


@pytest.mark.parametrize("dtype,expected", [
    ("i1", "int8"), ("i2", "int16"), ("i4", "int32"), ("i8", "int64"),
    ("u1", "uint8"), ("u2", "uint16"), ("u4", "uint32"), ("u8", "uint64"),
    ("f2", "float16"), ("f4", "float32"), ("f8", "float64"), ("c8", "complex64"), ("c16", "complex128"),
])
def test_element_types_by_kind_and_size(dtype, expected):
    a = aligned((3,), dtype)
    a[:] = [1, 2, 3]
    t = velmir.from_numpy(a)
    assert t.dtype == velmir.Dtype.from_name(expected)
    back = np.asarray(t)
    assert back.dtype == np.dtype(dtype) and back.tolist() == a.tolist() and address(back) == address(a)


@pytest.mark.parametrize("typestr", [
    "<f16", "<c32", "|V8", "|O8", "<M8", "|S4", "<U1", "f4", "<f", "<fx", "<f04x", "<f+4", "<i99999999999999999999",
    "\u00e9f4", "<f\u0664",
])
def test_type_strings_without_equivalent(typestr):
    with pytest.raises(velmir.UnsupportedError) as refused:
        velmir.from_numpy(ArrayLike(typestr))
    assert str(refused.value) == f"NumPy dtype '{typestr}' has no Velmir equivalent"


def test_extended_precision_array_is_refused_quoting_its_type_string():
    with pytest.raises(velmir.UnsupportedError, match=r"^NumPy dtype '<f16' has no Velmir equivalent$"):
        velmir.from_numpy(np.zeros(2, dtype=np.longdouble))


def test_first_character_of_the_type_string_is_not_looked_at_for_one_byte_items():
    assert velmir.from_numpy(ArrayLike("?u1")).dtype == velmir.uint8


def test_rank_zero_and_empty_arrays():
    scalar = velmir.from_numpy(aligned((), np.float64))
    assert scalar.shape == () and scalar.buffer_handles[0].byte_size == 8
    assert np.asarray(scalar).shape == ()
    empty = velmir.from_numpy(np.zeros((0, 3), dtype=np.float32))
    handle = empty.buffer_handles[0]
    assert (handle.byte_size, handle.alignment) == (0, 1)
    assert np.asarray(empty).shape == (0, 3)


def test_more_than_64_dimensions():
    with pytest.raises(velmir.InvalidDescriptorError, match=r"^invalid shape: .*65.*64"):
        velmir.from_numpy(ArrayLike("<u1", shape=(1,) * 65, nbytes=1))


def test_bad_copy_argument_is_refused_before_the_array_is_looked_at():
    with pytest.raises(TypeError) as refused:
        velmir.from_numpy(object(), copy="no")
    assert "copy" in "".join(getattr(refused.value, "__notes__", []))
    with pytest.raises(TypeError):
        velmir.from_numpy(aligned((2,), np.uint8), False)  # copy is keyword-only
    with pytest.raises(AttributeError):
        velmir.from_numpy(object())


def test_failure_keeps_no_reference_to_the_array():
    a = aligned((8,), np.uint8, 1)
    before = sys.getrefcount(a)
    for _ in range(100):
        with pytest.raises(velmir.CopyRequiredError):
            velmir.from_numpy(a, copy=False)
    assert sys.getrefcount(a) == before


# The owner passed in, the copy argument, and the references the tensor holds on it:
# one while it borrows the memory, none once the elements are copied.
@pytest.mark.parametrize("make,copy,held", [
    (lambda: aligned((16,), np.float32), None, 1),
    (lambda: aligned((16,), np.float32).view(Subclass), None, 1),
    (lambda: aligned((16,), np.float32).view(Subclass), True, 0),
    (lambda: ArrayLike("<f4"), None, 1),
    (lambda: aligned((4,), ">i4"), None, 0),
    (lambda: np.array([True, False, True]), None, 0),
], ids=["ndarray", "subclass", "subclass-copied", "look-alike", "big-endian", "bool"])
def test_borrowed_store_keeps_the_array_alive_until_the_tensor_goes(make, copy, held):
    a = make()
    before = sys.getrefcount(a)
    t = velmir.from_numpy(a, copy=copy)
    assert sys.getrefcount(a) == before + held
    del t
    assert sys.getrefcount(a) == before


@pytest.mark.parametrize("dtype,values", [
    (">f4", [1.5, -2.0, 3.25]), (">i8", [1, -2, 2 ** 40]), (">u2", [1, 256, 65535]), (">c8", [1 + 2j, -3.5j, 4]),
    (">f2", [0.5, 1.0, -2.0]),
])
def test_big_endian_arrays_are_copied_byte_swapped(dtype, values):
    a = aligned((3,), dtype)
    a[:] = values
    t = velmir.from_numpy(a)
    back = np.asarray(t)
    assert back.dtype == np.dtype(dtype).newbyteorder("<")
    assert back.tolist() == a.tolist()
    with pytest.raises(velmir.CopyRequiredError) as refused:
        velmir.from_numpy(a, copy=False)
    assert str(refused.value) == (
        f"array holds big-endian elements ('{np.dtype(dtype).str}') while the format stores little-endian ones, so "
        "a byte-swapping copy is required but copy=False was requested; pass copy=None (the default) to allow the "
        "copy")


@pytest.mark.parametrize("values,packed", [
    ([True, False, True], [0x05]),
    ([False] * 7 + [True, True], [0x80, 0x01]),
    ([], []),
])
def test_boolean_arrays_are_packed_eight_to_a_byte(values, packed):
    t = velmir.from_numpy(np.array(values, dtype=np.bool_))
    assert t.dtype == velmir.bool and t.shape == (len(values),)
    assert t.buffer_handles[0].byte_size == len(packed)
    if packed:
        assert np.asarray(t.buffer(0)).tolist() == packed
    with pytest.raises(velmir.CopyRequiredError) as refused:
        velmir.from_numpy(np.array(values, dtype=np.bool_), copy=False)
    assert str(refused.value) == (
        "array holds NumPy booleans, one byte per element, while the format packs eight booleans per byte, so a "
        "packing copy is required but copy=False was requested; pass copy=None (the default) to allow the copy")


def test_read_only_array_stays_read_only():
    source = bytes(range(200))
    whole = np.frombuffer(source, dtype=np.uint8)
    start = (-address(whole)) % 64
    a = whole[start:start + 64]
    assert not a.flags.writeable
    t = velmir.from_numpy(a, copy=False)
    view = np.asarray(t)
    assert address(view) == address(a) and not view.flags.writeable
    with pytest.raises(ValueError):
        view[0] = 1
    assert not np.asarray(t.buffer(0)).flags.writeable
    assert source == bytes(range(200))
    # A copy is the tensor's own memory.
    assert np.asarray(velmir.from_numpy(a, copy=True)).flags.writeable


class Subclass(np.ndarray):
    """Answers every attribute as an array does, but is not an ndarray itself."""


def tensor_facts(t, a):
    data = np.asarray(t.buffer(0))
    handle = t.buffer_handles[0]
    shared = address(data) == address(a)
    return (t.dtype, t.shape, handle.byte_size, handle.alignment % 64, shared, data.flags.writeable, data.tobytes())


@pytest.mark.parametrize("make", [
    lambda: aligned((2, 3), np.float32),
    lambda: aligned((5,), np.longlong),
    lambda: aligned((5,), np.ulonglong),
    lambda: aligned((5,), np.intc),
    lambda: aligned((5,), np.uintc),
    lambda: aligned((4,), np.short),
    lambda: aligned((4,), np.float16),
    lambda: aligned((3,), np.complex64),
    lambda: aligned((3,), np.complex128),
    lambda: aligned((), np.int8),
    lambda: aligned((0, 3), np.float64),
    lambda: aligned((7,), np.uint16, 2),
    lambda: aligned((4,), ">i4"),
    lambda: np.array([True, False, True]),
    lambda: np.frombuffer(bytes(range(64)), dtype=np.uint32),
], ids=["f4", "longlong", "ulonglong", "intc", "uintc", "short", "f2", "c8", "c16", "rank0", "empty", "misaligned",
        "big-endian", "bool", "read-only"])
@pytest.mark.parametrize("copy", [None, True])
def test_an_array_and_its_subclass_view_give_the_same_tensor(make, copy):
    a = make()
    expected = tensor_facts(velmir.from_numpy(a.view(Subclass), copy=copy), a)
    assert tensor_facts(velmir.from_numpy(a, copy=copy), a) == expected


def test_from_torch_shares_the_tensor_memory():
    import torch

    source = torch.arange(12, dtype=torch.float32).reshape(3, 4)
    t = velmir.from_torch(source)
    assert t.shape == (3, 4) and t.dtype == velmir.float32
    view = np.asarray(t)
    assert address(view) == source.data_ptr()
    view[0, 1] = -1
    assert source[0, 1].item() == -1
    with pytest.raises(TypeError):
        velmir.from_torch(source, copy="yes")


def test_from_torch_passes_on_the_refusal_of_the_dlpack_exchange():
    import torch

    with pytest.raises(BufferError, match="require gradient"):
        velmir.from_torch(torch.zeros(2, requires_grad=True))
    with pytest.raises(BufferError, match="meta"):
        velmir.from_torch(torch.empty(2, device="meta"))


def test_from_torch_keeps_the_torch_tensor_alive():
    import torch

    source = torch.arange(64, dtype=torch.int32)
    t = velmir.from_torch(source)
    expected = source.tolist()
    del source
    assert np.asarray(t).tolist() == expected


@pytest.mark.parametrize("block", [
    "sys.modules['torch'] = None",
    """
class Broken:
    def find_spec(self, name, path=None, target=None):
        if name == 'torch':
            raise RuntimeError('a broken install')
sys.meta_path.insert(0, Broken())
sys.modules.pop('torch', None)
""",
])
def test_from_torch_without_torch(run_python, block):
    out = run_python(f"""
import sys
{block}
import numpy, velmir
try:
    velmir.from_torch(numpy.zeros(4))
except ImportError as error:
    print(type(error).__name__, error)
t = velmir.from_numpy(numpy.zeros(4))
try:
    t.to_torch()
except ImportError as error:
    print(type(error).__name__, error)
""")
    assert out == "ImportError torch is not installed; install it with: pip install torch\n" * 2


@pytest.mark.needs_torch
def test_torch_blocked_after_a_first_hand_off_is_refused_again(run_python):
    out = run_python("""
import sys
import numpy, torch, velmir
velmir.from_torch(torch.zeros(4))
sys.modules['torch'] = None
try:
    velmir.from_torch(torch.zeros(4))
except ImportError as error:
    print(type(error).__name__, error)
sys.modules['torch'] = torch
print(velmir.from_torch(torch.zeros(4)).shape)
""")
    assert out == "ImportError torch is not installed; install it with: pip install torch\n(4,)\n"

import enum
import json
import struct

import numpy as np
import pytest

import velmir
from creation_support import data_bytes

IDE = velmir.InvalidDescriptorError
FILLED = ["zeros", "ones", "empty"]
F64_ONE = struct.pack("<d", 1.0)

# (dtype name, encoding of one); bool is bits and has its own tests.
ONES = [
    ("float16", "003c"),
    ("bfloat16", "803f"),
    ("float32", "0000803f"),
    ("float64", "000000000000f03f"),
    ("int8", "01"),
    ("uint8", "01"),
    ("int16", "0100"),
    ("uint16", "0100"),
    ("int32", "01000000"),
    ("uint32", "01000000"),
    ("int64", "0100000000000000"),
    ("uint64", "0100000000000000"),
    ("complex64", "0000803f00000000"),
    ("complex128", "000000000000f03f0000000000000000"),
]


def dtype(name):
    return getattr(velmir.dtype, name)


def call(name, shape, **kwargs):
    if name == "full":
        return velmir.full(shape, 1.0, **kwargs)
    return getattr(velmir, name)(shape, **kwargs)


def dynamic_message(label, index):
    return (f"{label} cannot take a dynamic dimension (None at index {index}): it needs a known extent. Build the "
            "descriptor with velmir.Tensor(...), which accepts None, and resolve the shape before allocating.")


# --- refusals, in the order the steps run ---------------------------------------

@pytest.mark.parametrize("name", FILLED + ["full"])
def test_refusals_in_step_order(name):
    label = f"velmir.{name}()"
    cases = [
        # the shape is converted first, by the binding layer
        (dict(shape="ab", dtype="x"), TypeError, "'str' object is not a sequence"),
        (dict(shape=5), TypeError, "'int' object is not a sequence"),
        (dict(shape=[2**63]), OverflowError, "out of range integral type conversion attempted"),
        # then the element type, its tier, the device, the shape's values
        (dict(shape=[None], dtype="x", device="y"), IDE, "dtype must be a velmir.Dtype, got str"),
        (dict(shape=[None], dtype=velmir.dtype.int4, device="y"), velmir.UnsupportedError,
         "dtype 'int4' is a Tier 2 type and is not supported by tensor constructors"),
        (dict(shape=[None], device="y"), IDE, "device must be a velmir.Device"),
        (dict(shape=[-1, None]), IDE, dynamic_message(label, 1)),
        (dict(shape=[3, -4]), IDE, "shape dimensions must be non-negative, got -4; use None for a dynamic dimension"),
        (dict(shape=[1] * 65), IDE, "invalid shape: rank 65 exceeds the maximum permitted rank of 64"),
        # nothing is allocated for a size that cannot exist
        (dict(shape=[2**32, 2**32]), MemoryError, "the shape [4294967296, 4294967296] holds more than 2**64 - 1 elements"),
    ]
    for kwargs, error, text in cases:
        with pytest.raises(error) as caught:
            call(name, **kwargs)
        assert str(caught.value) == text, kwargs
    with pytest.raises(TypeError, match=r"missing required argument 'shape'"):
        getattr(velmir, name)()


def test_conversion_failures_carry_the_argument_note():
    with pytest.raises(TypeError) as caught:
        velmir.zeros("23")
    assert caught.value.__notes__ == ["while processing 'shape'"]
    with pytest.raises(TypeError, match="takes at most 1 positional argument"):
        velmir.zeros([1], velmir.float32)
    with pytest.raises(TypeError, match="unexpected keyword argument 'fill'"):
        velmir.full([1], fill=1)


def test_length_overflow_is_a_memory_error_naming_the_elements():
    with pytest.raises(MemoryError) as caught:
        velmir.zeros([2**61, 4], dtype=velmir.float64)
    assert str(caught.value) == (
        "9223372036854775808 elements of float64 take more than 9223372036854775744 bytes, the largest buffer")


@pytest.mark.parametrize("value,dtype_name,error,text", [
    ("s", None, IDE, "cannot infer dtype from fill_value of type 'str'"),
    (np.float32(1), None, IDE, "cannot infer dtype from fill_value of type 'float32'"),
    (None, None, IDE, "cannot infer dtype from fill_value of type 'NoneType'"),
    ("s", "float32", TypeError, None),
    (300, "uint8", OverflowError, "out of range integral type conversion attempted"),
    (-1, "uint32", OverflowError, "out of range integral type conversion attempted"),
    (-129, "int8", OverflowError, "out of range integral type conversion attempted"),
    (2**64, "int16", OverflowError, None),
    (2**63, "int64", OverflowError, None),
    (-1, "uint64", OverflowError, None),
    (2**64, "uint64", OverflowError, None),
    (2.5, "int32", TypeError, None),
    (1, "bool", TypeError, None),
    (None, "bool", TypeError, None),
    (object(), "complex64", AttributeError, None),
    ("ab", "complex128", AttributeError, None),
])
def test_fill_value_refusals(value, dtype_name, error, text):
    kwargs = {} if dtype_name is None else {"dtype": dtype(dtype_name)}
    with pytest.raises(error) as caught:
        velmir.full([2], value, **kwargs)
    if text is not None:
        assert str(caught.value) == text


def test_fill_value_is_converted_after_the_shape_is_checked():
    with pytest.raises(IDE, match="velmir.full\\(\\) cannot take a dynamic dimension"):
        velmir.full([None], "s", dtype=velmir.float32)
    with pytest.raises(IDE, match="cannot infer dtype"):
        velmir.full([None], "s")


# --- bytes ---------------------------------------------------------------------

@pytest.mark.parametrize("name,one", ONES)
def test_ones_and_zeros_of_every_constructible_type(name, one):
    t = velmir.ones([3], dtype=dtype(name))
    assert data_bytes(t) == bytes.fromhex(one) * 3
    assert t.dtype == dtype(name)
    z = velmir.zeros([2, 2], dtype=dtype(name))
    assert data_bytes(z) == bytes(len(bytes.fromhex(one)) * 4)
    assert data_bytes(velmir.empty([5], dtype=dtype(name))) == bytes(len(bytes.fromhex(one)) * 5)


@pytest.mark.parametrize("count,bits", [(0, ""), (1, "01"), (3, "07"), (8, "ff"), (9, "ff01"), (16, "ffff"),
                                        (17, "ffff01"), (70, "ffffffffffffffff3f")])
def test_bool_ones_pack_bits_least_significant_first(count, bits):
    assert data_bytes(velmir.ones([count], dtype=velmir.bool)) == bytes.fromhex(bits)
    assert data_bytes(velmir.full([count], True)) == bytes.fromhex(bits)
    assert data_bytes(velmir.full([count], np.True_, dtype=velmir.bool)) == bytes.fromhex(bits)
    assert data_bytes(velmir.full([count], np.False_, dtype=velmir.bool)) == bytes(len(bits) // 2)
    assert data_bytes(velmir.zeros([count], dtype=velmir.bool)) == bytes(len(bits) // 2)


def f32(x):
    return struct.pack("<f", x)


@pytest.mark.parametrize("value,dtype_name,element", [
    (1 + 2 ** -11 + 2 ** -40, "float16", "013c"),   # just above a tie: a detour through binary32 rounds to even
    (1 + 2 ** -8 + 2 ** -40, "bfloat16", "813f"),   # the tie test must see the low 32 bits
    (1 + 2 ** -11, "float16", "003c"),              # an exact tie goes to even
    (65520.0, "float16", "007c"),                   # half an ulp above the largest: infinity
    (-1e300, "bfloat16", "80ff"),
    (1e40, "float32", "0000807f"),
    (3, "float32", f32(3.0).hex()),
    (np.float32(0.1), "float64", struct.pack("<d", float(np.float32(0.1))).hex()),
    (True, "float64", F64_ONE.hex()),
    (-128, "int8", "80"),
    (255, "uint8", "ff"),
    (-2, "int16", "feff"),
    (65535, "uint16", "ffff"),
    (-2**31, "int32", "00000080"),
    (2**32 - 1, "uint32", "ffffffff"),
    (-2**63, "int64", "0000000000000080"),
    (2**64 - 1, "uint64", "ffffffffffffffff"),
    (np.int16(7), "int32", "07000000"),
    (1 + 2j, "complex64", f32(1.0).hex() + f32(2.0).hex()),
    (2.5, "complex64", f32(2.5).hex() + f32(0.0).hex()),
    (3, "complex128", struct.pack("<dd", 3.0, 0.0).hex()),
    (np.complex64(1 - 1j), "complex128", struct.pack("<dd", 1.0, -1.0).hex()),
])
def test_full_encodes_the_value_once_and_repeats_it(value, dtype_name, element):
    for shape, count in (([3], 3), ([2, 5], 10), ([], 1), ([0], 0)):
        t = velmir.full(shape, value, dtype=dtype(dtype_name))
        assert data_bytes(t) == bytes.fromhex(element) * count


def test_full_of_a_large_odd_size_repeats_across_every_block():
    t = velmir.full([100003], 1 + 2j, dtype=velmir.dtype.complex64)
    assert data_bytes(t) == (f32(1.0) + f32(2.0)) * 100003


class Level(enum.IntEnum):
    HIGH = 3


class Real(float):
    pass


@pytest.mark.parametrize("value,dtype_name,element", [
    (True, "bool", "03"),
    (1, "int64", "0100000000000000"),
    (Level.HIGH, "int64", "0300000000000000"),
    (1.5, "float64", struct.pack("<d", 1.5).hex()),
    (Real(2.0), "float64", struct.pack("<d", 2.0).hex()),
    (np.float64(0.5), "float64", struct.pack("<d", 0.5).hex()),
    (1 + 2j, "complex128", struct.pack("<dd", 1.0, 2.0).hex()),
    (np.complex128(3j), "complex128", struct.pack("<dd", 0.0, 3.0).hex()),
])
def test_full_infers_bool_complex_float_int_in_that_order(value, dtype_name, element):
    t = velmir.full([2], value)
    assert t.dtype == dtype(dtype_name)
    expected = bytes.fromhex(element) if dtype_name == "bool" else bytes.fromhex(element) * 2
    assert data_bytes(t) == expected


# --- the record ----------------------------------------------------------------

def test_rank_zero_and_empty_shapes():
    scalar = velmir.zeros([])
    assert scalar.shape == () and scalar.size == 1
    assert data_bytes(scalar) == bytes(8)
    assert velmir.ones([]).shape == ()
    assert data_bytes(velmir.ones([])) == F64_ONE
    empty = velmir.zeros([0, 5])
    assert empty.shape == (0, 5)
    assert data_bytes(empty) == b""
    handle = empty.buffer_handles[0]
    assert (handle.byte_size, handle.alignment) == (0, 1)


@pytest.mark.parametrize("name", FILLED + ["full"])
def test_record_is_dense_row_major_with_one_owned_buffer(name):
    t = call(name, [2, 3], dtype=velmir.float32)
    assert t.shape == (2, 3)
    assert t.layout == velmir.RowMajorLayout()
    assert t.buffer_count == 1
    (handle,) = t.buffer_handles
    assert (handle.byte_size, handle.alignment, handle.sync_mode) == (24, 64, "producer_synced")
    assert t.dtype == velmir.float32 and t.dtype is not velmir.float32
    assert t.device == velmir.Device("cpu") and t.device is not velmir.device.cpu
    assert t.descriptor.version == (1, 0) and t.descriptor.byte_offset == 0
    assert t.quantization is None and t.statistics is None and t.shard is None and t.extension_type is None


def test_default_element_type_is_the_module_float64_but_a_new_object():
    t = velmir.zeros([1])
    assert t.dtype == velmir.float64
    assert t.dtype is not velmir.float64


def test_device_kind_and_memory_class_are_kept_and_its_index_is_not():
    t = velmir.zeros([4], device=velmir.Device("cuda", 3, memory_class="unified"))
    assert t.device == velmir.Device("cuda", 0, memory_class="unified")
    assert t.buffer_handles[0].device == velmir.Device("cuda", 0, memory_class="unified")
    assert t.buffer_handles[0].byte_size == 32
    pinned = velmir.ones([2], dtype=velmir.uint8, device=velmir.Device("cpu", 1, memory_class="host_pinned"))
    assert pinned.device == velmir.Device("cpu", 0, memory_class="host_pinned")
    assert data_bytes(pinned) == b"\x01\x01"


def test_doc_strings_start_with_the_signature():
    expected = {
        "zeros": "zeros(shape, *, dtype=None, device=None)",
        "ones": "ones(shape, *, dtype=None, device=None)",
        "full": "full(shape, fill_value, *, dtype=None, device=None)",
        "empty": "empty(shape, *, dtype=None, device=None)",
        "zeros_like": "zeros_like(x, *, dtype=None, device=None)",
        "ones_like": "ones_like(x, *, dtype=None, device=None)",
        "full_like": "full_like(x, fill_value, *, dtype=None, device=None)",
        "empty_like": "empty_like(x, *, dtype=None, device=None)",
    }
    for name, signature in expected.items():
        function = getattr(velmir, name)
        assert function.__text_signature__ == signature[len(name):]
        assert function.__doc__.strip()
    assert "zero-initialised" in velmir.empty.__doc__ and "unspecified" in velmir.empty.__doc__


def test_zeros_leave_fresh_memory_untouched(run_python):
    # Zero data is calloc'ed: a 1 GiB tensor costs address space, not resident pages.
    out = run_python("""
        import json, velmir

        def resident():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4096

        before = resident()
        t = velmir.zeros([1 << 27])
        grown_zeros = resident() - before
        del t
        before = resident()
        u = velmir.ones([1 << 24], dtype=velmir.uint8)
        grown_ones = resident() - before
        print(json.dumps([grown_zeros, grown_ones]))
    """)
    grown_zeros, grown_ones = json.loads(out)
    assert grown_zeros < 16 << 20
    assert grown_ones >= 16 << 20


# --- the _like forms -----------------------------------------------------------

def source(dtype_=velmir.float32, shape=(2, 3), device=None):
    count = int(np.prod(shape))
    size = {"float32": 4, "int4": 1, "float16": 2}[dtype_.name]
    return velmir.Tensor(bytes(count * size), dtype_, list(shape), device)


def test_like_forms_take_shape_type_and_device_from_x():
    x = source(velmir.float16, (2, 3), velmir.Device("cpu", 2, memory_class="host_pinned"))
    for name, one in (("zeros_like", "0000"), ("ones_like", "003c"), ("empty_like", "0000")):
        t = getattr(velmir, name)(x)
        assert t.shape == (2, 3) and t.dtype == velmir.float16
        assert t.device == velmir.Device("cpu", 0, memory_class="host_pinned")
        assert data_bytes(t) == bytes.fromhex(one) * 6
    on_gpu = velmir.zeros_like(source(device=velmir.Device("cuda", 5, memory_class="unified")))
    assert on_gpu.device == velmir.Device("cuda", 0, memory_class="unified")
    assert on_gpu.buffer_handles[0].device == on_gpu.device
    t = velmir.full_like(x, 1)  # no inference from the value
    assert t.dtype == velmir.float16 and data_bytes(t) == bytes.fromhex("003c") * 6
    t = velmir.full_like(x, 7, dtype=velmir.int8, device=velmir.Device("cpu"))
    assert t.dtype == velmir.int8 and t.device == velmir.Device("cpu") and data_bytes(t) == b"\x07" * 6


def test_like_of_a_sparse_tensor_is_dense_of_its_full_shape():
    coo = velmir.Tensor(bytes(8), velmir.float32, [3, 4], aux_buffers=[bytes(32)], layout=velmir.CooLayout(2))
    t = velmir.zeros_like(coo)
    assert t.shape == (3, 4) and t.layout == velmir.RowMajorLayout() and t.buffer_count == 1
    assert data_bytes(t) == bytes(48)


def test_like_of_a_dynamic_shape_keeps_it_with_empty_data():
    x = velmir.Tensor(b"", velmir.float32, [2, None])
    for name in ("zeros_like", "ones_like", "empty_like"):
        t = getattr(velmir, name)(x)
        assert t.shape == (2, None)
        assert data_bytes(t) == b""
        assert t.buffer_handles[0].alignment == 1
    assert velmir.full_like(x, 2.0).shape == (2, None)


def test_like_refusals():
    x = source(velmir.dtype.int4, (4,))
    with pytest.raises(velmir.UnsupportedError,
                       match="^dtype 'int4' is a Tier 2 type and is not supported by tensor constructors$"):
        velmir.ones_like(x)
    assert data_bytes(velmir.ones_like(x, dtype=velmir.int8)) == b"\x01" * 4
    with pytest.raises(TypeError) as caught:
        velmir.zeros_like(np.zeros(3))
    assert caught.value.__notes__ == ["while processing 'x'"]
    with pytest.raises(IDE, match="^dtype must be a velmir.Dtype, got str$"):
        velmir.zeros_like(source(), dtype="float32", device="cpu")
    with pytest.raises(IDE, match="^device must be a velmir.Device$"):
        velmir.zeros_like(source(), device="cpu")
    with pytest.raises(TypeError):
        velmir.full_like(source(), "x")
    with pytest.raises(TypeError, match="missing required argument 'fill_value'"):
        velmir.full_like(source())

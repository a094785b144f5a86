import gc
import sys

import pytest

import velmir
from velmir import Tensor

f32 = velmir.float32
EXT = velmir.Dtype.from_tag(0xF2)


def refusal(call):
    with pytest.raises(BaseException) as caught:
        call()
    error = caught.value
    return type(error), str(error), getattr(error, "__notes__", None)


# Argument kinds, checked by the binding layer in the order dtype, shape, device,
# aux_buffers, statistics, shard, extension_type.
@pytest.mark.parametrize(
    "kwargs,note",
    [
        (dict(dtype="float32", shape="ab", device="cpu"), "dtype"),
        (dict(shape="ab", device="cpu", aux_buffers="x"), "shape"),
        (dict(shape=[1.5]), "shape"),
        (dict(device="cpu", aux_buffers="x"), "device"),
        (dict(aux_buffers="x", statistics=1), "aux_buffers"),
        (dict(statistics=1, shard=1), "statistics"),
        (dict(shard=1, extension_type=1), "shard"),
        (dict(extension_type=1), "extension_type"),
    ],
)
def test_argument_kinds_are_checked_in_order(kwargs, note):
    args = dict(buffer=bytes(4), dtype=f32, shape=[1]) | kwargs
    kind, _, notes = refusal(lambda: Tensor(**args))
    assert kind is TypeError
    assert notes == [f"while processing '{note}'"]


def test_shape_item_out_of_the_signed_range():
    kind, _, notes = refusal(lambda: Tensor(b"", f32, [2**63]))
    assert kind is OverflowError and notes == ["while processing 'shape'"]


def test_binding_refuses_missing_surplus_and_positional_keyword_only():
    assert refusal(lambda: Tensor(b"", f32))[:2] == (TypeError, "Tensor() missing required argument 'shape'")
    assert refusal(lambda: Tensor(b"", f32, [0], bogus=1))[0] is TypeError
    assert refusal(lambda: Tensor(b"", f32, [0], None, None))[0] is TypeError


def test_none_counts_as_absent():
    t = Tensor(bytes(4), f32, [1], None, aux_buffers=None, layout=None, quantization=None, statistics=None,
               shard=None, extension_type=None)
    assert t.buffer_count == 1 and t.quantization is None


# The steps in order: each row fails at its step although later steps would fail too.
COMPOSITE = velmir.CompositeLayout("partition", 2)
STEP_REFUSALS = [
    # step 2 before the layout, the buffer and everything after
    (lambda: Tensor(5, f32, [-1], layout=COMPOSITE), velmir.InvalidDescriptorError,
     "shape dimensions must be non-negative, got -1; use None for a dynamic dimension"),
    (lambda: Tensor(5, f32, [1] * 65), velmir.InvalidDescriptorError,
     "invalid shape: rank 65 exceeds the maximum permitted rank of 64"),
    # step 3 before the buffer is looked at
    (lambda: Tensor(5, f32, [3], layout=3), TypeError,
     "layout must be a velmir.Layout instance (e.g. velmir.CsrLayout(nnz=4)), got int"),
    (lambda: Tensor(5, f32, [4, 4], layout=COMPOSITE), velmir.UnsupportedError,
     "a composite layout cannot be given to velmir.Tensor: a composite head owns no buffers, which this class "
     "cannot represent. Use velmir.Composite, which holds a head and its members together (design record: "
     "composite tensors)."),
    # step 4 before the extension-type check
    (lambda: Tensor([1, 2], EXT, [4]), velmir.BufferError, "expected bytes, bytearray, or buffer-compatible object"),
    # step 5 before the size check
    (lambda: Tensor(b"", EXT, [4]), velmir.InvalidDescriptorError,
     "dtype 0xF2 is a private extension type, which must describe itself: pass "
     "extension_type=velmir.ExtensionType(...)"),
    (lambda: Tensor(b"", f32, [4], extension_type=velmir.ExtensionType(12)), velmir.InvalidDescriptorError,
     "extension_type= was given but dtype float32 is not a private extension type (tag 0xF0-0xFE); the section "
     "describes the dtype and cannot stand alone"),
    # step 6 before the auxiliary buffers
    (lambda: Tensor(bytes(20), f32, [2, 3], aux_buffers=[1]), velmir.BufferError,
     "buffer too small: need at least 24 bytes for 6 elements of float32, got 20"),
    # step 8 before layout validation
    (lambda: Tensor(bytes(48), f32, [3, 4], aux_buffers=[b"", "x"], layout=velmir.CsrLayout(4)), velmir.BufferError,
     "aux_buffers[1]: expected bytes, bytearray, or a buffer-compatible object"),
    # step 9 before quantization
    (lambda: Tensor(bytes(48), f32, [3, 4], layout=velmir.CsrLayout(4), quantization=3),
     velmir.InvalidDescriptorError,
     "a csr layout needs 3 buffer(s), but 1 were supplied; pass the rest via aux_buffers=[...]"),
    # step 10
    (lambda: Tensor(bytes(4), velmir.int8, [4], quantization=velmir.PerChannelAffine.symmetric(0, 1)),
     velmir.InvalidDescriptorError,
     "invalid quantization: quantization parameter buffer index 1 is out of range (buffer_count = 1)"),
    (lambda: Tensor(bytes(4), velmir.int8, [4], quantization=velmir.PerChannelAffine.symmetric(0, 0)),
     velmir.InvalidDescriptorError,
     "invalid quantization: quantization parameter buffer index 0 aliases the tensor data buffer index"),
]


@pytest.mark.parametrize("call,kind,text", STEP_REFUSALS)
def test_refusals_in_step_order(call, kind, text):
    assert refusal(call)[:2] == (kind, text)


def test_default_device_is_the_registered_cpu_object():
    t = Tensor(bytes(24), f32, [2, 3])
    assert t.shape == (2, 3)
    assert t.buffer_count == 1
    assert t.layout == velmir.RowMajorLayout()
    assert t.device is velmir.device.cpu
    assert t.dtype is f32


def test_default_device_comes_from_sys_modules(monkeypatch):
    class NotADevice:
        cpu = 1

    monkeypatch.setitem(sys.modules, "velmir.device", NotADevice)
    kind, text, _ = refusal(lambda: Tensor(bytes(4), f32, [1]))
    assert kind is TypeError and "Device" in text
    monkeypatch.delitem(sys.modules, "velmir.device")
    assert refusal(lambda: Tensor(bytes(4), f32, [1]))[0] is KeyError


def test_given_device_is_kept():
    device = velmir.Device("cuda", 3, "host_pinned")
    t = Tensor(bytes(4), f32, [1], device)
    assert t.device is device
    handle = t.buffer_handles[0]
    assert handle.device is device
    assert (handle.byte_size, handle.alignment, handle.sync_mode) == (4, 64, "producer_synced")


class BytesSubclass(bytes):
    pass


BUFFER_KINDS = [
    bytes(range(16)),
    bytearray(range(16)),
    memoryview(bytes(range(16))),
    BytesSubclass(range(16)),
    memoryview(bytearray(range(32)))[::2].tobytes(),
]


@pytest.mark.parametrize("buffer", BUFFER_KINDS, ids=lambda b: type(b).__name__)
def test_accepted_buffer_kinds(buffer):
    t = Tensor(buffer, velmir.uint8, [16], aux_buffers=[buffer])
    assert [h.byte_size for h in t.buffer_handles] == [16, 16]


@pytest.mark.parametrize("bad", [[1, 2, 3], 7, "abc", memoryview(bytes(32))[::2]], ids=repr)
def test_refused_buffer_kinds(bad):
    assert refusal(lambda: Tensor(bad, velmir.uint8, [0]))[:2] == (
        velmir.BufferError, "expected bytes, bytearray, or buffer-compatible object")
    assert refusal(lambda: Tensor(b"", velmir.uint8, [0], aux_buffers=[b"", bad]))[:2] == (
        velmir.BufferError, "aux_buffers[1]: expected bytes, bytearray, or a buffer-compatible object")


def test_a_bytearray_is_released_and_copied():
    source = bytearray(b"\x01" * 16)
    aux = bytearray(b"\x02" * 8)
    t = Tensor(source, velmir.uint8, [16], aux_buffers=[aux])
    # Both exports were released before the constructor returned, so resizing works;
    # the tensor's own copies keep their lengths (their bytes are checked from C++).
    source.extend(b"more")
    aux.clear()
    assert [h.byte_size for h in t.buffer_handles] == [16, 8]
    assert t.buffer(1).shape == (8,)


SIZE_CASES = [
    (bytes(1), velmir.bool, [8], None),
    (bytes(1), velmir.bool, [9], "buffer too small: need at least 2 bytes for 9 elements of bool, got 1"),
    (b"", f32, [None, 3], None),
    (bytes(3), f32, [], "buffer too small: need at least 4 bytes for 1 elements of float32, got 3"),
    (bytes(4), f32, [], None),
    (b"", f32, [0, 2**40, 2**40], None),
    (bytes(2), velmir.dtype.int4, [5], "buffer too small: need at least 3 bytes for 5 elements of int4, got 2"),
    (bytes(5), velmir.dtype.float6_e2m3, [6],
     "buffer too small: need at least 6 bytes for 6 elements of float6_e2m3, got 5"),
    (bytes(16), f32, [2**62, 8],
     "buffer too small: need at least 73786976294838206464 bytes for more than 18446744073709551615 elements of "
     "float32, got 16"),
    (bytes(16), velmir.dtype.complex128, [2**60],
     "buffer too small: need at least 18446744073709551616 bytes for 1152921504606846976 elements of complex128, "
     "got 16"),
]


@pytest.mark.parametrize("buffer,dtype,shape,text", SIZE_CASES)
def test_data_buffer_size(buffer, dtype, shape, text):
    if text is None:
        assert Tensor(buffer, dtype, shape).buffer_handles[0].byte_size == len(buffer)
    else:
        assert refusal(lambda: Tensor(buffer, dtype, shape))[:2] == (velmir.BufferError, text)


@pytest.mark.parametrize(
    "bit_width,count,need",
    [(4, 5, 3), (2, 5, 2), (1, 9, 2), (8, 4, 4), (12, 4, 8), (16, 3, 6), (24, 2, 6)],
)
def test_extension_type_need_counts_whole_bytes_per_element(bit_width, count, need):
    ext = velmir.ExtensionType(bit_width)
    Tensor(bytes(need), EXT, [count], extension_type=ext)
    assert refusal(lambda: Tensor(bytes(need - 1), EXT, [count], extension_type=ext))[:2] == (
        velmir.BufferError,
        f"buffer too small: need at least {need} bytes for {count} elements of extension, got {need - 1}")


def test_size_check_only_for_dense_layouts():
    t = Tensor(b"", f32, [3, 4], layout=velmir.CsrLayout(0), aux_buffers=[b"", bytes(32)])
    assert t.nnz == 0


def test_longer_buffer_is_kept_whole_and_empty_buffer_has_alignment_1():
    assert Tensor(bytes(100), f32, [2]).buffer_handles[0].byte_size == 100
    empty = Tensor(b"", f32, [0]).buffer_handles[0]
    assert (empty.byte_size, empty.alignment) == (0, 1)


def test_aux_buffer_entries_follow_the_data_entry():
    device = velmir.Device("cuda", 1)
    t = Tensor(bytes(12), f32, [3, 4], device, layout=velmir.CsrLayout(3), aux_buffers=[bytes(24), bytes(32)])
    assert [(h.byte_size, h.alignment) for h in t.buffer_handles] == [(12, 64), (24, 64), (32, 64)]
    assert all(h.device is device for h in t.buffer_handles)


@pytest.mark.parametrize(
    "strides,length,text",
    [
        ([1], 16, None),
        ([2], 28, None),
        ([2], 16, "tensor addresses 12 bytes past its buffer's 16 bytes"),
        ([-1], 16, "tensor addresses 12 bytes before its buffer's start"),
        ([2**40], 16, "tensor addresses 13194139533300 bytes past its buffer's 16 bytes"),
    ],
)
def test_strides_must_stay_inside_the_data_buffer(strides, length, text):
    make = lambda: Tensor(bytes(length), f32, [4], layout=velmir.StridedLayout(strides))
    if text is None:
        assert make().layout == velmir.StridedLayout(strides)
    else:
        assert refusal(make)[:2] == (velmir.BufferError, text)


def test_strided_with_a_dynamic_dimension_is_not_checked():
    assert Tensor(b"", f32, [None, 2], layout=velmir.StridedLayout([2, 1])).shape == (None, 2)


def test_optional_sections_are_copied():
    stats = velmir.Statistics(nnz=3)
    shard = velmir.Shard([8], [4])
    ext = velmir.ExtensionType(12)
    t = Tensor(bytes(8), EXT, [4], statistics=stats, shard=shard, extension_type=ext)
    assert t.statistics is not stats and t.statistics.nnz == 3
    assert (t.shard.parent_shape, t.shard.shard_offset) == ((8,), (4,))
    assert t.extension_type.bit_width == 12


def test_descriptor_refusal_carries_its_prefix():
    kind, text, _ = refusal(lambda: Tensor(bytes(16), f32, [4], shard=velmir.Shard([8, 8], [0, 0])))
    assert kind is velmir.InvalidDescriptorError
    assert text == "invalid tensor descriptor: invalid shape or stride: shard.parent_shape.len() (2) != shape.rank() (1)"


# What every later encode, save and write would refuse is refused here, with the
# encoder's text and no prefix.
@pytest.mark.parametrize(
    "make,text",
    [
        (lambda: Tensor(bytes(8), f32, [2], shard=velmir.Shard([4], [3])),
         "shard out of bounds on dim 0: offset 3 + size 2 > parent 4"),
        # The sum is exact, not capped at 2^64 - 1.
        (lambda: Tensor(bytes(8), f32, [2], shard=velmir.Shard([2**64 - 1], [2**64 - 2])),
         "shard out of bounds on dim 0: offset 18446744073709551614 + size 2 > parent 18446744073709551615"),
        (lambda: Tensor(bytes(16), f32, [2, 2], layout=velmir.TiledLayout((2, 2), "strided", "row_major", [2, 3, 4])),
         "invalid layout descriptor: tiled encode: depth 0 outer_strides.len() (3) != rank (2)"),
        (lambda: Tensor(bytes(16), f32, [2, 2], layout=velmir.TiledLayout((2, 2), "row_major", "strided", None, [1])),
         "invalid layout descriptor: tiled encode: depth 0 inner_strides.len() (1) != rank (2)"),
        (lambda: Tensor(bytes(16), f32, [4], layout=velmir.UnknownLayout(0x0C), shard=velmir.Shard([4], [1])),
         "shard out of bounds on dim 0: offset 1 + size 4 > parent 4"),
    ],
)
def test_what_cannot_be_encoded_is_refused(make, text):
    assert refusal(make) == (velmir.InvalidDescriptorError, text, None)


def test_what_can_be_encoded_is_accepted():
    t = Tensor(bytes(8), f32, [2], shard=velmir.Shard([2**64 - 1], [2**64 - 3]))
    assert velmir.Descriptor.decode(t.descriptor.encode()) == t.descriptor
    # A layout of a tag this version does not name is kept for a relay, unwritten.
    t = Tensor(bytes(16), f32, [4], layout=velmir.UnknownLayout(0x0C), shard=velmir.Shard([4], [0]))
    assert refusal(t.descriptor.encode)[:2] == (
        velmir.InvalidDescriptorError, "cannot encode: unknown layout tag: 0x0C is not recognized by this implementation")


def test_statistics_with_a_nan_compare_equal_to_themselves():
    nan = float("nan")
    visible = velmir.Statistics(value_min=nan, value_max=nan, value_abs_max=nan)
    hidden_nan = velmir.Descriptor.decode(Tensor(bytes(4), f32, [1], statistics=velmir.Statistics()).descriptor.encode())
    for stats in (visible, velmir.Statistics(sparsity_ratio=nan)):
        d = Tensor(bytes(4), f32, [1], statistics=stats).descriptor
        assert d == d
        assert velmir.Descriptor.decode(d.encode()) == d
    # A NaN in a field whose bit is clear is not seen.
    encoded = bytearray(hidden_nan.encode())
    encoded[-72 + 24:-72 + 32] = bytes.fromhex("000000000000f87f")
    d = velmir.Descriptor.decode(bytes(encoded))
    assert repr(d.statistics) == "Statistics()"
    assert d == d and d == hidden_nan


def test_quantization_is_kept_as_its_block():
    scheme = velmir.PerChannelAffine.asymmetric(axis=0, scale_buffer_index=1, zero_point_buffer_index=2)
    t = Tensor(bytes(4), velmir.int8, [4], aux_buffers=[bytes(16), bytes(4)], quantization=scheme)
    assert t.quantization == scheme and t.quantization is not scheme
    assert Tensor(bytes(4), velmir.int8, [4]).quantization is None


def test_unhashable_and_compared_by_identity():
    t = Tensor(bytes(4), f32, [1])
    assert refusal(lambda: hash(t))[:2] == (TypeError, "unhashable type: 'Tensor'")
    assert t == t
    assert t != Tensor(bytes(4), f32, [1])


def test_failed_construction_releases_what_it_took():
    data = bytearray(64)
    aux = bytearray(32)
    before = sys.getrefcount(data), sys.getrefcount(aux)
    for _ in range(3):
        refusal(lambda: Tensor(data, f32, [4, 4], aux_buffers=[aux], layout=velmir.CsrLayout(4)))
    gc.collect()  # the tracebacks pytest kept
    assert (sys.getrefcount(data), sys.getrefcount(aux)) == before
    data.extend(b"x")  # no export left behind
    aux.extend(b"x")

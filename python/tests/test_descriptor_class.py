import pathlib

import pytest

import velmir
from velmir import Descriptor, Tensor

f32 = velmir.float32

SAMPLES = [
    bytes.fromhex(line)
    for line in (pathlib.Path(__file__).parent / "data" / "descriptor_samples.hex").read_text().splitlines()
    if line and not line.startswith("#")
]


def refusal(call):
    with pytest.raises(BaseException) as caught:
        call()
    return type(caught.value), str(caught.value)


def test_samples_round_trip_byte_for_byte():
    assert len(SAMPLES) > 400
    for encoded in SAMPLES:
        d = Descriptor.decode(encoded)
        assert d.encode() == encoded
        assert d.encoded_len == len(encoded)
        assert Descriptor.decode(d.encode()) == d


def test_samples_report_their_fields():
    for encoded in SAMPLES:
        d = Descriptor.decode(encoded)
        assert d.version == (encoded[4], encoded[5])
        assert d.ndim == int.from_bytes(encoded[16:20], "little") == len(d.shape)
        assert d.buffer_count == len(d.buffer_handles)
        assert d.layout.tag == encoded[15]
        assert d.dtype.tag == encoded[14]
        repr(d)


# Tensor(bytes(1), uint8, []): header, no dimensions, the byte offset, no layout
# payload and one buffer entry.
SMALLEST = bytes.fromhex(
    "564c4d52" "01" "00" "2d000000" "00000000" "11" "01" "00000000"
    "0000000000000000"
    "01" "0100000000000000" "40000000" "00" "00" "00" "00"
)


def test_smallest_descriptor_encodes_exactly():
    d = Tensor(bytes(1), velmir.uint8, []).descriptor
    assert d.encode() == SMALLEST
    assert d.encoded_len == 45
    assert Descriptor.decode(SMALLEST) == d


def test_decode_ignores_what_follows_the_descriptor():
    assert Descriptor.decode(SMALLEST + b"trailing bytes") == Descriptor.decode(SMALLEST)


def test_decode_refusals():
    assert refusal(lambda: Descriptor.decode(SMALLEST[:30])) == (
        velmir.InvalidDescriptorError, "cannot decode: descriptor truncated: need 16 bytes at offset 29, have 1")
    assert refusal(lambda: Descriptor.decode(b"XXXX" + SMALLEST[4:]))[0] is velmir.InvalidDescriptorError
    for bad in (bytearray(SMALLEST), memoryview(SMALLEST), "abc"):
        with pytest.raises(TypeError) as caught:
            Descriptor.decode(bad)
        assert caught.value.__notes__ == ["while processing 'data'"]
    assert Descriptor.decode(data=SMALLEST).ndim == 0


class BytesSubclass(bytes):
    pass


def test_decode_takes_a_bytes_subclass():
    assert Descriptor.decode(BytesSubclass(SMALLEST)).encode() == SMALLEST


def test_no_constructor_and_final():
    with pytest.raises(TypeError):
        Descriptor()
    with pytest.raises(TypeError):
        type("Sub", (Descriptor,), {})
    assert Descriptor.__dictoffset__ == 0 and Descriptor.__weakrefoffset__ == 0


def test_properties_of_a_tensor_descriptor():
    device = velmir.Device("cuda", 2, "host_pinned")
    t = Tensor(bytes(12), f32, [3, 4], device, layout=velmir.CsrLayout(3), aux_buffers=[bytes(24), bytes(32)],
               statistics=velmir.Statistics(nnz=3), shard=velmir.Shard([6, 4], [3, 0]))
    d = t.descriptor
    assert d.dtype is f32
    assert (d.shape, d.ndim, d.size, d.byte_offset, d.version) == ((3, 4), 2, 12, 0, (1, 0))
    assert d.layout == velmir.CsrLayout(3)
    assert d.buffer_count == 3
    assert [h.byte_size for h in d.buffer_handles] == [12, 24, 32]
    assert d.device == velmir.Device("cuda", 0, "host_pinned")
    assert d.buffer_handles[0].device == d.device
    assert d.statistics.nnz == 3
    assert d.shard.shard_offset == (3, 0)
    assert (d.extension_type, d.quantization) == (None, None)
    assert repr(d) == "velmir.Descriptor(dtype=float32, shape=(3, 4), layout='csr', buffers=3)"


def test_private_type_and_quantization():
    ext = velmir.ExtensionType(12)
    dtype = velmir.Dtype.from_tag(0xF3)
    d = Tensor(bytes(8), dtype, [4], extension_type=ext).descriptor
    assert d.dtype == dtype and d.dtype is not d.dtype
    assert d.extension_type.bit_width == 12
    assert repr(d) == "velmir.Descriptor(dtype=extension, shape=(4,), layout='row_major', buffers=1)"
    scheme = velmir.PerChannelAffine.symmetric(0, 1)
    q = Tensor(bytes(4), velmir.int8, [4], aux_buffers=[bytes(16)], quantization=scheme).descriptor
    assert q.quantization == scheme


def test_undecodable_quantization_block():
    # A sample descriptor whose quantization block is uninterpreted filler.
    carried = [Descriptor.decode(s) for s in SAMPLES if int.from_bytes(s[10:14], "little") & 1]
    filler = next(d for d in carried if d.layout.tag != 0x0A)
    kind, text = refusal(lambda: filler.quantization)
    assert kind is velmir.InvalidDescriptorError
    assert text.startswith("failed to decode quantization: ")


def test_composite_head():
    head = next(Descriptor.decode(s) for s in SAMPLES if s[15] == 0x0B)
    assert head.buffer_count == 0
    assert head.buffer_handles == ()
    assert head.device == velmir.Device("cpu", 0, "standard")


def test_repr_and_dynamic_shape():
    assert repr(Tensor(bytes(48), f32, [3, 4]).descriptor) == (
        "velmir.Descriptor(dtype=float32, shape=(3, 4), layout='row_major', buffers=1)")
    d = Tensor(b"", f32, [None, 3]).descriptor
    assert (d.shape, d.size) == ((None, 3), None)
    assert repr(d) == "velmir.Descriptor(dtype=float32, shape=(None, 3), layout='row_major', buffers=1)"


def test_equality_and_hash():
    t = Tensor(bytes(48), f32, [3, 4])
    a, b = t.descriptor, t.descriptor
    assert a is not b and a == b and not a != b
    assert a != Tensor(bytes(52), f32, [3, 4]).descriptor
    assert (a == 5) is False and (a != 5) is True
    assert (5 == a) is False
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)

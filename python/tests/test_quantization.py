import json
import os
import struct
import subprocess
import sys
import textwrap

import pytest

import velmir
from velmir import MXFP, NF4, PerBlockAffine, PerChannelAffine, PerTensorAffine

CLASSES = [PerTensorAffine, PerChannelAffine, PerBlockAffine, NF4, MXFP]
NO_INDEX = 0xFFFFFFFF
IDE = velmir.InvalidDescriptorError


def invalid(text):
    return "invalid quantization descriptor: " + text


def block_size_text(size, tag, low, high):
    return f"invalid block_size {size} for scheme 0x{tag:02X}: must be a power of two in [{low}, {high}]"


def raises(exc, text, call, note=None):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == text
    assert info.value.args == (text,) or exc in (TypeError, OverflowError)
    assert getattr(info.value, "__notes__", None) == ([note] if note else None)


# ---- the encoded blocks, written out from the format independently of the module ----

def per_tensor_block(scale, zero_point):
    return struct.pack("<BBHfi4x", 0x01, 1, 0, scale, zero_point)


def per_channel_block(axis, scale_index, zero_point_index=None):
    flags = 1 if zero_point_index is None else 0
    zp = NO_INDEX if zero_point_index is None else zero_point_index
    return struct.pack("<BBHIIIB3x", 0x02, 1, flags, axis, scale_index, zp, 0x03)


def per_block_block(axis, block_size, scale_index, zero_point_index, scale_tag):
    flags = 1 if zero_point_index is None else 0
    zp = NO_INDEX if zero_point_index is None else zero_point_index
    return struct.pack("<BBHIIIIB3x", 0x03, 1, flags, axis, block_size, scale_index, zp, scale_tag)


def block_scale_block(tag, axis, block_size, scale_index):
    return struct.pack("<BBHIII", tag, 1, 0, axis, block_size, scale_index)


SCHEMES = [
    (lambda: PerTensorAffine(0.5, 0), per_tensor_block(0.5, 0)),
    (lambda: PerTensorAffine(-1.5, -2**31), per_tensor_block(-1.5, -2**31)),
    (lambda: PerTensorAffine(0.02, 128), per_tensor_block(0.02, 128)),
    (lambda: PerChannelAffine.symmetric(0, 1), per_channel_block(0, 1)),
    (lambda: PerChannelAffine.asymmetric(3, 4, 5), per_channel_block(3, 4, 5)),
    (lambda: PerChannelAffine.asymmetric(NO_INDEX, 0, 0), per_channel_block(NO_INDEX, 0, 0)),
    (lambda: PerBlockAffine.symmetric(0, 64, 1, velmir.float16), per_block_block(0, 64, 1, None, 0x01)),
    (lambda: PerBlockAffine.symmetric(1, 2, NO_INDEX, velmir.float32), per_block_block(1, 2, NO_INDEX, None, 0x03)),
    (lambda: PerBlockAffine.asymmetric(2, 2**31, 3, 4, velmir.bfloat16), per_block_block(2, 2**31, 3, 4, 0x02)),
    (lambda: PerBlockAffine.asymmetric(0, 32, 1, NO_INDEX, velmir.float32),
     per_block_block(0, 32, 1, NO_INDEX, 0x03)),
    (lambda: NF4(1, 64, 1), block_scale_block(0x04, 1, 64, 1)),
    (lambda: NF4(NO_INDEX, 2**31, 0), block_scale_block(0x04, NO_INDEX, 2**31, 0)),
    (lambda: MXFP(1, 32, 1), block_scale_block(0x05, 1, 32, 1)),
    (lambda: MXFP(0, 2048, 7), block_scale_block(0x05, 0, 2048, 7)),
]


@pytest.mark.parametrize("make,block", SCHEMES)
def test_encode_gives_the_format_bytes_and_decode_round_trips(make, block):
    scheme = make()
    assert scheme.encode() == block
    decoded = velmir.decode_quantization(block)
    assert type(decoded) is type(scheme)
    assert decoded == scheme and decoded is not scheme
    assert velmir.decode_quantization(data=block + b"xyz") == scheme
    assert repr(decoded) == repr(scheme)


def test_encoded_sizes():
    assert [len(make().encode()) for make, _ in SCHEMES[::3]] == [16, 20, 24, 24, 16]
    assert MXFP(1, 32, 1).encode()[:4] == bytes([0x05, 0x01, 0x00, 0x00])


@pytest.mark.parametrize("data,text", [
    (b"", "quantization descriptor too short: have 0 bytes, need 4"),
    (b"\x01", "quantization descriptor too short: have 1 bytes, need 4"),
    (b"\xf3", "private quantization scheme tag: 0xF3 is implementation-private and not interpretable by this library"),
    (per_tensor_block(0.5, 0)[:15], "quantization descriptor too short: have 15 bytes, need 16"),
    (per_tensor_block(0.0, 0), invalid("per-tensor affine scale must be finite and non-zero, got 0")),
    (block_scale_block(0x04, 0, 4, 1), block_size_text(4, 0x04, 8, 4294967295)),
])
def test_decode_refusals(data, text):
    raises(IDE, "cannot decode quantization: " + text, lambda: velmir.decode_quantization(data))


@pytest.mark.parametrize("data", [bytearray(16), memoryview(per_tensor_block(0.5, 0)), "abc", None])
def test_decode_takes_bytes_only(data):
    kind = type(data).__name__
    raises(TypeError, f"'{kind}' object is not an instance of 'bytes'", lambda: velmir.decode_quantization(data),
           note="while processing 'data'")


def test_decode_argument_binding():
    raises(TypeError, "decode_quantization() missing required argument 'data'", velmir.decode_quantization)
    with pytest.raises(TypeError):
        velmir.decode_quantization(b"", b"")


# ---- PerTensorAffine ----

@pytest.mark.parametrize("scale,zero_point,stored,text", [
    (0.02, 128, 0.019999999552965164, "PerTensorAffine(scale=0.02, zero_point=128)"),
    (0.5, 0, 0.5, "PerTensorAffine(scale=0.5, zero_point=0)"),
    (2, -3, 2.0, "PerTensorAffine(scale=2, zero_point=-3)"),
    (-1.5, 2**31 - 1, -1.5, "PerTensorAffine(scale=-1.5, zero_point=2147483647)"),
    (1e-7, -2**31, 1.0000000116860974e-07, "PerTensorAffine(scale=0.0000001, zero_point=-2147483648)"),
    (1e10, 0, 1e10, "PerTensorAffine(scale=10000000000, zero_point=0)"),
    (3.4028235e38, 0, 3.4028234663852886e38,
     "PerTensorAffine(scale=340282350000000000000000000000000000000, zero_point=0)"),
    (True, False, 1.0, "PerTensorAffine(scale=1, zero_point=0)"),
])
def test_per_tensor_values(scale, zero_point, stored, text):
    q = PerTensorAffine(scale, zero_point)
    assert q.scale == stored and type(q.scale) is float
    assert q.zero_point == zero_point
    assert repr(q) == text
    assert PerTensorAffine(zero_point=zero_point, scale=scale) == q


class Floaty:
    def __float__(self):
        return 0.25


def test_per_tensor_accepts_float_conversions():
    assert PerTensorAffine(Floaty(), 1).scale == 0.25


@pytest.mark.parametrize("args,exc,text,note", [
    ((0.0, 0), IDE, invalid("per-tensor affine scale must be finite and non-zero, got 0"), None),
    ((-0.0, 0), IDE, invalid("per-tensor affine scale must be finite and non-zero, got -0"), None),
    ((float("nan"), 0), IDE, invalid("per-tensor affine scale must be finite and non-zero, got NaN"), None),
    ((1e39, 0), IDE, invalid("per-tensor affine scale must be finite and non-zero, got inf"), None),
    ((-float("inf"), 0), IDE, invalid("per-tensor affine scale must be finite and non-zero, got -inf"), None),
    ((1e-50, 0), IDE, invalid("per-tensor affine scale must be finite and non-zero, got 0"), None),
    ((0.5, 2**31), OverflowError, "out of range integral type conversion attempted", "while processing 'zero_point'"),
    ((0.5, -2**31 - 1), OverflowError, "out of range integral type conversion attempted",
     "while processing 'zero_point'"),
    (("x", 0), TypeError, "must be real number, not str", "while processing 'scale'"),
    (("x", 2**31), TypeError, "must be real number, not str", "while processing 'scale'"),
    ((0.0, 2**31), OverflowError, "out of range integral type conversion attempted", "while processing 'zero_point'"),
    ((0.5, 1.0), TypeError, "'float' object cannot be interpreted as an integer", "while processing 'zero_point'"),
    ((0.5,), TypeError, "PerTensorAffine() missing required argument 'zero_point'", None),
])
def test_per_tensor_refusals(args, exc, text, note):
    raises(exc, text, lambda: PerTensorAffine(*args), note)


def test_per_tensor_is_unhashable_but_compares():
    q = PerTensorAffine(0.5, 0)
    with pytest.raises(TypeError, match="unhashable"):
        hash(q)
    with pytest.raises(TypeError):
        {q}
    assert q == PerTensorAffine(0.5, 0) and not q != PerTensorAffine(0.5, 0)
    assert q != PerTensorAffine(0.5, 1) and q != PerTensorAffine(0.25, 0)
    # 0.02 and the float32 it rounds to make the same scheme.
    assert PerTensorAffine(0.02, 1) == PerTensorAffine(0.019999999552965164, 1)


# ---- PerChannelAffine and PerBlockAffine ----

@pytest.mark.parametrize("cls,args", [
    (PerChannelAffine, (0, 1)),
    (PerBlockAffine, (0, 64, 1, velmir.float32)),
])
def test_factory_classes_have_no_constructor(cls, args):
    with pytest.raises(TypeError, match="cannot create"):
        cls(*args)


def test_per_channel_values():
    s = PerChannelAffine.symmetric(0, 1)
    assert (s.axis, s.scale_buffer_index, s.zero_point_buffer_index) == (0, 1, None)
    assert repr(s) == "PerChannelAffine.symmetric(axis=0, scale_buffer_index=1)"
    a = PerChannelAffine.asymmetric(axis=2, scale_buffer_index=3, zero_point_buffer_index=4)
    assert (a.axis, a.scale_buffer_index, a.zero_point_buffer_index) == (2, 3, 4)
    assert repr(a) == "PerChannelAffine.asymmetric(axis=2, scale_buffer_index=3, zero_point_buffer_index=4)"
    for q in (s, a):
        assert eval(repr(q), {"PerChannelAffine": PerChannelAffine}) == q


def test_per_block_values():
    s = PerBlockAffine.symmetric(1, 64, 1, velmir.float32)
    assert (s.axis, s.block_size, s.scale_buffer_index, s.zero_point_buffer_index) == (1, 64, 1, None)
    assert s.scale_type == velmir.float32 and s.scale_type is not velmir.float32
    assert s.scale_type is not s.scale_type
    assert repr(s) == "PerBlockAffine.symmetric(axis=1, block_size=64, scale_buffer_index=1, scale_type=velmir.float32)"
    a = PerBlockAffine.asymmetric(0, 2, 5, 6, scale_type=velmir.bfloat16)
    assert (a.axis, a.block_size, a.scale_buffer_index, a.zero_point_buffer_index) == (0, 2, 5, 6)
    assert a.scale_type == velmir.bfloat16
    assert repr(a) == ("PerBlockAffine.asymmetric(axis=0, block_size=2, scale_buffer_index=5, "
                       "zero_point_buffer_index=6, scale_type=velmir.bfloat16)")
    for q in (s, a):
        assert eval(repr(q), {"PerBlockAffine": PerBlockAffine, "velmir": velmir}) == q


U32 = "out of range integral type conversion attempted"


@pytest.mark.parametrize("call,exc,text,note", [
    (lambda: PerChannelAffine.symmetric(0, NO_INDEX), IDE,
     invalid("scale_buffer_index must not be 0xFFFFFFFF (reserved sentinel)"), None),
    (lambda: PerChannelAffine.asymmetric(0, NO_INDEX, NO_INDEX), IDE,
     invalid("scale_buffer_index must not be 0xFFFFFFFF (reserved sentinel)"), None),
    (lambda: PerChannelAffine.asymmetric(0, 1, NO_INDEX), IDE,
     invalid("SYMMETRIC flag is not set but zero_point_buffer_index is 0xFFFFFFFF"), None),
    (lambda: PerChannelAffine.symmetric(-1, "x"), OverflowError, U32, "while processing 'axis'"),
    (lambda: PerChannelAffine.symmetric(0, 2**32), OverflowError, U32, "while processing 'scale_buffer_index'"),
    (lambda: PerChannelAffine.asymmetric(0, 1, -1), OverflowError, U32, "while processing 'zero_point_buffer_index'"),
    (lambda: PerChannelAffine.symmetric(0), TypeError,
     "PerChannelAffine.symmetric() missing required argument 'scale_buffer_index'", None),
    (lambda: PerBlockAffine.symmetric(1, 64, 1, "float32"), TypeError, "'str' object is not an instance of 'Dtype'",
     "while processing 'scale_type'"),
    (lambda: PerBlockAffine.symmetric(1, 64, 1, velmir.int8), IDE,
     invalid("per-block affine scale_type must be Float16, BFloat16, or Float32, got Int8"), None),
    (lambda: PerBlockAffine.symmetric(1, 64, 1, velmir.Dtype.from_tag(0xF2)), IDE,
     invalid("per-block affine scale_type must be Float16, BFloat16, or Float32, got Extension(242)"), None),
    (lambda: PerBlockAffine.symmetric(1, 48, 1, velmir.float32), IDE, block_size_text(48, 0x03, 2, 4294967295), None),
    (lambda: PerBlockAffine.asymmetric(1, 1, 1, 2, velmir.int8), IDE, block_size_text(1, 0x03, 2, 4294967295), None),
    (lambda: PerBlockAffine.asymmetric(1, 0, 1, 2, "x"), TypeError, "'str' object is not an instance of 'Dtype'",
     "while processing 'scale_type'"),
    (lambda: PerBlockAffine.symmetric(1, 2**32, "x", velmir.float32), OverflowError, U32,
     "while processing 'block_size'"),
])
def test_factory_refusals(call, exc, text, note):
    raises(exc, text, call, note)


# ---- NF4 and MXFP ----

@pytest.mark.parametrize("cls,tag", [(NF4, 0x04), (MXFP, 0x05)])
def test_block_scale_values(cls, tag):
    q = cls(1, 64, 1)
    assert (q.axis, q.block_size, q.scale_buffer_index) == (1, 64, 1)
    assert repr(q) == f"{cls.__name__}(axis=1, block_size=64, scale_buffer_index=1)"
    assert cls(axis=1, block_size=64, scale_buffer_index=1) == q
    assert eval(repr(q), {cls.__name__: cls}) == q


@pytest.mark.parametrize("call,text", [
    (lambda: NF4(0, 4, 1), block_size_text(4, 0x04, 8, 4294967295)),
    (lambda: NF4(0, 24, 1), block_size_text(24, 0x04, 8, 4294967295)),
    (lambda: NF4(0, 0, 1), block_size_text(0, 0x04, 8, 4294967295)),
    (lambda: NF4(0, 64, NO_INDEX), invalid("NF4 scale_buffer_index must not be 0xFFFFFFFF")),
    (lambda: NF4(5, 4, NO_INDEX), block_size_text(4, 0x04, 8, 4294967295)),
    (lambda: MXFP(1, 8, 1), block_size_text(8, 0x05, 16, 2048)),
    (lambda: MXFP(1, 4096, 1), block_size_text(4096, 0x05, 16, 2048)),
    (lambda: MXFP(1, 48, NO_INDEX), block_size_text(48, 0x05, 16, 2048)),
    (lambda: MXFP(1, 32, NO_INDEX), invalid("MXFP scale_buffer_index must not be 0xFFFFFFFF")),
])
def test_block_scale_refusals(call, text):
    raises(IDE, text, call)


@pytest.mark.parametrize("call", [lambda: NF4(0, 8, 1), lambda: NF4(NO_INDEX, 2**31, 0), lambda: MXFP(1, 16, 1),
                                  lambda: MXFP(1, 2048, 1)])
def test_block_scale_bounds_accepted(call):
    call()


def test_block_scale_conversion_order():
    raises(OverflowError, U32, lambda: NF4(-1, 2**32, "x"), "while processing 'axis'")
    raises(TypeError, "'str' object cannot be interpreted as an integer", lambda: MXFP(0, "x", -1),
           "while processing 'block_size'")


# ---- equality and hashing of the hashable schemes ----

@pytest.mark.parametrize("make,value", [
    (lambda: PerChannelAffine.symmetric(0, 1), -7149342343797619480),
    (lambda: PerBlockAffine.symmetric(1, 64, 1, velmir.float32), 4348935023539616327),
    (lambda: NF4(1, 64, 1), 321295925393004772),
    (lambda: MXFP(1, 64, 1), 321295925393004772),
])
def test_published_hashes(make, value):
    assert hash(make()) == value


def test_hashes_match_siphash_of_the_field_feed():
    # CPython's hash() of bytes under PYTHONHASHSEED=0 is SipHash-1-3 with a zero key.
    feeds = [
        struct.pack("<IIQIQ", 3, 1, 1, 2, 2),
        struct.pack("<IIQQ", 7, 9, 0, 2),
        struct.pack("<IIIQQ", 1, 32, 5, 0, 1),
        struct.pack("<IIIQIQ", 0, 2, 5, 1, NO_INDEX, 0),
        struct.pack("<III", 2, 16, 4),
    ]
    code = f"import json; print(json.dumps([hash(b) for b in {feeds!r}]))"
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True).stdout
    assert [
        hash(PerChannelAffine.asymmetric(3, 1, 2)),
        hash(PerChannelAffine.symmetric(7, 9)),
        hash(PerBlockAffine.symmetric(1, 32, 5, velmir.bfloat16)),
        hash(PerBlockAffine.asymmetric(0, 2, 5, NO_INDEX, velmir.float16)),
        hash(MXFP(2, 16, 4)),
    ] == json.loads(out)


def test_equality_is_by_class_and_fields():
    nf4, mxfp = NF4(1, 64, 1), MXFP(1, 64, 1)
    assert nf4 == NF4(1, 64, 1) and not nf4 != NF4(1, 64, 1)
    assert hash(nf4) == hash(mxfp) and nf4 != mxfp and not nf4 == mxfp
    assert nf4 != NF4(2, 64, 1) and nf4 != NF4(1, 128, 1) and nf4 != NF4(1, 64, 2)
    assert PerChannelAffine.symmetric(0, 1) != PerChannelAffine.asymmetric(0, 1, 2)
    assert PerBlockAffine.symmetric(0, 64, 1, velmir.float16) != PerBlockAffine.symmetric(0, 64, 1, velmir.bfloat16)
    assert PerChannelAffine.symmetric(0, 1) != PerBlockAffine.symmetric(0, 64, 1, velmir.float32)
    schemes = {PerChannelAffine.symmetric(0, 1): "a", nf4: "b", mxfp: "c"}
    assert schemes[NF4(1, 64, 1)] == "b" and schemes[MXFP(1, 64, 1)] == "c"


class EqualToAll:
    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return False


@pytest.mark.parametrize("make", [make for make, _ in SCHEMES[::2]])
@pytest.mark.parametrize("other", [None, 0, "NF4", EqualToAll()])
def test_comparison_with_other_objects(make, other):
    q = make()
    # Our == answers first and says False; != asks == and negates it.
    assert (q == other) is False
    assert (q != other) is True
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(q, op)(q) is NotImplemented
    with pytest.raises(TypeError):
        q < q


# ---- the classes themselves ----

@pytest.mark.parametrize("cls", CLASSES)
def test_classes_are_final_and_immutable(cls):
    assert cls.__module__ == "velmir"
    assert cls.__doc__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls.extra = 1
    q = velmir.decode_quantization(next(block for make, block in SCHEMES if type(make()) is cls))
    assert not hasattr(q, "__dict__")
    with pytest.raises(AttributeError):
        q.axis = 3
    with pytest.raises(AttributeError):
        q.something = 3
    with pytest.raises(TypeError):
        __import__("weakref").ref(q)


def test_calls_leave_reference_counts_alone():
    data = per_block_block(0, 64, 1, None, 0x01)
    scale_type = velmir.float16
    before = (sys.getrefcount(data), sys.getrefcount(scale_type))
    for _ in range(100):
        q = velmir.decode_quantization(data)
        q.scale_type
        PerBlockAffine.symmetric(0, 64, 1, scale_type).encode()
        repr(q)
        hash(q)
    assert (sys.getrefcount(data), sys.getrefcount(scale_type)) == before
    try:
        for _ in range(100):
            try:
                PerBlockAffine.symmetric(0, 64, 1, data)
            except TypeError:
                pass
    finally:
        assert sys.getrefcount(data) == before[0]

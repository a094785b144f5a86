import sys

import pytest

import velmir
from velmir import Dtype

# name, tag, bit_width, element_alignment, is_float, is_signed, is_integer, is_sub_byte, tier
TABLE = [
    ("float16", 0x01, 16, 2, True, True, False, False, 1),
    ("bfloat16", 0x02, 16, 2, True, True, False, False, 1),
    ("float32", 0x03, 32, 4, True, True, False, False, 1),
    ("float64", 0x04, 64, 8, True, True, False, False, 1),
    ("int8", 0x10, 8, 1, False, True, True, False, 1),
    ("uint8", 0x11, 8, 1, False, False, True, False, 1),
    ("int16", 0x12, 16, 2, False, True, True, False, 1),
    ("uint16", 0x13, 16, 2, False, False, True, False, 1),
    ("int32", 0x14, 32, 4, False, True, True, False, 1),
    ("uint32", 0x15, 32, 4, False, False, True, False, 1),
    ("int64", 0x16, 64, 8, False, True, True, False, 1),
    ("uint64", 0x17, 64, 8, False, False, True, False, 1),
    ("bool", 0x20, 1, 1, False, False, False, True, 1),
    ("float8_e4m3", 0x40, 8, 1, True, True, False, False, 2),
    ("float8_e5m2", 0x41, 8, 1, True, True, False, False, 2),
    ("float8_e8m0", 0x42, 8, 1, True, False, False, False, 2),
    ("float4_e2m1", 0x43, 4, 1, True, True, False, True, 2),
    ("float6_e2m3", 0x44, 6, 1, True, True, False, True, 2),
    ("float6_e3m2", 0x45, 6, 1, True, True, False, True, 2),
    ("float128", 0x46, 128, 16, True, True, False, False, 2),
    ("int4", 0x48, 4, 1, False, True, True, True, 2),
    ("uint4", 0x49, 4, 1, False, False, True, True, 2),
    ("int2", 0x4A, 2, 1, False, True, True, True, 2),
    ("uint2", 0x4B, 2, 1, False, False, True, True, 2),
    ("complex64", 0x50, 64, 4, True, True, False, False, 2),
    ("complex128", 0x51, 128, 8, True, True, False, False, 2),
]
NAMES = [row[0] for row in TABLE]
TIER1 = [row[0] for row in TABLE if row[8] == 1]


def properties(dtype):
    return (dtype.name, dtype.tag, dtype.bit_width, dtype.element_alignment, dtype.is_float,
            dtype.is_signed, dtype.is_integer, dtype.is_sub_byte, dtype.tier)


@pytest.mark.parametrize("row", TABLE, ids=NAMES)
def test_named_types(row):
    name, tag, *_, tier = row
    shared = getattr(velmir.dtype, name)
    assert properties(shared) == row
    assert shared.is_array_api == (tier == 1)
    assert Dtype.from_tag(tag) is shared
    assert Dtype.from_tag(tag=tag) is shared
    assert Dtype.from_name(name) is shared
    assert (getattr(velmir, name, None) is shared) == (tier == 1)
    assert hash(shared) == tag
    assert str(shared) == name
    assert repr(shared) == (f"velmir.{name}" if tier == 1 else f"velmir.dtype.{name}")
    assert type(shared) is Dtype


@pytest.mark.parametrize("tag", [0xF0, 0xF2, 0xFE])
def test_private_tags_give_new_extension_types(tag):
    first, second = Dtype.from_tag(tag), Dtype.from_tag(tag)
    assert properties(first) == ("extension", tag, 0, 1, False, False, False, False, 2)
    assert first.is_array_api is False
    assert repr(first) == f"velmir.Dtype.from_tag(0x{tag:02X})"
    assert str(first) == "extension"
    assert hash(first) == tag
    assert first == second and first is not second
    assert first != Dtype.from_tag(0xF1)


INVALID = "invalid type tag: 0x{:02X} is permanently reserved and must never appear in a descriptor"
RESERVED = "reserved type tag: 0x{:02X} is reserved for future specification versions"
UNKNOWN = "unknown type tag: 0x{:02X} is not recognized by this implementation"


@pytest.mark.parametrize("tag,text", [
    (0x00, INVALID), (0xFF, INVALID),
    (0x47, RESERVED), (0x80, RESERVED), (0xEF, RESERVED),
    (0x05, UNKNOWN), (0x0F, UNKNOWN), (0x18, UNKNOWN), (0x1F, UNKNOWN), (0x21, UNKNOWN),
    (0x3F, UNKNOWN), (0x4C, UNKNOWN), (0x4F, UNKNOWN), (0x52, UNKNOWN), (0x7F, UNKNOWN),
])
def test_refused_tags(tag, text):
    with pytest.raises(velmir.InvalidDescriptorError) as raised:
        Dtype.from_tag(tag)
    assert raised.value.args == ("invalid element type: " + text.format(tag),)


@pytest.mark.parametrize("name", ["extension", "Float32", "float32 ", "", "float"])
def test_unknown_names(name):
    with pytest.raises(velmir.InvalidDescriptorError) as raised:
        Dtype.from_name(name)
    assert raised.value.args == (f"unknown element type name: '{name}'",)


@pytest.mark.parametrize("call,error,text,note", [
    (lambda: Dtype.from_tag(1.5), TypeError, "'float' object cannot be interpreted as an integer", "tag"),
    (lambda: Dtype.from_tag("3"), TypeError, "'str' object cannot be interpreted as an integer", "tag"),
    (lambda: Dtype.from_tag(256), OverflowError, "out of range integral type conversion attempted", "tag"),
    (lambda: Dtype.from_tag(-1), OverflowError, "out of range integral type conversion attempted", "tag"),
    (lambda: Dtype.from_tag(2**70), OverflowError, "out of range integral type conversion attempted", "tag"),
    (lambda: Dtype.from_name(3), TypeError, "'int' object is not an instance of 'str'", "name"),
    (lambda: Dtype.from_tag(), TypeError, "Dtype.from_tag() missing required argument 'tag'", None),
    (lambda: Dtype.from_tag(1, 2), TypeError, "Dtype.from_tag() takes at most 1 positional argument (2 given)",
     None),
    (lambda: Dtype.from_tag(value=1), TypeError, "Dtype.from_tag() got an unexpected keyword argument 'value'",
     None),
    (lambda: Dtype.from_tag(3, tag=3), TypeError, "Dtype.from_tag() got multiple values for argument 'tag'", None),
    (lambda: Dtype.from_name(None), TypeError, "'NoneType' object is not an instance of 'str'", "name"),
])
def test_argument_errors(call, error, text, note):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text
    assert getattr(raised.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


def test_no_constructor_no_subclass_no_mutation():
    with pytest.raises(TypeError):
        Dtype()
    with pytest.raises(TypeError):
        type("Sub", (Dtype,), {})
    with pytest.raises(AttributeError):
        velmir.float32.name = "x"
    with pytest.raises(AttributeError):
        velmir.float32.extra = 1
    with pytest.raises(TypeError):
        Dtype.extra = 1
    assert Dtype.__module__ == "velmir" and Dtype.__qualname__ == "Dtype"


def test_equality_and_ordering():
    assert velmir.float32 == Dtype.from_name("float32")
    assert velmir.float32 != velmir.float64
    assert (velmir.float32 == 3) is False
    assert (velmir.float32 != 3) is True
    for compare in (lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b):
        with pytest.raises(NotImplementedError) as raised:
            compare(velmir.float32, velmir.int8)
        assert raised.value.args == ("Dtype does not support ordering",)
        with pytest.raises(TypeError):
            compare(velmir.float32, 3)


@pytest.mark.parametrize("name,count,size", [
    ("bool", 9, 2), ("bool", 8, 1), ("int4", 1, 1), ("uint4", 3, 2), ("int2", 5, 2), ("float4_e2m1", 4, 2),
    ("float6_e2m3", 1, 3), ("float6_e2m3", 5, 6), ("float6_e3m2", 4, 3), ("complex128", 2, 32),
    ("complex64", 3, 24), ("float128", 1, 16), ("bfloat16", 5, 10), ("float8_e8m0", 7, 7),
    ("uint8", 2**64 - 1, 2**64 - 1), ("bool", 2**64 - 1, 2**61), ("int4", 2**64 - 1, 2**63),
    ("float6_e2m3", 2**64 - 1, 3 * 2**62), ("float64", 2**61 - 1, 2**64 - 8),
] + [(name, 0, 0) for name in NAMES])
def test_buffer_size_bytes(name, count, size):
    assert velmir.buffer_size_bytes(getattr(velmir.dtype, name), count) == size


def test_buffer_size_bytes_never_wraps():
    for name, count in [("uint16", 2**63), ("float64", 2**61), ("complex128", 2**64 - 1)]:
        with pytest.raises(OverflowError):
            velmir.buffer_size_bytes(getattr(velmir.dtype, name), count)


@pytest.mark.parametrize("args,kwargs,error,text", [
    ((Dtype.from_tag(0xF2), 1), {}, velmir.InvalidDescriptorError,
     "an extension type's width lives in its ExtensionType section, not its dtype: "
     "use velmir.ExtensionType(...).buffer_size_bytes(count)"),
    (("float32", 1), {}, TypeError, "'str' object is not an instance of 'Dtype'"),
    ((velmir.int8, -1), {}, OverflowError, "out of range integral type conversion attempted"),
    ((velmir.int8, 2**64), {}, OverflowError, "out of range integral type conversion attempted"),
    ((velmir.int8, 2.0), {}, TypeError, "'float' object cannot be interpreted as an integer"),
    ((velmir.int8,), {}, TypeError, "buffer_size_bytes() missing required argument 'count'"),
    (("x", -1), {}, TypeError, "'str' object is not an instance of 'Dtype'"),
])
def test_buffer_size_bytes_errors(args, kwargs, error, text):
    with pytest.raises(error) as raised:
        velmir.buffer_size_bytes(*args, **kwargs)
    assert str(raised.value) == text


def test_buffer_size_bytes_notes_and_keywords():
    assert velmir.buffer_size_bytes(count=9, dtype=velmir.bool) == 2
    with pytest.raises(OverflowError) as raised:
        velmir.buffer_size_bytes(velmir.int8, count=-1)
    assert raised.value.__notes__ == ["while processing 'count'"]
    with pytest.raises(TypeError) as raised:
        velmir.buffer_size_bytes(None, 1)
    assert raised.value.__notes__ == ["while processing 'dtype'"]


def test_submodule_and_package_attributes():
    assert velmir.dtype.__all__ == NAMES
    assert sys.modules["velmir.dtype"] is velmir.dtype
    for name in TIER1:
        assert getattr(velmir, name) is getattr(velmir.dtype, name)
    assert not hasattr(velmir, "complex64")
    assert velmir.dtype.complex64.tier == 2
    assert repr(velmir.dtype.complex64) == "velmir.dtype.complex64"

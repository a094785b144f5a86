import pytest

from velmir import ExtensionType, InvalidDescriptorError

PROPERTIES = ["bit_width", "packing_factor", "is_float", "is_signed", "sign_bits", "exponent_bits",
              "mantissa_bits", "exponent_bias", "has_nan", "has_inf"]

SIGN_BITS = "extension type field invalid: sign_bits must be 0 or 1"
FLOAT_SIGNED = ("extension type field invalid: is_signed must be false for float types; "
                "a float's sign is carried by sign_bits")
INTEGER_FIELDS = ("extension type field invalid: sign_bits, exponent_bits, mantissa_bits and exponent_bias "
                  "must be 0 for integer types")


def sub_byte(width):
    return (f"sub-byte extension types must be 1, 2 or 4 bits wide, not {width}: other widths are reserved to "
            "the built-in type space (see the format's extension-type section)")


@pytest.mark.parametrize("width,packing", [(1, 8), (2, 4), (4, 2), (8, 1), (12, 1), (2**32 - 1, 1)])
def test_packing_factor(width, packing):
    ext = ExtensionType(width)
    assert [getattr(ext, name) for name in PROPERTIES] == [width, packing, False, False, 0, 0, 0, 0, False, False]
    assert repr(ext) == f"ExtensionType(bit_width={width})"


def test_half_precision_description():
    ext = ExtensionType(16, is_float=True, sign_bits=1, exponent_bits=5, mantissa_bits=10, exponent_bias=15,
                        has_inf=True, has_nan=True)
    assert [getattr(ext, name) for name in PROPERTIES] == [16, 1, True, False, 1, 5, 10, 15, True, True]
    assert repr(ext) == ("ExtensionType(bit_width=16, is_float=True, sign_bits=1, exponent_bits=5, "
                         "mantissa_bits=10, exponent_bias=15, has_nan=True, has_inf=True)")
    assert repr(ExtensionType(bit_width=8, is_signed=True)) == "ExtensionType(bit_width=8, is_signed=True)"


@pytest.mark.parametrize("args,kwargs,message", [
    ((0,), {}, "bit_width must be greater than 0"),
    ((3,), {}, sub_byte(3)),
    ((5,), {}, sub_byte(5)),
    ((6,), {}, sub_byte(6)),
    ((7,), {}, sub_byte(7)),
    # The width is checked before any field.
    ((0,), {"sign_bits": 2}, "bit_width must be greater than 0"),
    ((3,), {"is_float": True, "is_signed": True}, sub_byte(3)),
    ((8,), {"sign_bits": 2}, SIGN_BITS),
    ((8,), {"sign_bits": 2, "is_float": True, "is_signed": True}, SIGN_BITS),
    ((8,), {"is_float": True, "is_signed": True}, FLOAT_SIGNED),
    ((8,), {"exponent_bits": 4}, INTEGER_FIELDS),
    ((8,), {"sign_bits": 1}, INTEGER_FIELDS),
    ((8,), {"exponent_bias": 7}, INTEGER_FIELDS),
    ((4,), {"mantissa_bits": 1, "is_signed": True}, INTEGER_FIELDS),
])
def test_refusals_in_order(args, kwargs, message):
    with pytest.raises(InvalidDescriptorError) as caught:
        ExtensionType(*args, **kwargs)
    assert caught.value.args == (message,)


@pytest.mark.parametrize("args,kwargs,exception,argument", [
    ((-1,), {}, OverflowError, "bit_width"),
    ((2**32,), {}, OverflowError, "bit_width"),
    (("8",), {}, TypeError, "bit_width"),
    ((8,), {"is_float": 1}, TypeError, "is_float"),
    ((8,), {"has_nan": None}, TypeError, "has_nan"),
    ((8,), {"sign_bits": 256}, OverflowError, "sign_bits"),
    ((8,), {"exponent_bias": 2**32}, OverflowError, "exponent_bias"),
    # Every argument is converted before the width is looked at.
    ((0,), {"mantissa_bits": -1}, OverflowError, "mantissa_bits"),
])
def test_argument_conversion(args, kwargs, exception, argument):
    with pytest.raises(exception) as caught:
        ExtensionType(*args, **kwargs)
    assert caught.value.__notes__ == [f"while processing '{argument}'"]


def test_flags_and_fields_are_keyword_only():
    with pytest.raises(TypeError):
        ExtensionType(8, True)
    with pytest.raises(TypeError):
        ExtensionType(8, packing_factor=1)
    with pytest.raises(TypeError):
        ExtensionType()


@pytest.mark.parametrize("width,count,size", [
    (24, 10, 30), (4, 7, 4), (1, 0, 0), (1, 9, 2), (2, 5, 2), (8, 2**64 - 1, 2**64 - 1),
    # A width that is not a whole number of bytes takes whole bytes per element.
    (12, 10, 20), (9, 3, 6),
])
def test_buffer_size_bytes(width, count, size):
    assert ExtensionType(width).buffer_size_bytes(count) == size
    assert ExtensionType(width).buffer_size_bytes(element_count=count) == size


def test_buffer_size_bytes_refuses_what_does_not_fit():
    with pytest.raises(OverflowError) as caught:
        ExtensionType(16).buffer_size_bytes(2**63)
    assert caught.value.args == ("9223372036854775808 elements of a 16-bit extension type take more than "
                                 "2**64 - 1 bytes",)
    with pytest.raises(OverflowError) as caught:
        ExtensionType(8).buffer_size_bytes(-1)
    assert caught.value.__notes__ == ["while processing 'element_count'"]


def test_identity_equality_frozen_final():
    a, b = ExtensionType(8), ExtensionType(8)
    assert a != b and {a, b} == {a, b} and len({a, b}) == 2
    with pytest.raises(AttributeError):
        a.bit_width = 16
    with pytest.raises(TypeError):
        type("Sub", (ExtensionType,), {})

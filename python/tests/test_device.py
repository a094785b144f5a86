import sys

import pytest

import velmir
from velmir import Device

KINDS = ["cpu", "cuda", "rocm", "metal", "vulkan", "webgpu", "hexagon", "level_zero", "opencl"]


def properties(device):
    return (device.kind, device.tag, device.device_id, device.memory_class, device.memory_class_tag,
            device.is_private)


@pytest.mark.parametrize("tag,kind", list(enumerate(KINDS)))
def test_constants(tag, kind):
    constant = getattr(velmir.device, kind)
    assert properties(constant) == (kind, tag, 0, "standard", 0, False)
    assert repr(constant) == f"velmir.Device(kind='{kind}', device_id=0, memory_class='standard')"
    made = Device(kind)
    assert made == constant and made is not constant and hash(made) == hash(constant)
    assert Device(tag) == constant and Device(kind, 0, "standard") == constant
    assert {constant: kind}[Device(kind)] == kind


def test_device_submodule():
    assert velmir.device.__all__ == KINDS
    assert sys.modules["velmir.device"] is velmir.device


@pytest.mark.parametrize("args,kwargs,expected,text", [
    ((0xF2,), {}, ("private", 0xF2, 0, "standard", 0, True),
     "velmir.Device(kind='private' (0xF2), device_id=0, memory_class='standard')"),
    (("cuda", 3, "unified"), {}, ("cuda", 1, 3, "unified", 2, False),
     "velmir.Device(kind='cuda', device_id=3, memory_class='unified')"),
    (("cuda", 0, 2), {}, ("cuda", 1, 0, "unified", 2, False),
     "velmir.Device(kind='cuda', device_id=0, memory_class='unified')"),
    (("cuda", 0, 0xF1), {}, ("cuda", 1, 0, "private", 0xF1, False),
     "velmir.Device(kind='cuda', device_id=0, memory_class='private' (0xF1))"),
    ((), {"kind": "rocm", "memory_class": "host_pinned", "device_id": 7}, ("rocm", 2, 7, "host_pinned", 1, False),
     "velmir.Device(kind='rocm', device_id=7, memory_class='host_pinned')"),
    (("cpu", None, None), {}, ("cpu", 0, 0, "standard", 0, False),
     "velmir.Device(kind='cpu', device_id=0, memory_class='standard')"),
    ((0xFE, 2**31 - 1, 0xFE), {}, ("private", 0xFE, 2**31 - 1, "private", 0xFE, True),
     "velmir.Device(kind='private' (0xFE), device_id=2147483647, memory_class='private' (0xFE))"),
    (("level_zero",), {"memory_class": 3}, ("level_zero", 7, 0, "peer", 3, False),
     "velmir.Device(kind='level_zero', device_id=0, memory_class='peer')"),
])
def test_construction(args, kwargs, expected, text):
    device = Device(*args, **kwargs)
    assert properties(device) == expected
    assert repr(device) == text


@pytest.mark.parametrize("device,value", [
    (Device("cpu"), -7046029254386353131),
    (Device("cuda"), -7046029252738873948),
    (Device("cuda", 3, "unified"), -7046029256879861431),
    (Device(0xF2), -7046029858098678457),
])
def test_hash(device, value):
    assert hash(device) == value


UNKNOWN_KIND = ("unknown device kind '{}'; accepted: cpu, cuda, rocm, metal, vulkan, webgpu, hexagon, level_zero,"
                " opencl \u2014 or a wire byte, for a private tag in 0xF0-0xFE")
UNKNOWN_CLASS = ("unknown memory_class '{}'; accepted: standard, host_pinned, unified, peer \u2014 or a wire byte,"
                 " for a private class in 0xF0-0xFE")
RESERVED_TAG = "invalid device tag 0x{0:02X}: reserved device tag: 0x{0:02X} is reserved for future specification versions"
RESERVED_CLASS = ("invalid memory_class 0x{0:02X}: reserved memory class: 0x{0:02X} is reserved for future"
                  " specification versions")
OUT_OF_RANGE = "out of range integral type conversion attempted"
Invalid = velmir.InvalidDescriptorError


@pytest.mark.parametrize("args,kwargs,error,text,note", [
    ((9,), {}, Invalid, RESERVED_TAG.format(9), None),
    ((0xEF,), {}, Invalid, RESERVED_TAG.format(0xEF), None),
    ((0xFF,), {}, Invalid, "invalid device tag 0xFF: invalid device tag: 0xFF is permanently reserved", None),
    ((256,), {}, Invalid, "device kind must be a name or a wire byte, got int", None),
    ((-1,), {}, Invalid, "device kind must be a name or a wire byte, got int", None),
    ((1.5,), {}, Invalid, "device kind must be a name or a wire byte, got float", None),
    ((None,), {}, Invalid, "device kind must be a name or a wire byte, got NoneType", None),
    (("CUDA",), {}, Invalid, UNKNOWN_KIND.format("CUDA"), None),
    (("private",), {}, Invalid, UNKNOWN_KIND.format("private"), None),
    (("cpu", 0, "Standard"), {}, Invalid, UNKNOWN_CLASS.format("Standard"), None),
    (("cpu", 0, "private"), {}, Invalid, UNKNOWN_CLASS.format("private"), None),
    (("cpu", 0, 4), {}, Invalid, RESERVED_CLASS.format(4), None),
    (("cpu", 0, 0xEF), {}, Invalid, RESERVED_CLASS.format(0xEF), None),
    (("cpu", 0, 0xFF), {}, Invalid, "invalid memory_class 0xFF: invalid memory class: 0xFF is permanently reserved",
     None),
    (("cpu", 0, 2.5), {}, Invalid, "memory_class must be a name or a wire byte, got float", None),
    (("cpu", 0, 256), {}, Invalid, "memory_class must be a name or a wire byte, got int", None),
    (("cpu", -1), {}, Invalid, "device_id must be non-negative, got -1", None),
    (("cpu", -(2**31)), {}, Invalid, "device_id must be non-negative, got -2147483648", None),
    (("cpu", 2**31), {}, OverflowError, OUT_OF_RANGE, "device_id"),
    (("cpu", -(2**31) - 1), {}, OverflowError, OUT_OF_RANGE, "device_id"),
    (("cpu", "0"), {}, TypeError, "'str' object cannot be interpreted as an integer", "device_id"),
    (("cpu", 1.0), {}, TypeError, "'float' object cannot be interpreted as an integer", "device_id"),
    ((), {}, TypeError, "Device() missing required argument 'kind'", None),
    ((), {"device_id": 1}, TypeError, "Device() missing required argument 'kind'", None),
    (("cpu", 0, 0, 0), {}, TypeError, "Device() takes at most 3 positional arguments (4 given)", None),
    (("cpu",), {"ordinal": 1}, TypeError, "Device() got an unexpected keyword argument 'ordinal'", None),
    (("cpu",), {"kind": "cpu"}, TypeError, "Device() got multiple values for argument 'kind'", None),
    # Check order: device_id's type, then the kind, then the memory class, then device_id's sign.
    (("bogus", "x", "bogus"), {}, TypeError, "'str' object cannot be interpreted as an integer", "device_id"),
    (("bogus", -1, "bogus"), {}, Invalid, UNKNOWN_KIND.format("bogus"), None),
    ((9, -1), {}, Invalid, RESERVED_TAG.format(9), None),
    (("cpu", -1, "bogus"), {}, Invalid, UNKNOWN_CLASS.format("bogus"), None),
])
def test_construction_errors(args, kwargs, error, text, note):
    with pytest.raises(error) as raised:
        Device(*args, **kwargs)
    assert type(raised.value) is error
    assert raised.value.args == (text,)
    assert getattr(raised.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


def test_equality_and_ordering():
    assert Device(1) == Device("cuda")
    assert Device("cuda", 0, 2) == Device("cuda", 0, "unified")
    assert Device(0xF2) != Device(0xF3)
    assert Device("cpu") != Device("cpu", 1)
    assert Device("cpu") != Device("cpu", 0, "peer")
    assert Device("cuda", 0, 0xF1) != Device("cuda", 0, 0xF2)
    assert (Device("cpu") == "cpu") is False
    assert (Device("cpu") != 0) is True
    for compare in (lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b):
        with pytest.raises(NotImplementedError) as raised:
            compare(Device("cpu"), Device("cuda"))
        assert raised.value.args == ("Device does not support ordering",)
        with pytest.raises(TypeError):
            compare(Device("cpu"), 0)


def test_final_and_immutable():
    with pytest.raises(TypeError):
        type("Sub", (Device,), {})
    device = Device("cpu")
    with pytest.raises(AttributeError):
        device.device_id = 1
    with pytest.raises(AttributeError):
        device.extra = 1
    with pytest.raises(TypeError):
        Device.extra = 1
    assert Device.__module__ == "velmir" and Device.__qualname__ == "Device"

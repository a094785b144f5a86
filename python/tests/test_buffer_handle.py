import pytest

import velmir
from velmir import BufferHandle


def test_constants():
    assert velmir.MIN_BUFFER_ALIGNMENT == 64 and type(velmir.MIN_BUFFER_ALIGNMENT) is int
    assert velmir.PAGE_ALIGNMENT == 4096 and type(velmir.PAGE_ALIGNMENT) is int


def test_class_has_no_constructor_and_no_subclasses():
    with pytest.raises(TypeError, match="cannot create 'velmir.BufferHandle' instances"):
        BufferHandle()
    with pytest.raises(TypeError):
        type("Sub", (BufferHandle,), {})
    assert BufferHandle.__module__ == "velmir"
    assert "not constructible" in BufferHandle.__doc__
    assert [name for name in ("byte_size", "alignment", "sync_mode", "device", "is_empty")
            if isinstance(getattr(BufferHandle, name), type(BufferHandle.device))] == [
        "byte_size", "alignment", "sync_mode", "device", "is_empty"]


def _handle(device):
    return velmir.Tensor(bytes(8), velmir.float32, [2], device).buffer_handles[0]


def test_handles_compare_and_hash_without_the_device_id():
    a = _handle(velmir.Device("cuda", 0))
    b = _handle(velmir.Device("cuda", 1))
    assert a.device != b.device
    assert a == b and not (a != b)
    assert hash(a) == hash(b)
    assert a != _handle(velmir.Device("cpu"))
    assert (a == 5) is False and (a != 5) is True
    with pytest.raises(TypeError):
        a < b


def test_handle_properties_and_repr():
    t = velmir.Tensor(bytes(8), velmir.float32, [2])
    handle = t.buffer_handles[0]
    assert (handle.byte_size, handle.alignment, handle.sync_mode, handle.is_empty) == (8, 64, "producer_synced", False)
    assert handle.device is t.device
    assert repr(handle) == ("BufferHandle(byte_size=8, alignment=64, sync_mode='producer_synced', "
                            "device=velmir.Device(kind='cpu', device_id=0, memory_class='standard'))")
    empty = velmir.Tensor(b"", velmir.float32, [0]).buffer_handles[0]
    assert (empty.byte_size, empty.alignment, empty.is_empty) == (0, 1, True)

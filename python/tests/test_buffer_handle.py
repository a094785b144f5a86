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

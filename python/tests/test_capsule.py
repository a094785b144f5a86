import ctypes
import gc
import struct
import sys
import threading

import pytest

import velmir
from native_capsules import (
    COMPOSITE, FLOAT32, bare_capsule, INT64, UINT8, Memory, NativeProducer, api, capsule_contents, cpu_entries,
    decode_descriptor, destroy, encode_descriptor, float32_producer, read_buffers, read_context, released,
    take_capsule,
)

CONSUMED = "velmir_tensor capsule has already been consumed; call __velmir__() again to get a fresh capsule"


@pytest.fixture(autouse=True)
def clean_record():
    released.clear()
    yield
    gc.collect()


class Returns:
    """An object whose __velmir__ returns the same object every time."""

    def __init__(self, value):
        self.value = value

    def __velmir__(self):
        return self.value


def capsule_name(capsule):
    return api.PyCapsule_GetName(id(capsule))


# ---- producer and consumer together -------------------------------------------

def test_round_trip_shares_every_buffer_and_the_whole_descriptor():
    sizes = [64, 0, 192]
    descriptor = encode_descriptor(UINT8, [64], cpu_entries(sizes))
    producer = NativeProducer(descriptor, sizes, contents=[bytes(range(64)), b"", b"\x07" * 192])
    tensor = velmir.from_velmir(producer)

    buffers, version, encoded = capsule_contents(tensor)
    assert version == 4
    assert encoded == descriptor
    assert decode_descriptor(encoded) == {"type_tag": UINT8, "layout_tag": 0x01, "shape": [64], "buffer_count": 3}
    assert [b["address"] for b in buffers[::2]] == [m.address for m in producer.memory[::2]]
    assert [(b["byte_size"], b["alignment"]) for b in buffers] == [(64, 64), (0, 1), (192, 64)]
    assert all((b["device"], b["memory_class"], b["sync_mode"]) == (0, 0, 0) for b in buffers)


def test_from_velmir_of_a_tensor_shares_its_addresses_and_keeps_it_alive():
    source = velmir.from_velmir(float32_producer([1.0, 2.0, 3.0, 4.0]))
    before = sys.getrefcount(source)
    copy = velmir.from_velmir(source)
    assert sys.getrefcount(source) > before
    assert capsule_contents(copy) == capsule_contents(source)
    del copy
    assert sys.getrefcount(source) == before


@pytest.mark.parametrize("kind", ["module tensor", "native producer"])
def test_reference_counts_of_the_producer_return_after_a_round_trip(kind):
    producer = float32_producer([5.0, 6.0])
    if kind == "module tensor":
        producer = velmir.from_velmir(producer)
    before = sys.getrefcount(producer)
    for _ in range(3):
        made = velmir.from_velmir(producer)
        again = velmir.from_velmir(made)
        del made, again
    fresh = producer.__velmir__()
    del fresh
    assert sys.getrefcount(producer) == before


def test_memory_class_and_device_travel_as_declared():
    descriptor = encode_descriptor(FLOAT32, [16], [(64, 64, 0, 0, 1)])  # cpu, host_pinned
    tensor = velmir.from_velmir(NativeProducer(descriptor, [64]))
    buffers, _, encoded = capsule_contents(tensor)
    assert buffers[0]["memory_class"] == 1
    assert encoded == descriptor


# ---- producer -------------------------------------------------------------------

@pytest.mark.parametrize("call", [lambda t: t.__velmir__(stream=5), lambda t: t.__velmir__(5),
                                  lambda t: t.__velmir__(None), lambda t: t.__velmir__()])
def test_stream_is_accepted_and_changes_nothing(call):
    tensor = velmir.from_velmir(float32_producer([1.0]))
    parts, context = take_capsule(call(tensor))
    try:
        assert capsule_contents(tensor) == (read_buffers(parts), *read_context(context))
    finally:
        destroy(parts, context)


def test_each_call_gives_a_fresh_capsule():
    tensor = velmir.from_velmir(float32_producer([1.0]))
    first, second = tensor.__velmir__(), tensor.__velmir__()
    assert first is not second
    assert capsule_name(first) == capsule_name(second) == b"velmir_tensor"


def test_velmir_refuses_unknown_arguments():
    tensor = velmir.from_velmir(float32_producer([1.0]))
    with pytest.raises(TypeError):
        tensor.__velmir__(1, 2)
    with pytest.raises(TypeError):
        tensor.__velmir__(device=1)


def test_alignment_is_never_more_than_the_address_has():
    # The entry declares page alignment; the memory is only 64-byte aligned.
    descriptor = encode_descriptor(FLOAT32, [16], cpu_entries([64], alignment=4096))
    tensor = velmir.from_velmir(NativeProducer(descriptor, [64], alignment=64))
    (buffer,), _, encoded = capsule_contents(tensor)
    assert buffer["alignment"] == 64
    assert encoded == descriptor  # the descriptor itself travels as declared


def test_alignment_is_the_entry_alignment_when_the_address_honours_it():
    descriptor = encode_descriptor(FLOAT32, [16], cpu_entries([64], alignment=128))
    tensor = velmir.from_velmir(NativeProducer(descriptor, [64], alignment=4096))
    (buffer,), _, _ = capsule_contents(tensor)
    assert buffer["alignment"] == 128


def test_empty_buffer_travels_with_alignment_one_and_size_zero():
    descriptor = encode_descriptor(FLOAT32, [0], cpu_entries([0]))
    tensor = velmir.from_velmir(NativeProducer(descriptor, [0]))
    (buffer,), _, _ = capsule_contents(tensor)
    assert (buffer["byte_size"], buffer["alignment"]) == (0, 1)


@pytest.mark.parametrize("shape,byte_offset,message", [
    ([17], 0, "tensor addresses 4 bytes past its buffer's 64 bytes"),
    ([16], 8, "tensor addresses 8 bytes past its buffer's 64 bytes"),
])
def test_dense_tensor_addressing_past_its_buffer_is_refused(shape, byte_offset, message):
    # A capsule's descriptor is taken as decoded, so the tensor can declare more than it carries.
    descriptor = encode_descriptor(FLOAT32, shape, cpu_entries([64]), byte_offset=byte_offset)
    tensor = velmir.from_velmir(NativeProducer(descriptor, [64]))
    before = sys.getrefcount(tensor)
    with pytest.raises(velmir.BufferError) as raised:
        tensor.__velmir__()
    assert str(raised.value) == message
    assert sys.getrefcount(tensor) == before


# ---- consumer refusals before the capsule is taken over ---------------------------

def test_object_without_the_protocol():
    with pytest.raises(TypeError) as raised:
        velmir.from_velmir(object())
    assert str(raised.value) == (
        "argument does not support the __velmir__ protocol; use hasattr(obj, '__velmir__') to check before calling")


def test_failures_of_the_attribute_test_and_of_the_call_propagate():
    class Broken:
        def __getattr__(self, name):
            raise KeyError(name)

    class Raising:
        def __velmir__(self):
            raise ZeroDivisionError("inside")

    with pytest.raises(KeyError):
        velmir.from_velmir(Broken())
    with pytest.raises(ZeroDivisionError):
        velmir.from_velmir(Raising())


def test_from_velmir_takes_exactly_one_argument():
    with pytest.raises(TypeError):
        velmir.from_velmir()
    with pytest.raises(TypeError):
        velmir.from_velmir(1, 2)


@pytest.mark.parametrize("value,shown", [
    (7, "null or not a capsule"),
    (bare_capsule(b"dltensor"), "dltensor"),
    (bare_capsule(None), "null or not a capsule"),
    (bare_capsule(b"caps\xffule"), "caps\ufffdule"),
])
def test_anything_but_a_fresh_capsule_is_refused_by_name(value, shown):
    with pytest.raises(velmir.BufferError) as raised:
        velmir.from_velmir(Returns(value))
    assert str(raised.value) == f"expected a 'velmir_tensor' PyCapsule, got '{shown}'"


def test_a_reused_capsule_is_consumed_once():
    holder = Returns(float32_producer([1.0]).__velmir__())
    tensor = velmir.from_velmir(holder)
    with pytest.raises(velmir.BufferError) as raised:
        velmir.from_velmir(holder)
    assert str(raised.value) == CONSUMED
    del tensor, holder
    assert sorted(released) == [("buffer", 101), ("owner", 100)]


def test_capsule_without_context_is_malformed_and_stays_fresh():
    holder = Returns(float32_producer([1.0], context=False).__velmir__())
    with pytest.raises(velmir.BufferError) as raised:
        velmir.from_velmir(holder)
    assert str(raised.value) == "velmir_tensor capsule is malformed (null list or context)"
    assert capsule_name(holder.value) == b"velmir_tensor"
    assert released == []
    del holder
    assert released == [("buffer", 101)]


def test_other_interface_version_is_refused_and_the_capsule_stays_fresh():
    holder = Returns(float32_producer([1.0], version=3).__velmir__())
    with pytest.raises(velmir.UnsupportedError) as raised:
        velmir.from_velmir(holder)
    assert str(raised.value) == (
        "ABI version mismatch: capsule was produced with velmir ABI v3, this consumer has ABI v4; "
        "ensure producer and consumer use the same velmir build")
    assert capsule_name(holder.value) == b"velmir_tensor"
    assert released == []
    del holder
    assert released == [("buffer", 101), ("owner", 100)]


# ---- consumer refusals after the capsule is taken over ------------------------------

@pytest.mark.parametrize("descriptor,sizes,error,message", [
    (encode_descriptor(FLOAT32, [4], cpu_entries([16])), [16, 16], velmir.InvalidDescriptorError,
     "capsule carries 2 buffers but its descriptor declares 1"),
    (b"VLMX" + bytes(41), [16], velmir.InvalidDescriptorError,
     "failed to decode descriptor: invalid magic: expected 56 4C 4D 52, got [86, 76, 77, 88]"),
    (b"", [16], velmir.InvalidDescriptorError,
     "failed to decode descriptor: descriptor truncated: need 10 bytes at offset 0, have 0"),
    # A composite head has an empty table, and a capsule for it no buffers.
    (encode_descriptor(FLOAT32, [4], [], layout_tag=COMPOSITE, payload=bytes([1, 0, 0, 0, 2, 0, 0, 0])), [],
     velmir.BufferError, "velmir_tensor capsule carries no buffers"),
])
def test_refusals_after_the_take_over_release_everything_first(descriptor, sizes, error, message):
    holder = Returns(NativeProducer(descriptor, sizes).__velmir__())
    seen_when_raised = []

    def consume():
        try:
            velmir.from_velmir(holder)
        except error:
            seen_when_raised.extend(released)
            raise

    with pytest.raises(error) as raised:
        consume()
    assert str(raised.value) == message
    assert capsule_name(holder.value) == b"used_velmir_tensor"
    expected = [("buffer", 101 + i) for i in range(len(sizes))] + [("owner", 100)]
    assert seen_when_raised == expected
    del holder
    assert released == expected


# ---- what keeps a foreign capsule's memory valid ------------------------------------

def test_release_callbacks_run_only_after_the_last_tensor_is_gone():
    producer = float32_producer([1.0, 2.0], base=200)
    tensor = velmir.from_velmir(producer)
    del producer
    gc.collect()
    assert released == []
    second = velmir.from_velmir(tensor)  # borrows the same memory, through the first tensor
    del tensor
    gc.collect()
    assert released == []
    del second
    assert released == [("buffer", 201), ("owner", 200)]


def test_a_producer_that_holds_its_tensor_is_collected_as_a_cycle():
    producer = float32_producer([1.0], base=300)
    producer.tensor = velmir.from_velmir(producer)
    del producer
    assert released == []
    gc.collect()
    assert released == [("buffer", 301), ("owner", 300)]


def test_memory_stays_readable_while_borrowed():
    producer = float32_producer([1.5, -2.0])
    tensor = velmir.from_velmir(producer)
    memory = producer.memory[0]
    del producer
    (buffer,), _, _ = capsule_contents(tensor)
    assert buffer["address"] == memory.address
    assert struct.unpack("<2f", memory.read()) == (1.5, -2.0)


# ---- contexts destroyed by native code ---------------------------------------------

def test_context_destroyed_on_a_thread_without_the_lock_releases_later_under_it():
    tensor = velmir.from_velmir(float32_producer([1.0]))
    before = sys.getrefcount(tensor)
    taken = [take_capsule(tensor.__velmir__()) for _ in range(200)]
    assert sys.getrefcount(tensor) == before + 200

    def destroy_all():  # every call runs with the interpreter lock released
        for parts, context in taken:
            destroy(parts, context)

    worker = threading.Thread(target=destroy_all)
    worker.start()
    churn = [tensor] * 1000  # reference count traffic on this thread meanwhile
    while worker.is_alive():
        churn = [tensor] * 1000
    worker.join()
    del churn
    with pytest.raises(velmir.BufferError):
        velmir.from_velmir(Returns(7))  # any module call drops what was queued
    assert sys.getrefcount(tensor) == before


def test_fresh_capsule_dropped_releases_the_tensor():
    tensor = velmir.from_velmir(float32_producer([1.0]))
    before = sys.getrefcount(tensor)
    capsules = [tensor.__velmir__() for _ in range(5)]
    assert sys.getrefcount(tensor) == before + 5
    del capsules
    assert sys.getrefcount(tensor) == before


def test_module_capsule_taken_over_and_destroyed_under_the_lock_releases_at_once():
    tensor = velmir.from_velmir(float32_producer([1.0]))
    before = sys.getrefcount(tensor)
    parts, context = take_capsule(tensor.__velmir__())
    assert len(read_buffers(parts)) == 1
    destroy(parts, context)
    with pytest.raises(velmir.BufferError):
        velmir.from_velmir(Returns(7))
    assert sys.getrefcount(tensor) == before


def test_registration_lists_from_velmir_once():
    assert velmir.__all__.count("from_velmir") == 1
    assert velmir.from_velmir.__module__ == "velmir"


# ---- with tensors made by the constructor --------------------------------------------

def csr_tensor():
    values = struct.pack("<3f", 1.0, 2.0, 3.0)
    indices = struct.pack("<3q", 0, 2, 1)
    indptr = struct.pack("<4q", 0, 1, 2, 3)
    tensor = velmir.Tensor(values, velmir.float32, [3, 3], aux_buffers=[indices, indptr],
                           layout=velmir.CsrLayout(nnz=3))
    return tensor, [values, indices, indptr]


def test_native_consumer_reads_every_buffer_and_the_descriptor():
    tensor, contents = csr_tensor()
    buffers, version, encoded = capsule_contents(tensor)
    assert version == 4
    assert encoded == tensor.descriptor.encode()
    assert decode_descriptor(encoded) == {"type_tag": FLOAT32, "layout_tag": 0x07, "shape": [3, 3],
                                          "buffer_count": 3}
    assert [b["byte_size"] for b in buffers] == [len(c) for c in contents]
    assert [ctypes.string_at(b["address"], b["byte_size"]) for b in buffers] == contents
    assert all(b["address"] % 64 == 0 and b["alignment"] == 64 for b in buffers)
    assert all((b["device"], b["memory_class"], b["sync_mode"]) == (0, 0, 0) for b in buffers)


def test_from_velmir_of_a_constructed_tensor_is_the_same_tensor_on_the_same_memory():
    tensor, _ = csr_tensor()
    before = sys.getrefcount(tensor)
    made = velmir.from_velmir(tensor)
    assert (made.shape, made.dtype, made.layout, made.buffer_count) == (tensor.shape, tensor.dtype, tensor.layout, 3)
    assert made.buffer_handles == tensor.buffer_handles
    assert [b["address"] for b in capsule_contents(made)[0]] == [b["address"] for b in capsule_contents(tensor)[0]]
    assert sys.getrefcount(tensor) > before
    del made
    assert sys.getrefcount(tensor) == before


def test_new_tensor_has_device_id_zero_and_an_equal_new_dtype():
    device = velmir.Device("cpu", device_id=3, memory_class="host_pinned")
    tensor = velmir.Tensor(bytes(16), velmir.float32, [4], device=device)
    made = velmir.from_velmir(tensor)
    assert made.device == velmir.Device("cpu", device_id=0, memory_class="host_pinned")
    assert made.dtype == velmir.float32 and made.dtype is not velmir.float32


def test_dynamic_dimension_travels_in_the_descriptor():
    tensor = velmir.Tensor(bytes(16), velmir.float32, [None, 4])
    made = velmir.from_velmir(tensor)
    assert made.shape == (None, 4)


def test_release_callbacks_wait_for_the_last_view():
    producer = float32_producer([1.0, 2.0, 3.0, 4.0], base=400)
    tensor = velmir.from_velmir(producer)
    view = tensor.buffer(0)
    del producer, tensor
    gc.collect()
    assert released == []
    assert capsule_contents(view)[0][0]["byte_size"] == 16
    del view
    assert released == [("buffer", 401), ("owner", 400)]

"""Memory a foreign capsule places on a device: handed on, never read on the host.
The device memory here is a page the process may not touch, so a read ends the
process; each such case runs in a child."""

import ctypes
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import velmir
from dlpack_view import exported
from native_capsules import Memory, capsule_contents, device_producer, released

TESTS = os.path.dirname(os.path.abspath(__file__))


def refused(operation, device="cuda"):
    return (f"UnsupportedError: {operation} cannot read buffer 0 on the host: its producer placed it in "
            f"'{device}' device memory. Pass the tensor on with __velmir__ instead, which hands the memory over "
            f"without reading it")


def in_child(body, **values):
    """Runs body in a fresh interpreter with `t` a tensor over device memory; its output."""
    code = textwrap.dedent("""\
        import sys
        sys.path.insert(0, {tests!r})
        import numpy as np
        import velmir
        from native_capsules import device_producer
        from test_foreign_memory import csr_layout
        t = velmir.from_velmir(device_producer({producer}))
        try:
        {body}
        except Exception as error:
            print(type(error).__name__ + ": " + str(error))
        """).format(tests=TESTS, producer=values.pop("producer", ""),
                    body=textwrap.indent(textwrap.dedent(body).format(**values), "    "))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def csr_layout():
    """The descriptor of a 3 x 4 float32 CSR tensor with 2 entries, as device_producer takes it."""
    t = velmir.Tensor(bytes(8), velmir.float32, [3, 4], aux_buffers=[bytes(16), bytes(32)],
                      layout=velmir.CsrLayout(nnz=2))
    encoded = t.descriptor.encode()
    return encoded, [8, 16, 32]


@pytest.mark.parametrize("body,operation", [
    ("velmir.StreamWriter().write(t)", "StreamWriter.write"),
    ("np.asarray(t)", "__array__"),
    ("np.from_dlpack(t)", "__dlpack__"),
    ("t.__dlpack__()", "__dlpack__"),
    ("t.buffer(0).__dlpack__()", "__dlpack__"),
])
def test_host_reads_of_device_memory_are_refused(body, operation):
    # The descriptor says cpu while the buffer handle places the bytes on cuda.
    assert in_child(body, producer="declared_device=0") == refused(operation)


@pytest.mark.parametrize("declared", [0, 1])
def test_save_refuses_before_the_file_is_touched(tmp_path, declared):
    target = tmp_path / "kept.vlm"
    target.write_bytes(b"earlier contents")
    out = in_child("velmir.save({path!r}, {{'w': t}})", path=str(target), producer=f"declared_device={declared}")
    assert out == refused("writing")
    assert target.read_bytes() == b"earlier contents"
    assert os.listdir(tmp_path) == ["kept.vlm"]


def test_to_scipy_refuses_a_csr_tensor_in_device_memory():
    out = in_child("""\
        encoded, sizes = csr_layout()
        from native_capsules import NativeProducer, NoAccessPage
        producer = NativeProducer(encoded, sizes, device=1, memory=[NoAccessPage() for _ in sizes], alignment=4096)
        for page, size in zip(producer.memory, sizes):
            page.size = size
        velmir.from_velmir(producer).to_scipy()""")
    assert out == refused("to_scipy")


def test_text_forms_show_no_content_of_device_memory():
    out = in_child("""\
        print(repr(t))
        print(str(t))""", producer="declared_device=0")
    shown = "velmir.Tensor(shape=(16,), dtype=float32, device=velmir.Device(kind='cpu', device_id=0, memory_class='standard'))"
    assert out.splitlines() == [shown, shown]


def test_device_memory_goes_out_under_its_device():
    producer = device_producer(1)
    t = velmir.from_velmir(producer)
    assert t.__dlpack_device__() == (2, 0)
    record = exported(t.__dlpack__())
    assert record["device"] == (2, 0)
    assert record["data"] == producer.memory[0].address
    assert record["shape"] == (16,)


@pytest.mark.parametrize("device,memory_class,expected", [
    (1, 1, (3, 0)),   # cuda host_pinned
    (1, 2, (13, 0)),  # cuda unified
    (2, 1, (11, 0)),  # rocm host_pinned
])
def test_memory_the_host_reads_is_saved_and_exported_under_its_device(tmp_path, device, memory_class, expected):
    memory = [Memory(64)]
    memory[0].write(bytes(range(64)))
    t = velmir.from_velmir(device_producer(device, memory_class, memory=memory))
    assert exported(t.__dlpack__())["device"] == expected
    velmir.save(str(tmp_path / "f.vlm"), {"w": t})
    loaded = velmir.load(str(tmp_path / "f.vlm"))["w"]
    buffers, _, _ = capsule_contents(loaded)
    assert ctypes.string_at(buffers[0]["address"], 64) == bytes(range(64))
    assert loaded.device == t.device


def test_own_tensors_naming_a_device_keep_working(tmp_path):
    t = velmir.Tensor(bytes(range(64)), velmir.float32, [16], velmir.Device("cuda", 0))
    again = velmir.from_velmir(t)
    velmir.save(str(tmp_path / "f.vlm"), {"w": again})
    with pytest.raises(velmir.UnsupportedError, match=r"^this tensor declares device 'cuda' but its bytes are in "
                       r"host memory"):
        again.__dlpack__()


def test_a_device_tensor_still_relays_through_its_capsule():
    producer = device_producer(1)
    t = velmir.from_velmir(producer)
    buffers, version, encoded = capsule_contents(t)
    assert [(b["address"], b["device"]) for b in buffers] == [(producer.memory[0].address, 1)]
    again = velmir.from_velmir(t)
    assert exported(again.__dlpack__())["device"] == (2, 0)
    del t, again, buffers
    released.clear()


# ---- read-only memory through capsules --------------------------------------------

def read_only_tensor():
    whole = np.frombuffer(bytes(range(256)), dtype=np.uint8)
    start = (-whole.__array_interface__["data"][0]) % 64
    return velmir.from_numpy(whole[start:start + 64])


@pytest.mark.parametrize("hops", [1, 2])
def test_read_only_memory_stays_read_only_through_capsules(hops):
    t = read_only_tensor()
    for _ in range(hops):
        t = velmir.from_velmir(t)
    assert exported(t.__dlpack__())["flags"] == 1
    for array in (np.from_dlpack(t), np.asarray(t), np.asarray(t.buffer(0))):
        assert not array.flags.writeable
        with pytest.raises(ValueError):
            array[0] = 1
    with pytest.raises(velmir.UnsupportedError, match="^to_torch cannot hand over read-only memory"):
        t.to_torch()


def test_writable_memory_stays_writable_through_capsules():
    t = velmir.from_velmir(velmir.Tensor(bytes(64), velmir.uint8, [64]))
    assert exported(t.__dlpack__())["flags"] == 0
    np.asarray(t)[0] = 7
    assert np.asarray(t)[0] == 7


def test_memory_of_another_producers_capsule_is_writable():
    memory = [Memory(64)]
    t = velmir.from_velmir(device_producer(0, memory=memory))
    assert exported(t.__dlpack__())["flags"] == 0
    np.from_dlpack(t)[0] = 5.0
    assert ctypes.string_at(memory[0].address, 4) == np.float32(5.0).tobytes()
    assert "writable through exports" in velmir.from_velmir.__doc__


# ---- the C interface's alignment promise ----------------------------------------

@pytest.mark.parametrize("offset,declared,status", [
    (4, 64, -3),     # the address honours 4 bytes
    (64, 128, -3),   # 64-byte aligned, declared 128
    (64, 64, 0),
    (128, 128, 0),
])
def test_buffer_from_ptr_checks_the_address_against_the_declared_alignment(offset, declared, status):
    from native_capsules import BUFFER_RELEASE, lib
    memory = Memory(256, 256)
    handle = ctypes.c_void_p()
    assert lib.velmir_buffer_from_ptr(memory.address + offset, 64, declared, 0, 0, 0, BUFFER_RELEASE(0), None,
                                      ctypes.byref(handle)) == status
    if status == 0:
        assert lib.velmir_buffer_destroy(handle) == 0


def test_a_producer_misdeclaring_its_alignment_cannot_make_a_capsule():
    memory = Memory(64 + 4)
    memory.address += 4
    memory.size = 64
    with pytest.raises(AssertionError, match="C interface status -3"):
        velmir.from_velmir(device_producer(0, memory=[memory]))

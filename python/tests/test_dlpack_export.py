import gc
import sys
import threading

import numpy as np
import pytest
import torch

import velmir
from dlpack_view import READ_ONLY, capsule_name, exported


def address(array):
    return array.__array_interface__["data"][0]


def tensor(shape=(2, 3), dtype=velmir.float32, layout=None, device=None, data=None):
    count = int(np.prod(shape, dtype=np.int64))
    width = max(velmir.buffer_size_bytes(dtype, count), 1)
    data = bytes(range(256)) * (width // 256 + 1) if data is None else data
    return velmir.Tensor(data[:width], dtype, list(shape), device, layout=layout)


def test_row_major_export_has_no_strides_and_shares_memory():
    t = velmir.from_numpy(np.arange(6, dtype=np.float32).reshape(2, 3))
    record = exported(t.__dlpack__())
    assert record["version"] == (1, 0) and record["flags"] == 0
    assert record["shape"] == (2, 3) and record["strides"] is None and record["byte_offset"] == 0
    assert record["device"] == (1, 0) and record["dtype"] == (2, 32, 1)
    assert t.__dlpack_device__() == (1, 0)
    from_numpy = np.from_dlpack(t)
    from_torch = torch.from_dlpack(t)
    assert address(from_numpy) == from_torch.data_ptr() == record["data"]
    from_numpy[0, 0] = 10
    assert from_torch[0, 0].item() == 10
    from_torch[1, 2] = -5
    assert from_numpy[1, 2] == -5 and np.asarray(t)[1, 2] == -5


def test_column_major_and_strided_exports():
    t = tensor((2, 3, 4), layout=velmir.ColMajorLayout())
    assert exported(t.__dlpack__())["strides"] == (1, 2, 6)
    values = np.frombuffer(bytes(range(96)), dtype=np.float32)
    assert np.array_equal(np.from_dlpack(t), np.lib.stride_tricks.as_strided(values, (2, 3, 4), (4, 8, 24)))
    assert torch.equal(torch.from_dlpack(t), torch.from_numpy(np.from_dlpack(t).copy()))
    strided = tensor((3, 2), layout=velmir.StridedLayout([1, 3]))
    assert exported(strided.__dlpack__())["strides"] == (1, 3)
    assert np.from_dlpack(strided).strides == (4, 12)


def test_rank_zero_exports_without_strides():
    # A tiled, Morton or Hilbert layout cannot be built at rank 0; the core's
    # stride test covers that row.
    for layout in (velmir.ColMajorLayout(), velmir.RowMajorLayout()):
        t = tensor((), layout=layout)
        assert exported(t.__dlpack__())["strides"] is None
        assert np.from_dlpack(t).shape == () and torch.from_dlpack(t).shape == ()


@pytest.mark.parametrize("layout", [velmir.TiledLayout([2, 2]), velmir.MortonLayout([1, 1])])
def test_orders_without_strides_are_refused(layout):
    with pytest.raises(velmir.UnsupportedError, match=r"^tensor layout cannot be expressed as DLPack strides \(e\.g\. "
                       r"tiled, Morton\); use __velmir__ instead$"):
        tensor((2, 2), layout=layout).__dlpack__()


@pytest.mark.parametrize("dtype,name", [(velmir.bool, "bool"), (velmir.dtype.int4, "int4"),
                                        (velmir.dtype.float8_e4m3, "float8_e4m3")])
def test_element_types_without_dlpack_code_are_refused_with_the_builtin_buffer_error(dtype, name):
    with pytest.raises(BufferError) as refused:
        tensor((4,), dtype).__dlpack__()
    assert type(refused.value) is BufferError
    assert str(refused.value) == (f"element type '{name}' cannot be represented in DLPack v1.0; bool is 1-bit packed "
                                  "in Velmir but 1-byte in DLPack — use __velmir__ instead")


@pytest.mark.parametrize("dtype,code", [
    (velmir.float16, (2, 16, 1)), (velmir.bfloat16, (4, 16, 1)), (velmir.float64, (2, 64, 1)),
    (velmir.int8, (0, 8, 1)), (velmir.uint64, (1, 64, 1)), (velmir.dtype.complex64, (5, 64, 1)),
    (velmir.dtype.complex128, (5, 128, 1)),
])
def test_data_types(dtype, code):
    assert exported(tensor((2,), dtype).__dlpack__())["dtype"] == code


def test_csr_is_refused_with_the_no_dense_buffer_message():
    csr = velmir.Tensor(bytes(8), velmir.float32, [2, 2], layout=velmir.CsrLayout(2),
                        aux_buffers=[bytes(16), bytes(24)])
    with pytest.raises(BufferError) as refused:
        csr.__dlpack__()
    assert type(refused.value) is BufferError
    assert str(refused.value) == ("cannot export a csr tensor via DLPack; it has no single dense buffer — use "
                                  "__velmir__, or export the component views individually")


@pytest.mark.parametrize("kind,memory,expected", [
    ("cpu", "host_pinned", (1, 1)), ("cuda", "standard", (2, 1)), ("cuda", "host_pinned", (3, 1)),
    ("cuda", "unified", (13, 1)), ("rocm", "standard", (10, 1)), ("rocm", "host_pinned", (11, 1)),
    ("metal", "peer", (8, 1)), ("vulkan", "unified", (7, 1)), ("webgpu", "standard", (15, 1)),
    ("hexagon", "standard", (16, 1)), ("level_zero", "unified", (14, 1)), ("opencl", "standard", (4, 1)),
    ("vulkan", 0xF2, (7, 1)), ("level_zero", 0xF2, (14, 1)),
])
def test_device_table(kind, memory, expected):
    assert tensor((2,), device=velmir.Device(kind, 1, memory)).__dlpack_device__() == expected


@pytest.mark.parametrize("kind,memory,message", [
    ("cuda", "peer", "CUDA PEER/Private memory has no DLPack equivalent; use __velmir__ instead"),
    ("cuda", 0xF2, "CUDA PEER/Private memory has no DLPack equivalent; use __velmir__ instead"),
    ("rocm", "unified", "ROCm UNIFIED/PEER/Private memory has no DLPack equivalent; use __velmir__ instead"),
    ("rocm", 0xF2, "ROCm UNIFIED/PEER/Private memory has no DLPack equivalent; use __velmir__ instead"),
    ("vulkan", "peer", "Vulkan PEER memory has no DLPack equivalent; use __velmir__ instead"),
    ("level_zero", "peer", "Level Zero PEER memory has no DLPack equivalent; use __velmir__ instead"),
    (0xF2, "standard", "private device tags have no DLPack mapping; use __velmir__ instead"),
])
def test_device_table_refusals(kind, memory, message):
    t = tensor((2,), device=velmir.Device(kind, 0, memory))
    for call in (t.__dlpack_device__, t.__dlpack__):
        with pytest.raises(velmir.UnsupportedError) as refused:
            call()
        assert str(refused.value) == message


def test_host_memory_is_never_exported_as_device_memory():
    t = tensor((2,), device=velmir.Device("cuda", 0, "unified"))
    assert t.__dlpack_device__() == (13, 0)
    with pytest.raises(velmir.UnsupportedError, match=r"^this tensor declares device 'cuda' but its bytes are in host "
                       r"memory; DLPack would hand them out as device memory"):
        t.__dlpack__()


def test_arguments_are_accepted_and_not_used():
    t = tensor()
    plain, given = exported(t.__dlpack__()), exported(t.__dlpack__(stream=1, max_version=(1, 0), dl_device=(1, 0),
                                                                       copy=True))
    assert plain == given
    with pytest.raises(TypeError):
        t.__dlpack__(1)
    with pytest.raises(TypeError):
        t.__dlpack__(stream=None, other=1)


def test_read_only_memory_is_exported_read_only():
    whole = np.frombuffer(bytes(256), dtype=np.uint8)
    start = (-address(whole)) % 64
    t = velmir.from_numpy(whole[start:start + 64])
    assert exported(t.__dlpack__())["flags"] == READ_ONLY
    assert not np.from_dlpack(t).flags.writeable
    # torch 2.13 takes no notice of the flag; to_torch refuses instead (see the hand-off tests).
    assert torch.from_dlpack(t).data_ptr() == address(whole) + start


def test_unconsumed_capsule_runs_the_deleter_once():
    t = tensor()
    before = sys.getrefcount(t)
    capsule = t.__dlpack__()
    assert capsule_name(capsule) == "dltensor_versioned"
    assert sys.getrefcount(t) == before + 1
    del capsule
    assert sys.getrefcount(t) == before


def test_consumed_capsule_leaves_the_deleter_to_its_consumer():
    t = tensor()
    before = sys.getrefcount(t)
    capsule = t.__dlpack__()
    consumer = torch.utils.dlpack.from_dlpack(capsule)
    assert capsule_name(capsule) == "used_dltensor_versioned"
    del capsule
    assert sys.getrefcount(t) == before + 1
    del consumer
    t.__dlpack_device__()  # the next entry drains what the consumer released
    assert sys.getrefcount(t) == before


def test_reference_counts_are_stable_over_many_round_trips():
    with velmir.aligned_allocator():
        source = np.arange(16, dtype=np.float64)
    before = sys.getrefcount(source)
    for _ in range(10_000):
        t = velmir.from_numpy(source)
        np.asarray(t)
        np.from_dlpack(t)
        t.to_torch()
        velmir.from_torch(torch.from_dlpack(t))
        t.__dlpack__()
    del t
    velmir.from_numpy(source).__dlpack_device__()
    gc.collect()
    assert sys.getrefcount(source) == before


def test_torch_tensors_freed_on_another_thread_release_the_source():
    with velmir.aligned_allocator():
        source = np.arange(1024, dtype=np.float32)
    before = sys.getrefcount(source)
    t = velmir.from_numpy(source)
    handed = [t.to_torch() for _ in range(8)]
    del t
    assert sys.getrefcount(source) == before + 1

    def free():
        handed.clear()

    worker = threading.Thread(target=free)
    worker.start()
    worker.join()
    velmir.from_numpy(source).__dlpack_device__()
    assert sys.getrefcount(source) == before

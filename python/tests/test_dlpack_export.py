import gc
import sys
import threading

import numpy as np
import pytest
import torch

import velmir
from dlpack_view import READ_ONLY, capsule_name, exported
from native_capsules import INT64, UINT8, NativeProducer, cpu_entries, device_producer, encode_descriptor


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


NARROW_FLOATS = "DLPack v1.0 has type codes for IEEE-style floats of 16 bits and more only"
SUB_BYTE = "sub-byte integers are packed in Velmir while DLPack v1.0 addresses whole bytes"


@pytest.mark.parametrize("dtype,name,reason", [
    (velmir.bool, "bool", "bool is 1-bit packed in Velmir but 1-byte in DLPack"),
    (velmir.dtype.int4, "int4", SUB_BYTE),
    (velmir.dtype.uint2, "uint2", SUB_BYTE),
    (velmir.dtype.float8_e4m3, "float8_e4m3", NARROW_FLOATS),
    (velmir.dtype.float6_e3m2, "float6_e3m2", NARROW_FLOATS),
    (velmir.dtype.float4_e2m1, "float4_e2m1", NARROW_FLOATS),
    (velmir.dtype.float128, "float128",
     "DLPack v1.0 consumers read no 128-bit float (NumPy's float128 is 80-bit extended precision)"),
])
def test_element_types_without_dlpack_code_are_refused_with_the_builtin_buffer_error(dtype, name, reason):
    with pytest.raises(BufferError) as refused:
        tensor((4,), dtype).__dlpack__()
    assert type(refused.value) is BufferError
    assert str(refused.value) == (f"element type '{name}' cannot be represented in DLPack v1.0; {reason} — use "
                                  "__velmir__ instead")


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


def test_stream_max_version_and_sharing_arguments_change_nothing():
    t = tensor()
    plain = exported(t.__dlpack__())
    for copy in (None, False):
        assert exported(t.__dlpack__(stream=1, max_version=(1, 0), dl_device=(1, 0), copy=copy)) == plain
    assert exported(t.__dlpack__(dl_device=None)) == plain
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


COPIED = 2


@pytest.mark.parametrize("source", ["writable", "read-only"])
def test_copy_true_hands_out_a_fresh_copy_flagged_as_copied(source):
    if source == "writable":
        t = tensor((2, 3), data=bytes(range(24)))
    else:
        whole = np.frombuffer(bytes(range(256)), dtype=np.uint8)
        start = (-whole.__array_interface__["data"][0]) % 64
        t = velmir.from_numpy(whole[start:start + 24]).buffer(0)
    before = sys.getrefcount(t)
    capsule = t.__dlpack__(copy=True)
    record = exported(capsule)
    assert record["flags"] == COPIED
    assert record["data"] != exported(t.__dlpack__())["data"]
    assert sys.getrefcount(t) == before  # the copy holds its own bytes
    copy = np.from_dlpack(t, copy=True)
    shared = np.from_dlpack(t)
    contents = shared.tobytes()
    assert copy.tobytes() == contents and copy.flags.writeable
    assert not np.shares_memory(copy, shared)
    copy[...] = 0
    assert shared.tobytes() == contents
    del capsule


def test_copy_true_copies_what_the_strides_address():
    t = tensor((2, 3), layout=velmir.StridedLayout([1, 2]), data=bytes(range(24)))
    assert exported(t.__dlpack__(copy=True))["strides"] == (1, 2)
    assert np.from_dlpack(t, copy=True).tolist() == np.from_dlpack(t).tolist()


@pytest.mark.parametrize("dl_device", [(2, 0), (1, 1), [13, 0]])
def test_dl_device_other_than_the_tensors_own_is_refused(dl_device):
    with pytest.raises(BufferError) as refused:
        tensor().__dlpack__(dl_device=dl_device)
    assert type(refused.value) is BufferError
    assert str(refused.value) == (f"dl_device ({dl_device[0]}, {dl_device[1]}) is not this tensor's device (1, 0); "
                                  "this binding cannot copy across devices")


def test_dl_device_must_be_a_pair():
    with pytest.raises(TypeError, match=r"^dl_device must be a \(device_type, device_id\) pair$"):
        tensor().__dlpack__(dl_device=(1, 0, 0))


def test_copy_true_of_a_tensor_off_the_host_is_refused():
    t = velmir.from_velmir(device_producer(1))
    with pytest.raises(BufferError, match=r"^copy=True copies on the host only, and this tensor's bytes are on "
                       r"'cuda'; export it without a copy$"):
        t.__dlpack__(copy=True)


STRIDE_OVERFLOW = ("OverflowError: the stride of dimension 0 does not fit a signed 64-bit count of bytes, so DLPack's "
                   "consumers cannot address this shape")


@pytest.mark.parametrize("call", ["t.to_torch()", "torch.from_dlpack(t)", "np.from_dlpack(t)", "np.asarray(t)",
                                  "t.__dlpack__()"])
def test_extents_beyond_the_signed_range_are_refused_before_any_export(run_python, call):
    # torch overflowed computing the strides itself, then released the export twice.
    out = run_python(f"""
        import numpy as np, torch, velmir
        t = velmir.zeros([0, 2**32, 2**32], dtype=velmir.uint8)
        try:
            {call}
        except Exception as error:
            print(type(error).__name__ + ": " + str(error))
        """)
    assert out.strip() == STRIDE_OVERFLOW


@pytest.mark.parametrize("shape,dtype,message", [
    ([0, 2**63], UINT8, "dimension 1 of the shape is 9223372036854775808, beyond the signed 64-bit extents DLPack "
                        "carries"),
    ([2**64 - 2, 0], UINT8, "dimension 0 of the shape is 18446744073709551614, beyond the signed 64-bit extents "
                            "DLPack carries"),
    ([0, 2**31, 2**31], INT64, "the stride of dimension 0 does not fit a signed 64-bit count of bytes, so DLPack's "
                               "consumers cannot address this shape"),
])
def test_dimensions_beyond_the_signed_range_never_reach_numpy_or_torch(shape, dtype, message):
    t = velmir.from_velmir(NativeProducer(encode_descriptor(dtype, shape, cpu_entries([0])), [0]))
    for call in (t.__dlpack__, t.to_torch, lambda: np.from_dlpack(t), lambda: torch.from_dlpack(t)):
        with pytest.raises(OverflowError) as refused:
            call()
        assert str(refused.value) == message


def test_column_major_strides_of_an_empty_tensor_fit_and_are_written_out():
    t = velmir.Tensor(b"", velmir.uint8, [0, 2**32, 2**32], layout=velmir.ColMajorLayout())
    assert exported(t.__dlpack__())["strides"] == (1, 0, 0)
    assert torch.from_dlpack(t).shape == (0, 2**32, 2**32)


def test_text_of_an_empty_tensor_with_huge_extents(run_python):
    # The signed products of the strides overflowed (UBSan in the sanitized run).
    out = run_python("""
        import velmir
        print(repr(velmir.zeros([2**62 + 2, 0, 3], dtype=velmir.int64)))
        print(str(velmir.zeros([2**62 + 2, 2**62, 0], dtype=velmir.int64)))
        """)
    device = "velmir.Device(kind='cpu', device_id=0, memory_class='standard')"
    assert out.splitlines() == [
        f"velmir.Tensor(shape=(4611686018427387906, 0, 3), dtype=int64, device={device})",
        f"velmir.Tensor(shape=(4611686018427387906, 4611686018427387904, 0), dtype=int64, device={device})",
    ]

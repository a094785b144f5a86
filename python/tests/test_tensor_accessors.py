import gc
import sys

import pytest

import velmir
from velmir import Tensor

f32 = velmir.float32
EXT = velmir.Dtype.from_tag(0xF2)


def refusal(call):
    with pytest.raises(BaseException) as caught:
        call()
    return type(caught.value), str(caught.value)


def csr(shape=(3, 4), nnz=3, device=None, dtype=f32, width=4, **kwargs):
    return Tensor(bytes(nnz * width), dtype, list(shape), device, layout=velmir.CsrLayout(nnz),
                  aux_buffers=[bytes(8 * nnz), bytes(8 * (shape[0] + 1) if shape[0] is not None else 0)], **kwargs)


def csc(shape=(3, 4), nnz=3):
    return Tensor(bytes(nnz * 4), f32, list(shape), layout=velmir.CscLayout(nnz),
                  aux_buffers=[bytes(8 * nnz), bytes(8 * (shape[1] + 1) if shape[1] is not None else 0)])


def coo(shape=(4, 5), nnz=3):
    return Tensor(bytes(nnz * 4), f32, list(shape), layout=velmir.CooLayout(nnz),
                  aux_buffers=[bytes(8 * nnz * len(shape))])


def csf():
    return Tensor(bytes(64), f32, [2, 3, 4], layout=velmir.CsfLayout(2, [0, 1, 2]),
                  aux_buffers=[bytes(64)] * 6)


def test_record_objects_are_returned_themselves():
    device = velmir.Device("cpu")
    t = Tensor(bytes(24), f32, [2, 3], device)
    assert t.dtype is f32
    assert t.device is device
    assert t.buffer_handles[0].device is device


@pytest.mark.parametrize(
    "shape,size",
    [([], 1), ([2, 3], 6), ([None, 3], None), ([2**40, 2**40, 0], None), ([0, 2**40, 2**40], 0), ([5], 5)],
)
def test_shape_ndim_size(shape, size):
    t = Tensor(bytes(24), f32, shape)
    assert t.shape == tuple(shape)
    assert type(t.shape) is tuple
    assert t.ndim == len(shape)
    assert t.size == size


def test_buffer_count_and_handles():
    t = csr()
    assert t.buffer_count == 3
    assert [h.byte_size for h in t.buffer_handles] == [12, 24, 32]


def test_layout_is_new_on_each_read():
    t = Tensor(bytes(16), f32, [4], layout=velmir.StridedLayout([1]))
    assert t.layout == velmir.StridedLayout([1])
    assert t.layout is not t.layout


def test_nnz_of_sparse_layouts():
    assert (coo().nnz, csr().nnz, csc().nnz) == (3, 3, 3)


@pytest.mark.parametrize(
    "make,attribute,layout",
    [
        (csr, "indices", "csr"),
        (csr, "row_indices", "csr"),
        (csr, "col_ptr", "csr"),
        (csc, "col_indices", "csc"),
        (csc, "row_ptr", "csc"),
        (coo, "row_ptr", "coo"),
        (csf, "nnz", "csf"),
        (csf, "values", "csf"),
        (lambda: Tensor(bytes(4), f32, [1]), "nnz", "row_major"),
        (lambda: Tensor(bytes(4), f32, [1]), "values", "row_major"),
        (lambda: Tensor(bytes(4), f32, [1], layout=velmir.PrivateExtensionLayout(0xF0, 1)), "nnz", "extension"),
        (lambda: Tensor(bytes(4), f32, [1], layout=velmir.UnknownLayout(0x30)), "nnz", "extension"),
    ],
)
def test_attributes_the_layout_lacks(make, attribute, layout):
    t = make()
    assert refusal(lambda: getattr(t, attribute)) == (
        AttributeError, f"'Tensor' object has no attribute '{attribute}'; this is a {layout} tensor")
    assert not hasattr(t, attribute)


@pytest.mark.parametrize(
    "make,view,shape,dtype",
    [
        (coo, "values", (3,), f32),
        (coo, "indices", (3, 2), velmir.uint64),
        (csr, "values", (3,), f32),
        (csr, "col_indices", (3,), velmir.uint64),
        (csr, "row_ptr", (4,), velmir.uint64),
        (csc, "values", (3,), f32),
        (csc, "row_indices", (3,), velmir.uint64),
        (csc, "col_ptr", (5,), velmir.uint64),
    ],
)
def test_component_views(make, view, shape, dtype):
    t = make()
    v = getattr(t, view)
    assert type(v) is Tensor
    assert v.shape == shape
    assert v.dtype == dtype and v.dtype is not dtype
    assert v.layout == velmir.RowMajorLayout()
    assert v.buffer_count == 1
    index = {"values": 0}.get(view, 2 if view.endswith("ptr") else 1)
    handle = v.buffer_handles[0]
    assert handle.byte_size == t.buffer_handles[index].byte_size
    assert handle.alignment >= 64
    assert (v.quantization, v.shard, v.statistics, v.extension_type) == (None, None, None, None)


def test_view_device_has_the_kind_and_memory_class_with_id_0():
    v = csr(device=velmir.Device("cuda", 3, "unified")).values
    assert v.device == velmir.Device("cuda", 0, "unified")


@pytest.mark.parametrize(
    "make,text",
    [
        (lambda: csr(shape=(None, 4)).row_ptr, "row_ptr has no length: the CSR tensor's row count is DYNAMIC"),
        (lambda: csc(shape=(3, None)).col_ptr, "col_ptr has no length: the CSC tensor's column count is DYNAMIC"),
    ],
)
def test_pointer_views_of_a_dynamic_count_are_refused(make, text):
    assert refusal(make) == (velmir.InvalidDescriptorError, text)


def test_views_of_a_private_type_carry_its_section():
    ext = velmir.ExtensionType(12)
    t = csr(dtype=EXT, width=2, extension_type=ext)
    values = t.values
    assert values.dtype == EXT
    assert values.extension_type.bit_width == 12
    assert values.descriptor.extension_type.bit_width == 12
    assert t.col_indices.extension_type is None


def test_buffer_views():
    t = Tensor(bytes(16), f32, [4])
    v = t.buffer(0)
    assert (v.shape, v.dtype) == ((16,), velmir.uint8)
    assert t.buffer(index=0).shape == (16,)
    s = csr()
    assert [s.buffer(i).shape for i in range(3)] == [(12,), (24,), (32,)]


def test_buffer_refusals():
    t = Tensor(bytes(16), f32, [4])
    assert refusal(lambda: t.buffer(1)) == (IndexError, "no buffer at index 1; this tensor has 1")
    assert refusal(lambda: t.buffer(-1))[0] is OverflowError
    with pytest.raises(TypeError) as caught:
        t.buffer("0")
    assert caught.value.__notes__ == ["while processing 'index'"]
    assert refusal(lambda: t.buffer())[0] is TypeError


def test_empty_buffer_view():
    v = Tensor(b"", f32, [0]).buffer(0)
    assert v.shape == (0,)
    assert (v.buffer_handles[0].byte_size, v.buffer_handles[0].alignment) == (0, 1)


def test_a_view_pins_its_source_until_it_goes():
    t = csr()
    before = sys.getrefcount(t)
    v = t.values
    assert sys.getrefcount(t) == before + 1
    w = v.buffer(0)  # a view of a view pins the intermediate view, not the source
    assert sys.getrefcount(t) == before + 1
    del v
    assert sys.getrefcount(t) == before + 1
    del w
    assert sys.getrefcount(t) == before


def test_a_view_outlives_its_dropped_source():
    v = csr().row_ptr
    assert v.shape == (4,)
    assert v.buffer(0).shape == (32,)


def test_failed_views_leave_nothing_behind():
    t = Tensor(bytes(16), f32, [4])
    before = sys.getrefcount(t)
    for _ in range(3):
        refusal(lambda: t.buffer(5))
        refusal(lambda: t.values)
    gc.collect()  # the tracebacks pytest kept
    assert sys.getrefcount(t) == before


def test_sections_are_new_objects():
    t = Tensor(bytes(16), f32, [4], statistics=velmir.Statistics(nnz=2), shard=velmir.Shard([8], [4]))
    assert t.statistics is not t.statistics
    assert t.statistics.nnz == 2
    assert t.shard.parent_shape == (8,)
    assert t.extension_type is None
    assert Tensor(bytes(4), f32, [1]).statistics is None
    assert Tensor(bytes(4), f32, [1]).shard is None


def test_quantization_is_a_new_equal_scheme():
    scheme = velmir.PerChannelAffine.symmetric(0, 1)
    t = Tensor(bytes(4), velmir.int8, [4], aux_buffers=[bytes(16)], quantization=scheme)
    assert t.quantization == scheme
    assert t.quantization is not t.quantization


def test_descriptor_is_a_new_equal_copy():
    t = Tensor(bytes(48), f32, [3, 4])
    assert t.descriptor is not t.descriptor
    assert t.descriptor == t.descriptor


def test_transpose_is_not_implemented():
    assert refusal(lambda: Tensor(bytes(4), f32, [1]).T) == (NotImplementedError, "Tensor.T is not yet implemented")

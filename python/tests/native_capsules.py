"""The C interface of the module's shared library through ctypes: what a native
producer or consumer of "velmir_tensor" capsules does, written from velmir.h."""

import ctypes
import struct
from ctypes import POINTER, byref, c_char_p, c_int32, c_size_t, c_uint8, c_uint32, c_uint64, c_void_p

import velmir

# ctypes.CDLL releases the interpreter lock around every call, as a native consumer
# on its own thread would run.
lib = ctypes.CDLL(velmir.__file__)

BUFFER_RELEASE = ctypes.CFUNCTYPE(None, c_void_p, c_void_p)
OWNER_RELEASE = ctypes.CFUNCTYPE(None, c_void_p)
CAPSULE_DESTRUCTOR = ctypes.CFUNCTYPE(None, c_void_p)

for name, argtypes in {
    "velmir_buffer_from_ptr": [c_void_p, c_uint64, c_uint32, c_uint8, c_uint8, c_uint8, BUFFER_RELEASE, c_void_p,
                               POINTER(c_void_p)],
    "velmir_buffer_data_ptr": [c_void_p, POINTER(c_void_p)],
    "velmir_buffer_byte_size": [c_void_p, POINTER(c_uint64)],
    "velmir_buffer_alignment": [c_void_p, POINTER(c_uint32)],
    "velmir_buffer_device_tag": [c_void_p, POINTER(c_uint8)],
    "velmir_buffer_memory_class": [c_void_p, POINTER(c_uint8)],
    "velmir_buffer_sync_mode": [c_void_p, POINTER(c_uint8)],
    "velmir_buffer_list_new": [c_size_t, POINTER(c_void_p)],
    "velmir_buffer_list_push": [c_void_p, c_void_p],
    "velmir_buffer_list_len": [c_void_p, POINTER(c_size_t)],
    "velmir_buffer_list_get": [c_void_p, c_size_t, POINTER(c_void_p)],
    "velmir_buffer_list_destroy": [POINTER(c_void_p)],
    "velmir_descriptor_decode": [c_void_p, c_size_t, POINTER(c_void_p)],
    "velmir_descriptor_destroy": [c_void_p],
    "velmir_descriptor_rank": [c_void_p, POINTER(c_uint32)],
    "velmir_descriptor_buffer_count": [c_void_p, POINTER(c_uint32)],
    "velmir_descriptor_element_type_tag": [c_void_p, POINTER(c_uint8)],
    "velmir_descriptor_layout_tag": [c_void_p, POINTER(c_uint8)],
    "velmir_descriptor_shape": [c_void_p, POINTER(c_uint64), POINTER(c_size_t)],
    "velmir_tensor_context_new": [c_uint32, c_char_p, c_size_t, c_void_p, OWNER_RELEASE, POINTER(c_void_p)],
    "velmir_tensor_context_abi_version": [c_void_p, POINTER(c_uint32)],
    "velmir_tensor_context_descriptor": [c_void_p, POINTER(c_void_p), POINTER(c_size_t)],
    "velmir_tensor_context_destroy": [POINTER(c_void_p)],
}.items():
    function = getattr(lib, name)
    function.argtypes = argtypes
    function.restype = c_int32

# Our own handle on the interpreter's functions: other tests set other signatures on
# ctypes.pythonapi's shared function objects.
api = ctypes.PyDLL(None)
api.PyCapsule_New.argtypes = [c_void_p, c_void_p, CAPSULE_DESTRUCTOR]
api.PyCapsule_New.restype = ctypes.py_object
api.PyCapsule_GetName.argtypes = [c_void_p]
api.PyCapsule_GetName.restype = c_char_p
api.PyCapsule_GetPointer.argtypes = [c_void_p, c_char_p]
api.PyCapsule_GetPointer.restype = c_void_p
api.PyCapsule_GetContext.argtypes = [c_void_p]
api.PyCapsule_GetContext.restype = c_void_p
api.PyCapsule_SetContext.argtypes = [ctypes.py_object, c_void_p]
api.PyCapsule_SetContext.restype = ctypes.c_int
api.PyCapsule_SetName.argtypes = [ctypes.py_object, c_void_p]
api.PyCapsule_SetName.restype = ctypes.c_int

FLOAT32, UINT8, INT64 = velmir.float32.tag, velmir.uint8.tag, velmir.int64.tag
ROW_MAJOR, COMPOSITE = 0x01, 0x0B


_names = {}


def lasting_name(name):
    """A capsule keeps a pointer to its name: kept here for the process."""
    if name is None:
        return None
    return _names.setdefault(name, ctypes.create_string_buffer(name))


def bare_capsule(name):
    """A capsule of another kind: a dummy pointer, no destructor."""
    return api.PyCapsule_New(8, lasting_name(name), CAPSULE_DESTRUCTOR(0))


def check(status):
    assert status == 0, f"C interface status {status}"


def encode_descriptor(type_tag, shape, entries, layout_tag=ROW_MAJOR, payload=b"", byte_offset=0):
    """The binary descriptor: header, shape, byte offset, layout payload, buffer table.
    entries: (byte_size, alignment, device, sync_mode, memory_class) per buffer."""
    body = b"".join(struct.pack("<Q", d) for d in shape) + struct.pack("<Q", byte_offset) + payload
    body += struct.pack("<B", len(entries))
    for size, alignment, device, sync, memory in entries:
        body += struct.pack("<QIBBBB", size, alignment, device, sync, memory, 0)
    header = b"VLMR" + struct.pack("<BBIIBBI", 1, 0, 20 + len(body), 0, type_tag, layout_tag, len(shape))
    return header + body


def cpu_entries(sizes, alignment=64):
    return [(size, alignment if size else 1, 0, 0, 0) for size in sizes]


# ---- a native producer -------------------------------------------------------

# What the callbacks of every producer below saw, in the order they ran.
released = []


@BUFFER_RELEASE
def _release_buffer(data, tag):
    released.append(("buffer", tag or 0))


@OWNER_RELEASE
def _release_owner(owner):
    released.append(("owner", owner or 0))


@CAPSULE_DESTRUCTOR
def _destroy_fresh_capsule(capsule):
    # As a native producer's destructor would: only a capsule no consumer took over.
    if api.PyCapsule_GetName(capsule) != b"velmir_tensor":
        return
    parts = c_void_p(api.PyCapsule_GetPointer(capsule, b"velmir_tensor"))
    context = c_void_p(api.PyCapsule_GetContext(capsule))
    lib.velmir_buffer_list_destroy(byref(parts))
    lib.velmir_tensor_context_destroy(byref(context))


class Memory:
    """Zeroed bytes at an address with a chosen alignment (and no more than that)."""

    def __init__(self, size, alignment=64):
        self._block = (ctypes.c_uint8 * (size + 2 * alignment + 1))()
        start = ctypes.addressof(self._block)
        aligned = (start + alignment - 1) // alignment * alignment
        if aligned % (2 * alignment) == 0:
            aligned += alignment
        self.address = aligned
        self.size = size

    def write(self, data):
        ctypes.memmove(self.address, data, len(data))

    def read(self):
        return ctypes.string_at(self.address, self.size)


class NativeProducer:
    """An object whose __velmir__ builds a fresh capsule through the C interface.
    Buffer i is released with tag base + i, the context's owner with tag base."""

    def __init__(self, descriptor, sizes, *, base=100, version=4, context=True, name=b"velmir_tensor",
                 alignment=64, contents=None, device=0, memory_class=0, memory=None):
        self.descriptor = descriptor
        self.memory = memory or [Memory(size, alignment) for size in sizes]
        self.device = device
        self.memory_class = memory_class
        for memory, data in zip(self.memory, contents or []):
            memory.write(data)
        self.base = base
        self.version = version
        self.with_context = context
        self.name = name
        self.alignment = alignment

    def __velmir__(self):
        parts = c_void_p()
        check(lib.velmir_buffer_list_new(len(self.memory), byref(parts)))
        for i, memory in enumerate(self.memory):
            handle = c_void_p()
            alignment = self.alignment if memory.size else 1
            check(lib.velmir_buffer_from_ptr(memory.address, memory.size, alignment, self.device, 0,
                                             self.memory_class, _release_buffer, self.base + 1 + i, byref(handle)))
            check(lib.velmir_buffer_list_push(parts, handle))
        capsule = api.PyCapsule_New(parts, lasting_name(self.name), _destroy_fresh_capsule)
        if self.with_context:
            context = c_void_p()
            check(lib.velmir_tensor_context_new(self.version, self.descriptor, len(self.descriptor), self.base,
                                                _release_owner, byref(context)))
            assert api.PyCapsule_SetContext(capsule, context) == 0
        return capsule


class NoAccessPage:
    """A page the process may not read or write, standing in for device memory."""

    size = 4096

    def __init__(self):
        libc = ctypes.CDLL(None, use_errno=True)
        libc.mmap.restype = c_void_p
        libc.mmap.argtypes = [c_void_p, c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
        address = libc.mmap(None, self.size, 0, 0x22, -1, 0)  # PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS
        assert address not in (None, ctypes.c_void_p(-1).value)
        self.address = address  # never unmapped: a test may crash after reading it


def device_producer(device=1, memory_class=0, *, declared_device=None, layout=None, memory=None):
    """A float32 tensor of 16 elements, or layout=(type_tag, shape, sizes, layout_tag, payload), whose buffer
    handles place every buffer on `device` over pages the host may not read (or over `memory`). The
    descriptor's entries name `declared_device` (default: the same device)."""
    declared = device if declared_device is None else declared_device
    type_tag, shape, sizes, layout_tag, payload = layout or (FLOAT32, [16], [64], ROW_MAJOR, b"")
    entries = [(size, 64 if size else 1, declared, 0, memory_class) for size in sizes]
    descriptor = encode_descriptor(type_tag, shape, entries, layout_tag=layout_tag, payload=payload)
    pages = memory or [NoAccessPage() for _ in sizes]
    for page, size in zip(pages, sizes):
        page.size = size
    return NativeProducer(descriptor, sizes, device=device, memory_class=memory_class, memory=pages,
                          alignment=4096 if memory is None else 64)


def float32_producer(values, **options):
    data = struct.pack(f"<{len(values)}f", *values)
    descriptor = encode_descriptor(FLOAT32, [len(values)], cpu_entries([len(data)]))
    return NativeProducer(descriptor, [len(data)], contents=[data], **options)


# ---- a native consumer -------------------------------------------------------

def take_capsule(capsule):
    """Takes the list and the context over, as a consumer does: (list, context) pointers."""
    assert api.PyCapsule_GetName(id(capsule)) == b"velmir_tensor"
    parts = c_void_p(api.PyCapsule_GetPointer(id(capsule), b"velmir_tensor"))
    context = c_void_p(api.PyCapsule_GetContext(id(capsule)))
    assert api.PyCapsule_SetName(capsule, lasting_name(b"used_velmir_tensor")) == 0
    return parts, context


def read_u8(function, handle):
    out = c_uint8()
    check(function(handle, byref(out)))
    return out.value


def read_buffer(parts, index):
    handle = c_void_p()
    check(lib.velmir_buffer_list_get(parts, index, byref(handle)))
    data, size, alignment = c_void_p(), c_uint64(), c_uint32()
    check(lib.velmir_buffer_data_ptr(handle, byref(data)))
    check(lib.velmir_buffer_byte_size(handle, byref(size)))
    check(lib.velmir_buffer_alignment(handle, byref(alignment)))
    return {
        "address": data.value or 0,
        "byte_size": size.value,
        "alignment": alignment.value,
        "device": read_u8(lib.velmir_buffer_device_tag, handle),
        "memory_class": read_u8(lib.velmir_buffer_memory_class, handle),
        "sync_mode": read_u8(lib.velmir_buffer_sync_mode, handle),
    }


def read_buffers(parts):
    count = c_size_t()
    check(lib.velmir_buffer_list_len(parts, byref(count)))
    return [read_buffer(parts, i) for i in range(count.value)]


def read_context(context):
    version = c_uint32()
    check(lib.velmir_tensor_context_abi_version(context, byref(version)))
    data, length = c_void_p(), c_size_t()
    check(lib.velmir_tensor_context_descriptor(context, byref(data), byref(length)))
    return version.value, ctypes.string_at(data.value, length.value) if data.value else b""


def decode_descriptor(encoded):
    """What the C interface reports of an encoded descriptor."""
    handle = c_void_p()
    check(lib.velmir_descriptor_decode(encoded, len(encoded), byref(handle)))
    try:
        rank, count = c_uint32(), c_uint32()
        check(lib.velmir_descriptor_rank(handle, byref(rank)))
        check(lib.velmir_descriptor_buffer_count(handle, byref(count)))
        dims = (c_uint64 * max(rank.value, 1))()
        capacity = c_size_t(rank.value)
        check(lib.velmir_descriptor_shape(handle, dims, byref(capacity)))
        return {
            "type_tag": read_u8(lib.velmir_descriptor_element_type_tag, handle),
            "layout_tag": read_u8(lib.velmir_descriptor_layout_tag, handle),
            "shape": list(dims[:rank.value]),
            "buffer_count": count.value,
        }
    finally:
        lib.velmir_descriptor_destroy(handle)


def destroy(parts, context):
    lib.velmir_buffer_list_destroy(byref(parts))
    lib.velmir_tensor_context_destroy(byref(context))


def capsule_contents(obj):
    """Everything a native consumer sees in obj.__velmir__(): buffers, version, descriptor."""
    parts, context = take_capsule(obj.__velmir__())
    try:
        version, encoded = read_context(context)
        return read_buffers(parts), version, encoded
    finally:
        destroy(parts, context)

import ctypes
import gc
import json
import sys
import threading
import tracemalloc

import pytest

import velmir

np = pytest.importorskip("numpy")
multiarray = pytest.importorskip("numpy._core.multiarray")

L = 2**63 - 128
ALREADY_ACTIVE = (
    "this velmir.aligned_allocator() is already active; call it again to nest, "
    "rather than re-entering the same object"
)


def handler_name(*array):
    return multiarray.get_handler_name(*array)


# --- the four allocation functions, reached through the handler record itself ---

class Allocator(ctypes.Structure):
    _fields_ = [
        ("context", ctypes.c_void_p),
        ("malloc", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)),
        ("calloc", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_size_t)),
        ("realloc", ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)),
        ("free", ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t)),
    ]


class Handler(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * 127), ("version", ctypes.c_uint8), ("allocator", Allocator)]


def numpy_set_handler():
    api = ctypes.pythonapi
    api.PyCapsule_GetPointer.restype = ctypes.c_void_p
    api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = ctypes.cast(api.PyCapsule_GetPointer(multiarray._ARRAY_API, None), ctypes.POINTER(ctypes.c_void_p))
    to_default = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p)(table[304])
    to_handler = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)(table[304])
    return to_default, to_handler


@pytest.fixture(scope="module")
def handler():
    """The record that the block installs, read from the capsule that NumPy holds."""
    to_default, to_handler = numpy_set_handler()
    with velmir.aligned_allocator():
        capsule = to_default(None)  # NumPy's documented form: null installs the default
        to_handler(capsule)
        assert handler_name() == "velmir_aligned"
    pointer = ctypes.pythonapi.PyCapsule_GetPointer(capsule, b"mem_handler")
    return Handler.from_address(pointer), capsule


@pytest.fixture
def alloc(handler):
    return handler[0].allocator


def header(pointer):
    return ctypes.c_uint64.from_address(pointer - 64).value


def test_handler_record(handler):
    record, _ = handler
    assert ctypes.string_at(ctypes.addressof(record), 127) == b"velmir_aligned" + bytes(113)
    assert record.version == 1
    assert record.allocator.context is None


@pytest.mark.parametrize("size", [0, 1, 63, 64, 65, 4096, 3 << 20])
def test_malloc_is_aligned_and_records_its_size(alloc, size):
    pointer = alloc.malloc(None, size)
    assert pointer and pointer % 64 == 0
    assert header(pointer) == size
    ctypes.memset(pointer, 0xAB, size)
    alloc.free(None, pointer, size)


@pytest.mark.parametrize("count,size,expected", [(3, 5, 15), (0, 7, 0), (1 << 20, 8, 8 << 20)])
def test_calloc_zeroes_and_records_the_product(alloc, count, size, expected):
    pointer = alloc.calloc(None, count, size)
    assert pointer and pointer % 64 == 0
    assert header(pointer) == expected
    assert ctypes.string_at(pointer, expected) == bytes(expected)
    alloc.free(None, pointer, expected)


@pytest.mark.parametrize("call", [
    lambda a: a.malloc(None, L + 1),
    lambda a: a.malloc(None, 2**64 - 1),
    lambda a: a.calloc(None, 2**32, 2**32),  # the product overflows 64 bits
    lambda a: a.calloc(None, 2**62, 3),
    lambda a: a.calloc(None, 2, 2**62),  # the product is 2^63, above the limit
])
def test_requests_above_the_limit_fail_with_null(alloc, call):
    assert call(alloc) is None


def test_realloc_keeps_the_contents_and_the_alignment(alloc):
    pointer = alloc.malloc(None, 100)
    ctypes.memmove(pointer, bytes(range(100)), 100)
    grown = alloc.realloc(None, pointer, 1 << 20)
    assert grown % 64 == 0 and header(grown) == 1 << 20
    assert ctypes.string_at(grown, 100) == bytes(range(100))
    shrunk = alloc.realloc(None, grown, 10)
    assert shrunk % 64 == 0 and header(shrunk) == 10
    assert ctypes.string_at(shrunk, 10) == bytes(range(10))
    alloc.free(None, shrunk, 10)


def test_realloc_of_null_is_malloc(alloc):
    pointer = alloc.realloc(None, None, 48)
    assert pointer % 64 == 0 and header(pointer) == 48
    alloc.free(None, pointer, 48)


def test_refused_realloc_leaves_the_old_block_valid(alloc):
    pointer = alloc.malloc(None, 16)
    ctypes.memmove(pointer, b"sixteen bytes!!!", 16)
    assert alloc.realloc(None, pointer, L + 1) is None
    assert header(pointer) == 16
    assert ctypes.string_at(pointer, 16) == b"sixteen bytes!!!"
    alloc.free(None, pointer, 16)


def test_a_block_it_cannot_describe_is_neither_resized_nor_freed(alloc):
    # A header above the limit: memory the handler did not make. Freeing it would crash.
    fake = ctypes.create_string_buffer(256)
    start = (ctypes.addressof(fake) + 63) // 64 * 64
    ctypes.c_uint64.from_address(start).value = L + 1
    assert alloc.realloc(None, start + 64, 8) is None
    alloc.free(None, start + 64, 8)
    assert ctypes.c_uint64.from_address(start).value == L + 1


def test_free_of_null_does_nothing(alloc):
    alloc.free(None, None, 0)
    alloc.free(None, None, 123)


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def test_free_trusts_the_header_not_the_size_argument(alloc):
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        pytest.skip("no mallinfo2")
    libc.mallinfo2.restype = MallInfo2
    mapped = lambda: libc.mallinfo2().hblkhd  # noqa: E731
    before = mapped()
    pointer = alloc.malloc(None, 32 << 20)
    if mapped() - before < 32 << 20:
        pytest.skip("the allocator in use does not report mapped blocks")
    alloc.free(None, pointer, 1)
    assert mapped() == before


# --- the context manager ---

def test_arrays_inside_the_block_are_aligned_and_record_the_handler():
    assert handler_name() == "default_allocator"
    with velmir.aligned_allocator() as bound:
        assert bound is None
        assert handler_name() == "velmir_aligned"
        arrays = [np.zeros(2**20, np.float32), np.empty(3, np.uint8), np.ones((7, 9)), np.arange(5)]
    assert handler_name() == "default_allocator"
    for array in arrays:
        assert array.ctypes.data % 64 == 0
        assert handler_name(array) == "velmir_aligned"
        assert multiarray.get_handler_version(array) == 1
    assert handler_name(np.empty(3)) == "default_allocator"


def test_class_and_function_make_inactive_objects():
    ctx = velmir.AlignedAllocatorCtx()
    assert type(ctx) is velmir.AlignedAllocatorCtx
    assert type(velmir.aligned_allocator()) is velmir.AlignedAllocatorCtx
    with ctx:
        assert handler_name() == "velmir_aligned"
    with pytest.raises(TypeError):
        class Sub(velmir.AlignedAllocatorCtx):
            pass


@pytest.mark.parametrize("call,message", [
    (lambda: velmir.aligned_allocator(1), "aligned_allocator() takes at most 0 positional arguments (1 given)"),
    (lambda: velmir.AlignedAllocatorCtx(x=1), "AlignedAllocatorCtx() got an unexpected keyword argument 'x'"),
    (lambda: velmir.aligned_allocator().__enter__(None),
     "AlignedAllocatorCtx.__enter__() takes at most 0 positional arguments (1 given)"),
    (lambda: velmir.aligned_allocator().__exit__(None, None),
     "AlignedAllocatorCtx.__exit__() missing required argument '_exc_tb'"),
])
def test_argument_refusals(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert str(caught.value) == message


def test_entering_the_same_object_twice_is_refused():
    ctx = velmir.aligned_allocator()
    with ctx:
        with pytest.raises(RuntimeError) as caught:
            ctx.__enter__()
        assert str(caught.value) == ALREADY_ACTIVE
        assert handler_name() == "velmir_aligned"
    assert handler_name() == "default_allocator"


def test_nested_blocks_restore_in_order():
    outer, inner = velmir.aligned_allocator(), velmir.aligned_allocator()
    with outer:
        with inner:
            assert handler_name() == "velmir_aligned"
        assert handler_name() == "velmir_aligned"
    assert handler_name() == "default_allocator"


def test_each_exit_restores_what_its_entry_replaced():
    outer, inner = velmir.aligned_allocator(), velmir.aligned_allocator()
    outer.__enter__()
    inner.__enter__()
    assert outer.__exit__(None, None, None) is False
    assert handler_name() == "default_allocator"
    assert inner.__exit__(None, None, None) is False
    assert handler_name() == "velmir_aligned"  # what inner found at its entry
    to_default, _ = numpy_set_handler()
    to_default(None)
    assert handler_name() == "default_allocator"


def test_exceptions_propagate_and_the_handler_is_restored():
    with pytest.raises(KeyError):
        with velmir.aligned_allocator():
            raise KeyError("inside")
    assert handler_name() == "default_allocator"


def test_an_object_is_reusable_and_a_second_exit_does_nothing():
    ctx = velmir.aligned_allocator()
    for _ in range(2):
        with ctx:
            assert handler_name() == "velmir_aligned"
        assert handler_name() == "default_allocator"
    assert ctx.__exit__(None, None, None) is False


def test_a_thread_started_inside_the_block_does_not_inherit_it():
    seen = []
    with velmir.aligned_allocator():
        worker = threading.Thread(target=lambda: seen.append(handler_name(np.empty(8))))
        worker.start()
        worker.join()
    assert seen == ["default_allocator"]


def test_exit_of_an_object_never_entered_calls_nothing_in_numpy(run_python):
    out = run_python("""
        import json, sys
        import velmir
        result = velmir.aligned_allocator().__exit__(None, None, None)
        print(json.dumps([result, "numpy" in sys.modules]))
    """)
    assert json.loads(out) == [False, False]


@pytest.mark.parametrize("version", ["1.21.6", "0.9.0"])
def test_numpy_before_1_22_is_refused_and_the_object_stays_inactive(monkeypatch, version):
    ctx = velmir.aligned_allocator()
    monkeypatch.setattr(np, "__version__", version)
    with pytest.raises(velmir.UnsupportedError) as caught:
        ctx.__enter__()
    assert str(caught.value) == (
        "velmir.aligned_allocator needs NumPy >= 1.22 for the pluggable data-memory allocator (NEP 49); "
        f"this is NumPy {version}"
    )
    assert handler_name() == "default_allocator"
    monkeypatch.undo()
    with ctx:  # inactive, so it may be entered
        assert handler_name() == "velmir_aligned"


def test_a_failed_restore_still_leaves_the_object_inactive(monkeypatch):
    ctx = velmir.aligned_allocator()
    ctx.__enter__()
    monkeypatch.setattr(np, "__version__", "1.21.0")
    with pytest.raises(velmir.UnsupportedError):
        ctx.__exit__(None, None, None)
    monkeypatch.undo()
    assert ctx.__exit__(None, None, None) is False
    assert handler_name() == "velmir_aligned"
    numpy_set_handler()[0](None)


# --- blocks made by NumPy inside the block, resized and freed after it ---

def test_resize_reallocates_the_header_block():
    with velmir.aligned_allocator():
        array = np.arange(1000, dtype=np.int64)
        array.resize(200_000, refcheck=False)
        assert array.ctypes.data % 64 == 0
        assert (array[:1000] == np.arange(1000)).all()
    # Outside the block NumPy still resizes through the handler that made the array.
    array.resize(10, refcheck=False)
    assert array.ctypes.data % 64 == 0
    assert list(array) == list(range(10))
    assert handler_name(array) == "velmir_aligned"


def test_arrays_made_inside_the_block_are_freed_after_it():
    domain = tracemalloc.DomainFilter(True, np.lib.tracemalloc_domain)

    def traced():
        snapshot = tracemalloc.take_snapshot().filter_traces([domain])
        return sum(stat.size for stat in snapshot.statistics("filename"))

    gc.collect()
    tracemalloc.start()
    try:
        baseline = traced()
        with velmir.aligned_allocator():
            arrays = [np.zeros(1 << 16), np.ones(1000, np.float32), np.arange(77)]
            grown = np.zeros(10)
            grown.resize(50_000, refcheck=False)
        assert traced() - baseline >= (1 << 16) * 8 + 50_000 * 8
        del arrays, grown
        gc.collect()
        assert traced() == baseline
    finally:
        tracemalloc.stop()


def test_entry_and_exit_keep_no_reference_to_the_handlers():
    to_default, _ = numpy_set_handler()
    default = to_default(None)  # the current handler, which stays installed
    before = sys.getrefcount(default)
    ctx = velmir.aligned_allocator()
    for _ in range(3):
        with ctx:
            pass
    with velmir.aligned_allocator():
        with velmir.aligned_allocator():
            pass
    assert sys.getrefcount(default) == before

import gc
import io
import os
import sys
import threading

import pytest

import velmir
from velmir import StreamError, StreamReader, StreamWriter, Tensor

# A float32 vector of shape (2) over one 8-byte buffer, as the io stream tests
# spell it out: the 53-byte descriptor, then the buffer.
FRAME = bytes.fromhex(
    "56 4C 4D 52 01 00 35 00 00 00  00 00 00 00  03 01  01 00 00 00"
    "02 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  01"
    "08 00 00 00 00 00 00 00  40 00 00 00  00 00 00 00"
    "01 02 03 04 05 06 07 08")
DESCRIPTOR_LENGTH = 53
SYNC_MODE_AT, DEVICE_AT = 50, 49  # in the buffer-table entry


def small_tensor(seed=1):
    return Tensor(bytes(range(seed, seed + 8)), velmir.float32, [2])


def written(*items):
    writer = StreamWriter()
    for item in items:
        writer.write(item)
    return writer.getvalue()


def data_of(tensor):
    """The bytes of every buffer, as the writer puts them after the descriptor."""
    return written(tensor)[len(tensor.descriptor.encode()):]


def outcome(call):
    try:
        return call()
    except BaseException as error:  # the internal failure is not an Exception
        return type(error), str(error)


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def internal_failure_text(class_name):
    return f"{class_name} is unsendable, but sent to another thread"


def on_another_thread(call):
    result = []
    thread = threading.Thread(target=lambda: result.append(outcome(call)))
    thread.start()
    thread.join()
    return result[0]


# --- the stream bytes ---------------------------------------------------------------

def test_the_writer_writes_the_frame_byte_for_byte():
    assert written(small_tensor()) == FRAME
    assert written(small_tensor(), small_tensor()) == FRAME + FRAME


def test_the_reader_reads_the_frame_back():
    [tensor] = list(StreamReader(FRAME))
    assert (tensor.shape, tensor.dtype, data_of(tensor)) == ((2,), velmir.float32, bytes(range(1, 9)))
    assert tensor.dtype is not velmir.float32 and tensor.dtype is tensor.dtype
    assert tensor.device == velmir.Device("cpu", 0) and tensor.device is tensor.device
    assert tensor.descriptor.encode() == FRAME[:DESCRIPTOR_LENGTH]
    assert sys.getrefcount(tensor) == 2


def test_read_items_keep_device_and_auxiliary_buffers():
    device = velmir.Device("cuda", 3, "unified")
    original = Tensor(bytes(12), velmir.float32, [3, 4], device, layout=velmir.CsrLayout(3),
                      aux_buffers=[bytes(range(24)), bytes(range(32))])
    [back] = list(StreamReader(written(original)))
    assert back.descriptor.encode() == original.descriptor.encode()
    assert back.device == velmir.Device("cuda", 0, "unified")
    assert written(back) == written(original)
    assert data_of(back) == bytes(12) + bytes(range(24)) + bytes(range(32))


# --- sources and destinations ---------------------------------------------------------

@pytest.mark.parametrize("source", [FRAME, bytearray(FRAME), list(FRAME), tuple(FRAME), memoryview(FRAME)],
                         ids=lambda s: type(s).__name__)
def test_memory_source_kinds_read_alike(source):
    assert [data_of(t) for t in StreamReader(source)] == [bytes(range(1, 9))]


def test_a_memory_source_is_a_copy():
    source = bytearray(FRAME)
    reader = StreamReader(source)
    source[-1] = 0xFF
    source.clear()
    assert data_of(next(reader))[-1] == 8


class NoDescriptor:
    def __init__(self, result):
        self.result = result

    def fileno(self):
        if isinstance(self.result, Exception):
            raise self.result
        return self.result


READER_KINDS = ("expected a path, bytes, or an object with fileno(); an object without a file descriptor "
                "(io.BytesIO) must be passed as .getvalue()")
WRITER_KINDS = "expected a path or an object with fileno(); omit the argument to build the stream in memory"


@pytest.mark.parametrize("source", [
    [1, 2, 256], [1, "x"], io.BytesIO(FRAME), NoDescriptor(-1), NoDescriptor("3"), NoDescriptor(2**31),
    NoDescriptor(OSError("none")), 7, None, object(),
], ids=repr)
def test_sources_without_a_kind(source):
    assert outcome(lambda: StreamReader(source)) == (TypeError, READER_KINDS)


@pytest.mark.parametrize("destination", [b"x", bytearray(), io.BytesIO(), NoDescriptor(-1), 7], ids=repr)
def test_destinations_without_a_kind(destination):
    assert outcome(lambda: StreamWriter(destination)) == (TypeError, WRITER_KINDS)


def test_paths_that_cannot_be_opened(tmp_path):
    missing = str(tmp_path / "missing.bin")
    assert outcome(lambda: StreamReader(missing)) == (
        velmir.FileError, f"could not open {missing}: No such file or directory (os error 2)")
    nowhere = str(tmp_path / "no" / "out.bin")
    assert outcome(lambda: StreamWriter(nowhere)) == (
        velmir.FileError, f"could not create {nowhere}: No such file or directory (os error 2)")


def test_a_path_with_a_nul_is_refused_before_anything_is_opened(tmp_path):
    cut = tmp_path / "cut"
    path = str(cut) + "\0tail"
    assert outcome(lambda: StreamWriter(path)) == (
        velmir.FileError, f"could not create {path}: Invalid argument (os error 22)")
    assert not cut.exists()
    cut.write_bytes(FRAME)
    assert outcome(lambda: StreamReader(path)) == (
        velmir.FileError, f"could not open {path}: Invalid argument (os error 22)")


def test_a_bad_descriptor_is_a_duplication_failure():
    r, w = os.pipe()
    os.close(r)
    os.close(w)
    assert outcome(lambda: StreamReader(NoDescriptor(r))) == (
        velmir.FileError, f"could not duplicate file descriptor {r}: Bad file descriptor (os error 9)")


def test_round_trip_through_a_path(tmp_path):
    path = str(tmp_path / "s.vlms")
    with StreamWriter(path) as writer:
        writer.write(small_tensor(1))
        writer.write(small_tensor(9))
    assert open(path, "rb").read() == written(small_tensor(1), small_tensor(9))
    with StreamReader(path) as reader:
        assert [data_of(t) for t in reader] == [bytes(range(1, 9)), bytes(range(9, 17))]


def test_round_trip_through_descriptors_from_open(tmp_path):
    path = tmp_path / "s.vlms"
    with open(path, "wb") as file:
        file.write(b"head")
        file.flush()
        writer = StreamWriter(file)
        writer.write(small_tensor())
        writer.finish()
        # The duplicate shares the file position with the caller's descriptor.
        assert os.lseek(file.fileno(), 0, os.SEEK_CUR) == 4 + len(FRAME)
    with open(path, "rb", buffering=0) as file:
        assert file.read(4) == b"head"
        reader = StreamReader(file)
        assert data_of(next(reader)) == bytes(range(1, 9))
        assert os.lseek(file.fileno(), 0, os.SEEK_CUR) == 4 + len(FRAME)
        reader.close()
        assert not file.closed and os.lseek(file.fileno(), 0, os.SEEK_CUR) == 4 + len(FRAME)


def test_round_trip_through_a_pipe_with_a_reader_thread():
    r, w = os.pipe()
    received, failures = [], []

    def read_all():
        try:
            with os.fdopen(r, "rb") as end, StreamReader(end) as reader:
                for tensor in reader:
                    received.append(data_of(tensor))
        except BaseException as error:
            failures.append(error)

    thread = threading.Thread(target=read_all)
    thread.start()
    with os.fdopen(w, "wb") as end, StreamWriter(end) as writer:
        for seed in range(0, 200, 8):
            writer.write(small_tensor(seed))
    thread.join()
    assert failures == []
    assert received == [bytes(range(seed, seed + 8)) for seed in range(0, 200, 8)]


def test_a_writer_on_a_read_only_descriptor_fails_with_the_system_text(tmp_path):
    path = tmp_path / "ro"
    path.write_bytes(b"")
    with open(path, "rb") as file:
        writer = StreamWriter(file)
        assert outcome(lambda: writer.write(small_tensor())) == (velmir.FileError, "Bad file descriptor (os error 9)")
        writer.finish()


# --- limits -----------------------------------------------------------------------------

def test_limit_defaults():
    assert list(StreamReader(FRAME, max_descriptor_bytes=None, max_buffer_bytes=None, max_composite_depth=None))


@pytest.mark.parametrize("keyword,at,text", [
    ("max_descriptor_bytes", DESCRIPTOR_LENGTH, "frame too large: descriptor = 53, limit = 52"),
    ("max_buffer_bytes", 8, "frame too large: buffer = 8, limit = 7"),
])
def test_size_limits_at_and_past_their_values(keyword, at, text):
    assert len(list(StreamReader(FRAME, **{keyword: at}))) == 1
    assert outcome(lambda: next(StreamReader(FRAME, **{keyword: at - 1}))) == (StreamError, text)


def test_the_default_descriptor_limit():
    prefix = bytearray(FRAME[:10])
    prefix[6:10] = (16777217).to_bytes(4, "little")
    assert outcome(lambda: next(StreamReader(bytes(prefix)))) == (
        StreamError, "frame too large: descriptor = 16777217, limit = 16777216")


def unsynced_frame():
    frame = bytearray(FRAME)
    frame[DEVICE_AT], frame[SYNC_MODE_AT] = 1, 1  # cuda, consumer-synced
    return bytes(frame)


def test_cross_machine_refuses_a_buffer_that_is_not_producer_synced():
    assert len(list(StreamReader(unsynced_frame()))) == 1
    assert outcome(lambda: next(StreamReader(unsynced_frame(), cross_machine=True, max_buffer_bytes=0))) == (
        StreamError,
        "buffer[0] sync_mode 0x01 is invalid for cross-machine transport (must be 0x00 ProducerSynced)")
    assert len(list(StreamReader(FRAME, cross_machine=True))) == 1


def event_synced_tensor():
    """A cuda tensor whose buffer waits on an event, as a native producer hands it over."""
    from native_capsules import FLOAT32, NativeProducer, encode_descriptor
    descriptor = encode_descriptor(FLOAT32, [2], [(8, 64, 1, 1, 0)])
    return velmir.from_velmir(NativeProducer(descriptor, [8], contents=[bytes(range(1, 9))]))


def test_cross_machine_writes_only_producer_synced_buffers():
    tensor = event_synced_tensor()
    writer = StreamWriter(cross_machine=True)
    assert outcome(lambda: writer.write(tensor)) == (
        StreamError,
        "buffer[0] sync_mode 0x01 is invalid for cross-machine transport (must be 0x00 ProducerSynced)")
    assert writer.getvalue() == b""
    writer.write(small_tensor())
    assert writer.getvalue() == FRAME
    assert written(tensor) == unsynced_frame()


@pytest.mark.parametrize("keyword,value,kind", [
    ("max_descriptor_bytes", -1, OverflowError),
    ("max_descriptor_bytes", 2**64, OverflowError),
    ("max_buffer_bytes", 2**64, OverflowError),
    ("max_composite_depth", -1, OverflowError),
    ("max_composite_depth", 2**64, OverflowError),
    ("max_composite_depth", 2**200, OverflowError),
    ("max_buffer_bytes", "1", TypeError),
    ("cross_machine", None, TypeError),
    ("cross_machine", 1, TypeError),
])
def test_limit_conversions(keyword, value, kind):
    with pytest.raises(kind) as caught:
        StreamReader(FRAME, **{keyword: value})
    assert caught.value.__notes__ == [f"while processing '{keyword}'"]


def test_largest_limits_are_taken():
    reader = StreamReader(FRAME, max_descriptor_bytes=2**64 - 1, max_buffer_bytes=2**64 - 1,
                          max_composite_depth=2**64 - 1)
    assert len(list(reader)) == 1


def test_binding_refuses_positional_limits_and_unknown_keywords():
    with pytest.raises(TypeError):
        StreamReader(FRAME, 10)
    with pytest.raises(TypeError):
        StreamReader(FRAME, max_depth=1)
    with pytest.raises(TypeError):
        StreamWriter(None, False)
    assert StreamReader(source=FRAME) is not None


# --- ends and failures ------------------------------------------------------------------

def test_a_clean_end_stops_and_stays_open():
    reader = StreamReader(b"")
    assert list(reader) == []
    assert list(reader) == []


@pytest.mark.parametrize("cut", [1, 5, 10, 30, DESCRIPTOR_LENGTH, len(FRAME) - 1])
def test_an_end_inside_an_item(cut):
    reader = StreamReader(FRAME + FRAME[:cut])
    assert data_of(next(reader)) == bytes(range(1, 9))
    assert outcome(lambda: next(reader)) == (StreamError, "unexpected end of stream")
    # The failed read consumed the rest; the reader is still open and at the end.
    assert list(reader) == []


def test_the_reader_continues_where_a_failed_read_stopped():
    bad = bytearray(FRAME[:10])
    bad[6:10] = (8).to_bytes(4, "little")
    reader = StreamReader(FRAME + bytes(bad) + FRAME)
    assert data_of(next(reader)) == bytes(range(1, 9))
    assert outcome(lambda: next(reader)) == (
        StreamError, "invalid frame header: descriptor_length 8 is below minimum 10")
    assert data_of(next(reader)) == bytes(range(1, 9))
    assert list(reader) == []


def test_a_corrupt_descriptor_is_an_invalid_descriptor_error():
    frame = bytearray(FRAME)
    frame[14] = 0x7F  # not an element type
    error = outcome(lambda: next(StreamReader(bytes(frame))))
    assert error[0] is velmir.InvalidDescriptorError
    assert not error[1].startswith("format error")


def test_a_file_that_grows_yields_more_after_a_clean_end(tmp_path):
    path = tmp_path / "growing"
    path.write_bytes(FRAME)
    reader = StreamReader(str(path))
    assert len(list(reader)) == 1
    with open(path, "ab") as file:
        file.write(FRAME)
    assert len(list(reader)) == 1


# --- close, finish and context managers -------------------------------------------------

def test_close_twice_and_a_closed_reader_is_exhausted():
    reader = StreamReader(FRAME + FRAME)
    assert reader.close() is None
    assert reader.close() is None
    assert list(reader) == []


def test_reader_context_manager_closes_and_lets_exceptions_through():
    with StreamReader(FRAME) as reader:
        assert iter(reader) is reader
    assert list(reader) == []
    with pytest.raises(ZeroDivisionError):
        with StreamReader(FRAME) as reader:
            1 / 0
    assert list(reader) == []
    assert reader.__exit__(None, None, None) is False


FINISHED = "this stream has been finished; create a new StreamWriter to write more"


def test_finish_twice_then_writes_are_refused():
    writer = StreamWriter()
    writer.write(small_tensor())
    before = writer.getvalue()
    assert writer.finish() is None
    assert writer.finish() is None
    assert outcome(lambda: writer.write(small_tensor())) == (StreamError, FINISHED)
    assert outcome(lambda: writer.write(5)) == (TypeError, "expected a velmir.Tensor or a velmir.Composite")
    assert writer.getvalue() == before == FRAME


def test_getvalue():
    writer = StreamWriter()
    assert writer.getvalue() == b""
    writer.write(small_tensor())
    assert writer.getvalue() == writer.getvalue() == FRAME
    assert writer.getvalue() is not writer.getvalue()


def test_getvalue_of_a_large_stream_holds_every_byte():
    # Past the sizes at which the copy runs without the interpreter lock and in
    # pieces; an odd length puts the second item at another alignment.
    data = os.urandom(4099) * (33 * 1024 * 1024 // 4099 + 1)
    big = Tensor(data, velmir.uint8, [len(data)])
    writer = StreamWriter()
    writer.write(big)
    first = writer.getvalue()
    assert first == big.descriptor.encode() + data
    writer.write(small_tensor())
    assert writer.getvalue() == first + FRAME
    writer.finish()
    assert writer.getvalue() == first + FRAME


def test_a_writer_with_a_destination_has_no_value(tmp_path):
    path = tmp_path / "out"
    path.write_bytes(b"old contents")
    writer = StreamWriter(str(path))
    assert path.read_bytes() == b""
    assert outcome(writer.getvalue) == (
        StreamError, "this writer has a destination; its bytes were written there, not buffered in memory")


def test_writer_context_manager_finishes_also_when_the_block_raises(tmp_path):
    path = tmp_path / "out"
    before = open_descriptors()
    with pytest.raises(ZeroDivisionError):
        with StreamWriter(str(path)) as writer:
            writer.write(small_tensor())
            1 / 0
    assert open_descriptors() == before
    assert path.read_bytes() == FRAME
    assert outcome(lambda: writer.write(small_tensor())) == (StreamError, FINISHED)
    assert writer.__exit__() is False


def test_a_failed_write_leaves_the_writer_writing():
    writer = StreamWriter()
    assert outcome(lambda: writer.write("tensor")) == (TypeError, "expected a velmir.Tensor or a velmir.Composite")
    writer.write(small_tensor())
    assert writer.getvalue() == FRAME


def test_writing_takes_no_reference_and_copies_nothing_into_the_tensor():
    tensor = small_tensor()
    count = sys.getrefcount(tensor)
    writer = StreamWriter()
    writer.write(tensor)
    assert sys.getrefcount(tensor) == count


# --- threads ----------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda reader, writer: next(reader),
    lambda reader, writer: reader.close(),
    lambda reader, writer: iter(reader),
    lambda reader, writer: reader.__enter__(),
    lambda reader, writer: reader.__exit__(None, None, None),
])
def test_reader_methods_on_another_thread(call):
    reader = StreamReader(FRAME)
    kind, text = on_another_thread(lambda: call(reader, None))
    assert issubclass(kind, BaseException) and not issubclass(kind, Exception)
    assert internal_failure_text("velmir::stream::StreamReader") in text
    # Nothing changed.
    assert data_of(next(reader)) == bytes(range(1, 9))


@pytest.mark.parametrize("call", [
    lambda writer: writer.write(small_tensor()),
    lambda writer: writer.write(5),
    lambda writer: writer.finish(),
    lambda writer: writer.getvalue(),
    lambda writer: writer.__enter__(),
    lambda writer: writer.__exit__(),
])
def test_writer_methods_on_another_thread(call):
    writer = StreamWriter()
    kind, text = on_another_thread(lambda: call(writer))
    assert issubclass(kind, BaseException) and not issubclass(kind, Exception)
    assert internal_failure_text("velmir::stream::StreamWriter") in text
    writer.write(small_tensor())
    assert writer.getvalue() == FRAME


def test_the_binding_parses_arguments_before_the_thread_check():
    writer = StreamWriter()
    kind, _ = on_another_thread(lambda: writer.write())
    assert kind is TypeError


@pytest.mark.parametrize("make,name", [
    (lambda path: StreamReader(path), "StreamReader"),
    (lambda path: StreamWriter(path), "StreamWriter"),
])
def test_a_drop_on_another_thread_is_reported_and_releases_the_transport(tmp_path, monkeypatch, make, name):
    path = tmp_path / "s"
    path.write_bytes(FRAME)
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: reports.append(str(report.exc_value)))
    before = open_descriptors()
    holder = [make(str(path))]
    assert open_descriptors() == before + 1
    thread = threading.Thread(target=holder.clear)
    thread.start()
    thread.join()
    gc.collect()
    assert reports == [f"velmir::stream::{name} is unsendable, but is being dropped on another thread"]
    assert open_descriptors() == before


# --- descriptors are not leaked ---------------------------------------------------------

def test_the_descriptor_count_is_unchanged_after_many_cycles(tmp_path):
    path = str(tmp_path / "s")
    with open(path, "wb") as file:
        file.write(FRAME)
    before = open_descriptors()
    for _ in range(300):
        with StreamWriter(path + ".out") as writer:
            writer.write(small_tensor())
        reader = StreamReader(path)
        assert len(list(reader)) == 1
        reader.close()
        with open(path, "rb") as file:
            StreamReader(file)
            StreamWriter(file)
        StreamWriter(path + ".dropped")
        with pytest.raises(velmir.FileError):
            StreamReader(path + ".missing")
    gc.collect()
    assert open_descriptors() == before


def test_duplicates_are_close_on_exec_and_above_the_standard_descriptors(tmp_path):
    import fcntl
    path = tmp_path / "s"
    path.write_bytes(FRAME)
    with open(path, "rb") as file:
        reader = StreamReader(file)
        [new] = [int(fd) for fd in os.listdir("/proc/self/fd")
                 if int(fd) != file.fileno() and os.path.realpath(f"/proc/self/fd/{fd}") == str(path)]
        assert new >= 3
        assert fcntl.fcntl(new, fcntl.F_GETFD) & fcntl.FD_CLOEXEC
        reader.close()


def test_classes_are_final():
    for cls in (StreamReader, StreamWriter):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


# --- composites -------------------------------------------------------------------------

def group(*members):
    return velmir.Composite("group", shape=[], dtype=velmir.float32, members=list(members))


def head_of(composite):
    return composite.descriptor.encode()


def nested(levels):
    """`levels` group heads, each holding the next, around one small tensor."""
    item = small_tensor()
    for _ in range(levels):
        item = group(item)
    return item


def test_a_composite_is_its_head_then_its_members_depth_first():
    inner = group(small_tensor(9))
    outer = group(small_tensor(1), inner)
    expected = head_of(outer) + FRAME + head_of(inner) + written(small_tensor(9))
    writer = StreamWriter()
    writer.write_composite(outer)
    assert writer.getvalue() == expected
    assert written(outer) == expected


def test_composites_read_back():
    outer = group(small_tensor(1), group(small_tensor(9)), small_tensor(17))
    [back] = list(StreamReader(written(outer, small_tensor())))[:1]
    assert isinstance(back, velmir.Composite)
    assert back.member_count == 3
    assert isinstance(back.members[1], velmir.Composite)
    assert [data_of(m) for m in (back.members[0], back.members[2])] == [bytes(range(1, 9)), bytes(range(17, 25))]
    assert written(back) == written(outer)
    assert sys.getrefcount(back) == 2


def test_write_composite_takes_only_composites():
    writer = StreamWriter()
    with pytest.raises(TypeError) as caught:
        writer.write_composite(small_tensor())
    assert str(caught.value) == "'Tensor' object is not an instance of 'Composite'"
    assert caught.value.__notes__ == ["while processing 'composite'"]
    writer.finish()
    assert outcome(lambda: writer.write_composite(5))[0] is TypeError
    assert outcome(lambda: writer.write_composite(group(small_tensor()))) == (StreamError, FINISHED)
    assert outcome(lambda: writer.write(group(small_tensor()))) == (StreamError, FINISHED)
    assert writer.getvalue() == b""


def test_write_composite_on_another_thread():
    writer = StreamWriter()
    composite = group(small_tensor())
    kind, text = on_another_thread(lambda: writer.write_composite(composite))
    assert issubclass(kind, BaseException) and not issubclass(kind, Exception)
    assert internal_failure_text("velmir::stream::StreamWriter") in text
    assert writer.getvalue() == b""


@pytest.mark.parametrize("levels,limit,fails", [
    (1, 0, True), (1, 1, False), (2, 1, True), (2, 2, False), (64, None, False), (64, 63, True),
])
def test_the_depth_limit_at_and_past_its_value(levels, limit, fails):
    reader = StreamReader(written(nested(levels)), max_composite_depth=limit)
    if fails:
        assert outcome(lambda: next(reader)) == (
            StreamError, f"composite nesting too deep: exceeded limit of {limit}")
    else:
        assert isinstance(next(reader), velmir.Composite)


def test_a_stream_deeper_than_a_composite_can_hold_is_refused_without_a_crash():
    head = head_of(group(small_tensor()))
    stream = head * 100_000 + FRAME
    reader = StreamReader(stream, max_composite_depth=2**64 - 1)
    assert outcome(lambda: next(reader)) == (
        velmir.InvalidDescriptorError, "composite nesting too deep: exceeded limit of 64")
    assert list(reader) == []


def test_an_end_inside_a_composite():
    stream = written(group(small_tensor(1), small_tensor(9)))
    head = len(head_of(group(small_tensor(1), small_tensor(9))))
    assert outcome(lambda: next(StreamReader(stream[:head + len(FRAME)]))) == (
        StreamError, "torn composite: head declares 2 member(s), stream ended after 1")
    assert outcome(lambda: next(StreamReader(stream[:head]))) == (
        StreamError, "torn composite: head declares 2 member(s), stream ended after 0")
    assert outcome(lambda: next(StreamReader(stream[:head + 5]))) == (StreamError, "unexpected end of stream")


@pytest.mark.parametrize("write", [StreamWriter.write, StreamWriter.write_composite])
def test_a_refused_composite_leaves_nothing_and_the_writer_usable(write):
    # The refused buffer sits in the last member of a nested composite: every node
    # is checked before the head's first byte.
    refused = group(small_tensor(1), group(small_tensor(9), event_synced_tensor()))
    writer = StreamWriter(cross_machine=True)
    writer.write(small_tensor())
    assert outcome(lambda: write(writer, refused)) == (
        StreamError,
        "buffer[0] sync_mode 0x01 is invalid for cross-machine transport (must be 0x00 ProducerSynced)")
    assert writer.getvalue() == FRAME
    accepted = group(small_tensor(1), group(small_tensor(9)))
    write(writer, accepted)
    assert writer.getvalue() == FRAME + written(accepted)

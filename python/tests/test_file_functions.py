import pathlib
import struct
import sys
import threading

import crc32c
import numpy as np
import pytest

import velmir

F32 = velmir.float32
VECTORS = pathlib.Path(__file__).resolve().parents[2] / "io" / "tests" / "data"


def read_hex_vector(name):
    """Lines of hex bytes or "zeros N"; '#' starts a comment (as the C++ tests read it)."""
    out = bytearray()
    for line in (VECTORS / name).read_text().splitlines():
        line = line.split("#")[0].strip()
        if not line:
            continue
        if line.startswith("zeros"):
            out += bytes(int(line.split()[1]))
        else:
            out += bytes.fromhex("".join(line.split()))
    return bytes(out)


def tensor(count=4, fill=0):
    return velmir.Tensor(bytes([fill]) * (4 * count), F32, [count])


def halves():
    a = velmir.Tensor(bytes(range(16)), F32, [4], shard=velmir.Shard([8], [0]))
    b = velmir.Tensor(bytes(range(16, 32)), F32, [4], shard=velmir.Shard([8], [4]))
    return velmir.Composite("partition", shape=[8], dtype=F32, members=[a, b])


def nested():
    """w with members [tensor, composite(tensor, tensor)]: names w.0, w.1, w.1.0, w.1.1."""
    return velmir.Composite("group", shape=[8], dtype=F32, members=[tensor(), halves()])


def trailer(data):
    index_offset, index_length, kv_offset, kv_length, crc = struct.unpack_from("<QQQII", data, len(data) - 40)
    return index_offset, index_length, kv_offset, kv_length, crc


def index_names(data):
    index_offset, _, _, _, _ = trailer(data)
    (count,) = struct.unpack_from("<Q", data, index_offset)
    at, names = index_offset + 8, []
    for _ in range(count):
        (length,) = struct.unpack_from("<H", data, at)
        names.append(data[at + 2:at + 2 + length].decode())
        at += 2 + length + 32
    return names


@pytest.fixture
def existing(tmp_path):
    """A file already at the path, which refused saves must leave as it is."""
    path = tmp_path / "existing.vlmr"
    velmir.save(str(path), {"old": tensor(fill=7)})
    return path, path.read_bytes()


# --- the file layout ---------------------------------------------------------


def test_one_tensor_file_byte_for_byte(tmp_path):
    path = tmp_path / "one.vlmr"
    velmir.save(str(path), {"w": velmir.Tensor(bytes(range(24)), F32, [2, 3])}, kv={"model": "demo"})
    data = path.read_bytes()
    assert data == read_hex_vector("one_tensor_file.hex")
    index_offset, index_length, _, _, crc = trailer(data)
    assert crc == crc32c.crc32c(data[index_offset:index_offset + index_length])


def test_empty_dict_is_a_valid_container(tmp_path):
    path = str(tmp_path / "empty.vlmr")
    velmir.save(path, {})
    data = pathlib.Path(path).read_bytes()
    assert len(data) == 64 + 8 + 40
    assert trailer(data)[2:4] == (0, 0)
    assert velmir.load(path) == {}
    assert velmir.load_kv(path) == {}


def test_absent_none_and_empty_kv_write_identical_files(tmp_path):
    tensors = {"w": tensor()}
    variants = [{}, {"kv": None}, {"kv": {}}]
    files = []
    for i, extra in enumerate(variants):
        path = tmp_path / f"{i}.vlmr"
        velmir.save(str(path), tensors, **extra)
        files.append(path.read_bytes())
    assert files[0] == files[1] == files[2]


def test_composite_members_are_named_from_the_key(tmp_path):
    path = tmp_path / "c.vlmr"
    velmir.save(str(path), {"w": nested(), "x": tensor()})
    assert index_names(path.read_bytes()) == ["w", "w.0", "w.1", "w.1.0", "w.1.1", "x"]


# --- save: arguments and values refused before the path is opened ------------


@pytest.mark.parametrize("path", [pathlib.Path("x.vlmr"), b"x.vlmr", 3])
def test_path_must_be_a_str(tmp_path, monkeypatch, path):
    monkeypatch.chdir(tmp_path)
    for call in (lambda: velmir.save(path, {}), lambda: velmir.load(path), lambda: velmir.load_kv(path)):
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == f"'{type(path).__name__}' object is not an instance of 'str'"
        assert info.value.__notes__ == ["while processing 'path'"]
    assert list(tmp_path.iterdir()) == []


def test_path_with_a_nul_character_is_refused(tmp_path):
    prefix = str(tmp_path / "a")
    for call in (lambda p: velmir.save(p, {}), velmir.load, velmir.load_kv):
        with pytest.raises(ValueError, match="embedded null character in path") as info:
            call(prefix + "\0b.vlmr")
        assert info.value.__notes__ == ["while processing 'path'"]
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("kwargs,argument,expected", [
    ({"tensors": [1]}, "tensors", "dict"),
    ({"tensors": {}, "kv": [("a", 1)]}, "kv", "dict"),
])
def test_tensors_and_kv_must_be_dicts(tmp_path, kwargs, argument, expected):
    with pytest.raises(TypeError) as info:
        velmir.save(str(tmp_path / "x.vlmr"), **kwargs)
    assert str(info.value).endswith(f"object is not an instance of '{expected}'")
    assert info.value.__notes__ == [f"while processing '{argument}'"]


def test_dict_subclasses_are_walked_directly(tmp_path):
    class Odd(dict):
        def items(self):
            raise AssertionError("not called")

        def __iter__(self):
            raise AssertionError("not called")

    path = str(tmp_path / "x.vlmr")
    velmir.save(path, Odd(w=tensor()), kv=Odd(k=1))
    assert list(velmir.load(path)) == ["w"]
    assert velmir.load_kv(path) == {"k": 1}


def test_a_value_that_is_no_tensor_leaves_the_file(existing):
    path, before = existing
    with pytest.raises(velmir.UnsupportedError) as info:
        velmir.save(str(path), {"w": tensor(), "n": 3})
    assert str(info.value) == "velmir.save() only accepts velmir.Tensor and velmir.Composite values"
    assert path.read_bytes() == before


@pytest.mark.parametrize("tensors,kv", [({1: tensor()}, None), ({}, {2: 1})])
def test_keys_must_be_str_without_a_note(existing, tensors, kv):
    path, before = existing
    with pytest.raises(TypeError) as info:
        velmir.save(str(path), tensors, kv=kv)
    assert str(info.value) == "'int' object is not an instance of 'str'"
    assert not hasattr(info.value, "__notes__")
    assert path.read_bytes() == before


@pytest.mark.parametrize("value,error,text", [
    (2**63, OverflowError, None),
    (-2**63 - 1, OverflowError, None),
    (bytearray(b"x"), velmir.FileError,
     "unsupported KV value type: bytearray (expected bool, int, float, str, bytes, or list)"),
    (None, velmir.FileError, "unsupported KV value type: NoneType (expected bool, int, float, str, bytes, or list)"),
    ((1, 2), velmir.FileError, "unsupported KV value type: tuple (expected bool, int, float, str, bytes, or list)"),
    ([], velmir.FileError, "KV array must not be empty"),
    ([1, None], velmir.FileError,
     "unsupported KV value type: NoneType (expected bool, int, float, str, bytes, or list)"),
    ([[1]], velmir.FileError, "invalid frame header: KV array elements must not be arrays"),
    ([1, [2]], velmir.FileError, "invalid frame header: KV array elements must not be arrays"),
    ([1, "a"], velmir.FileError, "invalid frame header: KV array elements must all have the same type"),
    ([1, True], velmir.FileError, "invalid frame header: KV array elements must all have the same type"),
    ("\ud800", UnicodeEncodeError, None),
    # A type from outside the interpreter is named with its module.
    (np.bool_(True), velmir.FileError,
     "unsupported KV value type: numpy.bool (expected bool, int, float, str, bytes, or list)"),
    ([np.float32(1)], velmir.FileError,
     "unsupported KV value type: numpy.float32 (expected bool, int, float, str, bytes, or list)"),
])
def test_refused_kv_values_leave_the_file(existing, value, error, text):
    path, before = existing
    with pytest.raises(error) as info:
        velmir.save(str(path), {"w": tensor()}, kv={"a": 1, "k": value})
    if text is not None:
        assert str(info.value) == text
        assert info.value.args == (text,)
    assert info.value.__notes__ == ["while processing 'kv' key 'k'"]
    assert path.read_bytes() == before


@pytest.mark.parametrize("tensors,kv,error,note", [
    ({"\ud800": tensor()}, None, UnicodeEncodeError, "while processing 'tensors' key '\\ud800'"),
    ({"w": tensor(), "x\udfff": halves()}, None, UnicodeEncodeError, "while processing 'tensors' key 'x\\udfff'"),
    ({"w": tensor(), "n": 3}, None, velmir.UnsupportedError, "while processing 'tensors' key 'n'"),
    ({"w": tensor()}, {"\ud800": 1}, UnicodeEncodeError, "while processing 'kv' key '\\ud800'"),
    ({"w": tensor()}, {"k": 2**63}, OverflowError, "while processing 'kv' key 'k'"),
])
def test_conversion_failures_name_the_argument_and_the_key(existing, tensors, kv, error, note):
    path, before = existing
    with pytest.raises(error) as info:
        velmir.save(str(path), tensors, kv=kv)
    assert info.value.__notes__ == [note]
    assert path.read_bytes() == before


def test_a_deeply_nested_list_is_refused_without_recursing(existing):
    path, before = existing
    value = []
    for _ in range(100_000):
        value = [value]
    with pytest.raises(velmir.FileError, match="must not be arrays"):
        velmir.save(str(path), {}, kv={"k": value})
    assert path.read_bytes() == before


@pytest.mark.parametrize("tensors,kv,error,text", [
    ({"": tensor()}, None, velmir.FileError, "tensor name must not be empty"),
    ({"a" * 65536: tensor()}, None, velmir.FileError, "tensor name too long: 65536 bytes (max 65535)"),
    ({"w": tensor()}, {"": 1}, velmir.FileError, "KV key must not be empty"),
    ({"w": tensor()}, {"k" * 65536: 1}, velmir.FileError, "KV key too long: 65536 bytes (max 65535)"),
    ({"c": halves(), "c.0": tensor()}, None, velmir.FileError, 'duplicate tensor name: "c.0"'),
    ({"c.1": tensor(), "c": halves()}, None, velmir.FileError, 'duplicate tensor name: "c.1"'),
])
def test_writer_refusals_come_before_the_file_is_opened(existing, tmp_path, tensors, kv, error, text):
    path, before = existing
    with pytest.raises(error) as info:
        velmir.save(str(path), tensors, kv=kv)
    assert str(info.value) == text
    assert path.read_bytes() == before
    fresh = tmp_path / "fresh.vlmr"
    with pytest.raises(error):
        velmir.save(str(fresh), tensors, kv=kv)
    assert not fresh.exists()


def test_an_unwritable_path_is_an_io_error(tmp_path):
    with pytest.raises(velmir.FileError) as info:
        velmir.save(str(tmp_path / "missing" / "x.vlmr"), {})
    assert str(info.value) == "I/O error: No such file or directory (os error 2)"
    assert info.value.args == (str(info.value),)
    assert info.value.errno is None and info.value.filename is None


def test_a_save_cut_short_by_the_disk_leaves_the_old_file(existing, run_python):
    path, before = existing
    # A file size limit stands in for a full disk: the write fails with EFBIG.
    out = run_python(f"""
        import resource, signal, os
        import velmir
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, hard))
        try:
            velmir.save({str(path)!r}, {{"big": velmir.Tensor(bytes(1 << 20), velmir.uint8, [1 << 20])}})
        except velmir.FileError as error:
            print(error)
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        print(sorted(os.listdir({str(path.parent)!r})))
        print(list(velmir.load({str(path)!r})))
    """)
    assert out.splitlines() == ["I/O error: File too large (os error 27)", "['existing.vlmr']", "['old']"]
    assert path.read_bytes() == before


def test_a_save_replaces_through_links_and_keeps_the_mode(existing):
    path, _ = existing
    path.chmod(0o640)
    link = path.parent / "link.vlmr"
    link.symlink_to(path.name)
    velmir.save(str(link), {"new": tensor()})
    assert link.is_symlink()
    assert list(velmir.load(str(path))) == ["new"]
    assert path.stat().st_mode & 0o7777 == 0o640
    assert sorted(p.name for p in path.parent.iterdir()) == ["existing.vlmr", "link.vlmr"]


def test_a_save_to_a_device_writes_in_place():
    velmir.save("/dev/null", {"w": tensor()})


# --- kv values ---------------------------------------------------------------


def test_kv_values_come_back_in_order(tmp_path):
    class Text(str):
        pass

    path = str(tmp_path / "kv.vlmr")
    kv = {
        "model": "demo", "layers": 12, "quantized": False, "yes": True, "ratio": 1.5, "blob": b"\x00\xff",
        "min": -2**63, "max": 2**63 - 1, "ints": [1, -2], "names": ["a", "b"], "flags": [True, False],
        "floats": [0.5, -1.0], "blobs": [b"", b"x"], Text("sub"): Text("class"),
    }
    velmir.save(path, {}, kv=kv)
    back = velmir.load_kv(path)
    assert back == kv
    assert list(back) == list(kv)
    assert type(back["yes"]) is bool and type(back["layers"]) is int and type(back["sub"]) is str


def test_the_three_item_example(tmp_path):
    path = str(tmp_path / "kv.vlmr")
    velmir.save(path, {"w": tensor()}, kv={"model": "demo", "layers": 12, "quantized": False})
    assert list(velmir.load_kv(path).items()) == [("model", "demo"), ("layers", 12), ("quantized", False)]


def test_an_unsigned_value_from_another_writer_is_an_int(tmp_path):
    path = tmp_path / "kv.vlmr"
    velmir.save(str(path), {}, kv={"n": -1})
    data = bytearray(path.read_bytes())
    _, _, kv_offset, _, _ = trailer(data)
    tag_at = kv_offset + 4 + 2 + 1
    assert data[tag_at] == 2  # signed 64-bit
    data[tag_at] = 3  # unsigned 64-bit; the section is outside the checksum
    path.write_bytes(bytes(data))
    assert velmir.load_kv(str(path)) == {"n": 2**64 - 1}


# --- load --------------------------------------------------------------------


def test_round_trip_keeps_descriptors_and_bytes(tmp_path):
    first, second = tmp_path / "a.vlmr", tmp_path / "b.vlmr"
    csr = velmir.Tensor(bytes(range(8)), F32, [2, 3], layout=velmir.CsrLayout(nnz=2),
                        aux_buffers=[bytes(range(16)), bytes(24)])
    tensors = {"t": velmir.Tensor(bytes(range(24)), F32, [2, 3]), "csr": csr, "c": nested()}
    velmir.save(str(first), tensors, kv={"k": 1})
    loaded = velmir.load(str(first))
    assert list(loaded) == ["t", "csr", "c"]
    for name, original in tensors.items():
        assert loaded[name].descriptor == original.descriptor
    assert loaded["c"] == tensors["c"]
    assert loaded["csr"].layout == velmir.CsrLayout(nnz=2)
    assert loaded["csr"].buffer_count == 3
    velmir.save(str(second), loaded, kv={"k": 1})
    assert second.read_bytes() == first.read_bytes()


def test_loaded_objects_get_their_own_dtype_and_device(tmp_path):
    path = str(tmp_path / "x.vlmr")
    velmir.save(path, {"t": tensor(), "c": halves()})
    loaded = velmir.load(path)
    for obj in loaded.values():
        assert obj.dtype == F32 and obj.dtype is not F32
    assert loaded["t"].device == velmir.Device("cpu") and loaded["t"].device is not velmir.device.cpu
    assert loaded["c"].members[0].dtype is not loaded["c"].members[1].dtype


def test_a_loaded_tensor_keeps_the_objects_it_first_reports(tmp_path):
    path = str(tmp_path / "x.vlmr")
    unified = velmir.Device("cuda", 3, "unified")
    velmir.save(path, {"t": velmir.Tensor(bytes(16), F32, [4], unified)})
    first, second = velmir.load(path)["t"], velmir.load(path)["t"]
    # Objects made at first use are kept: the handles share the tensor's Device.
    assert "device=velmir.Device(kind='cuda', device_id=0, memory_class='unified')" in repr(first)
    assert first.buffer_handles[0].device is first.device
    assert first.device is first.device and first.dtype is first.dtype
    assert second.dtype is not first.dtype and second.device is not first.device
    assert (first.device, second.dtype) == (velmir.Device("cuda", 0, "unified"), F32)


def test_loaded_tensors_outlive_the_file(tmp_path):
    path, copy = tmp_path / "x.vlmr", tmp_path / "copy.vlmr"
    velmir.save(str(path), {"w": velmir.Tensor(bytes(range(24)), F32, [2, 3])})
    original = path.read_bytes()
    loaded = velmir.load(str(path))
    path.unlink()
    velmir.save(str(path), {"w": tensor(6, fill=9)})
    path.unlink()
    velmir.save(str(copy), loaded)
    assert copy.read_bytes() == original


@pytest.mark.parametrize("names,expected", [
    (None, ["w", "x"]),
    ([], []),
    (["x"], ["x"]),
    (("x", "w"), ["x", "w"]),
    (["x", "x"], ["x"]),
    (["w", "w.0", "w.1.1"], ["w"]),
    (["w.0", "w.1.1", "w"], ["w.0", "w.1.1", "w"]),
    (["w.1", "w.1.0", "w"], ["w.1", "w"]),
])
def test_names_select_with_the_consumed_set(tmp_path, names, expected):
    path = str(tmp_path / "c.vlmr")
    velmir.save(path, {"w": nested(), "x": tensor()})
    loaded = velmir.load(path, names=names)
    assert list(loaded) == expected
    kinds = {"w": velmir.Composite, "w.1": velmir.Composite}
    for name in expected:
        assert type(loaded[name]) is kinds.get(name, velmir.Tensor)


def many_with_a_composite(count, composite_at):
    """count small tensors t0, t1, ... with the composite w (members w.0, w.1, w.1.0,
    w.1.1) saved in their midst."""
    tensors = {}
    for i in range(count):
        if i == composite_at:
            tensors["w"] = nested()
        tensors[f"t{i}"] = tensor(1, fill=i % 251)
    return tensors


def test_loads_of_many_items_keep_the_order_bytes_and_consumed_set(tmp_path):
    # More items than the reader hands over at once, the composite's members
    # running across such a boundary.
    first, second = tmp_path / "a.vlmr", tmp_path / "b.vlmr"
    tensors = many_with_a_composite(700, 254)
    velmir.save(str(first), tensors)
    loaded = velmir.load(str(first))
    assert list(loaded) == list(tensors)
    velmir.save(str(second), loaded)
    assert second.read_bytes() == first.read_bytes()

    names = ["w.1.1"] + [f"t{i}" for i in range(699, -1, -1)] + ["w", "w.0", "t5", "w.1.1"]
    selected = velmir.load(str(first), names=names)
    assert list(selected) == ["w.1.1"] + [f"t{i}" for i in range(699, -1, -1)] + ["w"]
    assert all(np.asarray(selected[f"t{i}"].buffer(0))[0] == i % 251 for i in range(700))
    assert selected["w"] == tensors["w"]


def row_at(data, name):
    """Where the index row of `name` keeps its offsets (after its name)."""
    index_offset = trailer(data)[0]
    encoded = name.encode()
    return data.index(struct.pack("<H", len(encoded)) + encoded, index_offset) + 2 + len(encoded)


def test_a_failure_after_whole_batches_returns_nothing(tmp_path):
    path = tmp_path / "many.vlmr"
    velmir.save(str(path), many_with_a_composite(700, 10))
    with pytest.raises(velmir.FileError) as info:
        velmir.load(str(path), names=[f"t{i}" for i in range(700)] + ["nope"])
    assert str(info.value) == 'tensor not found: "nope"'

    # The data of t650 moved past the end of the file (the index no longer checksummed).
    data = bytearray(path.read_bytes())
    struct.pack_into("<Q", data, row_at(data, "t650") + 12, len(data) - 2)
    data[12] &= ~0x4
    path.write_bytes(bytes(data))
    with pytest.raises(velmir.FileError, match="^unexpected end of stream$"):
        velmir.load(str(path))
    assert len(velmir.load(str(path), names=["t649", "t651"])) == 2


def test_an_unknown_name_returns_nothing(tmp_path):
    path = str(tmp_path / "x.vlmr")
    velmir.save(path, {"w": tensor()})
    with pytest.raises(velmir.FileError) as info:
        velmir.load(path, names=["w", "nope"])
    assert str(info.value) == 'tensor not found: "nope"'


@pytest.mark.parametrize("names,text", [
    ("w", "names must be a sequence of str, not a str"),
    (5, "'int' object is not an instance of 'Sequence'"),
    ({"w"}, "'set' object is not an instance of 'Sequence'"),
    (["w", 1], "'int' object is not an instance of 'str'"),
])
def test_names_must_be_a_sequence_of_str(tmp_path, names, text):
    with pytest.raises(TypeError) as info:
        velmir.load(str(tmp_path / "never-opened.vlmr"), names=names)
    assert str(info.value) == text
    assert info.value.__notes__ == ["while processing 'names'"]


def test_a_missing_file_fails_even_with_no_names(tmp_path):
    for call in (lambda p: velmir.load(p, names=[]), velmir.load_kv):
        with pytest.raises(velmir.FileError) as info:
            call(str(tmp_path / "missing.vlmr"))
        assert str(info.value) == "I/O error: No such file or directory (os error 2)"


def test_damaged_files_are_refused(tmp_path):
    path = tmp_path / "x.vlmr"
    velmir.save(str(path), {"w": tensor()}, kv={"model": "demo"})
    data = path.read_bytes()
    index_offset, index_length, _, _, crc = trailer(data)

    bad_crc = bytearray(data)
    struct.pack_into("<I", bad_crc, len(data) - 12, crc ^ 1)
    path.write_bytes(bytes(bad_crc))
    computed = crc32c.crc32c(data[index_offset:index_offset + index_length])
    text = f"index CRC-32C mismatch: stored 0x{crc ^ 1:08X}, computed 0x{computed:08X}"
    for call in (velmir.load, velmir.load_kv):
        with pytest.raises(velmir.FileError) as info:
            call(str(path))
        assert str(info.value) == text

    path.write_bytes(data[:-1])
    with pytest.raises(velmir.FileError, match="^invalid trailer magic$"):
        velmir.load(str(path))
    path.write_bytes(b"NOTAFILE" + data[8:])
    with pytest.raises(velmir.FileError, match="^invalid file magic: expected VLMRFILE$"):
        velmir.load_kv(str(path))


def descriptor_at_64(data):
    (length,) = struct.unpack_from("<I", data, 64 + 6)
    return 64 + length


def test_buffers_shorter_than_the_descriptor_addresses_load_and_are_guarded(tmp_path):
    path = tmp_path / "crafted.vlmr"
    csr = velmir.Tensor(bytes(8), F32, [2, 3], layout=velmir.CsrLayout(nnz=2), aux_buffers=[bytes(16), bytes(24)])
    velmir.save(str(path), {"csr": csr})
    data = bytearray(path.read_bytes())
    nnz_at = 64 + 20 + 2 * 8 + 8  # header, shape, byte offset, then the layout payload
    assert struct.unpack_from("<Q", data, nnz_at) == (2,)
    struct.pack_into("<Q", data, nnz_at, 4)  # four values declared, two stored
    path.write_bytes(bytes(data))

    loaded = velmir.load(str(path))["csr"]
    assert loaded.nnz == 4
    assert [h.byte_size for h in loaded.buffer_handles] == [8, 16, 24]
    with pytest.raises(velmir.BufferError) as info:
        loaded.values
    assert str(info.value) == "tensor addresses 8 bytes past its buffer's 8 bytes"
    with pytest.raises(velmir.BufferError):
        loaded.col_indices
    assert loaded.buffer(0).shape == (8,)


def test_dense_data_shorter_than_its_shape_loads_and_is_guarded(tmp_path):
    path = tmp_path / "crafted.vlmr"
    velmir.save(str(path), {"w": velmir.Tensor(bytes(20), F32, [5])})
    data = bytearray(path.read_bytes())
    assert struct.unpack_from("<Q", data, 64 + 20) == (5,)
    struct.pack_into("<Q", data, 64 + 20, 6)
    path.write_bytes(bytes(data))
    loaded = velmir.load(str(path))["w"]
    assert loaded.shape == (6,)
    assert loaded.buffer_handles[0].byte_size == 20
    assert loaded.buffer(0).shape == (20,)
    text = "tensor addresses 4 bytes past its buffer's 20 bytes"
    for export in (lambda: np.asarray(loaded), loaded.__dlpack__):
        with pytest.raises(velmir.BufferError) as info:
            export()
        assert str(info.value) == text


# --- ownership and the interpreter lock --------------------------------------


def test_references_are_given_back(tmp_path):
    path = str(tmp_path / "x.vlmr")
    t = tensor()
    view = t.buffer(0)  # a store borrowed from t
    c = halves()
    counts = [sys.getrefcount(obj) for obj in (t, view, c)]
    velmir.save(path, {"t": t, "v": view, "c": c})
    assert [sys.getrefcount(obj) for obj in (t, view, c)] == counts
    loaded = velmir.load(path)
    held = {name: sys.getrefcount(loaded[name]) for name in loaded}
    assert held == {"t": 2, "v": 2, "c": 2}  # the dict's and the argument's
    member = loaded["c"].members[0]
    assert sys.getrefcount(member) == 3  # the composite's too


def test_the_lock_is_released_during_a_large_save_and_load(tmp_path):
    path = str(tmp_path / "big.vlmr")
    big = velmir.Tensor(bytes(256 << 20), velmir.uint8, [256 << 20])
    ticks = 0
    stop = threading.Event()
    started = threading.Event()

    def spin():
        nonlocal ticks
        started.set()
        while not stop.is_set():
            ticks += 1

    worker = threading.Thread(target=spin)
    worker.start()
    started.wait()
    try:
        before = ticks
        velmir.save(path, {"big": big})
        during_save = ticks - before
        before = ticks
        loaded = velmir.load(path)
        during_load = ticks - before
    finally:
        stop.set()
        worker.join()
    assert loaded["big"].shape == (256 << 20,)
    # With the lock held throughout, the other thread could not have run at all.
    assert during_save > 1000
    assert during_load > 1000

#include "files/file_functions.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/entry.hpp"
#include "binding/error_mapping.hpp"
#include "binding/fetched_exception.hpp"
#include "binding/module.hpp"
#include "binding/unlocked.hpp"
#include "files/file_item.hpp"
#include "files/kv_conversion.hpp"
#include "files/save_entry.hpp"
#include "velmir/io/file/reader.hpp"
#include "velmir/io/os_file.hpp"

namespace velmir::py {
namespace {

// The path argument: a str only (bytes and path-like objects are refused), taken as
// UTF-8. TypeError "'{}' object is not an instance of 'str'"; ValueError for a NUL
// character, which no file name can hold and which would otherwise end the name
// early.
std::string py_to_path(PyObject* object) {
  const std::string_view text = py_to_str(object);
  if (text.find('\0') != std::string_view::npos) raise(PyExc_ValueError, "embedded null character in path");
  return std::string(text);
}

// An io failure: InvalidDescriptorError with the core text for a carried core
// error; FileError with the io error's display text for every other kind.
[[noreturn]] void io_err_to_py(const io::Error& error) {
  raise_io_error(error, raise_io_display<ExceptionClass::FileError>);
}

PyObject* py_to_dict(PyObject* object) {
  if (!PyDict_Check(object)) raise_not_instance(object, "dict");
  return object;
}

std::vector<std::string> py_to_names(PyObject* object) {
  if (PyUnicode_Check(object)) raise(PyExc_TypeError, "names must be a sequence of str, not a str");
  if (!PySequence_Check(object)) raise_not_instance(object, "Sequence");
  const Ref items = py_to_sequence(object);
  return sequence_items(items.get(), [](PyObject* name) { return std::string(py_to_str(name)); });
}

io::Result<io::FileReader> open_reader(const std::string& path) {
  VELMIR_TRY(auto file, io::OsFile::open(path));
  return io::FileReader::open(std::move(file));
}

constexpr Param kSaveParams[] = {{"path"}, {"tensors"}, {"kv", Presence::NoneIsAbsent, true}};
constexpr Signature kSave{"save", kSaveParams};

Ref save(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kSave, args, nargs, kwnames);
  const std::string path = bound.convert(0, py_to_path);
  PyObject* tensors = bound.convert(1, py_to_dict);
  PyObject* kv_dict = bound.convert_optional(2, py_to_dict).value_or(nullptr);
  // Dropped after the lock is taken back (they are declared outside the unlocked stretch).
  const std::vector<SaveEntry> entries = py_dict_to_save_entries(tensors);
  const std::vector<io::KvEntry> kv = kv_dict ? py_dict_to_kv(kv_dict) : std::vector<io::KvEntry>{};
  const auto written = without_interpreter_lock([&] { return write_container_file(path, entries, kv); });
  if (!written) io_err_to_py(written.error());
  return Ref::borrow(Py_None);
}

constexpr Param kLoadParams[] = {{"path"}, {"names", Presence::NoneIsAbsent, true}};
constexpr Signature kLoad{"load", kLoadParams};

// Items read per batch. Each batch is converted and dropped before the next is
// read, so the reader's items never all live beside the objects made from them.
constexpr std::size_t kLoadBatchItems = 256;

// The reader of one load: opened and closed with the lock released, however the
// call ends.
class LoadReader {
 public:
  explicit LoadReader(const std::string& path) {
    auto opened = without_interpreter_lock([&] { return open_reader(path); });
    if (!opened) io_err_to_py(opened.error());
    reader_.emplace(std::move(*opened));
  }
  ~LoadReader() {
    InterpreterUnlocked unlocked;
    reader_.reset();
  }
  LoadReader(const LoadReader&) = delete;
  LoadReader& operator=(const LoadReader&) = delete;

  io::Result<std::vector<io::FileItem>> read_batch(io::SelectionCursor& cursor) {
    return without_interpreter_lock([&] { return reader_->read_batch(cursor, kLoadBatchItems); });
  }

 private:
  std::optional<io::FileReader> reader_;
};

// A conversion failure held back while the rest is read: a failed read of a
// later batch comes first, as it would if everything were read before any
// conversion.
class HeldFailure {
 public:
  bool held() const { return failure_.held(); }
  // Inside a catch block: takes the failure being handled.
  void hold() noexcept {
    set_exception_of_failure();
    failure_ = FetchedException::take();
  }
  [[noreturn]] void raise() {
    failure_.restore();
    throw PythonError{};
  }

 private:
  FetchedException failure_;
};

void add_items_to_dict(std::vector<io::FileItem>& items, PyObject* dict) {
  for (io::FileItem& item : items) {
    const auto& held = item.item;
    Ref name = str_to_py(std::visit([](const auto& read) -> const std::string& { return read.name; }, held));
    Ref object = file_item_to_py(std::move(item));
    checked(PyDict_SetItem(dict, name.get(), object.get()));
  }
}

Ref load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kLoad, args, nargs, kwnames);
  const std::string path = bound.convert(0, py_to_path);
  const std::optional<std::vector<std::string>> names = bound.convert_optional(1, py_to_names);
  LoadReader reader(path);
  auto cursor = names ? io::SelectionCursor::of(*names) : io::SelectionCursor::all();
  Ref result = checked(PyDict_New());
  HeldFailure failure;
  for (;;) {
    auto items = reader.read_batch(cursor);
    if (!items) io_err_to_py(items.error());
    if (items->empty()) break;
    if (failure.held()) continue;
    try {
      add_items_to_dict(*items, result.get());
    } catch (...) {
      failure.hold();
    }
  }
  if (failure.held()) failure.raise();
  return result;
}

constexpr Param kLoadKvParams[] = {{"path"}};
constexpr Signature kLoadKv{"load_kv", kLoadKvParams};

Ref load_kv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kLoadKv, args, nargs, kwnames);
  const std::string path = bound.convert(0, py_to_path);
  // The section as parsed (about its own size); each value is decoded only
  // as it becomes a Python object.
  const auto kv = without_interpreter_lock([&]() -> io::Result<io::KvSection> {
    VELMIR_TRY(const auto reader, open_reader(path));
    return reader.kv();
  });
  if (!kv) io_err_to_py(kv.error());
  Ref result = checked(PyDict_New());
  for (std::size_t i = 0; i < kv->size(); ++i) {
    Ref name = str_to_py(kv->key(i));
    checked(PyDict_SetItem(result.get(), name.get(), kv_value_to_py(kv->value(i)).get()));
  }
  return result;
}

constexpr char kLoadDoc[] =
    "load(path, *, names=None)\n"
    "--\n"
    "\n"
    "Reads tensors and composites from the container file at `path` (a str) and\n"
    "returns a dict from name to velmir.Tensor or velmir.Composite, in the order read.\n"
    "\n"
    "names  a sequence of str selecting what to read, in that order; every name in\n"
    "       the file when None. A name given twice is read once, and a composite's\n"
    "       members, read with it, are not read again under their own names.\n"
    "\n"
    "A tensor loads with every buffer in descriptor order and keeps its layout\n"
    "(sparse tensors included). A composite comes back as a velmir.Composite whose\n"
    "members do not also appear under their own names. The loaded objects own their\n"
    "memory: they stay valid when the file is deleted or rewritten. Buffers of up to\n"
    "64 KiB share blocks of up to 2 MiB, freed with the last buffer in them. The\n"
    "interpreter lock is released while the file is read.\n"
    "\n"
    "Raises FileError for a missing, truncated or corrupt file, an unknown name and\n"
    "the other container failures; InvalidDescriptorError for a descriptor that does\n"
    "not decode or a composite that breaks the composite rules.";

constexpr char kLoadKvDoc[] =
    "load_kv(path)\n"
    "--\n"
    "\n"
    "The key/value metadata of the container file at `path` as a dict, in stored\n"
    "order: values are str, int, float, bool, bytes, or lists of one of those. A file\n"
    "without metadata gives an empty dict. The whole file is checked (index and\n"
    "checksum included) and the interpreter lock is released while it is read.\n"
    "\n"
    "Raises FileError for a missing, truncated or corrupt file.";

constexpr char kSaveDoc[] =
    "save(path, tensors, *, kv=None)\n"
    "--\n"
    "\n"
    "Writes a container file at `path` (a str; created, or replaced when it exists).\n"
    "\n"
    "tensors  a dict from name (str) to velmir.Tensor or velmir.Composite, written in\n"
    "         dict order; member i of a composite named \"w\" is stored as \"w.i\"\n"
    "kv       a dict of file-level metadata: str keys, values bool, int (signed\n"
    "         64-bit), float, str, bytes, or a non-empty list of one of those scalar\n"
    "         types (not nested)\n"
    "\n"
    "Everything is checked before anything is created. The file is written under\n"
    "a fresh name in the same directory and renamed over `path` only once it is\n"
    "complete, so a failed save, refused or cut short by an I/O failure, leaves an\n"
    "existing file at `path` as it was and removes what it wrote. A symbolic link\n"
    "is followed (the link stays) and a replaced file keeps its permission bits; a\n"
    "FIFO or a device at `path` is written in place. Buffers are written straight\n"
    "from the tensors' memory, with the interpreter lock released.\n"
    "\n"
    "Raises TypeError for arguments of the wrong kind, UnsupportedError for a value\n"
    "that is neither a Tensor nor a Composite, FileError for bad names, keys or\n"
    "metadata values and for I/O failures, InvalidDescriptorError for a composite\n"
    "that breaks the composite rules.\n"
    "\n"
    "    velmir.save(\"model.vlmr\", {\"w\": t}, kv={\"layers\": 12})";

PyMethodDef function_defs[] = {
    {"load", fastcall<&load>(), kFastcall, kLoadDoc},
    {"load_kv", fastcall<&load_kv>(), kFastcall, kLoadKvDoc},
    {"save", fastcall<&save>(), kFastcall, kSaveDoc},
};

}  // namespace

void register_file_functions(PyObject* module) {
  for (PyMethodDef& def : function_defs) add_function(module, def);
}

}  // namespace velmir::py

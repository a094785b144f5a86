/*
 * Turns a dict into save entries while the interpreter lock is held, then writes a container from
 * them without touching Python. Both passes of the write run the same code over the same entries
 * and key/value pairs, so the checks of the first also hold for the second. The first pass also
 * finds the file size that the second reserves.
 */
#include "files/save_entry.hpp"

#include <memory>

#include "binding/convert.hpp"
#include "binding/exceptions.hpp"
#include "files/discarding_sink.hpp"
#include "model/composite/composite_class.hpp"
#include "model/tensor/tensor_class.hpp"
#include "velmir/io/file/writer.hpp"
#include "velmir/io/replacing_file.hpp"

namespace velmir::py {
namespace {

SaveEntry composite_entry(std::string name, PyObject* object) {
  const CompositeRecord& composite = composite_record(object);
  // Must precede the return: its braces are evaluated left to right and move `name` away first.
  auto members = named_tree(composite, name);
  return {std::move(name), Ref::borrow(object), &composite.head, {}, std::move(members), true};
}

SaveEntry tensor_entry(std::string name, PyObject* tensor) {
  // The descriptor pointer leads into the Tensor's own record, so it is valid only while the
  // reference beside it is held.
  return {std::move(name), Ref::borrow(tensor), &tensor_record(tensor).descriptor, send_slices(tensor), {}, false};
}

io::Result<void> write_entries(io::FileWriter& writer, std::span<const SaveEntry> entries) {
  for (const SaveEntry& entry : entries) {
    if (entry.composite) {
      VELMIR_CHECK(with_file_nodes(entry.members, [&](std::span<const io::FileCompositeNode> nodes) {
        return writer.write_composite(entry.name, *entry.descriptor, nodes);
      }));
    } else {
      VELMIR_CHECK(writer.write_tensor(entry.name, *entry.descriptor, entry.slices));
    }
  }
  return {};
}

io::Result<void> write_container(std::unique_ptr<io::ByteSink> sink, std::span<const SaveEntry> entries,
                                 std::span<const io::KvEntry> kv) {
  VELMIR_TRY(auto writer, io::FileWriter::create(std::move(sink)));
  VELMIR_CHECK(write_entries(writer, entries));
  // Comes after the last entry and consumes the writer; the key/value pairs are handed over only
  // here.
  VELMIR_TRY(const auto closed, std::move(writer).finish(kv));
  return {};
}

}  // namespace

std::vector<SaveEntry> py_dict_to_save_entries(PyObject* tensors) {
  std::vector<SaveEntry> entries;
  entries.reserve(static_cast<std::size_t>(PyDict_Size(tensors)));
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // Nothing below runs Python code, so the dict cannot change during the walk.
  while (PyDict_Next(tensors, &position, &key, &value)) {
    // Raised outside the try block, so a key that is no str gets no key note.
    if (!PyUnicode_Check(key)) raise_not_instance(key, "str");
    try {
      std::string name(py_to_str(key));
      if (is_composite(value)) {
        entries.push_back(composite_entry(std::move(name), value));
      } else if (is_tensor(value)) {
        entries.push_back(tensor_entry(std::move(name), value));
      } else {
        raise(ExceptionClass::UnsupportedError, "velmir.save() only accepts velmir.Tensor and velmir.Composite values");
      }
    } catch (const PythonError&) {
      add_key_note_to_pending("tensors", key);
      throw;
    }
  }
  return entries;
}

io::Result<void> write_container_file(const std::string& path, std::span<const SaveEntry> entries,
                                      std::span<const io::KvEntry> kv) {
  std::uint64_t file_size = 0;
  VELMIR_CHECK(write_container(std::make_unique<DiscardingSink>(file_size), entries, kv));
  VELMIR_TRY(auto file, io::ReplacingFile::create(path));
  // The sink moves into write_container and is gone when that returns, so commit runs with the
  // writer finished. Any earlier return skips commit.
  auto written = file.take_file();
  written->preallocate(file_size);
  VELMIR_CHECK(write_container(std::move(written), entries, kv));
  VELMIR_CHECK(file.commit());
  return {};
}

}  // namespace velmir::py

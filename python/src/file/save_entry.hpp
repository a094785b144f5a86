#pragma once
// What save writes, built from the Python objects with the lock held and written
// without it. Entries refer to no Python object: they share the tensors' stores
// (a borrowed store keeps its owner alive), so a tensor freed or a dict changed by
// another thread meanwhile changes nothing, and no buffer is copied. They are
// dropped with the lock held, so an owner reference goes at once.

#include <span>
#include <string>
#include <vector>

#include "composite/writer_nodes.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/file/types.hpp"

namespace velmir::py {

struct SaveEntry {
  std::string name;
  core::TensorDescriptor descriptor;  // the tensor's, or the composite's head
  std::vector<StorePtr> stores;       // tensor: data first, then auxiliary buffers
  std::vector<io::ByteView> views;    // of `stores`, in the same order
  std::vector<NamedNode> members;     // composite
  bool composite;
};

// The entries of a dict of Tensor and Composite values, in the dict's own order;
// keys must be str. UnsupportedError for any other value.
std::vector<SaveEntry> py_dict_to_save_entries(PyObject* tensors);

// The whole container at `path`. The writer first runs over a sink that keeps
// nothing, so every check it makes (names, buffers, composite rules, encoding, keys
// and values) is made before the path is opened: only an I/O failure can leave a
// partial file. Touches no Python object.
io::Result<void> write_container_file(const std::string& path, std::span<const SaveEntry> entries,
                                      std::span<const io::KvEntry> kv);

}  // namespace velmir::py

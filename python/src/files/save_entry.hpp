#pragma once
// What save writes, built from the Python objects with the lock held and written
// without it. Each entry holds a strong reference to its Tensor or Composite, taken
// with the lock held and dropped only after it is taken again; in between the
// writer reads that object's descriptor and store bytes in place and calls nothing
// of the interpreter. Tensors and composites never change and their stores live as
// long as they do, so a dict changed or a tensor dropped by another thread
// meanwhile changes nothing, and neither a buffer nor a descriptor is copied.

#include <span>
#include <string>
#include <vector>

#include "model/composite/writer_nodes.hpp"
#include "velmir/io/error.hpp"
#include "velmir/io/file/types.hpp"

namespace velmir::py {

struct SaveEntry {
  std::string name;
  Ref object;
  const core::TensorDescriptor* descriptor;  // the tensor's, or the composite's head
  std::vector<SendSlice> slices;             // tensor: data first, then auxiliary buffers
  std::vector<NamedNode> members;            // composite
  bool composite;
};

// The entries of a dict of Tensor and Composite values, in the dict's own order;
// keys must be str. UnsupportedError for any other value.
std::vector<SaveEntry> py_dict_to_save_entries(PyObject* tensors);

// The whole container at `path`. The writer first runs over a sink that keeps
// nothing, so every check it makes (names, buffers, composite rules, encoding, keys
// and values) is made before anything is created. The file is written beside the
// path and takes its place only when complete (io::ReplacingFile), so a failure
// leaves an existing file as it was. Touches no Python object.
io::Result<void> write_container_file(const std::string& path, std::span<const SaveEntry> entries,
                                      std::span<const io::KvEntry> kv);

}  // namespace velmir::py

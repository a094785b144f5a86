#pragma once
// What the stream reader yields: a tensor with its buffers, or a composite head
// with its member items in stream order.

#include <variant>
#include <vector>

#include "velmir/core/tensor_descriptor.hpp"
#include "velmir/io/shared_bytes.hpp"

namespace velmir::io {

class StreamItem;

struct StreamTensor {
  core::TensorDescriptor descriptor;
  // One per buffer-table entry, in table order, each exactly byte_size long.
  std::vector<SharedBytes> buffers;
};

// Owns its member tree; destroying it does not recurse, however deep the tree.
struct StreamComposite {
  StreamComposite(core::TensorDescriptor head, std::vector<StreamItem> members);
  StreamComposite(StreamComposite&&) noexcept;
  StreamComposite& operator=(StreamComposite&&) noexcept;
  ~StreamComposite();

  core::TensorDescriptor head;
  std::vector<StreamItem> members;
};

class StreamItem {
 public:
  using Tensor = StreamTensor;
  using Composite = StreamComposite;

  StreamItem(StreamTensor tensor) : value_(std::move(tensor)) {}           // NOLINT: implicit by design
  StreamItem(StreamComposite composite) : value_(std::move(composite)) {}  // NOLINT: implicit by design

  bool is_composite() const { return std::holds_alternative<StreamComposite>(value_); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&value_);
  }
  // The tensor's descriptor, or the composite's head.
  const core::TensorDescriptor& descriptor() const {
    if (const auto* composite = get_if<StreamComposite>()) return composite->head;
    return std::get<StreamTensor>(value_).descriptor;
  }

 private:
  std::variant<StreamTensor, StreamComposite> value_;
};

}  // namespace velmir::io

#pragma once
// Argument binding: positional and keyword arguments matched to a fixed parameter
// list, then converted one by one. A missing, surplus, repeated or unknown argument
// raises TypeError; a failed conversion keeps its own exception and gains the note
// "while processing '{name}'". The parameter count is part of the signature's type,
// so the bound values always have exactly one slot per parameter.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>

#include "binding/error.hpp"

namespace velmir::py {

enum class Presence : unsigned char {
  Required,
  Optional,      // may be left out; None is an ordinary value
  NoneIsAbsent,  // may be left out; None counts as left out
};

struct Param {
  const char* name;
  Presence presence = Presence::Required;
  bool keyword_only = false;
};

// What a call's parameters are: constants beside each entry point, keyword-only
// parameters last. `constexpr Signature kName{"Dtype.from_tag", kParams};` deduces N.
template <std::size_t N>
struct Signature {
  template <std::size_t M>
  constexpr Signature(const char* function, const Param (&params)[M]) : function(function), params(params) {
    static_assert(M == N);
  }
  const char* function;  // as the messages print it: "Device", "Dtype.from_tag"
  const Param* params;
};

template <std::size_t N>
Signature(const char*, const Param (&)[N]) -> Signature<N>;

namespace detail {
// The binding steps, shared by every parameter count.
struct SignatureView {
  const char* function;
  std::span<const Param> params;
};
void bind_fast(const SignatureView& signature, std::span<PyObject*> values, PyObject* const* args, Py_ssize_t nargs,
               PyObject* kwnames);
void bind_tuple(const SignatureView& signature, std::span<PyObject*> values, PyObject* args, PyObject* kwargs);
[[noreturn]] void note_and_rethrow(const SignatureView& signature, std::size_t index);
[[noreturn]] void index_out_of_range(const SignatureView& signature, std::size_t index);
}  // namespace detail

// Arguments bound to their parameters; borrowed from the call for its duration.
template <std::size_t N>
class BoundArguments {
 public:
  // The argument of parameter `index`, or nullptr when absent (None included for
  // NoneIsAbsent parameters).
  PyObject* get(std::size_t index) const { return values_[checked_index(index)]; }

  // Converts a required argument; a failure carries the parameter's note.
  template <class Convert>
  auto convert(std::size_t index, Convert&& fn) const {
    PyObject* value = get(index);
    try {
      return fn(value);
    } catch (const PythonError&) {
      detail::note_and_rethrow(view(), index);
    }
  }

  // Converts an argument that may be absent.
  template <class Convert>
  auto convert_optional(std::size_t index, Convert&& fn) const
      -> std::optional<std::invoke_result_t<Convert, PyObject*>> {
    if (get(index) == nullptr) return std::nullopt;
    return convert(index, fn);
  }

 private:
  friend struct Arguments;
  explicit BoundArguments(const Signature<N>& signature) : signature_(&signature) {}
  detail::SignatureView view() const { return {signature_->function, {signature_->params, N}}; }
  std::size_t checked_index(std::size_t index) const {
    if (index >= N) detail::index_out_of_range(view(), index);
    return index;
  }

  const Signature<N>* signature_;
  std::array<PyObject*, N> values_{};
};

struct Arguments {
  // METH_FASTCALL | METH_KEYWORDS calls.
  template <std::size_t N>
  static BoundArguments<N> bind(const Signature<N>& signature, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) {
    BoundArguments<N> bound(signature);
    detail::bind_fast(bound.view(), bound.values_, args, nargs, kwnames);
    return bound;
  }
  // tp_new and other tuple-and-dict calls; `kwargs` may be nullptr.
  template <std::size_t N>
  static BoundArguments<N> bind(const Signature<N>& signature, PyObject* args, PyObject* kwargs) {
    BoundArguments<N> bound(signature);
    detail::bind_tuple(bound.view(), bound.values_, args, kwargs);
    return bound;
  }
};

}  // namespace velmir::py

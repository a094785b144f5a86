#pragma once
// Argument binding: positional and keyword arguments matched to a fixed parameter
// list, then converted one by one. A missing, surplus, repeated or unknown argument
// raises TypeError; a failed conversion keeps its own exception and gains the note
// "while processing '{name}'".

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
// parameters last.
struct Signature {
  static constexpr std::size_t kMaxParams = 16;
  const char* function;  // as the messages print it: "Device", "Dtype.from_tag"
  std::span<const Param> params;
};

// Arguments bound to their parameters; borrowed from the call for its duration.
class Arguments {
 public:
  // METH_FASTCALL | METH_KEYWORDS calls.
  static Arguments bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
  // tp_new and other tuple-and-dict calls; `kwargs` may be nullptr.
  static Arguments bind(const Signature& signature, PyObject* args, PyObject* kwargs);

  // The argument of parameter `index`, or nullptr when absent (None included for
  // NoneIsAbsent parameters).
  PyObject* get(std::size_t index) const { return values_[index]; }

  // Converts a required argument; a failure carries the parameter's note.
  template <class Convert>
  auto convert(std::size_t index, Convert&& fn) const {
    return noted(index, [&] { return fn(values_[index]); });
  }

  // Converts an argument that may be absent.
  template <class Convert>
  auto convert_optional(std::size_t index, Convert&& fn) const
      -> std::optional<std::invoke_result_t<Convert, PyObject*>> {
    if (values_[index] == nullptr) return std::nullopt;
    return convert(index, fn);
  }

 private:
  explicit Arguments(const Signature& signature) : signature_(&signature) {}
  void place(std::size_t index, PyObject* value);
  void place_keyword(PyObject* name, PyObject* value);
  void finish();
  [[noreturn]] void note_and_rethrow(std::size_t index) const;

  template <class Run>
  auto noted(std::size_t index, Run&& run) const {
    try {
      return run();
    } catch (const PythonError&) {
      note_and_rethrow(index);
    }
  }

  const Signature* signature_;
  std::array<PyObject*, Signature::kMaxParams> values_{};
};

}  // namespace velmir::py

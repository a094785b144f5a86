#pragma once
// One embedded interpreter for every test of the binding tests binary, and the
// helpers that run Python code in it and take its exceptions.

#include <gtest/gtest.h>

#include <string>

#include "binding/convert.hpp"
#include "binding/error.hpp"

namespace velmir::py {

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override { Py_InitializeEx(0); }
};
inline const auto* const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// Evaluates `code` in __main__ (the limited API has no PyRun_*).
inline Ref evaluate(const char* code, int mode) {
  PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  Ref compiled = Ref::steal(Py_CompileString(code, "<test>", mode));
  if (!compiled) return {};
  return Ref::steal(PyEval_EvalCode(compiled.get(), globals, globals));
}

inline Ref run(const char* expression) { return evaluate(expression, Py_eval_input); }

inline void exec(const char* code) { ASSERT_TRUE(evaluate(code, Py_file_input)) << code; }

// The pending exception's class and str(), cleared.
struct Pending {
  PyObject* type;
  std::string text;
};
inline Pending take_pending() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Pending pending{type, ""};
  if (value != nullptr) {
    Ref text = Ref::steal(PyObject_Str(value));
    pending.text = py_to_str(text.get());
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return pending;
}

template <class Run>
Pending failure_of(Run&& body) {
  try {
    body();
  } catch (const PythonError&) {
    return take_pending();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

}  // namespace velmir::py

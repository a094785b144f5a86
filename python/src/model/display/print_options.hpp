#pragma once
// Display options: one context variable, "velmir.print_options.sparse_display",
// created on first use, so each thread and task sees its own value.

#include "binding/python.hpp"

namespace velmir::py {

// True exactly when the current sparse_display value is "content". Never raises:
// a variable that cannot be made or read, or a value that is not a str, answers
// False (with no exception left pending). Call with the interpreter lock held.
bool sparse_display_is_content() noexcept;

// Registration: set_print_options, get_print_options, print_options, then PrintOptionsCtx.
void register_print_options(PyObject* module);

}  // namespace velmir::py

/*
 * Keeps the sparse display mode in a Python context variable and offers three ways to reach it: a
 * setter, a getter and a context manager. Text from users is validated into SparseDisplay before
 * it is written back as a str, so these functions store only known names. The manager stacks the
 * token of each set on enter and resets with the newest one on exit. The native repr code asks
 * sparse_display_is_content, which reads the same variable and turns every failure into false.
 */
#include "model/display/print_options.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/module.hpp"
#include "binding/thread_bound.hpp"
#include "binding/type.hpp"
#include "velmir/io/error.hpp"

namespace velmir::py {
namespace {

enum class SparseDisplay : unsigned char { Metadata, Content };

// Indexed by SparseDisplay, so names and enumerators must keep the same order: Content has the
// value 1 and finds "content". A new mode also has to be added to the message in
// validate_sparse_display, which spells out the choices.
constexpr std::string_view kSparseDisplayNames[] = {"metadata", "content"};

std::string_view name_of(SparseDisplay value) { return kSparseDisplayNames[static_cast<std::size_t>(value)]; }

SparseDisplay validate_sparse_display(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kSparseDisplayNames); ++i) {
    if (kSparseDisplayNames[i] == text) return static_cast<SparseDisplay>(i);
  }
  raise(PyExc_ValueError, fmt::format("invalid sparse_display value {}; expected 'metadata' or 'content'",
                                      io::quote_debug(text)));
}

SparseDisplay py_to_sparse_display(PyObject* object) { return validate_sparse_display(py_to_str(object)); }

// Context variables are told apart by object and not by name. A second one of the same name would
// hold a separate value, so setter, getter and repr must all share this cell.
OnceCell sparse_display_var;

// Borrowed. A failed creation raises here and is tried again by the next use.
PyObject* sparse_display() {
  return sparse_display_var.get([] {
    Ref contextvars = checked(PyImport_ImportModule("contextvars"));
    Ref context_var = checked(PyObject_GetAttrString(contextvars.get(), "ContextVar"));
    // The parentheses in the format build a one-element tuple, which PyObject_Call requires for
    // positional arguments; a plain "s" would give a bare str.
    Ref args = checked(Py_BuildValue("(s)", "velmir.print_options.sparse_display"));
    // With a default, get() answers "metadata" in a context where nothing was set, where it would
    // otherwise raise LookupError.
    Ref kwargs = checked(Py_BuildValue("{s:s}", "default", "metadata"));
    return checked(PyObject_Call(context_var.get(), args.get(), kwargs.get()));
  });
}

Ref current_value() { return checked(PyObject_CallMethod(sparse_display(), "get", nullptr)); }

// Returns the token of the variable's set(), which can restore the previous value. Dropping it
// does not undo the set.
Ref set_value(SparseDisplay value) {
  Ref text = str_to_py(name_of(value));
  return checked(PyObject_CallMethod(sparse_display(), "set", "O", text.get()));
}

constexpr Param kOptionParams[] = {{"sparse_display", Presence::NoneIsAbsent, true}};
constexpr Signature kSetPrintOptions{"set_print_options", kOptionParams};
constexpr Signature kPrintOptions{"print_options", kOptionParams};
constexpr Signature kCtxNew{"PrintOptionsCtx", kOptionParams};
constexpr Param kExitParams[] = {{"_exc_type"}, {"_exc_val"}, {"_exc_tb"}};
constexpr Signature kExit{"PrintOptionsCtx.__exit__", kExitParams};

Ref set_print_options(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto bound = Arguments::bind(kSetPrintOptions, args, nargs, kwnames);
  // Without a value the current setting stays as it is. The token is dropped, so the new value
  // lasts until a later set, or until an enclosing `with` block that set the option resets it on
  // exit.
  if (const auto value = bound.convert_optional(0, py_to_sparse_display)) set_value(*value);
  return Ref::borrow(Py_None);
}

Ref get_print_options(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Binding against an empty parameter list is how a call with arguments gets refused.
  detail::bind_fast({"get_print_options", {}}, {}, args, nargs, kwnames);
  Ref options = checked(PyDict_New());
  checked(PyDict_SetItemString(options.get(), "sparse_display", current_value().get()));
  return options;
}

// The option to set, and one reset token per enter not yet exited: an object entered
// twice restores, exit by exit, what each enter replaced. Tokens refer only to the
// variable and to str values, so no cycle can pass through the object.
struct CtxState {
  std::optional<SparseDisplay> option;
  // Mutable because ctx_class.value hands out the state as const, while enter and exit must change
  // the stack.
  mutable std::vector<Ref> tokens;
  mutable BorrowFlag borrow;
};

// Declared early because ctx_new and the methods use the class, while its definition needs the
// slot table that points back to them.
extern ValueClass<CtxState> ctx_class;

std::optional<SparseDisplay> bind_option(const BoundArguments<1>& bound) {
  return bound.convert_optional(0, py_to_sparse_display);
}

Ref ctx_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto option = bind_option(Arguments::bind(kCtxNew, args, kwargs));
  return ctx_class.create(CtxState{option, {}, {}});
}

Ref print_options(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const auto option = bind_option(Arguments::bind(kPrintOptions, args, nargs, kwnames));
  return ctx_class.create(CtxState{option, {}, {}});
}

Ref enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  detail::bind_fast({"PrintOptionsCtx.__enter__", {}}, {}, args, nargs, kwnames);
  const CtxState& state = ctx_class.value(self);
  // A named local, so the exclusive borrow lasts until return and also covers the calls into
  // Python, during which the token stack is in use.
  const auto borrowed = state.borrow.borrow_exclusive();
  if (state.option) {
    state.tokens.reserve(state.tokens.size() + 1);  // a token once made is never dropped unused
    Ref token = set_value(*state.option);
    state.tokens.push_back(std::move(token));
  }
  return Ref::borrow(Py_None);
}

// Tokens are used last in, first out. If a "content" manager is entered twice from "metadata", the
// first exit restores "content" and the second "metadata". Without an option enter stacks nothing,
// so exit finds no token and leaves the variable alone.
Ref exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Arguments::bind(kExit, args, nargs, kwnames);
  const CtxState& state = ctx_class.value(self);
  const auto borrowed = state.borrow.borrow_exclusive();
  if (!state.tokens.empty()) {
    // Taken out before the reset: a refused token is not held on to.
    Ref token = std::move(state.tokens.back());
    state.tokens.pop_back();
    // Python refuses a token that was made in a different context, and that error reaches the
    // caller. The token is already off the stack, so a further exit goes on to the one before it.
    checked(PyObject_CallMethod(sparse_display(), "reset", "O", token.get()));
  }
  // A false result lets an exception raised inside the `with` block propagate.
  return Ref::borrow(Py_False);
}

PyMethodDef ctx_methods[] = {
    {"__enter__", fastcall<&enter>(), kFastcall,
     "__enter__()\n--\n\nSets the option, if any, in the current context; returns None."},
    {"__exit__", fastcall<&exit>(), kFastcall,
     "__exit__(_exc_type, _exc_val, _exc_tb)\n--\n\nRestores the value found at the matching enter; returns False."},
    {},
};

PyType_Slot ctx_slots[] = {
    {Py_tp_doc, const_cast<char*>("PrintOptionsCtx(*, sparse_display=None)\n--\n\n"
                                  "Sets display options for the length of a `with` block; the value outside\n"
                                  "the block is restored when it ends. Made by velmir.print_options().")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&ctx_new>)},
    {Py_tp_methods, ctx_methods},
    {},
};

PyType_Spec ctx_spec{"velmir.PrintOptionsCtx", 0, 0, kFinalImmutable, ctx_slots};

ValueClass<CtxState> ctx_class(ctx_spec);

// CPython keeps pointers to these definitions, so the table needs static storage. It has no empty
// last entry, unlike ctx_methods, because registration walks it with a range-based loop that would
// take such an entry for a function.
PyMethodDef function_defs[] = {
    {"set_print_options", fastcall<&set_print_options>(), kFastcall,
     "set_print_options(*, sparse_display=None)\n--\n\n"
     "Sets display options in the current context. sparse_display: \"metadata\" (a summary,\n"
     "the default) or \"content\" (with the component arrays) for the repr of sparse tensors."},
    {"get_print_options", fastcall<&get_print_options>(), kFastcall,
     "get_print_options()\n--\n\nA new dict of the display options of the current context."},
    {"print_options", fastcall<&print_options>(), kFastcall,
     "print_options(*, sparse_display=None)\n--\n\nA context manager that sets display options inside its block."},
};

}  // namespace

bool sparse_display_is_content() noexcept {
  try {
    Ref value = current_value();
    // The type test comes first because the comparison expects a str, and the variable can hold
    // any object that other Python code has set.
    return PyUnicode_Check(value.get()) && PyUnicode_CompareWithASCIIString(value.get(), "content") == 0;
  } catch (...) {
    // Leaving an exception pending would make a later, unrelated Python call appear to fail.
    PyErr_Clear();
    return false;
  }
}

void register_print_options(PyObject* module) {
  for (PyMethodDef& def : function_defs) add_function(module, def);
  add_public(module, "PrintOptionsCtx", ctx_class.type_object());
}

}  // namespace velmir::py

/*
 * Carries stores across the line between value-style errors and Python exceptions, and passes
 * Python references and arguments on to the ingest rule.
 */
#include "model/store/python_store.hpp"

#include "binding/convert.hpp"
#include "binding/exceptions.hpp"

namespace velmir::py {

StorePtr store_or_raise(StoreResult<StorePtr> result) {
  if (result) return std::move(*result);
  const StoreError& error = result.error();
  switch (error.kind) {
    case StoreError::Kind::OutOfMemory:
      throw std::bad_alloc();
    case StoreError::Kind::CopyRequired:
      raise(ExceptionClass::CopyRequiredError, error.message);
    case StoreError::Kind::TooLong:
      break;
  }
  throw InternalFailure(error.message);
}

StorePtr ingest_or_raise(std::uintptr_t address, std::size_t length, Ref owner, CopyMode copy,
                         std::string_view source, BorrowTerms terms) {
  // The Ref gives up its count and the OwnerReference takes it over, so the count is unchanged and
  // dropped exactly once.
  return store_or_raise(ingest(address, length, OwnerReference::steal(owner.release()), copy, source, terms));
}

CopyMode py_to_copy_mode(PyObject* object) {
  // None is tested first because the strict bool conversion accepts only True and False.
  if (object == Py_None) return CopyMode::IfNeeded;
  return py_to_bool_strict(object) ? CopyMode::Always : CopyMode::Never;
}

}  // namespace velmir::py

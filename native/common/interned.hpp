#pragma once

// Names and fixed texts made into Python str objects once. Each is interned
// and held for the life of the process, so hot paths look attributes up and
// hand texts out by object, and compare names by identity first.

#include <pybind11/pybind11.h>

namespace zelvane::objmod {

// A new reference that is never released; throws error_already_set when the
// str cannot be made.
inline PyObject* interned(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (s == nullptr) throw pybind11::error_already_set();
    return s;
}

}  // namespace zelvane::objmod

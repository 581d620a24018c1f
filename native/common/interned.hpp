#pragma once

// Names and fixed texts made into Python str objects once. Each is interned
// and held for the life of the process, so hot paths look attributes up and
// hand texts out by object, and compare names by identity first.

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace zelvane::objmod {

// A new reference that is never released; throws error_already_set when the
// str cannot be made.
inline PyObject* interned(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (s == nullptr) throw pybind11::error_already_set();
    return s;
}

// A tuple of such objects (the keyword names of a vectorcall, say), made
// once and held for the life of the process like its items.
inline PyObject* kept_tuple(std::initializer_list<PyObject*> items) {
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (t == nullptr) throw pybind11::error_already_set();
    Py_ssize_t i = 0;
    for (PyObject* item : items) PyTuple_SET_ITEM(t, i++, Py_NewRef(item));
    return t;
}

}  // namespace zelvane::objmod

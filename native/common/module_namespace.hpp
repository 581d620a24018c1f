#pragma once

// The namespace of an object module, for globals that callers may replace
// (a validation function, numpy, a class the module imported): such names
// are read from the module's dict at each use, never cached.
//
//   set_module_namespace(PyModule_GetDict(m.ptr()));   // once, at start-up
//   py::handle fn = module_global(names.validate);     // at each call
//
// Each extension module is its own shared object with hidden symbols, so the
// namespace kept here is that module's alone.

#include <pybind11/pybind11.h>

#include "import_from.hpp"

namespace zelvane::objmod {

namespace py = pybind11;

namespace detail {
inline PyObject*& namespace_slot() {
    static PyObject* dict = nullptr;
    return dict;
}
}  // namespace detail

// Keeps the dict for the rest of the process (the module lives as long).
inline void set_module_namespace(PyObject* dict) {
    Py_INCREF(dict);
    detail::namespace_slot() = dict;
}

inline PyObject* module_namespace() { return detail::namespace_slot(); }

// Throws the pending Python error when p is null, else takes ownership.
inline py::object own(PyObject* p) {
    if (p == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

// Borrowed reference to a module global; NameError when it is missing.
inline py::handle module_global(PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(module_namespace(), name);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw py::error_already_set();
    }
    return value;
}

// `from <level dots><module> import <name>`, relative to the module's
// package, as the interpreter runs it (import_from.hpp).
inline py::object import_relative(const char* module, const char* name, int level) {
    return import_from(module_namespace(), module, name, level);
}

// `from <level dots><module> import *` into the module namespace: the names
// in the source module's __all__, or else every name that does not start
// with an underscore.
inline void import_star_relative(const char* module, int level) {
    py::object fromlist = own(Py_BuildValue("(s)", "*"));
    py::object found = own(PyImport_ImportModuleLevel(module, module_namespace(), nullptr, fromlist.ptr(), level));
    py::object public_names;
    if (py::hasattr(found, "__all__")) {
        public_names = found.attr("__all__");
    } else {
        py::list listed;
        for (auto key : found.attr("__dict__")) {
            if (PyUnicode_Check(key.ptr()) && PyUnicode_READ_CHAR(key.ptr(), 0) != '_') listed.append(key);
        }
        public_names = listed;
    }
    for (auto name : public_names) {
        py::object value = own(PyObject_GetAttr(found.ptr(), name.ptr()));
        if (PyDict_SetItem(module_namespace(), name.ptr(), value.ptr()) < 0) throw py::error_already_set();
    }
}

}  // namespace zelvane::objmod

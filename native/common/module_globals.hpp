#pragma once

// Module globals that callers may replace (monkeypatch) are read from the
// module namespace at each use, as Python code reads its globals, never
// cached in C++.

#include <pybind11/pybind11.h>

namespace zelvane::objmod {

namespace py = pybind11;

// Borrowed reference to dict[name]; NameError when it is missing.
inline py::handle module_global(PyObject* dict, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (value == nullptr) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        throw py::error_already_set();
    }
    return value;
}

}  // namespace zelvane::objmod

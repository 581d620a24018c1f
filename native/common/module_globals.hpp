#pragma once

// The namespace of an object module, for globals that callers may replace
// (monkeypatch) and that the module must therefore read at each use rather
// than keep in C++ state.
//
//   static module_globals globals;
//   globals.set(PyModule_GetDict(m.ptr()));     // once, in the module body
//   py::handle f = globals.get(name);          // NameError when missing

#include <pybind11/pybind11.h>

namespace zelvane::objmod {

namespace py = pybind11;

// Takes ownership of a new reference, or throws the pending Python error
// when there is none.
inline py::object own(PyObject* p) {
    if (p == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(p);
}

class module_globals {
public:
    // Keeps the dict for the life of the process, like the module.
    void set(PyObject* dict) {
        Py_INCREF(dict);
        dict_ = dict;
    }

    PyObject* dict() const { return dict_; }

    // `from <module> import <name>` as written in this module (level 0:
    // absolute; 1, 2, ...: relative to its package); ImportError when the
    // module has no such name.
    py::object import_from(const char* module, int level, const char* name) const {
        py::object fromlist = py::make_tuple(name);
        py::object imported = own(PyImport_ImportModuleLevel(module, dict_, nullptr, fromlist.ptr(), level));
        py::str key(name);
        PyObject* found = nullptr;
        if (_PyObject_LookupAttr(imported.ptr(), key.ptr(), &found) < 0) throw py::error_already_set();
        if (found == nullptr) {
            py::object module_name = own(PyObject_GetAttrString(imported.ptr(), "__name__"));
            PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%S'", name, module_name.ptr());
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::object>(found);
    }

    // Borrowed reference to the global `name`; NameError when it is missing.
    py::handle get(PyObject* name) const {
        PyObject* value = PyDict_GetItemWithError(dict_, name);
        if (value == nullptr) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
            throw py::error_already_set();
        }
        return value;
    }

private:
    PyObject* dict_ = nullptr;
};

}  // namespace zelvane::objmod

#pragma once

// `from <module> import <name>` as the interpreter runs it, for module
// bodies and methods that import at run time.
//
//   py::object cls = import_from(module_dict, "executorbase", "BaseCircuitExecutor", 1);  // from .executorbase
//   py::object mod = import_from(module_dict, "zelvane_cu12", "cuvkern");                // absolute
//
// The name is imported as a submodule when the package lacks it as an
// attribute, and a name found nowhere raises the interpreter's ImportError
// "cannot import name 'x' from 'pkg' (<file>)" with `name` and `path` set.

#include <pybind11/pybind11.h>

namespace zelvane::objmod {

namespace py = pybind11;

inline py::object import_from(PyObject* globals, const char* module, const char* name, int level = 0) {
    py::str attr_name(name);
    py::object fromlist = py::make_tuple(attr_name);
    PyObject* raw = PyImport_ImportModuleLevel(module, globals, nullptr, fromlist.ptr(), level);
    if (raw == nullptr) throw py::error_already_set();
    py::object mod = py::reinterpret_steal<py::object>(raw);
    PyObject* value = PyObject_GetAttr(mod.ptr(), attr_name.ptr());
    if (value != nullptr) return py::reinterpret_steal<py::object>(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    PyErr_Clear();
    // A submodule imported meanwhile but not (yet) bound on its package.
    PyObject* pkgname = PyObject_GetAttrString(mod.ptr(), "__name__");
    if (pkgname != nullptr && PyUnicode_Check(pkgname)) {
        py::object owned = py::reinterpret_steal<py::object>(pkgname);
        py::object full = py::reinterpret_steal<py::object>(PyUnicode_FromFormat("%U.%U", pkgname, attr_name.ptr()));
        if (!full) throw py::error_already_set();
        PyObject* found = PyDict_GetItemWithError(PyImport_GetModuleDict(), full.ptr());
        if (found != nullptr) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
        pkgname = owned.release().ptr();
    } else {
        Py_XDECREF(pkgname);
        PyErr_Clear();
        pkgname = PyUnicode_FromString("<unknown module name>");
        if (pkgname == nullptr) throw py::error_already_set();
    }
    py::object pkg = py::reinterpret_steal<py::object>(pkgname);
    PyObject* path_raw = PyModule_Check(mod.ptr()) ? PyModule_GetFilenameObject(mod.ptr()) : nullptr;
    if (path_raw == nullptr) PyErr_Clear();
    py::object path = path_raw != nullptr ? py::reinterpret_steal<py::object>(path_raw) : py::object(py::none());
    py::object msg = py::reinterpret_steal<py::object>(
        path.is_none() || !PyUnicode_Check(path.ptr())
            ? PyUnicode_FromFormat("cannot import name %R from %R (unknown location)", attr_name.ptr(), pkg.ptr())
            : PyUnicode_FromFormat("cannot import name %R from %R (%S)", attr_name.ptr(), pkg.ptr(), path.ptr()));
    if (!msg) throw py::error_already_set();
    PyErr_SetImportError(msg.ptr(), pkg.ptr(), path.ptr());
    throw py::error_already_set();
}

}  // namespace zelvane::objmod

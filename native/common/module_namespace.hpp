#pragma once

// The namespace of an object module as its C++ code sees it: the names the
// module imports at start-up (the way a Python module's import statements
// bind them) and the globals read back at each use, so that a caller who
// replaces one in the module (a test double, a patched dependency) is heard,
// as with a module written in Python.
//
//   module_namespace ns;
//   ns.attach(m);                                        // during start-up
//   ns.import_from("base", {"DifferentialOperator"}, 1); // from .base import ...
//   ns.import_star("helpers", 1);                        // from .helpers import *
//   py::handle np = ns.get(names.np);                    // NameError when missing

#include <pybind11/pybind11.h>

#include <initializer_list>

namespace zelvane::objmod {

namespace py = pybind11;

class module_namespace {
public:
    // Binds the namespace to the module's dict, which lives as long as the
    // process once the module is imported.
    void attach(py::module_& m) {
        dict_ = PyModule_GetDict(m.ptr());
        Py_INCREF(dict_);
    }

    PyObject* dict() const { return dict_; }

    // Borrowed reference to a global; NameError when it is missing.
    py::handle get(PyObject* name) const {
        PyObject* value = PyDict_GetItemWithError(dict_, name);
        if (value == nullptr) {
            if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
            throw py::error_already_set();
        }
        return value;
    }

    // `from <dots><module> import <names>`: `level` leading dots, relative to
    // the module's package; each name is bound in the namespace.
    void import_from(const char* module, std::initializer_list<const char*> names, int level) {
        py::list fromlist;
        for (const char* name : names) fromlist.append(py::str(name));
        py::object source = import_level(module, fromlist, level);
        for (const char* name : names) {
            PyObject* value = PyObject_GetAttrString(source.ptr(), name);
            if (value == nullptr) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
                PyErr_Clear();
                PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%S'", name,
                             source.attr("__name__").ptr());
                throw py::error_already_set();
            }
            set(name, py::reinterpret_steal<py::object>(value));
        }
    }

    // `from <dots><module> import *`: the names in the module's __all__, or
    // else every name that does not start with an underscore.
    void import_star(const char* module, int level) {
        py::object source = import_level(module, py::make_tuple("*"), level);
        py::object public_names;
        if (py::hasattr(source, "__all__")) {
            public_names = source.attr("__all__");
        } else {
            py::list found;
            for (auto key : source.attr("__dict__").attr("keys")()) {
                if (!py::str(key).attr("startswith")("_").cast<bool>()) found.append(key);
            }
            public_names = found;
        }
        for (auto name : public_names) {
            if (PyDict_SetItem(dict_, name.ptr(), source.attr(name).ptr()) < 0) throw py::error_already_set();
        }
    }

    void set(const char* name, py::handle value) {
        if (PyDict_SetItemString(dict_, name, value.ptr()) < 0) throw py::error_already_set();
    }

private:
    py::object import_level(const char* module, py::handle fromlist, int level) const {
        PyObject* source = PyImport_ImportModuleLevel(module, dict_, nullptr, fromlist.ptr(), level);
        if (source == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(source);
    }

    PyObject* dict_ = nullptr;
};

}  // namespace zelvane::objmod

#pragma once

// Names, module globals and small call helpers shared by the sources of
// module devrunner.

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <utility>

#include "module_namespace.hpp"

namespace devrunner {

namespace py = pybind11;

// Interned names, made once at module start-up and kept for the life of the
// process.
struct names_t {
    PyObject* id;
    PyObject* target;
    PyObject* control;
    PyObject* control_state;
    PyObject* parameter;
    PyObject* name;
    PyObject* block_gate_sequence;
    PyObject* stored_matrix;
    PyObject* classical_target;
    PyObject* class_;
    PyObject* lower;
    PyObject* n;
    PyObject* to_numpy;
    PyObject* iter_flatten_sequence;
    PyObject* remap_block_child;
    PyObject* x;
    PyObject* rz;
    PyObject* rzz;
    PyObject* i;
    PyObject* measure;
    // Module globals, read from the module namespace at each use as Python
    // code reads its globals.
    PyObject* QuantumGate;
    PyObject* np;
    PyObject* ExecutionResult;
    PyObject* ThreadPoolExecutor;
    PyObject* INT_TWO;
    // Keyword tuples of the gates the flattening builds.
    PyObject* lowered_x_kwnames;   // target, control, control_state
    PyObject* lowered_rz_kwnames;  // target, control, control_state, parameter
    PyObject* rebuild_kwnames;     // the nine keywords of a rebuilt child
};

extern names_t names;

void init_names();

using zelvane::objmod::module_global;
using zelvane::objmod::module_namespace;
using zelvane::objmod::own;

// The executor class, once it is built (for super() in __init__).
void set_executor_class(py::handle cls);
py::handle executor_class();

inline py::object borrow(PyObject* p) { return py::reinterpret_borrow<py::object>(p); }

// getattr(obj, name).
inline py::object read_attr(py::handle obj, PyObject* name) { return own(PyObject_GetAttr(obj.ptr(), name)); }

// obj.<name>(*args, **kwargs) with positional values followed by keyword
// values named by kwnames (may be null).
py::object call_method(py::handle obj, PyObject* name, std::initializer_list<PyObject*> args,
                       PyObject* kwnames = nullptr);

// callable(*args, **kwargs) in the same form.
py::object call(py::handle callable, std::initializer_list<PyObject*> args, PyObject* kwnames = nullptr);

// A tuple of interned keyword names.
PyObject* kwnames_of(std::initializer_list<const char*> keys);

// `a, b = value`, with the interpreter's messages.
std::pair<py::object, py::object> unpack_pair(py::handle value);

// bool(value), as Python's truth test.
inline bool truth(py::handle value) {
    const int t = PyObject_IsTrue(value.ptr());
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

[[noreturn]] inline void raise(PyObject* type, const char* text) {
    PyErr_SetString(type, text);
    throw py::error_already_set();
}

}  // namespace devrunner

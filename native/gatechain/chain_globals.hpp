#pragma once

// Names, module globals and call helpers shared by the sources of module
// gatechain.

#include <pybind11/pybind11.h>

#include "module_namespace.hpp"

#include <initializer_list>

namespace gatechain {

namespace py = pybind11;

// Interned attribute, keyword and text objects, made once at start-up and
// kept for the life of the process.
struct names_t {
    // sequence fields and methods
    PyObject* data_field;  // "_data"
    PyObject* num_qubits_field;  // "_num_qubits"
    PyObject* name_field;  // "_name"
    PyObject* dtype;
    PyObject* data;
    PyObject* get_name;
    PyObject* update_name;
    PyObject* add_gate;
    PyObject* copy;
    PyObject* gate_creator;  // "gateCreator"
    PyObject* check_new_name;
    PyObject* append;
    PyObject* decompose;
    PyObject* init;  // "__init__"
    // list and gate methods and attributes
    PyObject* insert;
    PyObject* lower;
    PyObject* id;
    PyObject* block_gate_sequence;
    PyObject* dagger;
    PyObject* replace;
    PyObject* packed_marker;  // "_packed_store_native"
    PyObject* endswith;
    // module globals
    PyObject* quantum_gate;  // "QuantumGate"
    PyObject* validate_gate_parameters;
    PyObject* np;
    PyObject* bool_;
    PyObject* integral;  // "Integral"
    // texts
    PyObject* measure;  // "measure"
    PyObject* block;  // "block"
    PyObject* reversed_suffix;  // "_reversed"
    PyObject* dagger_suffix;  // "_dagger"
    PyObject* power;  // "**"
    PyObject* sequence_name;  // "Sequence"
    PyObject* sequence_base_name;  // "SequenceBase"
    PyObject* q;  // "q"
    PyObject* c;  // "c"
    // keyword tuples of the calls the builders make
    PyObject* gate_kwnames;  // the nine QuantumGate keywords in gateCreator's order
    PyObject* measure_kwnames;  // gate_id, target, classical_target, gate_name
    PyObject* block_kwnames;  // gate_id, target, control, control_state, block_gate_sequence, gate_name
    PyObject* prepend_kwnames;  // prepend
    PyObject* name_kwnames;  // name
    PyObject* children_kwnames;  // block_gate_sequence
    PyObject* qreg_kwnames;  // qreg_name
    PyObject* qreg_creg_kwnames;  // qreg_name, creg_name
};

extern names_t names;

void init_names();

// The module namespace: globals callers may replace (QuantumGate,
// validate_gate_parameters, np, Integral) are read from it at each use.
using zelvane::objmod::module_global;
using zelvane::objmod::own;
inline void set_module_dict(PyObject* dict) { zelvane::objmod::set_module_namespace(dict); }
inline PyObject* module_dict() { return zelvane::objmod::module_namespace(); }

// `from <level dots><module> import <name>` as written in this module.
inline py::object import_from(const char* module, int level, const char* name) {
    return zelvane::objmod::import_relative(module, name, level);
}

inline py::object get(py::handle obj, PyObject* name) { return own(PyObject_GetAttr(obj.ptr(), name)); }

inline void set(py::handle obj, PyObject* name, py::handle value) {
    if (PyObject_SetAttr(obj.ptr(), name, value.ptr()) < 0) throw py::error_already_set();
}

// obj.<name>(*args, **dict(zip(kwnames, trailing args))), looked up as a
// method of obj so overrides and instance attributes take part.
inline py::object call_method(py::handle obj, PyObject* name, std::initializer_list<PyObject*> args,
                              PyObject* kwnames = nullptr) {
    PyObject* stack[12];
    stack[0] = obj.ptr();
    Py_ssize_t n = 1;
    for (PyObject* a : args) stack[n++] = a;
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    return own(PyObject_VectorcallMethod(name, stack, static_cast<size_t>(n - nkw), kwnames));
}

inline py::object call(py::handle callable, std::initializer_list<PyObject*> args, PyObject* kwnames = nullptr) {
    PyObject* stack[12];
    Py_ssize_t n = 0;
    for (PyObject* a : args) stack[n++] = a;
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    return own(PyObject_Vectorcall(callable.ptr(), stack, static_cast<size_t>(n - nkw), kwnames));
}

inline bool truth(PyObject* value) {
    const int t = PyObject_IsTrue(value);
    if (t < 0) throw py::error_already_set();
    return t != 0;
}

// A new sequence of the given class: cls(num_qubits, name).
inline py::object new_sequence(py::handle cls, py::handle num_qubits, py::handle name) {
    return call(cls, {num_qubits.ptr(), name.ptr()});
}

// The object's class, held: code that runs meanwhile may give the object
// another class, and the old one may then have no other holder.
inline py::object type_of(py::handle obj) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())));
}

// Keeps the interpreter's recursion count for each nesting level a walk over
// child gates enters, so a nesting deeper than the recursion limit (or one
// that contains itself) raises RecursionError instead of running on.
class nesting_guard {
public:
    nesting_guard() = default;
    nesting_guard(const nesting_guard&) = delete;
    nesting_guard& operator=(const nesting_guard&) = delete;
    ~nesting_guard() {
        while (depth_ > 0) leave();
    }
    void enter(const char* where) {
        if (Py_EnterRecursiveCall(where) != 0) throw py::error_already_set();
        ++depth_;
    }
    void leave() {
        Py_LeaveRecursiveCall();
        --depth_;
    }

private:
    int depth_ = 0;
};

}  // namespace gatechain

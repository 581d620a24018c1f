#pragma once

// Names and module globals shared by the sources of module gatecore.

#include <pybind11/pybind11.h>

#include "module_namespace.hpp"

namespace gatecore {

namespace py = pybind11;

// Interned attribute and keyword names, made once at module start-up and
// kept for the life of the process.
struct names_t {
    PyObject* id;
    PyObject* target;
    PyObject* parameter;
    PyObject* extra;
    PyObject* control;
    PyObject* control_state;
    PyObject* name;
    PyObject* matrix;
    PyObject* block_gate_sequence;
    PyObject* classical_target;
    PyObject* stored_matrix;
    PyObject* has_stored_matrix;
    PyObject* shape;
    PyObject* bool_;
    PyObject* np;
    PyObject* sequence_abc;
    PyObject* integral_abc;
    PyObject* validate_gate_parameters;
    PyObject* dagger;
    PyObject* dag_suffix;  // "_dag"
    // The nine constructor keywords in the order gates are rebuilt with:
    // id, target, control, control_state, name, parameter,
    // block_gate_sequence, matrix, classical_target.
    PyObject* rebuild_kwnames;
};

extern names_t names;

void init_names();

// The module namespace: globals that callers may replace (np,
// validate_gate_parameters, Sequence, Integral) are read from it at each use.
using zelvane::objmod::module_global;
using zelvane::objmod::own;
inline void set_module_dict(PyObject* dict) { zelvane::objmod::set_module_namespace(dict); }
inline PyObject* module_dict() { return zelvane::objmod::module_namespace(); }

}  // namespace gatecore

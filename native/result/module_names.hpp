#pragma once

// What the result module's members share: the module namespace, whose
// outside names (the validation and observable functions, the state class,
// numpy) are read at each call so that callers can replace them, and the
// attribute names used through the instance, interned once.

#include <pybind11/pybind11.h>

namespace result {

namespace py = pybind11;

// Steals a new reference; throws when it is null (an error is set).
py::object own(PyObject* p);

void set_module_dict(PyObject* dict);

// The module attribute `name`, read now; NameError when it is missing.
py::object global(PyObject* name);

struct interned_names {
    PyObject* normalize_qubits;
    PyObject* validate_probability_bitstring;
    PyObject* observable_to_local_operators;
    PyObject* parse_observable_term;
    PyObject* DensityMatrixState;
    PyObject* np;
    // slots
    PyObject* _backend_state;
    PyObject* _classical_results_map;
    PyObject* _counts;
    PyObject* _shots;
    PyObject* _classical_registers;
    // members reached through the instance
    PyObject* backend_state;
    PyObject* state;
    PyObject* num_qubits;
    PyObject* trace;
    PyObject* dtype;
    PyObject* to_numpy;
    PyObject* marginal_probabilities;
    PyObject* expectation;
    PyObject* _positive_trace;
    PyObject* items;
    PyObject* qubits;
    PyObject* real;
    PyObject* imag;
    // numpy functions
    PyObject* reshape;
    PyObject* tensordot;
    PyObject* moveaxis;
    PyObject* shape;
    PyObject* diag;
    PyObject* isfinite;
    PyObject* abs;
    PyObject* sum;
    PyObject* asarray;
    PyObject* float64;
    PyObject* axes;
};

void init_names();
const interned_names& names();

// getattr(obj, name) and obj.name() with no arguments.
py::object get(py::handle obj, PyObject* name);
py::object call_method0(py::handle obj, PyObject* name);

}  // namespace result

#pragma once

// What the result module's members share: the module namespace, whose
// outside names (the validation and observable functions, the state class,
// numpy) are read at each call so that callers can replace them, and the
// attribute names used through the instance, interned once.

#include <pybind11/pybind11.h>

#include "module_namespace.hpp"

namespace result {

namespace py = pybind11;

using zelvane::objmod::own;

// The module attribute `name`, read now; NameError when it is missing. A
// new reference: the call it feeds may run code that rebinds the name.
inline py::object global(PyObject* name) {
    return py::reinterpret_borrow<py::object>(zelvane::objmod::module_global(name));
}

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

// Held for the body of each query method. Nested term lists, and outside
// functions that call a query again, recurse through native frames whose C
// stack a raised recursion limit does not provide, so the nesting has a cap
// of its own: past it the query raises RecursionError.
class query_nesting {
public:
    query_nesting();
    ~query_nesting();
    query_nesting(const query_nesting&) = delete;
    query_nesting& operator=(const query_nesting&) = delete;
};

}  // namespace result

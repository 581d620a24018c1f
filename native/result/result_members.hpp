#pragma once

// The members of DensityMatrixResult. Each reaches the others through the
// instance (getattr on self), so a subclass or an overriding property is
// used wherever the instance would find it.

#include <pybind11/pybind11.h>

namespace result {

namespace py = pybind11;

// Arguments in vectorcall form, the instance not included.
using call_args = PyObject* const*;

// Construction, accessors and the values read straight from the state.
void result_init(PyObject* self, call_args args, Py_ssize_t nargs, PyObject* kwnames);
py::object backend_state(py::handle self);
py::object classical_results_map(py::handle self);
py::object counts(py::handle self);
void set_counts(py::handle self, py::handle value);
py::object shots(py::handle self);
void set_shots(py::handle self, py::handle value);
py::object classical_registers(py::handle self);
void set_classical_registers(py::handle self, py::handle value);
py::object state(py::handle self);
py::object num_qubits(py::handle self);
py::object trace(py::handle self);
py::object purity(py::handle self);
py::object positive_trace(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames);
py::object result_repr(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames);

// Outcome probabilities read from the diagonal.
py::object probabilities(py::handle self);
py::object probability(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames);
py::object marginal_probabilities(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames);

// Expectation values of observables and weighted terms.
py::object expectation(py::handle self, call_args args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace result

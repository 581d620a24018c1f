#pragma once

// CuCircuitExecutor: construction, run, the entry check of the gate pipeline
// and the host-side hooks.

#include <pybind11/pybind11.h>

namespace devrunner {

namespace py = pybind11;

// The default dtype of the constructor, taken when the class is made.
void set_default_dtype(py::handle dtype);

void executor_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object executor_run(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object execute_sequence(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object is_zero_state(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object apply_backend_gate(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object host_measure(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace devrunner

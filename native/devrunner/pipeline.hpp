#pragma once

// The double-buffered chunk pipeline and the device-side measurements of
// CuCircuitExecutor.

#include <pybind11/pybind11.h>

namespace devrunner {

namespace py = pybind11;

extern const char* const double_buffered_doc;
extern const char* const sample_terminal_doc;

// CuCircuitExecutor._execute_sequence_double_buffered(self, gate_sequence, state, *, skip_measurements=False)
py::object execute_double_buffered(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// CuCircuitExecutor._apply_measure_cuda(self, state, gate, n)
py::object apply_measure_cuda(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// CuCircuitExecutor.sample_terminal(self, state, targets, shots)
py::object sample_terminal(py::handle self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace devrunner

#pragma once

// Derived sequences, composition and the module functions of gatechain.

#include <pybind11/pybind11.h>

namespace gatechain {

namespace py = pybind11;

// The level count of decompose: an int, never a bool.
py::object validate_decompose_levels(PyObject* value);

// The Integral and np globals the module imported at start-up.
void set_level_globals(py::handle integral, py::handle np);

// A tuple of plain gate records with plain child tuples at every depth.
py::object materialize(PyObject* gates);

py::object module_validate_decompose_levels(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object module_materialize_gate_sequence(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

py::object chain_check_new_name(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_reverse(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_repeat(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_inverse(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_dagger(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_decompose(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_control(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_append(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

py::object chain_to_openqasm(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_to_openqasm2(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_from_openqasm(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace gatechain

#pragma once

// The container and builder methods of GateChainBase and GateChain. Every
// body takes its call in vectorcall form with the instance (or, for class
// methods, the class) as self.

#include <pybind11/pybind11.h>


namespace gatechain {

namespace py = pybind11;

// The classes, once made; GateChain's constructor reaches the base
// constructor through them.
void set_classes(py::handle base, py::handle chain, py::handle base_init);

void base_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object base_data(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object base_get_name(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object base_update_name(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object base_add_gate(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object base_copy(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

void chain_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_has_measurement(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_gate_creator(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_add_multi_target_gate(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
py::object chain_measure(py::handle self_handle, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Whether the instance's class still takes copy() from GateChainBase.
bool uses_base_copy(PyObject* self);

// The dtype default of GateChain, fixed when the class is made.
void set_default_dtype(py::handle dtype);

}  // namespace gatechain

#pragma once

// The QuantumGate record: constructor, read-only attributes, replace and
// text form. The adjoint and the expansion live in gate_transforms.hpp.

#include <pybind11/pybind11.h>

#include <array>
#include <optional>
#include <string_view>

#include "ascii_text.hpp"

namespace gatecore {

namespace py = pybind11;

// C-API __init__ body (see class_builder.hpp).
void quantum_gate_init(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

py::object gate_control(py::handle self);
py::object gate_control_state(py::handle self);
py::object gate_name(py::handle self);
py::object gate_block_gate_sequence(py::handle self);
py::object gate_classical_target(py::handle self);
py::object gate_has_stored_matrix(py::handle self);
py::object gate_stored_matrix(py::handle self);
py::object gate_matrix(py::handle self);
py::object gate_qubits(py::handle self);

// Binds the getters' fast reads of the gate's own attributes to the
// finished class; called once, before the first gate is made.
void bind_gate_class(py::handle cls);

py::object gate_replace(py::handle self, const py::kwargs& changes);
py::object gate_str(py::handle self);

// cls(id=..., target=..., control=..., control_state=..., name=...,
//     parameter=..., block_gate_sequence=..., matrix=..., classical_target=...)
// with the nine values in that order.
using gate_values = std::array<py::object, 9>;
py::object build_gate(py::handle cls, const gate_values& values);

// str.lower() / str.upper() of a str, without a Python call for ASCII text;
// an unchanged text comes back as the same object.
py::object lower_text(PyObject* text);
py::object upper_text(PyObject* text);

// The display name of a gate without a stored name: its identifier (a str)
// upper-cased.
py::object default_name(PyObject* id);

using zelvane::ascii_view;

// Attribute read that throws on failure.
inline py::object read_attr(py::handle obj, PyObject* name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name);
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

}  // namespace gatecore

#pragma once

// Adjoint and one-level expansion of QuantumGate, with the name and
// parameter rules of the adjoint. The rule tables live in gate_adjoint.hpp.

#include <pybind11/pybind11.h>

namespace gatecore {

namespace py = pybind11;

py::object gate_dagger(py::handle self);
py::object gate_decompose(py::handle self, py::handle name);

py::object dagger_name(py::handle name);
py::object negate_parameter_value(py::handle value);
py::object dagger_parameter(py::handle gate_id, py::handle parameter);

}  // namespace gatecore

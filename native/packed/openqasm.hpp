#pragma once

// OpenQASM text of a packed sequence and packed sequences parsed from it,
// through the package's QASM modules.

#include <pybind11/pybind11.h>

namespace packed_facade {

namespace py = pybind11;

py::object to_openqasm(py::handle self, py::handle qreg_name);
py::object to_openqasm2(py::handle self, py::handle qreg_name, py::handle creg_name);
py::object from_openqasm(py::handle cls, py::handle qasm_code);

}  // namespace packed_facade

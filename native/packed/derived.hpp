#pragma once

// Sequences derived from a packed sequence (copies, qubit mirror,
// repetition, adjoint, expansion, control) and composition by append.

#include <pybind11/pybind11.h>

namespace packed_facade {

namespace py = pybind11;

py::object sequence_copy(py::handle self);
py::object sequence_shallow_copy(py::handle self);
py::object sequence_deepcopy(py::handle self, py::handle memo);
py::object check_new_name(py::handle self, py::handle end);
py::object sequence_reverse(py::handle self);
py::object sequence_repeat(py::handle self, py::handle times);
py::object sequence_inverse(py::handle self);
py::object decomposed_child(py::handle block, py::handle child);
py::object sequence_decompose(py::handle self, py::handle n, py::handle name);
py::object sequence_control(py::handle self, py::handle num_control_qubits, py::handle control_state);
void sequence_append(py::handle self, py::handle gate_sequence, py::handle target, py::handle control,
                     py::handle control_state);

}  // namespace packed_facade

#pragma once

// Every change a packed sequence makes to its gates: the type gate, the
// position-based write primitives, add_gate, the _data setter and the
// builders.

#include <pybind11/pybind11.h>

namespace packed_facade {

namespace py = pybind11;

py::object require_gate(py::handle gate);
void insert_gate(py::handle self, py::handle index, py::handle gate);
void set_gate(py::handle self, py::handle index, py::handle gate);
void delete_gate(py::handle self, py::handle index);
void add_gate(py::handle self, py::handle gate, py::handle prepend);
void set_data(py::handle self, py::handle gates);
py::object gate_creator(py::handle self, py::handle gate_id, py::handle target, py::handle control,
                        py::handle control_state, py::handle parameters, py::handle matrix, py::handle gate_name,
                        py::handle block_gate_sequence, py::handle classical_target);
void add_multi_target_gate(py::handle self, py::handle gate_id, py::handle targets, py::handle control,
                           py::handle control_state, py::handle parameters, py::handle matrix,
                           py::handle gate_name, py::handle block_gate_sequence, py::handle classical_target,
                           py::handle prepend);
void measure(py::handle self, py::handle target, py::handle cl_target);

// Refuses, before anything is written, values that the owner's writes would
// refuse part way: each must be a QuantumGate that a store of the owner's
// kind can encode.
void check_new_gates(py::handle owner, py::handle values);

}  // namespace packed_facade

#pragma once

// Reading gates by the gate attribute protocol, from whatever class the
// caller uses.

#include <pybind11/pybind11.h>

#include <initializer_list>

#include "attribute_reader.hpp"

namespace devrunner {

namespace py = pybind11;

enum gate_attr : std::size_t {
    attr_id,
    attr_target,
    attr_control,
    attr_control_state,
    attr_parameter,
    attr_name,
    attr_block_gate_sequence,
    attr_stored_matrix,
    attr_classical_target,
};

// getattr(gate, <attr>), through one reader shared by the module (calls
// come only from threads holding the interpreter lock).
py::object read_gate(py::handle gate, gate_attr attr);

// Which of `choices` (lower-case ASCII texts) equals gate_id.lower(),
// compared in order; -1 for none. An exact ASCII str is lower-cased here;
// anything else has its own lower() called once and the result compared
// with == as Python would.
int lowered_id_index(PyObject* gate_id, std::initializer_list<PyObject*> choices);

}  // namespace devrunner

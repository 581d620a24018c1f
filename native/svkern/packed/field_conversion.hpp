#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "packed/stored_gate.hpp"

namespace zelvane::packed {

// None gives an empty list; anything else is iterated and each item converted
// as an int argument is (floats and values outside int32 refused).
std::vector<std::int32_t> to_i32_vector(pybind11::handle values);
std::vector<double> to_f64_vector(pybind11::handle values);
pybind11::tuple i32_tuple(const std::vector<std::int32_t>& values);

// Converts the nine gate fields into a decoded gate with the identifier
// lowered. Every Python-side read (conversions, attribute look-ups, iteration
// of a plain child sequence) happens here, so the caller writes its tables only
// after all of them have succeeded.
StoredGate gate_from_fields(const std::string& id, pybind11::handle target, pybind11::handle control,
                            pybind11::handle control_state, pybind11::handle parameter,
                            pybind11::handle name, pybind11::handle stored_matrix,
                            pybind11::handle block_gate_sequence, pybind11::handle classical_target);

// Reads the nine attributes of a gate object (in the order classical_target,
// block_gate_sequence, stored_matrix, name, parameter, control_state, control,
// target, id) and converts them as gate_from_fields does.
StoredGate gate_from_object(pybind11::handle gate);

}  // namespace zelvane::packed

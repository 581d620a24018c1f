#pragma once

#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "packed/store.hpp"

namespace zelvane::packed {

// Runs the store in place on a little-endian state vector of n qubits and
// returns (state, results). Measurements go to measure_callback(state, qubits,
// clbits), which returns the state to continue with and a mapping merged into
// results.
pybind11::tuple execute_packed(std::int64_t n, const pybind11::array& state,
                               const StoreHandle& sequence, const pybind11::object& measure_callback,
                               bool runopenmp, bool skip_measurements);

}  // namespace zelvane::packed

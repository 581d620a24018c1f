#pragma once

#include <cstdint>

#include <pybind11/pybind11.h>

#include "packed/store.hpp"

namespace zelvane::packed {

// Every qubit q renumbered as num_qubits - 1 - q (32-bit wrapping arithmetic,
// no range check). ValueError for a negative count.
StoreHandle reverse_qubits(const GateChainPackedNative& store, std::int64_t num_qubits);

// The adjoint sequence: gates in reverse order, each replaced by its adjoint.
StoreHandle inverse(const GateChainPackedNative& store);

// Composite gates replaced by their children, at most levels times; only
// those whose display name is in selected_names unless it is None.
StoreHandle decompose(const GateChainPackedNative& store, std::uint64_t levels,
                      const pybind11::object& selected_names);

}  // namespace zelvane::packed

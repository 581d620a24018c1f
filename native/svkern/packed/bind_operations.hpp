#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "packed/store.hpp"

namespace svkern {

using PackedStoreClass =
    pybind11::class_<zelvane::packed::GateChainPackedNative,
                     std::shared_ptr<zelvane::packed::GateChainPackedNative>>;

// The store's methods are registered in a fixed order, which Python shows in
// the class namespace and in help(); bind_gate_sequence_packed interleaves
// these with the editing methods.

// reverse_qubits: right after components.
void bind_qubit_reversal(PackedStoreClass& cls);

// inverse, decompose, has_measurement, measurement_plan, bulk_supported:
// right after repeat.
void bind_derived_stores_and_queries(PackedStoreClass& cls);

// The module's executor function, registered once the class is complete.
void bind_packed_executor(pybind11::module_& m);

}  // namespace svkern

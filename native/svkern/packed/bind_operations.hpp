#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "packed/store.hpp"

namespace svkern {

using PackedStoreClass =
    pybind11::class_<zelvane::packed::GateChainPackedNative,
                     std::shared_ptr<zelvane::packed::GateChainPackedNative>>;

// Registers the traversal, transformation and execution operations on the
// store class (and the module's executor function). Called last by
// bind_gate_sequence_packed.
void bind_packed_operations(pybind11::module_& m, PackedStoreClass& cls);

}  // namespace svkern

#pragma once

// Shortcuts of the hot read and build paths, taken only where nobody can
// tell: the classes involved still have the methods they were made with,
// the gate record and its parameter validation are those loaded at start-up,
// and the store is exactly the native store class. Everywhere else the
// general steps run.

#include <pybind11/pybind11.h>

namespace packed_facade::fast {

namespace py = pybind11;

// Notes what was loaded; once, when the module's classes are finished.
void capture_loaded(py::handle module);

// The gate record and the validation it calls are those loaded.
bool record_pristine();

// Instances of exactly these classes, none of them changed since start-up,
// whose reads therefore run this module's own methods.
bool sequence_reads_pristine(py::handle seq);
bool is_pristine_proxy(py::handle proxy);
bool is_pristine_block_view(py::handle view);
bool sequence_class_pristine();

// Exactly the native store class of module svkern.
bool is_native_store(py::handle store);

// A QuantumGate built from a store's components tuple as the constructor
// would build it, without calling it; null (no error) where the constructor
// itself must run. Requires record_pristine().
py::object build_snapshot(py::handle components);

// addMultiTargetGate's loop without making the gates, for what the record
// would accept; returns false (having done nothing) where the general loop
// must run. `validated` is the builder's validated parameters.
struct multi_target_request {
    py::handle self, gate_id, targets, control, control_state, validated, matrix, gate_name, block, classical;
};
bool append_multi_target(const multi_target_request& request);

}  // namespace packed_facade::fast

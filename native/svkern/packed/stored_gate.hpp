#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace zelvane::packed {

class GateChainPackedNative;

// One gate decoded from a record, independent of any store's tables. Readers
// decode into it; append_stored encodes it into a store.
struct StoredGate {
    std::string id;
    std::vector<std::int32_t> targets;
    std::vector<std::int32_t> controls;
    std::vector<std::int32_t> control_state;
    std::vector<double> parameters;
    bool parameter_none = true;
    bool has_label = false;
    std::string label;
    bool has_stored_matrix = false;
    pybind11::object stored_matrix = pybind11::none();
    std::shared_ptr<GateChainPackedNative> block;  // empty unless composite
    bool has_classical_targets = false;
    std::vector<std::int32_t> classical_targets;
};

}  // namespace zelvane::packed

#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace zelvane::packed {

// One leaf gate as it acts on the state: qubits mapped through every enclosing
// composite gate, controls of those gates accumulated in front of its own.
// The walk refills one instance per nesting level, so the vectors keep their
// capacity from gate to gate.
struct EffectiveGate {
    std::string_view id;       // points into the walked store's tables
    std::uint16_t opcode = 0;  // 0 for a custom identifier
    std::vector<std::int64_t> targets;
    std::vector<std::int64_t> controls;
    std::vector<std::int64_t> control_state;
    std::vector<double> parameters;
    PyObject* stored_matrix = nullptr;  // borrowed from the walked store
    bool has_stored_matrix = false;
    std::vector<std::int32_t> classical_targets;
    bool has_classical_targets = false;
};

// What the executor does with a gate of a known identifier.
enum class Route : std::uint8_t {
    unsupported,  // no kernel: runs only through a stored matrix
    identity,
    x,
    y,
    z,
    h,
    s,
    sdag,
    sqrtx,
    sqrtxdag,
    sqrty,
    sqrtydag,
    t,
    tdag,
    phase,
    rx,
    ry,
    rz,
    rzz,
    u,
    swap,
    global_phase,
    measure,
};

// How many targets a gate may have.
enum class TargetRule : std::uint8_t {
    one,           // exactly one, unless the gate carries a stored matrix
    any,           // the global-phase identifiers
    swap,          // exactly two
    rzz,           // exactly two, stored matrix or not
    measure,       // as many as classical targets, at least one
};

struct GateRule {
    Route route = Route::unsupported;
    TargetRule targets = TargetRule::one;
    std::int8_t parameter_count = -1;  // -1: not checked
};

// Rule of an opcode; opcode 0 (custom identifiers) and identifiers without a
// route get the default rule.
const GateRule& rule_for_opcode(std::uint16_t opcode);

// True when the executor has a route for a gate of this opcode: a kernel of
// its own, or the stored matrix it carries.
bool is_supported_opcode(std::uint16_t opcode, bool has_stored_matrix);

// Throws std::runtime_error with the first rule the gate breaks on an n-qubit
// state. Requires 1 <= n <= 62.
void validate_effective_gate(std::int64_t n, const EffectiveGate& gate);

}  // namespace zelvane::packed

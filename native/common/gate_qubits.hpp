#pragma once

// The qubit lists of one gate as the kernel modules check them before a
// kernel runs. Each module keeps its own texts.

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zelvane {

struct GateQubitMessages {
    const char* target;         // a target out of range or named twice
    const char* control;        // a control out of range or naming a qubit already used
    const char* control_state;  // a control value other than 0 or 1
};

// Targets and controls must name distinct qubits in [0, n), n <= 64, and
// every control value must be 0 or 1. Targets are checked first, then each
// control completely (its qubit, then its value) before the next; the first
// violation throws std::runtime_error with its text. The caller has checked
// that there are as many control values as controls.
inline void check_gate_qubits(std::int64_t n, const std::vector<std::int64_t>& targets,
                              const std::vector<std::int64_t>& controls,
                              const std::vector<std::int64_t>& control_state, const GateQubitMessages& messages) {
    std::uint64_t seen = 0;
    auto claim = [&](std::int64_t qubit) {
        if (qubit < 0 || qubit >= n || ((seen >> qubit) & 1u)) return false;
        seen |= std::uint64_t{1} << qubit;
        return true;
    };
    for (const std::int64_t target : targets) {
        if (!claim(target)) throw std::runtime_error(messages.target);
    }
    for (std::size_t k = 0; k < controls.size(); ++k) {
        if (!claim(controls[k])) throw std::runtime_error(messages.control);
        if (static_cast<std::uint64_t>(control_state[k]) > 1) throw std::runtime_error(messages.control_state);
    }
}

}  // namespace zelvane

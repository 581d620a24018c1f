/*
 * Decides what the executor may do with a gate and whether the gate is well formed. A table of
 * identifiers is turned, once, into a vector indexed by opcode, and rule_for_opcode reads a gate's
 * route, target rule and parameter count from it. validate_effective_gate then holds a gate
 * against that rule, after checking its qubits and controls. An identifier without a row gets the
 * default rule, which has no kernel and relies on a stored matrix.
 */
#include "packed/effective_gate.hpp"

#include <stdexcept>
#include <string>

#include "gate_qubits.hpp"
#include "packed/gate_ids.hpp"

namespace zelvane::packed {

namespace {

struct NamedRule {
    std::string_view id;
    GateRule rule;
};

// Builds the rule of a one-target gate. With the default of -1 the parameter count is not checked,
// so "x" passes with parameters, while "rx" must carry exactly one.
constexpr GateRule one(Route route, std::int8_t parameters = -1) {
    return GateRule{route, TargetRule::one, parameters};
}

// Every identifier the executor can run without a stored matrix.
constexpr NamedRule kNamedRules[] = {
    {"i", one(Route::identity)},
    {"x", one(Route::x)},
    {"cx", one(Route::x)},
    {"cnot", one(Route::x)},
    {"mcx", one(Route::x)},
    {"h", one(Route::h)},
    {"ch", one(Route::h)},
    {"mch", one(Route::h)},
    {"y", one(Route::y)},
    {"cy", one(Route::y)},
    {"mcy", one(Route::y)},
    {"z", one(Route::z)},
    {"cz", one(Route::z)},
    {"mcz", one(Route::z)},
    {"s", one(Route::s)},
    {"cs", one(Route::s)},
    {"mcs", one(Route::s)},
    {"s_dag", one(Route::sdag)},
    {"sqrtx", one(Route::sqrtx)},
    {"sqrtx_dag", one(Route::sqrtxdag)},
    {"sqrty", one(Route::sqrty)},
    {"sqrty_dag", one(Route::sqrtydag)},
    {"t", one(Route::t)},
    {"ct", one(Route::t)},
    {"mct", one(Route::t)},
    {"t_dag", one(Route::tdag)},
    {"p", one(Route::phase, 1)},
    {"cp", one(Route::phase, 1)},
    {"mcp", one(Route::phase, 1)},
    {"rx", one(Route::rx, 1)},
    {"crx", one(Route::rx, 1)},
    {"mcrx", one(Route::rx, 1)},
    {"ry", one(Route::ry, 1)},
    {"cry", one(Route::ry, 1)},
    {"mcry", one(Route::ry, 1)},
    {"rz", one(Route::rz, 1)},
    {"crz", one(Route::rz, 1)},
    {"mcrz", one(Route::rz, 1)},
    {"u", one(Route::u, 3)},
    {"rzz", GateRule{Route::rzz, TargetRule::rzz, 1}},
    {"swap", GateRule{Route::swap, TargetRule::swap, -1}},
    {"gp", GateRule{Route::global_phase, TargetRule::any, 1}},
    {"gphase", GateRule{Route::global_phase, TargetRule::any, 1}},
    {"global_phase", GateRule{Route::global_phase, TargetRule::any, 1}},
    {"measure", GateRule{Route::measure, TargetRule::measure, -1}},
};

// Returns the rules indexed by opcode. The vector is built on the first call, and C++ makes that
// initialisation run once even with several threads; later calls only read it.
const std::vector<GateRule>& rule_table() {
    static const std::vector<GateRule> table = [] {
        const auto& ids = known_gate_ids();
        std::vector<GateRule> built(ids.size());
        // Starts at 1 because opcode 0 stands for custom identifiers and must keep the default
        // rule.
        for (std::size_t opcode = 1; opcode < ids.size(); ++opcode) {
            for (const auto& named : kNamedRules) {
                // An identifier that matches no row keeps its default GateRule, whose route is
                // unsupported. The scan over names happens only during this build, so a lookup per
                // gate is a plain index.
                if (named.id == ids[opcode]) {
                    built[opcode] = named.rule;
                }
            }
        }
        return built;
    }();
    return table;
}

// Has static storage because rule_for_opcode returns a reference to it.
const GateRule kCustomRule{};

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

}  // namespace

const GateRule& rule_for_opcode(std::uint16_t opcode) {
    const auto& table = rule_table();
    return opcode < table.size() ? table[opcode] : kCustomRule;
}

bool is_supported_opcode(std::uint16_t opcode, bool has_stored_matrix) {
    return has_stored_matrix || rule_for_opcode(opcode).route != Route::unsupported;
}

void validate_effective_gate(std::int64_t n, const EffectiveGate& gate) {
    // Compared first, since the code that follows pairs control k with control state k.
    if (gate.controls.size() != gate.control_state.size()) {
        fail("control indices and control state must have equal length");
    }
    // The three messages are given in the order targets, controls, control state.
    check_gate_qubits(n, gate.targets, gate.controls, gate.control_state,
                      {"packed gate contains an invalid or duplicate target",
                       "packed gate contains an invalid or duplicate control",
                       "packed gate control state must contain only 0 or 1"});
    const GateRule& rule = rule_for_opcode(gate.opcode);
    const std::size_t targets = gate.targets.size();
    switch (rule.targets) {
        case TargetRule::measure:
            if (targets == 0 || !gate.has_classical_targets ||
                gate.classical_targets.size() != targets) {
                fail("measurement targets and classical targets must match");
            }
            // Leaves before the parameter test, which would pass a measurement anyway because its
            // count is -1.
            return;
        case TargetRule::swap:
            if (targets != 2) {
                fail("swap requires exactly two targets");
            }
            break;
        case TargetRule::rzz:
            if (targets != 2) {
                fail("rzz requires exactly two targets");
            }
            break;
        case TargetRule::one:
            // A stored matrix lifts the limit, so a custom gate with a matrix may act on two
            // targets. A custom gate with one target and no matrix passes here and is refused
            // later by the executor, which finds no route for it.
            if (!gate.has_stored_matrix && targets != 1) {
                fail("packed gate requires exactly one target");
            }
            break;
        // No target at all is accepted too: the executor then picks a qubit for the global phase
        // itself.
        case TargetRule::any:
            break;
    }
    // The sign is tested before the cast, as -1 would become a huge unsigned number. For example,
    // "u" needs three parameters and fails with two.
    if (rule.parameter_count >= 0 &&
        gate.parameters.size() != static_cast<std::size_t>(rule.parameter_count)) {
        fail("packed gate has an invalid parameter count");
    }
}

}  // namespace zelvane::packed

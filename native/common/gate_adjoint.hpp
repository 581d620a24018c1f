#pragma once

// Adjoint (dagger) rules of gate identifiers, shared by the gate record and
// the packed gate store so that both invert a gate the same way.
//
// Header-only and free of Python: the callers hand in identifiers and names
// as byte strings and decide themselves how to read and rebuild parameters.
// Lookups are exact and case-sensitive; identifiers are lower case wherever
// a gate is stored.
//
// What the rules say, per gate:
//   - a gate without children whose identifier is self-adjoint stays whole
//     (nothing below applies); a composite gate runs its children whatever
//     its identifier says, so its children are always inverted, and it keeps
//     its identifier and parameters since the tables below leave a
//     self-adjoint identifier as it is;
//   - the identifier maps through the pair table, else loses a trailing
//     "_dag", else stays;
//   - the display name toggles a trailing "_dag" independently of the id;
//   - on the base identifier (the id with "_dag" removed; the two callers
//     remove it slightly differently, hence two helpers) the parameters are
//     negated, swapped as for "u" (theta, phi, lambda) -> (-theta, -lambda,
//     -phi), or kept;
//   - controls, control values and targets are kept: the "c"/"mc" prefixes
//     carry no controls of their own, so "cs" becomes "s_dag" on the same
//     control qubits.
//
// Controlled T ("ct", "mct") maps to "t_dag" like "cs"/"mcs" map to "s_dag":
// keeping the identifier would make a controlled T followed by its adjoint
// apply T twice instead of the identity.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zelvane::adjoint {

inline constexpr std::string_view dag_suffix = "_dag";

inline constexpr std::array<std::string_view, 15> self_adjoint_ids = {
    "x", "y", "z", "h", "ch", "cx", "cy", "cz", "i", "cnot", "swap", "mcx", "mcy", "mcz", "mch"};

inline constexpr std::array<std::pair<std::string_view, std::string_view>, 16> dagger_id_pairs = {{
    {"s", "s_dag"},
    {"s_dag", "s"},
    {"t", "t_dag"},
    {"t_dag", "t"},
    {"sqrtx", "sqrtx_dag"},
    {"sqrtx_dag", "sqrtx"},
    {"sqrty", "sqrty_dag"},
    {"sqrty_dag", "sqrty"},
    {"x2p", "x2m"},
    {"x2m", "x2p"},
    {"y2p", "y2m"},
    {"y2m", "y2p"},
    {"cs", "s_dag"},
    {"mcs", "s_dag"},
    {"ct", "t_dag"},
    {"mct", "t_dag"},
}};

inline constexpr std::array<std::string_view, 16> negated_parameter_ids = {
    "rx", "ry", "rz", "rzz", "p", "gp", "gphase", "global_phase",
    "crx", "cry", "crz", "cp", "mcrx", "mcry", "mcrz", "mcp"};

inline constexpr std::string_view u_id = "u";

inline bool ends_with_dag(std::string_view text) {
    return text.size() >= dag_suffix.size() &&
           text.substr(text.size() - dag_suffix.size()) == dag_suffix;
}

inline bool is_self_adjoint(std::string_view id) {
    for (std::string_view entry : self_adjoint_ids) {
        if (entry == id) return true;
    }
    return false;
}

// The partner identifier of the pair table, if id has one.
inline std::optional<std::string_view> paired_id(std::string_view id) {
    for (const auto& [from, to] : dagger_id_pairs) {
        if (from == id) return to;
    }
    return std::nullopt;
}

// Identifier of the adjoint of a gate that is not self-adjoint.
inline std::string_view adjoint_id(std::string_view id) {
    if (auto partner = paired_id(id)) return *partner;
    if (ends_with_dag(id)) return id.substr(0, id.size() - dag_suffix.size());
    return id;
}

// Display name of the adjoint: toggles a trailing "_dag".
inline std::string adjoint_name(std::string_view name) {
    if (ends_with_dag(name)) return std::string(name.substr(0, name.size() - dag_suffix.size()));
    std::string out;
    out.reserve(name.size() + dag_suffix.size());
    out.append(name).append(dag_suffix);
    return out;
}

// Base identifier as the gate record forms it: every "_dag" removed.
inline std::string without_every_dag(std::string_view id) {
    std::string out;
    out.reserve(id.size());
    std::size_t pos = 0;
    for (std::size_t hit; (hit = id.find(dag_suffix, pos)) != std::string_view::npos;) {
        out.append(id.substr(pos, hit - pos));
        pos = hit + dag_suffix.size();
    }
    out.append(id.substr(pos));
    return out;
}

// Base identifier as the packed store forms it: the first "_dag" removed.
inline std::string without_first_dag(std::string_view id) {
    std::string out(id);
    if (std::size_t hit = out.find(dag_suffix); hit != std::string::npos) {
        out.erase(hit, dag_suffix.size());
    }
    return out;
}

enum class parameter_rule {
    keep,    // parameters unchanged
    negate,  // every parameter changes sign (0.0 becomes -0.0)
    u_swap,  // (theta, phi, lambda) -> (-theta, -lambda, -phi)
};

// What happens to the parameters, given the base identifier.
inline parameter_rule parameter_rule_for(std::string_view base_id) {
    for (std::string_view entry : negated_parameter_ids) {
        if (entry == base_id) return parameter_rule::negate;
    }
    if (base_id == u_id) return parameter_rule::u_swap;
    return parameter_rule::keep;
}

}  // namespace zelvane::adjoint

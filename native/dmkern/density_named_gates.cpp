/*
 * Turns a named gate record into its row-major unitary matrix, computed in the precision of the
 * state. The identifier is first folded onto a base name, which then selects a constant matrix, a
 * rotation built from the record's parameters, or the two-target swap. Parameters are counted and
 * checked for finiteness before any of them is read, and bad records end in std::runtime_error.
 * The matrices act on the targets alone, so a controlled spelling gives the same matrix as its
 * plain gate.
 */
#include "density_named_gates.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "complex_arith.hpp"

namespace zelvane::density {

// An id without an entry comes back unchanged, so base names such as rx need none, and an unknown
// name is rejected only later, in named_matrix. For example, "mcrz" becomes "rz" while "rz" stays
// as it is.
std::string base_gate_id(const std::string& id) {
    static const std::unordered_map<std::string, std::string> aliases = {
        {"cx", "x"},     {"cnot", "x"},   {"mcx", "x"},   {"cy", "y"},     {"mcy", "y"},
        {"cz", "z"},     {"mcz", "z"},    {"ch", "h"},    {"mch", "h"},    {"cs", "s"},
        {"mcs", "s"},    {"cp", "p"},     {"mcp", "p"},   {"crx", "rx"},   {"mcrx", "rx"},
        {"cry", "ry"},   {"mcry", "ry"},  {"crz", "rz"},  {"mcrz", "rz"},  {"gphase", "gp"},
        {"global_phase", "gp"},           {"xyarb", "rxy"},
    };
    const auto found = aliases.find(id);
    return found == aliases.end() ? id : found->second;
}

std::string parameter_count_message(const DensityOperation& operation) {
    return "invalid parameter count for density operation '" + operation.id + "'";
}

std::string one_parameter_message(const DensityOperation& operation) {
    return "density operation '" + operation.id + "' requires one parameter";
}

std::string no_parameter_message(const DensityOperation& operation) {
    return "density operation '" + operation.id + "' requires no parameters";
}

std::string finite_parameter_message() { return "density operation parameters must be finite"; }

void require_finite_parameters(const DensityOperation& operation) {
    // Infinity fails because its magnitude exceeds the largest double; an empty list passes.
    for (double value : operation.parameters) {
        // Written so that NaN fails too.
        if (!(std::fabs(value) <= std::numeric_limits<double>::max())) {
            throw std::runtime_error(finite_parameter_message());
        }
    }
}

// The count is tested first, so a record with both faults reports the count. Callers index the
// parameters unchecked afterwards and rely on this having run.
void require_parameter_count(const DensityOperation& operation, std::size_t count) {
    if (operation.parameters.size() != count) throw std::runtime_error(parameter_count_message(operation));
    require_finite_parameters(operation);
}

template <typename T>
std::vector<std::complex<T>> multiply_2x2(const std::vector<std::complex<T>>& a,
                                          const std::vector<std::complex<T>>& b) {
    std::vector<std::complex<T>> product(4);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            // Starting from +0 turns a sum of negative zeros into +0, so dropping the zero start
            // could change signs of zero in the product.
            std::complex<T> sum(0, 0);
            sum += mul(a[2 * r], b[c]);
            sum += mul(a[2 * r + 1], b[2 + c]);
            product[2 * r + c] = sum;
        }
    }
    return product;
}

namespace {

template <typename T>
using Matrix = std::vector<std::complex<T>>;

// cos a + i sin a
template <typename T>
std::complex<T> phase(T angle) {
    return {std::cos(angle), std::sin(angle)};
}

template <typename T>
std::complex<T> real(T value) {
    return {value, 0};
}

// The fixed gates; an empty result means `base` is not one of them.
template <typename T>
Matrix<T> fixed_gate_matrix(const std::string& base) {
    using C = std::complex<T>;
    const T c = GateConstants<T>::c;
    const T h = 0.5;
    // A negated entry is the negation of the complex value, zero part included:
    // -i is (-0, -1) and -c is (-c, -0), as z's -1 is (-1, -0).
    const C one(1, 0), zero(0, 0), i(0, 1), minus_i = -i;
    const C omega(GateConstants<T>::omega_re, GateConstants<T>::omega_im);
    const C i_c = mul(i, real(c)), minus_i_c = mul(minus_i, real(c));
    // With these halves sqrtx squares to x exactly: the diagonal is pp*pp + pm*pm = i/2 - i/2 = 0
    // and the off-diagonal is 2*pp*pm = 1.
    const C pp(h, h), pm(h, -h), mp(-h, h), mm(-h, -h);
    // The numbers here must match the case labels below. A name added without its own case would
    // fall into the default and come back as y2m.
    static const std::unordered_map<std::string, int> index = {
        {"x", 0},      {"y", 1},          {"z", 2},      {"h", 3},          {"s", 4},    {"t", 5},
        {"s_dag", 6},  {"t_dag", 7},      {"-z", 8},     {"sqrtx", 9},      {"sqrtx_dag", 10},
        {"sqrty", 11}, {"sqrty_dag", 12}, {"x2p", 13},   {"x2m", 14},       {"y2p", 15}, {"y2m", 16},
    };
    const auto found = index.find(base);
    if (found == index.end()) return {};
    switch (found->second) {
        case 0: return {zero, one, one, zero};
        case 1: return {zero, minus_i, i, zero};
        case 2: return {one, zero, zero, -one};
        case 3: return {real(c), real(c), real(c), -real(c)};
        case 4: return {one, zero, zero, i};
        case 5: return {one, zero, zero, omega};
        case 6: return {one, zero, zero, minus_i};
        case 7: return {one, zero, zero, std::conj(omega)};
        case 8: return {-one, zero, zero, one};
        case 9: return {pp, pm, pm, pp};
        case 10: return {pm, pp, pp, pm};
        case 11: return {pp, mm, pp, pp};
        case 12: return {pm, pm, mp, pm};
        // x2p is rx at a quarter turn, so it equals sqrtx only up to a global phase of pi/4; y2p
        // and sqrty differ in the same way. The pairs are not interchangeable once a control is
        // added.
        case 13: return {real(c), minus_i_c, minus_i_c, real(c)};
        case 14: return {real(c), i_c, i_c, real(c)};
        case 15: return {real(c), -real(c), real(c), real(c)};
        default: return {real(c), real(c), -real(c), real(c)};
    }
}

template <typename T>
Matrix<T> rx_matrix(T theta) {
    const T half = theta * T(0.5);
    const T s = std::sin(half), k = std::cos(half);
    const std::complex<T> minus_i_s = mul(-std::complex<T>(0, 1), real(s));
    return {real(k), minus_i_s, minus_i_s, real(k)};
}

// The phase is split evenly as -theta/2 and +theta/2, whereas p puts all of theta on the second
// entry. The two differ by the global phase theta/2, which matters under a control.
template <typename T>
Matrix<T> rz_matrix(T theta) {
    const T half = theta * T(0.5);
    return {phase(-half), real(T(0)), real(T(0)), phase(half)};
}

}  // namespace

template <typename T>
std::vector<std::complex<T>> named_matrix(const DensityOperation& operation) {
    using C = std::complex<T>;
    const std::string base = base_gate_id(operation.id);
    // Swap is handled ahead of the one-target check because it alone takes two targets. Its matrix
    // exchanges local indices 1 and 2 and keeps 0 and 3, so the order of the two targets makes no
    // difference.
    if (base == "swap") {
        if (!operation.parameters.empty()) throw std::runtime_error(parameter_count_message(operation));
        if (operation.targets.size() != 2) throw std::runtime_error("swap requires exactly two targets");
        const C one(1, 0), zero(0, 0);
        return {one, zero, zero, zero, zero, zero, one, zero, zero, one, zero, zero, zero, zero, zero, one};
    }
    if (operation.targets.size() != 1) throw std::runtime_error("named density operation requires one target");
    // An empty matrix means the name is not a fixed gate and the search goes on to the
    // parametrised ones.
    Matrix<T> fixed = fixed_gate_matrix<T>(base);
    if (!fixed.empty()) {
        if (!operation.parameters.empty()) throw std::runtime_error(parameter_count_message(operation));
        return fixed;
    }
    // Parameters are rounded to the state's precision before any trigonometry.
    auto parameter = [&](std::size_t i) { return static_cast<T>(operation.parameters[i]); };
    const C zero(0, 0), one(1, 0);
    if (base == "rx" || base == "ry" || base == "rz" || base == "p" || base == "gp") {
        require_parameter_count(operation, 1);
        const T theta = parameter(0);
        if (base == "rx") return rx_matrix(theta);
        if (base == "rz") return rz_matrix(theta);
        if (base == "p") return {one, zero, zero, phase(theta)};
        // Without a control this leaves a density matrix unchanged, since the phase cancels
        // against its conjugate.
        if (base == "gp") return {phase(theta), zero, zero, phase(theta)};
        // Only ry gets this far, the other four names having returned above.
        const T half = theta * T(0.5);
        const T s = std::sin(half), k = std::cos(half);
        return {real(k), -real(s), real(s), real(k)};
    }
    if (base == "u") {
        require_parameter_count(operation, 3);
        const T theta = parameter(0), phi = parameter(1), lambda = parameter(2);
        const T half = theta * T(0.5);
        const T s = std::sin(half), k = std::cos(half);
        // Check values, up to rounding: u(theta, 0, 0) is ry(theta), and u(pi/2, 0, pi) is h, as
        // -exp(i*pi) * sin(pi/4) gives +c at the top right and exp(i*pi) * cos(pi/4) gives -c at
        // the bottom right.
        return {real(k), mul(-phase(lambda), real(s)), mul(phase(phi), real(s)), mul(phase(phi + lambda), real(k))};
    }
    if (base == "rxy") {
        require_parameter_count(operation, 2);
        // The axis angle phi comes first in the record and the rotation angle theta second.
        const T phi = parameter(0), theta = parameter(1);
        // The rightmost factor acts first: rz(-phi) turns the axis onto x, rx rotates by theta,
        // and rz(phi) turns back. With phi = 0 this is rx(theta), with phi = pi/2 it is ry(theta)
        // up to rounding.
        return multiply_2x2(multiply_2x2(rz_matrix(phi), rx_matrix(theta)), rz_matrix(-phi));
    }
    throw std::runtime_error("unsupported named density operation '" + operation.id + "'");
}

// The template bodies live in this source file, so other sources can link only against the
// precisions instantiated here.
template std::vector<std::complex<float>> named_matrix<float>(const DensityOperation&);
template std::vector<std::complex<double>> named_matrix<double>(const DensityOperation&);
template std::vector<std::complex<float>> multiply_2x2<float>(const std::vector<std::complex<float>>&,
                                                              const std::vector<std::complex<float>>&);
template std::vector<std::complex<double>> multiply_2x2<double>(const std::vector<std::complex<double>>&,
                                                                const std::vector<std::complex<double>>&);

}  // namespace zelvane::density

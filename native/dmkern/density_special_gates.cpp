#include "density_special_gates.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "complex_arith.hpp"
#include "complex_pack.hpp"
#include "density_named_gates.hpp"
#include "parallel_loop.hpp"
#include "qubit_blocks.hpp"
#include "qubit_masks.hpp"

namespace zelvane::density {
namespace {

// Only elements whose row and column differ in the target bit change, since
// both diagonal entries have unit modulus: q scales (bit clear, bit set)
// elements, p = conj(q) the (bit set, bit clear) ones.
template <typename T>
void apply_diagonal_free(std::complex<T>* state, std::int64_t dim, std::uint64_t bit, std::complex<T> p,
                         std::complex<T> q) {
    const auto step = static_cast<std::int64_t>(bit);
    parallel_for(dim, team_size<T>(dim, dim * dim / 2), [=](std::int64_t r) ZELVANE_KERNEL_BODY {
        std::complex<T>* row = state + r * dim;
        const bool row_set = (static_cast<std::uint64_t>(r) & bit) != 0;
        const std::complex<T> factor = row_set ? p : q;
        const std::int64_t offset = row_set ? 0 : step;
        for (std::int64_t h = 0; h < dim; h += 2 * step) {
            for (std::int64_t c = h + offset; c < h + offset + step; ++c) assign(row[c], mul(factor, row[c]));
        }
    });
}

// A column's factor depends only on its class (controls not matched, matched
// with the target bit clear, matched with it set), and a row's products with
// the three are formed once per row by the same formula. Columns of one class
// come in runs below the lowest tested bit; a run whose product is exactly
// one is skipped, the others are scaled a pack at a time.
template <typename T>
void apply_diagonal_controlled(std::complex<T>* state, std::int64_t dim, std::uint64_t bit, ControlWord controls,
                               std::complex<T> d0, std::complex<T> d1) {
    using C = std::complex<T>;
    using P = Pack<T>;
    const C one(1, 0);
    auto factor = [=](std::uint64_t x) {
        if (!controls.matches(x)) return one;
        return (x & bit) != 0 ? d1 : d0;
    };
    const std::uint64_t tested = controls.mask | bit;
    const auto run = std::min(dim, static_cast<std::int64_t>(tested & (~tested + 1)));
    parallel_for(dim, team_size<T>(dim, dim * dim), [=](std::int64_t r) ZELVANE_KERNEL_BODY {
        C* row = state + r * dim;
        const C row_factor = factor(static_cast<std::uint64_t>(r));
        const C unmatched = mul_conj(row_factor, one), clear = mul_conj(row_factor, d0),
                set = mul_conj(row_factor, d1);
        for (std::int64_t first = 0; first < dim; first += run) {
            const auto column = static_cast<std::uint64_t>(first);
            const C g = !controls.matches(column) ? unmatched : (column & bit) != 0 ? set : clear;
            if (g == one) continue;
            std::int64_t c = first;
            if (run >= P::width) {
                const Coefficient<T> packed(g);
                for (; c + P::width <= first + run; c += P::width) mul(packed, P::load(row + c)).store(row + c);
            }
            for (; c < first + run; ++c) row[c] = mul(g, row[c]);
        }
    });
}

// rho <- P rho P^T for the involution pi of basis states: x flips the target
// bit, swap exchanges two target bits, both only where the controls match.
// The owner of each exchanged pair is the row that comes first, so every pair
// is exchanged exactly once and fixed elements are never written.
template <typename T>
void apply_permutation(std::complex<T>* state, std::int64_t dim, std::uint64_t mask, ControlWord controls,
                       bool swap) {
    auto pi = [=](std::uint64_t x) {
        if (!controls.matches(x)) return x;
        if (swap && __builtin_popcountll(x & mask) != 1) return x;
        return x ^ mask;
    };
    parallel_for(dim, team_size<T>(dim, dim * dim), [=](std::int64_t r) ZELVANE_KERNEL_BODY {
        const auto image = static_cast<std::int64_t>(pi(static_cast<std::uint64_t>(r)));
        if (image < r) return;
        std::complex<T>* row = state + r * dim;
        std::complex<T>* other = state + image * dim;
        for (std::int64_t c = 0; c < dim; ++c) {
            const auto c_image = static_cast<std::int64_t>(pi(static_cast<std::uint64_t>(c)));
            if (image > r || c_image > c) std::swap(row[c], other[c_image]);
        }
    });
}

// A controlled x moves whole 2x2 blocks of its target: rows that match swap
// their two halves of the block, columns that match likewise, both at once
// where both match. The same exchanges as the general permutation, done a
// block (or a pack of blocks) at a time.
// Below the width of a pack the same moves exchange whole packs (rows) and
// partner lanes (columns).
template <std::int64_t Step, typename T>
bool apply_controlled_x_narrow(std::complex<T>* state, std::int64_t dim, std::uint64_t bit, ControlWord controls) {
    return for_each_narrow_row_pair(
        state, dim, bit,
        [=](std::uint64_t row, std::uint64_t col, Pack<T>& upper, Pack<T>& lower) ZELVANE_KERNEL_BODY {
            if (controls.matches(row)) std::swap(upper, lower);
            if (controls.matches(col)) upper = partner_lanes<Step>(upper), lower = partner_lanes<Step>(lower);
        },
        controls.mask);
}

template <typename T>
void apply_controlled_x(std::complex<T>* state, std::int64_t dim, std::uint64_t bit, ControlWord controls) {
    if (bit == 1 && apply_controlled_x_narrow<1>(state, dim, bit, controls)) return;
    if (bit == 2 && apply_controlled_x_narrow<2>(state, dim, bit, controls)) return;
    for_each_qubit_block(
        state, dim, bit,
        [=](std::uint64_t row, std::uint64_t col, auto& a, auto& b, auto& c, auto& e) ZELVANE_KERNEL_BODY {
            const bool row_match = controls.matches(row), col_match = controls.matches(col);
            const auto a0 = a, b0 = b, c0 = c, e0 = e;
            if (row_match && col_match) {
                assign(a, e0), assign(b, c0), assign(c, b0), assign(e, a0);
            } else if (row_match) {
                assign(a, c0), assign(b, e0), assign(c, a0), assign(e, b0);
            } else if (col_match) {
                assign(a, b0), assign(b, a0), assign(c, e0), assign(e, c0);
            }
        },
        controls.mask);
}

template <typename T>
void apply_permutation_gate(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation) {
    if (operation.targets.size() == 1) {
        apply_controlled_x(state, dim, std::uint64_t{1} << operation.targets[0], control_word(operation));
        return;
    }
    apply_permutation(state, dim, target_mask(operation.targets), control_word(operation), true);
}

// The angle of p, rz and a controlled gp, after the same count and
// finiteness rules as the general path.
template <typename T>
T single_angle(const DensityOperation& operation) {
    if (operation.parameters.size() != 1) throw std::runtime_error(one_parameter_message(operation));
    require_finite_parameters(operation);
    return static_cast<T>(operation.parameters[0]);
}

}  // namespace

template <typename T>
void apply_diagonal(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation, std::complex<T> d0,
                    std::complex<T> d1) {
    const std::uint64_t bit = std::uint64_t{1} << operation.targets[0];
    if (operation.controls.empty()) {
        const std::complex<T> p = mul_conj(d1, d0);
        apply_diagonal_free(state, dim, bit, p, std::conj(p));
    } else {
        apply_diagonal_controlled(state, dim, bit, control_word(operation), d0, d1);
    }
}

template <typename T>
bool try_apply_special_gate(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation) {
    using C = std::complex<T>;
    const std::string base = base_gate_id(operation.id);
    const std::size_t targets = operation.targets.size();
    const C one(1, 0);
    if (base == "gp") {
        // A global phase cancels in rho; only a controlled one is visible.
        if (operation.controls.empty()) return true;
        if (targets != 1) return false;
        const T theta = single_angle<T>(operation);
        const C d(std::cos(theta), std::sin(theta));
        apply_diagonal(state, dim, operation, d, d);
        return true;
    }
    if (base.size() == 2) {
        if (targets != 1) return false;
        if (base == "rz") {
            const T a = T(-0.5) * single_angle<T>(operation);
            apply_diagonal(state, dim, operation, C(std::cos(a), std::sin(a)), C(std::cos(a), std::sin(-a)));
            return true;
        }
        if (base == "-z") {
            apply_diagonal(state, dim, operation, C(-1, -0.0), one);
            return true;
        }
        return false;
    }
    if (base == "x") {
        if (targets != 1) return false;
        if (!operation.parameters.empty()) throw std::runtime_error(no_parameter_message(operation));
        apply_permutation_gate(state, dim, operation);
        return true;
    }
    if (base.size() == 1) {
        if (targets != 1) return false;
        C d1;
        if (base == "p") {
            const T theta = single_angle<T>(operation);
            d1 = C(std::cos(theta), std::sin(theta));
        } else if (base == "s") {
            d1 = C(0, 1);
        } else if (base == "t") {
            d1 = C(GateConstants<T>::omega_re, GateConstants<T>::omega_im);
        } else if (base == "z") {
            d1 = C(-1, -0.0);
        } else {
            return false;
        }
        apply_diagonal(state, dim, operation, one, d1);
        return true;
    }
    if (base == "swap") {
        if (targets != 2) return false;
        if (!operation.parameters.empty()) throw std::runtime_error(no_parameter_message(operation));
        apply_permutation_gate(state, dim, operation);
        return true;
    }
    if (base.size() == 4) return false;
    if (targets != 1) return false;
    if (base == "s_dag") {
        apply_diagonal(state, dim, operation, one, C(-0.0, -1));
        return true;
    }
    if (base == "t_dag") {
        apply_diagonal(state, dim, operation, one, C(GateConstants<T>::omega_re, -GateConstants<T>::omega_im));
        return true;
    }
    return false;
}

template bool try_apply_special_gate<float>(std::complex<float>*, std::int64_t, const DensityOperation&);
template bool try_apply_special_gate<double>(std::complex<double>*, std::int64_t, const DensityOperation&);
template void apply_diagonal<float>(std::complex<float>*, std::int64_t, const DensityOperation&,
                                    std::complex<float>, std::complex<float>);
template void apply_diagonal<double>(std::complex<double>*, std::int64_t, const DensityOperation&,
                                     std::complex<double>, std::complex<double>);

}  // namespace zelvane::density

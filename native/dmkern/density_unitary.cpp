#include "density_unitary.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "complex_arith.hpp"
#include "complex_pack.hpp"
#include "density_named_gates.hpp"
#include "density_special_gates.hpp"
#include "gate_qubits.hpp"
#include "ordered_product.hpp"
#include "parallel_loop.hpp"
#include "qubit_blocks.hpp"
#include "qubit_masks.hpp"

namespace zelvane::density {
namespace {

void validate_gate_qubits(const DensityOperation& operation, std::int64_t num_qubits) {
    if (operation.targets.empty()) throw std::runtime_error("density operation requires at least one target");
    if (operation.controls.size() != operation.control_state.size()) {
        throw std::runtime_error("controls and control_state sizes must match");
    }
    check_gate_qubits(num_qubits, operation.targets, operation.controls, operation.control_state,
                      {"invalid or duplicate target qubit", "invalid, duplicate, or overlapping control qubit",
                       "control_state must contain only 0 or 1"});
}

// The merged kernel for a target below the width of a pack (Step = 2**t).
// Rows mix whole packs as usual. Columns mix inside a pack: a lane whose
// target bit is clear is a00 = p, a01 = partner; a set one a01 = p, a00 =
// partner. With per-lane factors every lane is one sum of two products,
// f * p + g * partner: the products and the sum of the wide kernel, the two
// addends in the other order where the bit is set, which changes no bit.
template <std::int64_t Step, typename T>
bool apply_unitary_narrow(std::complex<T>* state, std::int64_t dim, std::uint64_t bit, ControlWord controls,
                          const std::vector<std::complex<T>>& matrix) {
    using K = Coefficient<T>;
    const K u00(matrix[0]), u01(matrix[1]), u10(matrix[2]), u11(matrix[3]);
    auto lane_set = [](std::int64_t lane) { return (lane & Step) != 0; };
    const K own = K::per_lane([&](std::int64_t lane) { return std::conj(matrix[lane_set(lane) ? 3 : 0]); });
    const K partner = K::per_lane([&](std::int64_t lane) { return std::conj(matrix[lane_set(lane) ? 2 : 1]); });
    return for_each_narrow_row_pair(
        state, dim, bit,
        [=](std::uint64_t row, std::uint64_t col, Pack<T>& upper, Pack<T>& lower) ZELVANE_KERNEL_BODY {
            if (controls.matches(row)) {
                const Pack<T> top = mul(u00, upper) + mul(u01, lower);
                const Pack<T> bottom = mul(u10, upper) + mul(u11, lower);
                upper = top, lower = bottom;
            }
            if (controls.matches(col)) {
                upper = mul(own, upper) + mul(partner, partner_lanes<Step>(upper));
                lower = mul(own, lower) + mul(partner, partner_lanes<Step>(lower));
            }
        },
        controls.mask);
}

// One sweep over the 2x2 blocks of the target: rows that match the controls
// get U from the left, columns that match get U^dagger from the right. The
// right factor uses a * conj(u) == conj(u) * a, the same bits either way.
template <typename T>
void apply_unitary_merged(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation,
                          const std::vector<std::complex<T>>& matrix) {
    using K = Coefficient<T>;
    const K u00(matrix[0]), u01(matrix[1]), u10(matrix[2]), u11(matrix[3]);
    const K c00(std::conj(matrix[0])), c01(std::conj(matrix[1])), c10(std::conj(matrix[2])),
        c11(std::conj(matrix[3]));
    const ControlWord controls = control_word(operation);
    const std::uint64_t bit = std::uint64_t{1} << operation.targets[0];
    auto left = [=](auto& a00, auto& a01, auto& a10, auto& a11) ZELVANE_KERNEL_BODY {
        const auto x00 = mul(u00, a00) + mul(u01, a10);
        const auto x01 = mul(u00, a01) + mul(u01, a11);
        const auto x10 = mul(u10, a00) + mul(u11, a10);
        const auto x11 = mul(u10, a01) + mul(u11, a11);
        assign(a00, x00), assign(a01, x01), assign(a10, x10), assign(a11, x11);
    };
    auto right = [=](auto& a00, auto& a01, auto& a10, auto& a11) ZELVANE_KERNEL_BODY {
        const auto b00 = mul(c00, a00) + mul(c01, a01);
        const auto b01 = mul(c10, a00) + mul(c11, a01);
        const auto b10 = mul(c00, a10) + mul(c01, a11);
        const auto b11 = mul(c10, a10) + mul(c11, a11);
        assign(a00, b00), assign(a01, b01), assign(a10, b10), assign(a11, b11);
    };
    if (bit < static_cast<std::uint64_t>(Pack<T>::width)) {
        if (bit == 1 && apply_unitary_narrow<1>(state, dim, bit, controls, matrix)) return;
        if (bit == 2 && apply_unitary_narrow<2>(state, dim, bit, controls, matrix)) return;
    }
    if (controls.mask == 0) {
        // Every row and column matches: a branch-free loop the compiler can vectorise.
        for_each_qubit_block(state, dim, bit, [=](std::uint64_t, std::uint64_t, auto& a00, auto& a01, auto& a10,
                                                  auto& a11) ZELVANE_KERNEL_BODY {
            left(a00, a01, a10, a11);
            right(a00, a01, a10, a11);
        });
        return;
    }
    for_each_qubit_block(
        state, dim, bit,
        [=](std::uint64_t row, std::uint64_t col, auto& a00, auto& a01, auto& a10, auto& a11) ZELVANE_KERNEL_BODY {
            if (controls.matches(row)) left(a00, a01, a10, a11);
            if (controls.matches(col)) right(a00, a01, a10, a11);
        },
        controls.mask);
}

// Columns are processed this many at a time, so the left pass walks rows
// (contiguous memory) while every element keeps its own sum order.
constexpr std::int64_t kColumnChunk = 64;

// rho <- C rho C^dagger for k >= 2 targets in two passes. The left pass takes
// the L rows of each matching row group and replaces them by M times them; the
// right pass does the same for the L columns of each matching column group
// inside one row, with M^dagger. Sums run from zero over ascending local
// index in both passes; in * conj(M) and conj(M) * in are the same product
// bit for bit, so the right pass is a left product with the entrywise
// conjugate.
template <typename Factor, typename T>
void apply_unitary_passes(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation,
                          const std::vector<std::complex<T>>& matrix) {
    using C = std::complex<T>;
    using P = Pack<T>;
    const std::int64_t local = std::int64_t{1} << operation.targets.size();
    const std::vector<std::uint64_t> spread = local_index_spread(operation.targets);
    const std::uint64_t targets_mask = target_mask(operation.targets);
    const ControlWord controls = control_word(operation);
    const std::vector<std::uint64_t> bases = group_bases(dim, targets_mask, controls);
    const auto groups = static_cast<std::int64_t>(bases.size());
    const std::int64_t chunk = std::min(dim, kColumnChunk);
    const std::int64_t column_chunks = dim / chunk;
    const std::int64_t base_chunks = (groups + chunk - 1) / chunk;
    const bool parallel = beyond_serial_limit(dim);
    // Each pass forms `local` products for every element of the matching groups.
    const std::int64_t elements = groups * local * dim;
    const int left_team = team_size<T>(groups * column_chunks, elements, local, parallel);
    const int right_team = team_size<T>(dim * base_chunks, elements, local, parallel);
    // Everything is taken before the first write, so running out of memory
    // leaves the state as it was. A thread's slot holds the packs of one
    // column step.
    const FactorTable<Factor, T> left_factors(matrix.data(), matrix.size());
    const std::vector<Factor> right_factors = factors<Factor>(matrix.data(), matrix.size(), true);
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(2 * local));
    for (std::int64_t j = 0; j < local; ++j) {
        offsets[j] = static_cast<std::int64_t>(spread[j]) * dim;    // rows of a row group
        offsets[local + j] = static_cast<std::int64_t>(spread[j]);  // columns of a column group
    }
    // Column bases come in runs of consecutive columns below the lowest target
    // or control bit; runs of at least a pack are read as packs, shorter ones
    // an element at a time.
    const std::uint64_t fixed_bits = targets_mask | controls.mask;
    const std::int64_t run = std::min(chunk, static_cast<std::int64_t>(fixed_bits & (~fixed_bits + 1)));
    const bool runs_of_packs = run >= P::width;
    const std::int64_t slot = 2 * local;
    std::vector<P> scratch(static_cast<std::size_t>(std::max(left_team, right_team) * slot));

    P* const scratch_base = scratch.data();
    const std::int64_t* const row_offsets = offsets.data();
    const std::int64_t* const column_offsets = row_offsets + local;
    const Factor* const left_m = left_factors.data();
    const Factor* const right_m = right_factors.data();
    const std::uint64_t* const base_list = bases.data();
    parallel_for(groups * column_chunks, left_team, [=](std::int64_t unit) ZELVANE_KERNEL_BODY {
        P* values = scratch_base + omp_get_thread_num() * slot;
        const auto base = static_cast<std::int64_t>(base_list[unit / column_chunks]);
        C* origin = state + base * dim + (unit % column_chunks) * chunk;
        mix_rows(origin, origin, row_offsets, local, left_m, chunk, values);
    });

    parallel_for(dim * base_chunks, right_team, [=](std::int64_t unit) ZELVANE_KERNEL_BODY {
        P* values = scratch_base + omp_get_thread_num() * slot;
        C* row = state + (unit / base_chunks) * dim;
        const std::int64_t first_group = (unit % base_chunks) * chunk;
        const std::int64_t count = std::min(chunk, groups - first_group);
        const std::uint64_t* group = base_list + first_group;
        if (runs_of_packs) {
            for (std::int64_t g = 0; g < count; g += run) {
                C* origin = row + group[g];
                mix_rows(origin, origin, column_offsets, local, right_m, run, values);
            }
            return;
        }
        mix(ScatteredColumns<T>{row, column_offsets, group}, local, right_m, count, values);
    });
}

template <typename T>
void apply_unitary(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation,
                   const std::vector<std::complex<T>>& matrix) {
    if (matrix.size() <= kPreparedCoefficientLimit) {
        apply_unitary_passes<Coefficient<T>>(state, dim, operation, matrix);
    } else {
        apply_unitary_passes<std::complex<T>>(state, dim, operation, matrix);
    }
}

}  // namespace

template <typename T>
std::vector<std::complex<T>> resolve_matrix(const DensityOperation& operation) {
    if (!operation.has_stored_matrix) return named_matrix<T>(operation);
    // Tested in double, before any rounding to the state's precision.
    if (!all_finite(operation.stored_matrix)) throw std::runtime_error("unitary matrix must contain only finite values");
    return to_precision<T>(operation.stored_matrix);
}

template <typename T>
void apply_unitary_operation(std::complex<T>* state, std::int64_t dim, std::int64_t num_qubits,
                             const DensityOperation& operation) {
    validate_gate_qubits(operation, num_qubits);
    if (!operation.has_stored_matrix && try_apply_special_gate(state, dim, operation)) return;
    const std::vector<std::complex<T>> matrix = resolve_matrix<T>(operation);
    const std::size_t targets = operation.targets.size();
    if (targets == 1) {
        if (matrix.size() != 4) throw std::runtime_error("merged unitary requires a 2x2 matrix");
        apply_unitary_merged(state, dim, operation, matrix);
        return;
    }
    const std::size_t local = std::size_t{1} << targets;
    if (matrix.size() != local * local) throw std::runtime_error("unitary matrix size does not match targets");
    apply_unitary(state, dim, operation, matrix);
}

template void apply_unitary_operation<float>(std::complex<float>*, std::int64_t, std::int64_t,
                                             const DensityOperation&);
template void apply_unitary_operation<double>(std::complex<double>*, std::int64_t, std::int64_t,
                                              const DensityOperation&);
template std::vector<std::complex<float>> resolve_matrix<float>(const DensityOperation&);
template std::vector<std::complex<double>> resolve_matrix<double>(const DensityOperation&);

}  // namespace zelvane::density

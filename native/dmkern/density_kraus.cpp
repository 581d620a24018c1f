#include "density_kraus.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "complex_arith.hpp"
#include "complex_pack.hpp"
#include "gate_qubits.hpp"
#include "ordered_product.hpp"
#include "parallel_loop.hpp"
#include "qubit_blocks.hpp"
#include "qubit_masks.hpp"

namespace zelvane::density {
namespace {

enum class ChannelKind { bit_flip = 1, phase_flip = 2, depolarizing = 3, amplitude_damping = 4, phase_damping = 5 };

struct ChannelEntry {
    const char* name;
    ChannelKind kind;
    std::int64_t count;
    int rate_element;    // position of the rate's square root in the second matrix (row * 2 + column)
    double rate_factor;  // rate = rate_factor * (Re element)^2
};

constexpr ChannelEntry kChannels[] = {
    {"bit_flip", ChannelKind::bit_flip, 2, 1, 1.0},
    {"phase_flip", ChannelKind::phase_flip, 2, 0, 1.0},
    {"depolarizing", ChannelKind::depolarizing, 4, 1, 4.0},
    {"amplitude_damping", ChannelKind::amplitude_damping, 2, 1, 1.0},
    {"phase_damping", ChannelKind::phase_damping, 3, 0, 1.0},
};

// A channel's closed form is only used when the matrices are exactly the set
// it stands for; any other valid set under the same name (a phase on one
// matrix, another order) goes through the general map.
constexpr double kCanonicalTolerance = 1e-12;

// The channel's Kraus set for `rate`, in the order the closed forms assume.
std::vector<std::complex<double>> canonical_kraus_set(ChannelKind kind, double rate) {
    using C = std::complex<double>;
    const C zero(0, 0);
    auto identity = [&](double s) { return std::vector<C>{C(s, 0), zero, zero, C(s, 0)}; };
    auto append = [](std::vector<C>& set, std::vector<C> matrix) { set.insert(set.end(), matrix.begin(), matrix.end()); };
    std::vector<C> set;
    switch (kind) {
        case ChannelKind::bit_flip: {
            const double s = std::sqrt(rate);
            set = identity(std::sqrt(1.0 - rate));
            append(set, {zero, C(s, 0), C(s, 0), zero});
            break;
        }
        case ChannelKind::phase_flip: {
            const double s = std::sqrt(rate);
            set = identity(std::sqrt(1.0 - rate));
            append(set, {C(s, 0), zero, zero, C(-s, 0)});
            break;
        }
        case ChannelKind::depolarizing: {
            const double s = std::sqrt(rate / 4.0);
            set = identity(std::sqrt(1.0 - 3.0 * rate / 4.0));
            append(set, {zero, C(s, 0), C(s, 0), zero});
            append(set, {zero, C(0, -s), C(0, s), zero});
            append(set, {C(s, 0), zero, zero, C(-s, 0)});
            break;
        }
        case ChannelKind::amplitude_damping:
            set = {C(1, 0), zero, zero, C(std::sqrt(1.0 - rate), 0)};
            append(set, {zero, C(std::sqrt(rate), 0), zero, zero});
            break;
        case ChannelKind::phase_damping: {
            const double s = std::sqrt(rate);
            set = identity(std::sqrt(1.0 - rate));
            append(set, {C(s, 0), zero, zero, zero});
            append(set, {zero, zero, zero, C(s, 0)});
            break;
        }
    }
    return set;
}

bool is_canonical_set(const DensityOperation& operation, ChannelKind kind, double rate) {
    const std::vector<std::complex<double>> expected = canonical_kraus_set(kind, rate);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::complex<double> given = operation.kraus_matrices[i];
        // Written so that a NaN in the expected set (a rate out of range) fails.
        if (!(std::fabs(given.real() - expected[i].real()) <= kCanonicalTolerance) ||
            !(std::fabs(given.imag() - expected[i].imag()) <= kCanonicalTolerance)) {
            return false;
        }
    }
    return true;
}

// The closed forms below for a qubit under the width of a pack (Step =
// 2**t): the upper pack holds a where the lane's target bit is clear and b
// where it is set, the lower pack c and e; a block's other column is the
// partner lane. Each lane gets the expression of the wide walk, terms in the
// same order; lanes that keep their value are selected, not scaled.
template <std::int64_t Step, typename T>
bool apply_channel_narrow(std::complex<T>* state, std::int64_t dim, std::uint64_t bit, ChannelKind kind, T rate) {
    using P = Pack<T>;
    const T one = 1;
    auto walk = [&](auto rule) { return for_each_narrow_row_pair(state, dim, bit, rule); };
    switch (kind) {
        case ChannelKind::bit_flip: {
            const T keep = one - rate;
            return walk([=](std::uint64_t, std::uint64_t, P& upper, P& lower) ZELVANE_KERNEL_BODY {
                const P u = keep * upper + rate * partner_lanes<Step>(lower);
                const P l = keep * lower + rate * partner_lanes<Step>(upper);
                upper = u, lower = l;
            });
        }
        case ChannelKind::phase_flip:
        case ChannelKind::phase_damping: {
            const T coherence = kind == ChannelKind::phase_flip ? one - T(2) * rate : one - rate;
            return walk([=](std::uint64_t, std::uint64_t, P& upper, P& lower) ZELVANE_KERNEL_BODY {
                upper = blend_lanes<Step>(upper, coherence * upper);
                lower = blend_lanes<Step>(coherence * lower, lower);
            });
        }
        case ChannelKind::depolarizing: {
            const T half = rate / T(2), keep = one - rate / T(2), coherence = one - rate;
            return walk([=](std::uint64_t, std::uint64_t, P& upper, P& lower) ZELVANE_KERNEL_BODY {
                const P u = blend_lanes<Step>(keep * upper + half * partner_lanes<Step>(lower), coherence * upper);
                const P l = blend_lanes<Step>(coherence * lower, keep * lower + half * partner_lanes<Step>(upper));
                upper = u, lower = l;
            });
        }
        case ChannelKind::amplitude_damping: {
            const T coherence = std::sqrt(one - rate), keep = one - rate;
            return walk([=](std::uint64_t, std::uint64_t, P& upper, P& lower) ZELVANE_KERNEL_BODY {
                const P u = blend_lanes<Step>(upper + rate * partner_lanes<Step>(lower), coherence * upper);
                const P l = blend_lanes<Step>(coherence * lower, keep * lower);
                upper = u, lower = l;
            });
        }
    }
    return false;
}

// Closed forms of the five channels on the 2x2 blocks (a b; c e) of one
// qubit. Every term is a real factor times an element.
template <typename T>
void apply_channel(std::complex<T>* state, std::int64_t dim, std::uint64_t bit, ChannelKind kind, T rate) {
    if (bit == 1 && apply_channel_narrow<1>(state, dim, bit, kind, rate)) return;
    if (bit == 2 && apply_channel_narrow<2>(state, dim, bit, kind, rate)) return;
    const T one = 1;
    switch (kind) {
        case ChannelKind::bit_flip: {
            const T keep = one - rate;
            for_each_qubit_block(state, dim, bit, [=](std::uint64_t, std::uint64_t, auto& a, auto& b, auto& c,
                                                      auto& e) ZELVANE_KERNEL_BODY {
                const auto a2 = keep * a + rate * e, b2 = keep * b + rate * c;
                const auto c2 = keep * c + rate * b, e2 = keep * e + rate * a;
                assign(a, a2), assign(b, b2), assign(c, c2), assign(e, e2);
            });
            break;
        }
        case ChannelKind::phase_flip: {
            const T coherence = one - T(2) * rate;
            for_each_qubit_block<kWritesOffDiagonal>(
                state, dim, bit, [=](std::uint64_t, std::uint64_t, auto&, auto& b, auto& c, auto&) ZELVANE_KERNEL_BODY {
                    assign(b, coherence * b), assign(c, coherence * c);
                });
            break;
        }
        case ChannelKind::depolarizing: {
            const T half = rate / T(2), keep = one - rate / T(2), coherence = one - rate;
            for_each_qubit_block(state, dim, bit, [=](std::uint64_t, std::uint64_t, auto& a, auto& b, auto& c,
                                                      auto& e) ZELVANE_KERNEL_BODY {
                const auto a2 = keep * a + half * e, e2 = keep * e + half * a;
                assign(a, a2), assign(e, e2), assign(b, coherence * b), assign(c, coherence * c);
            });
            break;
        }
        case ChannelKind::amplitude_damping: {
            const T coherence = std::sqrt(one - rate), keep = one - rate;
            for_each_qubit_block(state, dim, bit, [=](std::uint64_t, std::uint64_t, auto& a, auto& b, auto& c,
                                                      auto& e) ZELVANE_KERNEL_BODY {
                assign(a, a + rate * e), assign(b, coherence * b), assign(c, coherence * c), assign(e, keep * e);
            });
            break;
        }
        case ChannelKind::phase_damping: {
            const T coherence = one - rate;
            for_each_qubit_block<kWritesOffDiagonal>(
                state, dim, bit, [=](std::uint64_t, std::uint64_t, auto&, auto& b, auto& c, auto&) ZELVANE_KERNEL_BODY {
                    assign(b, coherence * b), assign(c, coherence * c);
                });
            break;
        }
    }
}

// Column groups gathered together, so the products run a pack of blocks at a
// time; bounded so that a thread's scratch stays a few copies of one block
// when blocks are large.
constexpr std::int64_t kKrausChunkElements = 4096;
constexpr std::int64_t kKrausGroupChunk = 64;

// The general map on gathered 2^k x 2^k blocks: one row group against a run
// of column groups per unit of work. Each block's elements are read and
// written only by the thread that owns its unit; scratch for every thread of
// the team is allocated before the region starts. Per block and matrix,
// P = K B and then A += (P K^dagger), every sum from zero in ascending index;
// P K^dagger is computed as conj(K) applied to the rows of P, the same
// products and sums bit for bit.
template <typename Factor, typename T>
void apply_kraus_blocks(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation,
                        const std::complex<T>* matrices) {
    using C = std::complex<T>;
    using P = Pack<T>;
    const std::int64_t local = operation.kraus_dimension;
    const std::int64_t area = local * local;
    const std::int64_t count = operation.kraus_count;
    const std::vector<std::uint64_t> spread = local_index_spread(operation.targets);
    const std::vector<std::uint64_t> bases = group_bases(dim, target_mask(operation.targets), ControlWord{});
    const auto groups = static_cast<std::int64_t>(bases.size());
    const std::int64_t chunk =
        std::max<std::int64_t>(1, std::min({kKrausGroupChunk, groups, kKrausChunkElements / area}));
    const std::int64_t group_chunks = (groups + chunk - 1) / chunk;
    const std::int64_t units = groups * group_chunks;
    const FactorTable<Factor, T> kraus(matrices, static_cast<std::size_t>(count * area));
    const std::vector<Factor> adjoint = factors<Factor>(matrices, static_cast<std::size_t>(count * area), true);
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(3 * local));
    for (std::int64_t j = 0; j < local; ++j) {
        offsets[j] = j * local * chunk;                                     // block rows, one column
        offsets[local + j] = j * chunk;                                     // block columns, one row
        offsets[2 * local + j] = static_cast<std::int64_t>(spread[j]) * dim;  // rows of the state
    }
    // Every element gets `local` products from the left and from the right for each matrix.
    const int team = team_size<T>(units, dim * dim, 2 * local * count, beyond_serial_limit(dim));
    // Per thread: K B, the accumulator, then the packs of one column step.
    const std::int64_t block_packs = (area * chunk + P::width - 1) / P::width;
    const std::int64_t slot = 2 * block_packs + 2 * local;
    std::vector<P> scratch(static_cast<std::size_t>(team * slot));

    P* const scratch_base = scratch.data();
    const Factor* const kraus_base = kraus.data();
    const Factor* const adjoint_base = adjoint.data();
    const std::int64_t* const down = offsets.data();
    const std::int64_t* const across = down + local;
    const std::int64_t* const state_rows = across + local;
    const std::uint64_t* const base_list = bases.data();
    const std::uint64_t* const spread_list = spread.data();
    parallel_for(units, team, [=](std::int64_t unit) ZELVANE_KERNEL_BODY {
        P* thread_slot = scratch_base + omp_get_thread_num() * slot;
        C* product = reinterpret_cast<C*>(thread_slot);
        C* accumulator = reinterpret_cast<C*>(thread_slot + block_packs);
        P* values = thread_slot + 2 * block_packs;
        const std::uint64_t row_base = base_list[unit / group_chunks];
        const std::int64_t first = (unit % group_chunks) * chunk;
        const std::int64_t width = std::min(chunk, groups - first);
        const std::uint64_t* column_base = base_list + first;
        C* block_origin = state + static_cast<std::int64_t>(row_base) * dim;
        // Block element (u, v) of the g-th column group at (u * local + v) * chunk + g
        // in the scratch blocks. The state is read in place and written once,
        // after the last matrix.
        std::fill(accumulator, accumulator + area * chunk, C(0, 0));
        for (std::int64_t i = 0; i < count; ++i) {
            const Factor* k = kraus_base + i * area;
            const Factor* k_adjoint = adjoint_base + i * area;
            for (std::int64_t w = 0; w < local; ++w) {
                const ScatteredColumns<T> block_column{block_origin + spread_list[w], state_rows, column_base};
                mix(Split<ScatteredColumns<T>, StridedRows<T>>{block_column, {product + w * chunk, nullptr, down}},
                    local, k, width, values);
            }
            for (std::int64_t u = 0; u < local; ++u) {
                const StridedRows<T> product_row{nullptr, product + u * local * chunk, across};
                const AddedRows<T> sum_row{accumulator + u * local * chunk, across};
                mix(Split<StridedRows<T>, AddedRows<T>>{product_row, sum_row}, local, k_adjoint, width, values);
            }
        }
        for (std::int64_t u = 0; u < local; ++u) {
            C* row = block_origin + static_cast<std::int64_t>(spread_list[u]) * dim;
            for (std::int64_t v = 0; v < local; ++v) {
                const C* from = accumulator + (u * local + v) * chunk;
                C* target = row + spread_list[v];
                for (std::int64_t g = 0; g < width; ++g) move_element(target + column_base[g], from + g);
            }
        }
    });
}

template <typename T>
void apply_kraus(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation,
                 const std::complex<T>* matrices) {
    if (static_cast<std::size_t>(operation.kraus_count * operation.kraus_dimension * operation.kraus_dimension) <=
        kPreparedCoefficientLimit) {
        apply_kraus_blocks<Coefficient<T>>(state, dim, operation, matrices);
    } else {
        apply_kraus_blocks<std::complex<T>>(state, dim, operation, matrices);
    }
}

const ChannelEntry* fast_channel(const DensityOperation& operation) {
    if (operation.channel_name.empty() || operation.targets.size() != 1 || operation.kraus_dimension != 2) {
        return nullptr;
    }
    for (const ChannelEntry& entry : kChannels) {
        if (operation.channel_name == entry.name) return entry.count == operation.kraus_count ? &entry : nullptr;
    }
    return nullptr;
}

}  // namespace

void validate_kraus_operation(const DensityOperation& operation, std::int64_t num_qubits) {
    if (operation.targets.empty()) throw std::runtime_error("Kraus operation requires at least one target");
    check_gate_qubits(num_qubits, operation.targets, {}, {}, {"invalid or duplicate Kraus target qubit", "", ""});
    const std::int64_t local = std::int64_t{1} << operation.targets.size();
    if (operation.kraus_dimension != local) throw std::runtime_error("Kraus matrix dimension does not match targets");
    if (operation.kraus_count < 1) throw std::runtime_error("Kraus operation requires at least one matrix");
    const auto area = static_cast<std::size_t>(local * local);
    const std::size_t elements = operation.kraus_matrices.size();
    if (elements % area != 0 || elements / area != static_cast<std::size_t>(operation.kraus_count)) {
        throw std::runtime_error("invalid Kraus matrix buffer size");
    }
    if (!all_finite(operation.kraus_matrices)) {
        throw std::runtime_error("Kraus matrices must contain only finite values");
    }
}

template <typename T>
std::vector<std::complex<T>> cast_kraus_matrices(const std::vector<std::complex<double>>& matrices) {
    return to_precision<T>(matrices);
}

template <typename T>
void apply_kraus_operation(std::complex<T>* state, std::int64_t dim, std::int64_t num_qubits,
                           const DensityOperation& operation) {
    validate_kraus_operation(operation, num_qubits);
    if (const ChannelEntry* channel = fast_channel(operation)) {
        const double root = operation.kraus_matrices[4 + channel->rate_element].real();
        const double rate = channel->rate_factor * (root * root);
        if (is_canonical_set(operation, channel->kind, rate)) {
            const std::uint64_t bit = std::uint64_t{1} << operation.targets[0];
            apply_channel(state, dim, bit, channel->kind, static_cast<T>(rate));
            return;
        }
    }
    if constexpr (std::is_same_v<T, double>) {
        apply_kraus(state, dim, operation, operation.kraus_matrices.data());
    } else {
        const std::vector<std::complex<T>> matrices = cast_kraus_matrices<T>(operation.kraus_matrices);
        apply_kraus(state, dim, operation, matrices.data());
    }
}

template void apply_kraus_operation<float>(std::complex<float>*, std::int64_t, std::int64_t, const DensityOperation&);
template void apply_kraus_operation<double>(std::complex<double>*, std::int64_t, std::int64_t,
                                            const DensityOperation&);
template std::vector<std::complex<float>> cast_kraus_matrices<float>(const std::vector<std::complex<double>>&);
template std::vector<std::complex<double>> cast_kraus_matrices<double>(const std::vector<std::complex<double>>&);

}  // namespace zelvane::density

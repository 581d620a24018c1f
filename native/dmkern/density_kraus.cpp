#include "density_kraus.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "complex_arith.hpp"
#include "ordered_product.hpp"
#include "parallel_loop.hpp"
#include "qubit_blocks.hpp"
#include "qubit_masks.hpp"
#include "thread_team.hpp"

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

// Closed forms of the five channels on the 2x2 blocks (a b; c e) of one
// qubit. Every term is a real factor times an element.
template <typename T>
void apply_channel(std::complex<T>* state, std::int64_t dim, std::uint64_t bit, ChannelKind kind, T rate) {
    using C = std::complex<T>;
    const T one = 1;
    switch (kind) {
        case ChannelKind::bit_flip: {
            const T keep = one - rate;
            for_each_qubit_block(state, dim, bit, [=](std::uint64_t, std::uint64_t, C& a, C& b, C& c, C& e) {
                const C a2 = keep * a + rate * e, b2 = keep * b + rate * c;
                const C c2 = keep * c + rate * b, e2 = keep * e + rate * a;
                assign(a, a2), assign(b, b2), assign(c, c2), assign(e, e2);
            });
            break;
        }
        case ChannelKind::phase_flip: {
            const T coherence = one - T(2) * rate;
            for_each_qubit_block(state, dim, bit, [=](std::uint64_t, std::uint64_t, C&, C& b, C& c, C&) {
                assign(b, coherence * b), assign(c, coherence * c);
            });
            break;
        }
        case ChannelKind::depolarizing: {
            const T half = rate / T(2), keep = one - rate / T(2), coherence = one - rate;
            for_each_qubit_block(state, dim, bit, [=](std::uint64_t, std::uint64_t, C& a, C& b, C& c, C& e) {
                const C a2 = keep * a + half * e, e2 = keep * e + half * a;
                assign(a, a2), assign(e, e2), assign(b, coherence * b), assign(c, coherence * c);
            });
            break;
        }
        case ChannelKind::amplitude_damping: {
            const T coherence = std::sqrt(one - rate), keep = one - rate;
            for_each_qubit_block(state, dim, bit, [=](std::uint64_t, std::uint64_t, C& a, C& b, C& c, C& e) {
                assign(a, a + rate * e), assign(b, coherence * b), assign(c, coherence * c), assign(e, keep * e);
            });
            break;
        }
        case ChannelKind::phase_damping: {
            const T coherence = one - rate;
            for_each_qubit_block(state, dim, bit, [=](std::uint64_t, std::uint64_t, C&, C& b, C& c, C&) {
                assign(b, coherence * b), assign(c, coherence * c);
            });
            break;
        }
    }
}

// The general map on gathered 2^k x 2^k blocks. Each block's elements are read
// and written only by the thread that owns its base; scratch for every thread
// of the team is allocated before the region starts.
template <typename T>
void apply_kraus(std::complex<T>* state, std::int64_t dim, const DensityOperation& operation,
                 const std::complex<T>* matrices) {
    using C = std::complex<T>;
    const std::int64_t local = operation.kraus_dimension;
    const std::int64_t area = local * local;
    const std::int64_t count = operation.kraus_count;
    const std::vector<std::uint64_t> spread = local_index_spread(operation.targets);
    const std::vector<std::uint64_t> bases = group_bases(dim, target_mask(operation.targets), ControlWord{});
    const auto groups = static_cast<std::int64_t>(bases.size());
    const std::int64_t blocks = groups * groups;
    // conj(K[v][w]) laid out by w, so the right product runs over contiguous v.
    std::vector<C> adjoints(static_cast<std::size_t>(count * area));
    for (std::int64_t i = 0; i < count; ++i) {
        for (std::int64_t v = 0; v < local; ++v) {
            for (std::int64_t w = 0; w < local; ++w) {
                adjoints[i * area + w * local + v] = std::conj(matrices[i * area + v * local + w]);
            }
        }
    }
    const int team = team_size(blocks, beyond_serial_limit(dim));
    const std::int64_t slot = 3 * area + local;
    std::vector<C> scratch(static_cast<std::size_t>(team * slot));

    C* const scratch_base = scratch.data();
    const C* const adjoint_base = adjoints.data();
    parallel_for(blocks, team, [=, &bases, &spread](std::int64_t block) ZELVANE_KERNEL_BODY {
        C* gathered = scratch_base + omp_get_thread_num() * slot;
        C* product = gathered + area;
        C* accumulator = product + area;
        C* sums = accumulator + area;
        const std::uint64_t row_base = bases[static_cast<std::size_t>(block / groups)];
        const std::uint64_t column_base = bases[static_cast<std::size_t>(block % groups)];
        for (std::int64_t u = 0; u < local; ++u) {
            const C* row = state + static_cast<std::int64_t>(row_base | spread[u]) * dim;
            for (std::int64_t v = 0; v < local; ++v) gathered[u * local + v] = row[column_base | spread[v]];
        }
        std::fill(accumulator, accumulator + area, C(0, 0));
        for (std::int64_t i = 0; i < count; ++i) {
            const C* kraus = matrices + i * area;
            const C* adjoint = adjoint_base + i * area;
            multiply_ordered(product, local, kraus, local, local, gathered, local, local);
            // accumulator += product * K^dagger, one row at a time
            for (std::int64_t u = 0; u < local; ++u) {
                multiply_ordered(sums, local, product + u * local, 1, local, adjoint, local, local);
                C* acc = accumulator + u * local;
                for (std::int64_t v = 0; v < local; ++v) acc[v] += sums[v];
            }
        }
        for (std::int64_t u = 0; u < local; ++u) {
            C* row = state + static_cast<std::int64_t>(row_base | spread[u]) * dim;
            for (std::int64_t v = 0; v < local; ++v) row[column_base | spread[v]] = accumulator[u * local + v];
        }
    });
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
    std::vector<bool> seen(static_cast<std::size_t>(std::max<std::int64_t>(num_qubits, 0)), false);
    for (std::int64_t target : operation.targets) {
        if (target < 0 || target >= num_qubits || seen[static_cast<std::size_t>(target)]) {
            throw std::runtime_error("invalid or duplicate Kraus target qubit");
        }
        seen[static_cast<std::size_t>(target)] = true;
    }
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

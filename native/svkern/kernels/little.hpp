#pragma once

// In-place gate kernels over a dense state vector in little-endian qubit order
// (qubit q is bit q of the amplitude index), for T = float and T = double.
//
// Every gate has a dispatcher <gate>_little, which picks the serial or the
// OpenMP loop per call, and the two loops <gate>_serial_little and
// <gate>_openmp_little. Callers validate everything first: the kernels check
// nothing, and only unitary_little allocates (a copy of its matrix and its
// scratch, before any amplitude changes; a failure there throws
// std::bad_alloc). Its matrix may therefore lie inside the state.

#include <complex>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "kernels/index_space.hpp"
#include "kernels/instances.hpp"
#include "kernels/pair_rules.hpp"
#include "simd_complex.hpp"


namespace quantumgate {

namespace detail {

template <class Rule, class = void>
struct vectorised : std::false_type {};

template <class Rule>
struct vectorised<Rule, std::void_t<decltype(Rule::vector_form)>> : std::bool_constant<Rule::vector_form> {};

// Rules that only move amplitudes or flip sign bits: their pack form is exact
// as it stands, with no product whose recovery step could be missing.
template <class Rule, class = void>
struct moves_only : std::false_type {};

template <class Rule>
struct moves_only<Rule, std::void_t<decltype(Rule::moves_only)>> : std::bool_constant<Rule::moves_only> {};

// Rules whose result differs on the serial path (see pair_rules.hpp).
template <class Rule, class = void>
struct serial_form : std::false_type {};

template <class Rule>
struct serial_form<Rule, std::void_t<decltype(Rule::serial_form)>> : std::bool_constant<Rule::serial_form> {};

// How a vector's lanes lie in memory from the amplitude of its first number
// on: consecutive, or in runs of Run with a gap of Run after each.
struct Consecutive {
    template <class Fast, class C>
    [[gnu::always_inline]] static Fast load(const C* p) {
        return Fast::load(p);
    }
    template <class Fast, class C>
    [[gnu::always_inline]] static void store(C* p, const Fast& v) {
        v.store(p);
    }
};

template <long Run>
struct Runs {
    static constexpr long run = Run;
    template <class Fast, class C>
    [[gnu::always_inline]] static Fast load(const C* p) {
        return Fast::template load_runs<Run>(p);
    }
    template <class Fast, class C>
    [[gnu::always_inline]] static void store(C* p, const Fast& v) {
        v.template store_runs<Run>(p);
    }
};

// Walks the numbers of one stretch `width` at a time: vector(m, i, shape)
// takes numbers m .. m + width - 1, whose indices lie as `shape` says from
// i = stretch.index(m) on; one(m) takes a single number (at the ends, and where
// the runs of consecutive indices are cut). The runs come from the lowest
// fixed position, a low target or a low control; those shorter than a vector
// are taken several to a vector, each 2 Run after the one before.
//
// Where a group function is given (group numbers at a time, a multiple of
// width), they are taken group(m, i, shape, step) first, as many vectors as
// fit, vector k from i + k step on, then a vector at a time. Without
// ShortRuns, runs shorter than a vector are taken one number at a time.
struct NoGroups {};

// Whether a build of the kernel loops gets their tuned special cases: the
// vector shapes of runs shorter than a vector, and the groups of far
// partners. The AVX2 build does, where they were measured to pay. The
// baseline build, for processors without AVX2, keeps the plain loop (whole
// vectors where indices run on for a vector or more, one number at a time
// elsewhere): with the special cases it was 70 % of these loops' compile
// time (without AVX, GCC moves the lanes of a 32-byte float shuffle one by
// one: 3-4 times the code of the AVX2 build), and without them the kernel units
// of kernels/instances/ compile in 47 s of CPU instead of 93 s. Every path
// gives the same bits, and the AVX2 loops stay as they were: the bench
// cases' instructions (callgrind, one thread, n = 20 and 26) within 0.2 %
// of their counts with the special cases in both builds.
template <class Build>
constexpr bool tuned_build = Build::avx2;

template <long width, bool ShortRuns, long group = 0, class VectorFn, class OneFn, class GroupFn = NoGroups>
[[gnu::always_inline]] inline void walk_stretch(const FixedBitIndices::Stretch& stretch, VectorFn&& vector,
                                               OneFn&& one, GroupFn&& groups = {}) {
    long m = stretch.begin;
    const long run = 1L << stretch.low;
    // Runs of at most one vector: from an m aligned to the run on, width
    // numbers are whole runs, and span 2 width indices.
    auto short_runs = [&](auto shape) ZELVANE_KERNEL_BODY {
        for (; m < stretch.end && m % run != 0; ++m) one(m);
        long i = stretch.index(m);
        if constexpr (!std::is_same_v<std::decay_t<GroupFn>, NoGroups>) {
            for (; m + group <= stretch.end; m += group, i += 2 * group) groups(m, i, shape, 2 * width);
        }
        for (; m + width <= stretch.end; m += width, i += 2 * width) vector(m, i, shape);
        for (; m < stretch.end; ++m) one(m);
    };
    if constexpr (ShortRuns) {
        if (run == width) return short_runs(Consecutive{});
        if constexpr (width > 1) {
            if (run == 1) return short_runs(Runs<1>{});
        }
        if constexpr (width > 2) {
            if (run == 2) return short_runs(Runs<2>{});
        }
    }
    while (m < stretch.end) {
        const long piece_end = stretch.piece_end(m);
        long i = stretch.index(m);
        if constexpr (!std::is_same_v<std::decay_t<GroupFn>, NoGroups>) {
            for (; m + group <= piece_end; m += group, i += group) groups(m, i, Consecutive{}, width);
        }
        for (; m + width <= piece_end; m += width, i += width) vector(m, i, Consecutive{});
        for (; m < piece_end; ++m) one(m);
    }
}

// Partners this many bytes apart, or any multiple of it, are "far". On AMD
// Zen 3 (measured on an 8-core EPYC) a loop that alternates loads and stores
// between two halves whose addresses agree in the low 28 bits runs about
// three times slower than one over nearer halves; reading them alone does
// not, and the order of the stores matters. Far halves are therefore taken
// a group at a time: several packs of each half loaded before any is
// stored, then the stores of one half after those of the other
// (bench/threads.py, "far targets"). Nearer partners stream faster one pack
// at a time.
constexpr long far_partner_bytes = 1L << 28;

// Packs of each half in a far pair group (measured: four leave about half
// of the loss).
constexpr long far_group_packs = 8;

// Vectors in a far unitary group: sixteen packs in all, stored member by
// member (stores alternating between members keep the whole loss).
template <long Dim>
constexpr long far_group_vectors = 16 / Dim;

// Packs of each side that swap reads before writing.
constexpr long swap_block_packs = 8;

// Applies a rule to the pairs of one stretch of lower indices; each partner
// lies `target_bit` above. Pairs are taken a vector at a time where the rule
// has a vector form. A vector whose new amplitudes include one that is NaN in
// both parts is redone with the exact product before anything of it is
// stored. Tuned: see tuned_build.
template <bool Serial, bool Far, bool Tuned, typename T, class Rule>
[[gnu::always_inline]] inline void apply_pairs(std::complex<T>* state, const FixedBitIndices::Stretch& stretch,
                                               long target_bit, const Rule& shared_rule) {
    const Rule rule = shared_rule;  // constants in registers, not reloaded past the stores
    using Fast = zelvane::simd::Pack<T>;
    using Exact = std::complex<T>;
    using Scalar = rules::Scalar<T>;
    auto exact = [&](long m) ZELVANE_KERNEL_BODY {
        Exact* l = state + stretch.index(m);
        Exact* h = l + target_bit;
        if constexpr (Rule::upper_only) {
            *h = rule.apply_upper(Scalar(*h));
        } else {
            const auto next = rule.template apply<Serial>(Scalar(*l), Scalar(*h));
            *l = next.a0;
            *h = next.a1;
        }
    };
    // whether new values that are NaN in both parts must be redone exactly
    auto needs_redo = [](const auto&... values) ZELVANE_KERNEL_BODY {
        if constexpr (moves_only<Rule>::value) {
            return false;
        } else {
            return any_both_nan(values...);
        }
    };
    if constexpr (!vectorised<Rule>::value) {
        for (long m = stretch.begin; m < stretch.end; ++m) exact(m);
    } else {
        auto vector = [&](long m, long i, auto shape) ZELVANE_KERNEL_BODY {
            using Shape = decltype(shape);
            Exact* lo = state + i;
            Exact* hi = lo + target_bit;
            if constexpr (Rule::upper_only) {
                const Fast a1 = rule.apply_upper(Shape::template load<Fast>(hi));
                if (!needs_redo(a1)) return Shape::store(hi, a1);
            } else {
                if constexpr (!std::is_same_v<Shape, Consecutive>) {
                    // the upper run follows its lower run directly
                    if (target_bit == Shape::run) {
                        // loaded into named packs: a pair returned by value
                        // kept them on the stack, moved in 16-byte pieces
                        Fast a0, a1;
                        Fast::template load_halves<Shape::run>(lo, a0, a1);
                        const auto next = rule.template apply<Serial>(a0, a1);
                        if (!needs_redo(next.a0, next.a1)) {
                            return Fast::template store_halves<Shape::run>(lo, next.a0, next.a1);
                        }
                        for (long w = 0; w < Fast::width; ++w) exact(m + w);
                        return;
                    }
                }
                const auto next = rule.template apply<Serial>(Shape::template load<Fast>(lo),
                                                              Shape::template load<Fast>(hi));
                if (!needs_redo(next.a0, next.a1)) {
                    Shape::store(lo, next.a0);
                    return Shape::store(hi, next.a1);
                }
            }
            for (long w = 0; w < Fast::width; ++w) exact(m + w);
        };
        if constexpr (Far && Tuned) {
            // Far partners: G packs of lower and G of upper amplitudes loaded
            // before any of the group is stored; the same rule for each pair.
            constexpr long G = far_group_packs;
            auto group = [&](long m, long i, auto shape, long step) ZELVANE_KERNEL_BODY {
                using Shape = decltype(shape);
                Exact* lo = state + i;
                Exact* hi = lo + target_bit;
                Fast a0[G], a1[G], n0[G], n1[G];
#pragma GCC unroll 8
                for (long g = 0; g < G; ++g) a0[g] = Shape::template load<Fast>(lo + g * step);
#pragma GCC unroll 8
                for (long g = 0; g < G; ++g) a1[g] = Shape::template load<Fast>(hi + g * step);
                bool redo = false;
#pragma GCC unroll 8
                for (long g = 0; g < G; ++g) {
                    const auto next = rule.template apply<Serial>(a0[g], a1[g]);
                    n0[g] = next.a0;
                    n1[g] = next.a1;
                    redo = redo || needs_redo(next.a0, next.a1);
                }
                if (!redo) {
#pragma GCC unroll 8
                    for (long g = 0; g < G; ++g) Shape::store(lo + g * step, n0[g]);
#pragma GCC unroll 8
                    for (long g = 0; g < G; ++g) Shape::store(hi + g * step, n1[g]);
                    return;
                }
                for (long w = 0; w < G * Fast::width; ++w) exact(m + w);
            };
            walk_stretch<Fast::width, true, G * Fast::width>(stretch, vector, exact, group);
        } else {
            walk_stretch<Fast::width, Tuned>(stretch, vector, exact);
        }
    }
}

// The range body of a one-target loop. A named type rather than a lambda,
// so that the serial and the OpenMP loop of a rule without a serial form run
// one and the same compiled body (per instruction set): Serial is the form
// the rule computes, not the kind of loop.
template <bool Serial, bool Far, typename T, class Rule>
struct PairRange {
    std::complex<T>* state;
    long target_bit;
    const FixedBitIndices* pairs;
    const Rule* rule;
    template <class Build>
    [[gnu::always_inline]] void operator()(Build, long k0, long k1, long) const {
        pairs->for_stretches(k0, k1, [&](const FixedBitIndices::Stretch& stretch) ZELVANE_KERNEL_BODY {
            apply_pairs<Serial, Far, tuned_build<Build>>(state, stretch, target_bit, *rule);
        });
    }
};

// Pairs of a one-target gate: target bit clear, controls matching; the partner
// of index i is i + 2^target.
template <bool Serial, typename T, class Rule>
void one_target_loop(std::complex<T>* state, long size, const long* control_indices,
                     const long* control_sequence, long num_controls, long target_index,
                     const Rule& rule) {
    FixedBitIndices pairs(size);
    pairs.fix(target_index, false);
    fix_controls(pairs, control_indices, control_sequence, num_controls);
    const long target_bit = 1L << target_index;
    // Far pairs get loops of their own, so that the loops of near pairs stay
    // as compact as they are without them. An upper-only rule reads and
    // writes one half: it has no far pairs.
    auto run = [&](auto far) {
        constexpr bool form = serial_form<Rule>::value ? Serial : false;
        const PairRange<form, decltype(far)::value, T, Rule> range{state, target_bit, &pairs, &rule};
        if constexpr (Serial) {
            serial_for(pairs, range);
        } else {
            openmp_for(pairs, zelvane::element_team<std::complex<T>>(2 * pairs.count()), range);
        }
    };
    if constexpr (!Rule::upper_only) {
        if (target_bit * static_cast<long>(sizeof(std::complex<T>)) >= far_partner_bytes) {
            return run(std::true_type{});
        }
    }
    run(std::false_type{});
}

constexpr long one_target_parallel_limit = 8192;
constexpr long swap_parallel_limit = 4096;
constexpr long unitary_parallel_limit = 2048;

}  // namespace detail

#define QUANTUMGATE_EXPAND(...) __VA_ARGS__

// One loop of a one-target gate: name, Serial flag, the gate's own
// parameters after target_index (parenthesised, with a leading comma) and the
// expression that builds its rule from them.
#define QUANTUMGATE_ONE_TARGET_LOOP(name, serial, EXTRA_DECL, MAKE_RULE)                                \
    template <typename T>                                                                               \
    void name(long, std::complex<T>* state, long size, const long* control_indices,                     \
              const long* control_sequence, long num_controls,                                          \
              long target_index QUANTUMGATE_EXPAND EXTRA_DECL) {                                        \
        detail::one_target_loop<serial>(state, size, control_indices, control_sequence, num_controls,   \
                                        target_index, MAKE_RULE);                                       \
    }

// The three functions of one one-target gate; EXTRA_ARGS forwards the
// parameters named in EXTRA_DECL.
#define QUANTUMGATE_ONE_TARGET_FAMILY(gate, EXTRA_DECL, EXTRA_ARGS, MAKE_RULE)                          \
    QUANTUMGATE_ONE_TARGET_LOOP(gate##_serial_little, true, EXTRA_DECL, MAKE_RULE)                      \
    QUANTUMGATE_ONE_TARGET_LOOP(gate##_openmp_little, false, EXTRA_DECL, MAKE_RULE)                     \
    template <typename T>                                                                               \
    void gate##_little(long n, std::complex<T>* state, long size, const long* control_indices,          \
                       const long* control_sequence, long num_controls,                                 \
                       long target_index QUANTUMGATE_EXPAND EXTRA_DECL, bool runopenmp) {               \
        auto* loop = detail::runs_parallel(runopenmp, n - num_controls - 1,                             \
                                           detail::one_target_parallel_limit)                           \
                         ? &gate##_openmp_little<T>                                                     \
                         : &gate##_serial_little<T>;                                                    \
        loop(n, state, size, control_indices, control_sequence, num_controls,                           \
             target_index QUANTUMGATE_EXPAND EXTRA_ARGS);                                               \
    }

QUANTUMGATE_ONE_TARGET_FAMILY(x, (), (), rules::X<T>{})
QUANTUMGATE_ONE_TARGET_FAMILY(y, (), (), rules::Y<T>{})
QUANTUMGATE_ONE_TARGET_FAMILY(z, (), (), rules::Z<T>{})
QUANTUMGATE_ONE_TARGET_FAMILY(h, (), (), rules::H<T>{})
QUANTUMGATE_ONE_TARGET_FAMILY(s, (), (), rules::UpperPhase<T>::s())
QUANTUMGATE_ONE_TARGET_FAMILY(sdag, (), (), rules::UpperPhase<T>::sdag())
QUANTUMGATE_ONE_TARGET_FAMILY(sqrtx, (), (), rules::Dense<T>::sqrtx())
QUANTUMGATE_ONE_TARGET_FAMILY(sqrtxdag, (), (), rules::Dense<T>::sqrtxdag())
QUANTUMGATE_ONE_TARGET_FAMILY(sqrty, (), (), rules::Sqrty<T>{})
QUANTUMGATE_ONE_TARGET_FAMILY(sqrtydag, (), (), rules::Sqrtydag<T>{})
QUANTUMGATE_ONE_TARGET_FAMILY(phase, (, T parameter), (, parameter), rules::UpperPhase<T>::phase(parameter))
QUANTUMGATE_ONE_TARGET_FAMILY(rx, (, T parameter), (, parameter), rules::Dense<T>::rx(parameter))
QUANTUMGATE_ONE_TARGET_FAMILY(ry, (, T parameter), (, parameter), rules::Ry<T>::make(parameter))
QUANTUMGATE_ONE_TARGET_FAMILY(rz, (, T parameter), (, parameter), rules::Diagonal<T>::rz(parameter))
// The count of u's parameters is carried along but never read; three are required.
QUANTUMGATE_ONE_TARGET_FAMILY(u, (, const T* parameters, long num_parameters), (, parameters, num_parameters),
                              ((void)num_parameters, rules::Dense<T>::u(parameters[0], parameters[1], parameters[2])))

#undef QUANTUMGATE_ONE_TARGET_FAMILY
#undef QUANTUMGATE_ONE_TARGET_LOOP
#undef QUANTUMGATE_EXPAND

// ---- swap: exchange of two qubits under controls ----------------------------

namespace detail {

// The range body of swap_loop, shared by its serial and OpenMP loops.
template <typename T>
struct SwapRange {
    std::complex<T>* state;
    long to_partner;
    const FixedBitIndices* members;
    [[gnu::always_inline]] void operator()(long k0, long k1, long) const {
        using Fast = zelvane::simd::Pack<T>;
        constexpr long G = swap_block_packs;
        members->for_stretches(k0, k1, [&](const FixedBitIndices::Stretch& stretch) ZELVANE_KERNEL_BODY {
            long m = stretch.begin;
            while (m < stretch.end) {
                const long piece_end = stretch.piece_end(m);
                std::complex<T>* p = state + stretch.index(m);
                for (; m + G * Fast::width <= piece_end; m += G * Fast::width, p += G * Fast::width) {
                    Fast a[G], b[G];
#pragma GCC unroll 8
                    for (long g = 0; g < G; ++g) a[g] = Fast::load(p + g * Fast::width);
#pragma GCC unroll 8
                    for (long g = 0; g < G; ++g) b[g] = Fast::load(p + to_partner + g * Fast::width);
#pragma GCC unroll 8
                    for (long g = 0; g < G; ++g) b[g].store(p + g * Fast::width);
#pragma GCC unroll 8
                    for (long g = 0; g < G; ++g) a[g].store(p + to_partner + g * Fast::width);
                }
                for (; m < piece_end; ++m, ++p) {
                    const std::complex<T> a = *p;
                    *p = p[to_partner];
                    p[to_partner] = a;
                }
            }
        });
    }
};

// Visits the member of each exchanged pair that has t1 set and t0 clear; its
// partner has the two bits the other way round.
template <bool Serial, typename T>
void swap_loop(std::complex<T>* state, long size, const long* control_indices,
               const long* control_sequence, long num_controls, const long* target_indices) {
    const long t0 = target_indices[0];
    const long t1 = target_indices[1];
    FixedBitIndices members(size);
    members.fix(t0, false);
    members.fix(t1, true);
    fix_controls(members, control_indices, control_sequence, num_controls);
    const long to_partner = (1L << t0) - (1L << t1);
    // Runs of consecutive members are exchanged a block at a time, the
    // block of each side read before either is written: faster for every
    // distance, and about six times faster for partners near a multiple of
    // 2^28 bytes apart (see far_partner_bytes).
    const SwapRange<T> range{state, to_partner, &members};
    if constexpr (Serial) {
        serial_for(members, range);
    } else {
        openmp_for(members, zelvane::element_team<std::complex<T>>(2 * members.count()), range);
    }
}

}  // namespace detail

template <typename T>
void swap_serial_little(long, std::complex<T>* state, long size, const long* control_indices,
                        const long* control_sequence, long num_controls, const long* target_indices) {
    detail::swap_loop<true>(state, size, control_indices, control_sequence, num_controls, target_indices);
}

template <typename T>
void swap_openmp_little(long, std::complex<T>* state, long size, const long* control_indices,
                        const long* control_sequence, long num_controls, const long* target_indices) {
    detail::swap_loop<false>(state, size, control_indices, control_sequence, num_controls, target_indices);
}

template <typename T>
void swap_little(long n, std::complex<T>* state, long size, const long* control_indices,
                 const long* control_sequence, long num_controls, const long* target_indices,
                 bool runopenmp) {
    auto* loop = detail::runs_parallel(runopenmp, n - num_controls - 1, detail::swap_parallel_limit)
                     ? &swap_openmp_little<T>
                     : &swap_serial_little<T>;
    loop(n, state, size, control_indices, control_sequence, num_controls, target_indices);
}

// ---- unitary: a dense 2^k x 2^k matrix on k targets under controls ------------

namespace detail {

// Offset of local index j from its group's base index: bit m of j stands for
// the m-th listed target.
inline std::vector<long> local_offsets(const long* target_indices, long num_targets, long dim) {
    std::vector<long> offsets(static_cast<std::size_t>(dim), 0);
    for (long j = 1; j < dim; ++j) {
        const long m = __builtin_ctzl(static_cast<unsigned long>(j));
        offsets[j] = offsets[j & (j - 1)] | (m < num_targets ? 1L << target_indices[m] : 0L);
    }
    return offsets;
}

// One group: gather its amplitudes, then write row r of matrix · gathered back
// to local index r, each row summed from (0, 0) in column order. `columns` is
// the matrix transposed, so that a vector of consecutive rows of one column
// is one load. A vector of rows where some sum is NaN in both parts is redone
// with the exact product from the gathered amplitudes. Dim is either the
// matrix dimension, known when compiling so that the loops unroll, or 0 for
// the dimension given at run time.
template <long Dim, typename T>
[[gnu::always_inline]] inline void apply_dense_group(std::complex<T>* state, long base, const long* offsets,
                       const std::complex<T>* columns, long runtime_dim, std::complex<T>* gathered) {
    using Fast = zelvane::simd::Pack<T>;
    using Exact = std::complex<T>;
    using Scalar = rules::Scalar<T>;
    const long dim = Dim ? Dim : runtime_dim;
    for (long j = 0; j < dim; ++j) gathered[j] = state[base + offsets[j]];
    auto exact_row = [&](long r) ZELVANE_KERNEL_BODY {
        Scalar sum = Exact(T(0), T(0));
        for (long c = 0; c < dim; ++c) sum = sum + Scalar(gathered[c]) * Scalar(columns[c * dim + r]);
        state[base + offsets[r]] = sum;
    };
    // Rows a vector at a time, then the fewer than Fast::width rows left.
    // The second loop counts those rows from zero: written as "r < dim" from
    // where the first loop stopped, the compiler could not bound its trip
    // count and warned of an overflow it assumed away.
    const long vector_rows = dim - dim % Fast::width;
    for (long r = 0; r < vector_rows; r += Fast::width) {
        Fast sum(Exact(T(0), T(0)));
        for (long c = 0; c < dim; ++c) sum = sum + Fast(gathered[c]) * Fast::load(columns + c * dim + r);
        if (any_both_nan(sum)) {
            for (long w = 0; w < Fast::width; ++w) exact_row(r + w);
        } else {
            for (long w = 0; w < Fast::width; ++w) sum.store_one(w, state + base + offsets[r + w]);
        }
    }
    for (long w = 0; w < dim % Fast::width; ++w) exact_row(vector_rows + w);
}

// The groups of one stretch of base indices. With the dimension known when
// compiling, groups are taken a vector at a time, lane w holding group m + w:
// the same sums as one group alone, formed lane by lane. A vector where some
// sum is NaN in both parts is redone group by group.
template <long Dim, bool Far, bool Tuned, typename T>
[[gnu::always_inline]] inline void apply_dense_stretch(std::complex<T>* state,
                                                       const FixedBitIndices::Stretch& stretch, const long* offsets,
                                                       const std::complex<T>* columns, long runtime_dim,
                                                       const zelvane::simd::Pack<T>* entries,
                                                       std::complex<T>* gathered) {
    using Fast = zelvane::simd::Pack<T>;
    using Exact = std::complex<T>;
    auto one = [&](long m) ZELVANE_KERNEL_BODY {
        apply_dense_group<Dim>(state, stretch.index(m), offsets, columns, runtime_dim, gathered);
    };
    if constexpr (Dim == 0) {
        for (long m = stretch.begin; m < stretch.end; ++m) one(m);
    } else {
        auto vector = [&](long m, long i, auto shape) ZELVANE_KERNEL_BODY {
            using Shape = decltype(shape);
            // every loop unrolled, so that the arrays stay in registers
            Fast amplitudes[Dim];
#pragma GCC unroll 8
            for (long j = 0; j < Dim; ++j) amplitudes[j] = Shape::template load<Fast>(state + i + offsets[j]);
            Fast rows[Dim];
            bool nan = false;
#pragma GCC unroll 8
            for (long r = 0; r < Dim; ++r) {
                Fast sum(Exact(T(0), T(0)));
#pragma GCC unroll 8
                for (long c = 0; c < Dim; ++c) sum = sum + amplitudes[c] * entries[r * Dim + c];
                rows[r] = sum;
                nan = nan || any_both_nan(sum);
            }
            if (!nan) {
#pragma GCC unroll 8
                for (long r = 0; r < Dim; ++r) Shape::store(state + i + offsets[r], rows[r]);
                return;
            }
            for (long w = 0; w < Fast::width; ++w) one(m + w);
        };
        // Far members: the amplitudes of G vectors loaded before any row
        // of them is stored.
        constexpr long G = far_group_vectors<Dim>;
        auto group = [&](long m, long i, auto shape, long step) ZELVANE_KERNEL_BODY {
            using Shape = decltype(shape);
            Fast amplitudes[G * Dim], rows[G * Dim];  // flat, for the same reason
#pragma GCC unroll 16
            for (long k = 0; k < G * Dim; ++k) {
                const long g = k % G, j = k / G;
                amplitudes[g * Dim + j] = Shape::template load<Fast>(state + i + g * step + offsets[j]);
            }
            bool nan = false;
#pragma GCC unroll 16
            for (long k = 0; k < G * Dim; ++k) {
                const long g = k / Dim, r = k % Dim;
                Fast sum(Exact(T(0), T(0)));
#pragma GCC unroll 8
                for (long c = 0; c < Dim; ++c) sum = sum + amplitudes[g * Dim + c] * entries[r * Dim + c];
                rows[k] = sum;
                nan = nan || any_both_nan(sum);
            }
            if (!nan) {
                // member by member, the G vectors of each together
#pragma GCC unroll 16
                for (long k = 0; k < G * Dim; ++k) {
                    const long g = k % G, r = k / G;
                    Shape::store(state + i + g * step + offsets[r], rows[g * Dim + r]);
                }
                return;
            }
            for (long w = 0; w < G * Fast::width; ++w) one(m + w);
        };
        if constexpr (Far && Tuned) {
            walk_stretch<Fast::width, true, G * Fast::width>(stretch, vector, one, group);
        } else {
            walk_stretch<Fast::width, Tuned>(stretch, vector, one);
        }
    }
}

// The range body of unitary_sweep, shared by its serial and OpenMP loops.
template <long Dim, bool Far, typename T>
struct DenseRange {
    std::complex<T>* state;
    const FixedBitIndices* bases;
    const long* offsets;
    const std::complex<T>* columns;
    long dim;
    const zelvane::simd::Pack<T>* entries;
    std::complex<T>* scratch;
    long stride;
    template <class Build>
    [[gnu::always_inline]] void operator()(Build, long k0, long k1, long slot) const {
        std::complex<T>* gathered = scratch + slot * stride;
        bases->for_stretches(k0, k1, [&](const FixedBitIndices::Stretch& stretch) ZELVANE_KERNEL_BODY {
            apply_dense_stretch<Dim, Far, tuned_build<Build>>(state, stretch, offsets, columns, dim, entries,
                                                              gathered);
        });
    }
};

// The groups swept serially or by a team. One function for both, so that
// the two share the range body's code; each size has its own unit in
// kernels/instances/, the largest loops of all.
template <long Dim, bool Far, typename T>
void dense_sweep(const DenseRange<Dim, Far, T>& range, bool serial) {
    const FixedBitIndices& bases = *range.bases;
    if (serial) {
        serial_for(bases, range);
    } else {
        // dim products for each amplitude, where a one-target gate takes two
        openmp_for(bases, zelvane::element_team<std::complex<T>>(bases.count() * range.dim, range.dim / 2),
                   range);
    }
}

// Applies the matrix to every group: the base indices are those with every
// target bit clear and the controls matching. `offsets` gives each local
// index's offset from its base, `columns` the matrix transposed, and each
// thread that may run has `stride` amplitudes of scratch from `scratch` on.
template <bool Serial, typename T>
void unitary_sweep(std::complex<T>* state, long size, const long* control_indices, const long* control_sequence,
                   long num_controls, const long* target_indices, long num_targets, const long* offsets,
                   const std::complex<T>* columns, long dim, std::complex<T>* scratch, long stride) {
    using Fast = zelvane::simd::Pack<T>;
    FixedBitIndices bases(size);
    for (long m = 0; m < num_targets; ++m) bases.fix(target_indices[m], false);
    fix_controls(bases, control_indices, control_sequence, num_controls);
    auto sweep = [&](auto dim_constant, auto far) {
        constexpr long Dim = decltype(dim_constant)::value;
        // Entry (r, c) in every lane; read by every thread.
        Fast entries[Dim ? Dim * Dim : 1];
        for (long r = 0; r < Dim; ++r) {
            for (long c = 0; c < Dim; ++c) entries[r * Dim + c] = Fast(columns[c * Dim + r]);
        }
        const DenseRange<Dim, decltype(far)::value, T> range{state, &bases, offsets, columns, dim, entries,
                                                             scratch, stride};
        dense_sweep(range, Serial);
    };
    // Far groups get loops of their own (as in one_target_loop).
    const bool far = offsets[dim - 1] * static_cast<long>(sizeof(std::complex<T>)) >= far_partner_bytes;
    auto sized = [&](auto dim_constant) {
        if (far) {
            sweep(dim_constant, std::true_type{});
        } else {
            sweep(dim_constant, std::false_type{});
        }
    };
    // The common small matrices get loops unrolled for their size.
    switch (dim) {
        case 2: sized(std::integral_constant<long, 2>{}); break;
        case 4: sized(std::integral_constant<long, 4>{}); break;
        case 8: sized(std::integral_constant<long, 8>{}); break;
        default: sweep(std::integral_constant<long, 0>{}, std::false_type{}); break;
    }
}

// The matrix is read only here, into a transposed copy, before any amplitude
// changes: a matrix that views the state itself is applied as it was when the
// call began. This and the scratch for each thread that may run are allocated
// before any loop or parallel region starts: nothing inside them can fail.
template <bool Serial, typename T>
void unitary_loop(std::complex<T>* state, long size, const long* control_indices,
                  const long* control_sequence, long num_controls, const long* target_indices,
                  long num_targets, const std::complex<T>* matrix, long dim) {
    if (dim <= 0) return;
    const std::vector<long> offsets = local_offsets(target_indices, num_targets, dim);
    std::vector<std::complex<T>> columns(static_cast<std::size_t>(dim) * static_cast<std::size_t>(dim));
    for (long r = 0; r < dim; ++r) {
        for (long c = 0; c < dim; ++c) columns[c * dim + r] = matrix[r * dim + c];
    }
    // Each thread's scratch starts on its own cache line.
    const std::size_t slots = Serial ? 1 : static_cast<std::size_t>(omp_get_max_threads());
    const std::size_t line = 64 / sizeof(std::complex<T>);
    const std::size_t stride = (static_cast<std::size_t>(dim) + line - 1) / line * line;
    std::vector<std::complex<T>> gathered(slots * stride + line);
    std::complex<T>* scratch = gathered.data();
    while (reinterpret_cast<std::uintptr_t>(scratch) % 64 != 0) ++scratch;
    unitary_sweep<Serial>(state, size, control_indices, control_sequence, num_controls, target_indices,
                          num_targets, offsets.data(), columns.data(), dim, scratch, static_cast<long>(stride));
}

}  // namespace detail

template <typename T>
void unitary_serial_little(long, std::complex<T>* state, long size, const long* control_indices,
                           const long* control_sequence, long num_controls, const long* target_indices,
                           long num_targets, const std::complex<T>* matrix, long dim) {
    detail::unitary_loop<true>(state, size, control_indices, control_sequence, num_controls,
                               target_indices, num_targets, matrix, dim);
}

template <typename T>
void unitary_openmp_little(long, std::complex<T>* state, long size, const long* control_indices,
                           const long* control_sequence, long num_controls, const long* target_indices,
                           long num_targets, const std::complex<T>* matrix, long dim) {
    detail::unitary_loop<false>(state, size, control_indices, control_sequence, num_controls,
                                target_indices, num_targets, matrix, dim);
}

template <typename T>
void unitary_little(long n, std::complex<T>* state, long size, const long* control_indices,
                    const long* control_sequence, long num_controls, const long* target_indices,
                    long num_targets, const std::complex<T>* matrix, long dim, bool runopenmp) {
    auto* loop = detail::runs_parallel(runopenmp, n - num_targets, detail::unitary_parallel_limit)
                     ? &unitary_openmp_little<T>
                     : &unitary_serial_little<T>;
    loop(n, state, size, control_indices, control_sequence, num_controls, target_indices, num_targets,
         matrix, dim);
}

QUANTUMGATE_ALL_INSTANCES(extern, float)
QUANTUMGATE_ALL_INSTANCES(extern, double)
QUANTUMGATE_BIG_ENDIAN_INSTANCES(extern)

}  // namespace quantumgate

#pragma once

#include <omp.h>

#include <algorithm>

#include "fork_state.hpp"
#include "thread_team.hpp"

namespace quantumgate::detail {

// The amplitude indices whose bits at a few fixed positions hold a fixed
// pattern, numbered 0 .. count()-1 in increasing index order. Kernels walk this
// numbering instead of scanning the whole state and testing every index, so a
// gate with c controls touches only its 2^-c share of the vector.
class FixedBitIndices {
public:
    explicit FixedBitIndices(long size) : count_(size) {}

    // Positions must be distinct and below log2(size).
    void fix(long position, bool one) {
        int j = num_fixed_++;
        while (j > 0 && positions_[j - 1] > position) {
            positions_[j] = positions_[j - 1];
            --j;
        }
        positions_[j] = position;
        if (one) pattern_ |= 1L << position;
        count_ >>= 1;
    }

    long count() const { return count_; }

    // The k-th index: a zero bit is opened at each fixed position, lowest first,
    // so every later position is already where it ends up.
    long index_of(long k) const {
        for (int j = 0; j < num_fixed_; ++j) {
            const long p = positions_[j];
            k = ((k >> p) << (p + 1)) | (k & ((1L << p) - 1));
        }
        return k | pattern_;
    }

    // Calls stretch_fn(stretch) for the indices numbered [k0, k1), cut where
    // a fixed position other than the lowest would open a gap, so that inside
    // a stretch an index is its base plus the number with one zero bit opened.
    template <class StretchFn>
    void for_stretches(long k0, long k1, StretchFn&& stretch_fn) const {
        const long low = num_fixed_ ? positions_[0] : 62;
        const long length = num_fixed_ > 1 ? 1L << (positions_[1] - 1) : count_;
        while (k0 < k1) {
            const long start = k0 & ~(length - 1);
            const long end = std::min(k1, start + length);
            stretch_fn(Stretch{index_of(start), k0 - start, end - start, low});
            k0 = end;
        }
    }

    // Numbers [begin, end) of one stretch; see for_stretches.
    struct Stretch {
        long base, begin, end, low;
        long index(long m) const { return base + (((m >> low) << (low + 1)) | (m & ((1L << low) - 1))); }
        // Consecutive numbers from m on stay consecutive indices up to this one.
        long piece_end(long m) const { return std::min(end, (m | ((1L << low) - 1)) + 1); }
    };

private:
    long positions_[64] = {};
    int num_fixed_ = 0;
    long pattern_ = 0;
    long count_;
};

template <class StretchFn>
void serial_for(const FixedBitIndices& indices, StretchFn&& stretch_fn) {
    indices.for_stretches(0, indices.count(), stretch_fn);
}

// One parallel region with a team of `team` threads; each thread takes one
// contiguous block of the numbering, the first count % threads blocks one longer,
// as the static schedule cuts it. Blocks write disjoint amplitude groups. A
// team of one opens no region: in a forked child even a one-thread region
// would reach into the runtime's stale pool (fork_state.hpp).
template <class StretchFn>
void openmp_for(const FixedBitIndices& indices, int team, StretchFn&& stretch_fn) {
    const long count = indices.count();
    if (team <= 1) {
        indices.for_stretches(0, count, stretch_fn);
        return;
    }
#pragma omp parallel num_threads(team)
    {
        const long threads = omp_get_num_threads();
        const long id = omp_get_thread_num();
        const long share = count / threads;
        const long extra = count % threads;
        const long begin = id * share + std::min(id, extra);
        indices.for_stretches(begin, begin + share + (id < extra ? 1 : 0), stretch_fn);
    }
}

// Adapts a body taking one index to stretches.
template <class Body>
auto each_index(Body&& body) {
    return [&body](const FixedBitIndices::Stretch& stretch) {
        for (long m = stretch.begin; m < stretch.end; ++m) body(stretch.index(m));
    };
}

// Fixes every control position to its required value: exactly 1 asks for a set
// bit, anything else for a clear one.
inline void fix_controls(FixedBitIndices& indices, const long* control_indices,
                         const long* control_sequence, long num_controls) {
    for (long k = 0; k < num_controls; ++k) indices.fix(control_indices[k], control_sequence[k] == 1);
}

// Whether the loops built for AVX2 may run here; asked once per process.
inline bool cpu_has_avx2() {
    static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return has;
}

// The per-call thread decision: parallel only when allowed, when the runtime
// offers two or more threads and when the gate's 2^work_exponent units of work
// exceed the limit. Never in a forked child (fork_state.hpp).
inline bool runs_parallel(bool runopenmp, long work_exponent, long limit) {
    if (!runopenmp || omp_get_max_threads() <= 1 || zelvane::in_forked_child()) return false;
    if (work_exponent < 0) return false;
    if (work_exponent >= 63) return true;
    return (1L << work_exponent) > limit;
}

}  // namespace quantumgate::detail

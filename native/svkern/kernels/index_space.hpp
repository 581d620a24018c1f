#pragma once

#include <omp.h>

#include <algorithm>

#include "cpu_dispatch.hpp"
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
    [[gnu::always_inline]] long index_of(long k) const {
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
    [[gnu::always_inline]] void for_stretches(long k0, long k1, StretchFn&& stretch_fn) const {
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
        [[gnu::always_inline]] long index(long m) const {
            return base + (((m >> low) << (low + 1)) | (m & ((1L << low) - 1)));
        }
        // Consecutive numbers from m on stay consecutive indices up to this one.
        [[gnu::always_inline]] long piece_end(long m) const { return std::min(end, (m | ((1L << low) - 1)) + 1); }
    };

private:
    long positions_[64] = {};
    int num_fixed_ = 0;
    long pattern_ = 0;
    long count_;
};

// The loops below take a range body, range(k0, k1, slot), which handles the
// numbers [k0, k1) with the scratch of the given slot; built with
// ZELVANE_KERNEL_BODY, it runs as the build for this processor.

template <class RangeFn>
void serial_for(const FixedBitIndices& indices, const RangeFn& range) {
    zelvane::simd::for_this_cpu<long, long, long>(range)(range, 0, indices.count(), 0);
}

// One parallel region with a team of `team` threads; each thread takes one
// contiguous block of the numbering, the first count % threads blocks one
// longer, as the static schedule cuts it, and the slot of its thread number.
// Blocks write disjoint amplitude groups. A team of one opens no region: in a
// forked child even a one-thread region would reach into the runtime's stale
// pool (fork_state.hpp).
template <class RangeFn>
void openmp_for(const FixedBitIndices& indices, int team, const RangeFn& range) {
    auto* run = zelvane::simd::for_this_cpu<long, long, long>(range);
    const long count = indices.count();
    if (team <= 1) {
        run(range, 0, count, 0);
        return;
    }
#pragma omp parallel num_threads(team)
    {
        const long threads = omp_get_num_threads();
        const long id = omp_get_thread_num();
        const long share = count / threads;
        const long extra = count % threads;
        const long begin = id * share + std::min(id, extra);
        run(range, begin, begin + share + (id < extra ? 1 : 0), id);
    }
    zelvane::team_ended(team);
}

// Fixes every control position to its required value: exactly 1 asks for a set
// bit, anything else for a clear one.
inline void fix_controls(FixedBitIndices& indices, const long* control_indices,
                         const long* control_sequence, long num_controls) {
    for (long k = 0; k < num_controls; ++k) indices.fix(control_indices[k], control_sequence[k] == 1);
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

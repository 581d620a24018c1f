#pragma once

#include <omp.h>

#include <algorithm>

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

    // Calls run(first, length) for the indices numbered [k0, k1), cut into runs
    // of consecutive indices: below the lowest fixed position consecutive
    // numbers are consecutive indices, so the deposit is paid once per run.
    template <class Run>
    void for_runs(long k0, long k1, Run&& run) const {
        const long run_length = num_fixed_ ? 1L << positions_[0] : k1 - k0;
        while (k0 < k1) {
            const long end = std::min(k1, (k0 | (run_length - 1)) + 1);
            run(index_of(k0), end - k0);
            k0 = end;
        }
    }

private:
    long positions_[64] = {};
    int num_fixed_ = 0;
    long pattern_ = 0;
    long count_;
};

template <class Run>
void serial_for(const FixedBitIndices& indices, Run&& run) {
    indices.for_runs(0, indices.count(), run);
}

// One parallel region with the runtime's default team; each thread takes one
// contiguous block of the numbering, the first count % threads blocks one longer,
// as the static schedule cuts it. Blocks write disjoint amplitude groups.
template <class Run>
void openmp_for(const FixedBitIndices& indices, Run&& run) {
    const long count = indices.count();
#pragma omp parallel
    {
        const long threads = omp_get_num_threads();
        const long id = omp_get_thread_num();
        const long share = count / threads;
        const long extra = count % threads;
        const long begin = id * share + std::min(id, extra);
        indices.for_runs(begin, begin + share + (id < extra ? 1 : 0), run);
    }
}

// Adapts a body taking one index to a run.
template <class Body>
auto each_index(Body&& body) {
    return [&body](long first, long length) {
        for (long i = first; i < first + length; ++i) body(i);
    };
}

// Fixes every control position to its required value: exactly 1 asks for a set
// bit, anything else for a clear one.
inline void fix_controls(FixedBitIndices& indices, const long* control_indices,
                         const long* control_sequence, long num_controls) {
    for (long k = 0; k < num_controls; ++k) indices.fix(control_indices[k], control_sequence[k] == 1);
}

// The per-call thread decision: parallel only when allowed, when the runtime
// offers two or more threads and when the gate's 2^work_exponent units of work
// exceed the limit.
inline bool runs_parallel(bool runopenmp, long work_exponent, long limit) {
    if (!runopenmp || omp_get_max_threads() <= 1) return false;
    if (work_exponent < 0) return false;
    if (work_exponent >= 63) return true;
    return (1L << work_exponent) > limit;
}

}  // namespace quantumgate::detail

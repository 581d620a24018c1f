#pragma once

// How many threads one parallel region of a kernel gets.
//
// Every thread of a region costs a start and a share of the closing barrier,
// and on a busy machine any one of them may be descheduled while the others
// wait for it. A thread is therefore only worth its place with enough work of
// its own: a region gets one thread per `grain` units of work, at least one,
// and never more than the runtime offers (omp_get_max_threads(), which follows
// OMP_NUM_THREADS and omp_set_num_threads). Each kernel counts its work in
// its own units and picks its grain by measurement (bench/threads.py).
//
// Whether a call runs in parallel at all is each kernel's own decision; this
// only sizes the team once it does, and a team of one is a valid answer (the
// loops then open no region). In a forked child the team is always one
// (fork_state.hpp). The team never changes a result: every element is
// computed the same way whichever thread computes it.

#include <omp.h>

#include <cstdint>

#include "fork_state.hpp"

namespace zelvane {

inline int thread_team(std::int64_t work, std::int64_t grain) {
    if (in_forked_child()) return 1;
    const int available = omp_get_max_threads();
    if (available <= 1 || work < 2 * grain) return 1;
    const std::int64_t wanted = work / grain;
    return wanted < available ? static_cast<int>(wanted) : available;
}

// Bytes of the array a thread should have to itself in a kernel that streams
// through memory. Measured: below about this share a thread's start and its
// wait at the barrier cost more than it saves.
constexpr std::int64_t kThreadGrainBytes = std::int64_t{1} << 20;

// The team for a region that reads and writes `elements` values of Element,
// each costing about `cost` times the work of moving it.
template <typename Element>
inline int element_team(std::int64_t elements, std::int64_t cost = 1) {
    return thread_team(elements * cost, kThreadGrainBytes / static_cast<std::int64_t>(sizeof(Element)));
}

}  // namespace zelvane

#pragma once

#include <complex>
#include <cstdint>

#include "cpu_dispatch.hpp"
#include "thread_team.hpp"

namespace zelvane::density {

// Kernels with per-thread scratch stay on one thread up to this many matrix
// elements: below it a thread team costs more than it saves.
constexpr std::int64_t kSerialElementLimit = 4096;

inline bool beyond_serial_limit(std::int64_t dim) { return dim * dim > kSerialElementLimit; }

// Threads for one parallel region over `units` independent pieces of work
// that together touch `elements` matrix elements of T, each costing about
// `cost` times the work of moving it: the shared rule, and never more threads
// than pieces, so per-thread scratch is only allocated for threads that will
// use it.
template <typename T>
int team_size(std::int64_t units, std::int64_t elements, std::int64_t cost = 1, bool parallel = true) {
    if (!parallel || units <= 1) return 1;
    const int team = zelvane::element_team<std::complex<T>>(elements, cost);
    return units < team ? static_cast<int>(units) : team;
}

// One OpenMP region with a static schedule over `units` independent pieces
// of work. `body(unit)` must write only memory that belongs to its unit and
// may use omp_get_thread_num() to find scratch allocated before the call. It
// should be declared always_inline so that it is compiled into both builds.
// A team of one opens no region at all: in a forked child even a one-thread
// region would reach into the runtime's stale pool.
template <typename Body>
void parallel_for(std::int64_t units, int team, const Body& body) {
    auto* run = simd::for_this_cpu<std::int64_t>(body);
    if (team <= 1) {
        for (std::int64_t unit = 0; unit < units; ++unit) run(body, unit);
        return;
    }
#pragma omp parallel for schedule(static) num_threads(team)
    for (std::int64_t unit = 0; unit < units; ++unit) run(body, unit);
    team_ended(team);
}

}  // namespace zelvane::density

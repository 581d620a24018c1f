#pragma once

#include <cstdint>

#include "thread_team.hpp"

namespace zelvane::density {

namespace detail {

template <typename Body>
void run_unit(const Body& body, std::int64_t unit) {
    body(unit);
}

// The same body built for AVX2 and picked at run time. The instructions
// differ, the arithmetic does not: no contraction and no reassociation, so
// every element gets the same bits either way.
template <typename Body>
[[gnu::target("avx2")]] void run_unit_avx2(const Body& body, std::int64_t unit) {
    body(unit);
}

inline bool has_avx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

}  // namespace detail

// One OpenMP region with a static schedule over `units` independent pieces
// of work. `body(unit)` must write only memory that belongs to its unit and
// may use omp_get_thread_num() to find scratch allocated before the call. It
// should be declared always_inline so that it is compiled into both builds.
// A team of one opens no region at all: in a forked child even a one-thread
// region would reach into the runtime's stale pool.
template <typename Body>
void parallel_for(std::int64_t units, int team, const Body& body) {
    auto* run = detail::has_avx2() ? &detail::run_unit_avx2<Body> : &detail::run_unit<Body>;
    if (team <= 1) {
        for (std::int64_t unit = 0; unit < units; ++unit) run(body, unit);
        return;
    }
#pragma omp parallel for schedule(static) num_threads(team)
    for (std::int64_t unit = 0; unit < units; ++unit) run(body, unit);
}

}  // namespace zelvane::density

// Marks a kernel body lambda: `[=](std::int64_t unit) ZELVANE_KERNEL_BODY {...}`.
#define ZELVANE_KERNEL_BODY __attribute__((always_inline))

#pragma once

#include <omp.h>

#include <cstdint>

#include "fork_state.hpp"

namespace zelvane::density {

// Kernels with per-thread scratch stay on one thread up to this many matrix
// elements: below it a thread team costs more than it saves.
constexpr std::int64_t kSerialElementLimit = 4096;

inline bool beyond_serial_limit(std::int64_t dim) { return dim * dim > kSerialElementLimit; }

// Threads for one parallel region over `units` independent pieces of work:
// never more than there are pieces, so per-thread scratch is only allocated
// for threads that will use it. One thread in a forked child (fork_state.hpp).
inline int team_size(std::int64_t units, bool parallel = true) {
    if (!parallel || units <= 1 || in_forked_child()) return 1;
    const int available = omp_get_max_threads();
    return units < available ? static_cast<int>(units) : available;
}

}  // namespace zelvane::density

#pragma once

// GNU OpenMP's thread pool does not survive fork() (multiprocessing's default
// start method on Linux): a child that enters a parallel region after its
// parent ran one waits for ever for threads that were never copied. Each
// module's thread decision asks in_forked_child() and keeps the work on the
// calling thread there, and so does the team helper (thread_team.hpp) for
// every region; kernels give the same bits for every thread count, so the
// child's results do not change.
//
// watch_for_fork() registers the child handler. The kernel modules call it
// at start-up (ZELVANE_KERNEL_MODULE), before any of their kernels can have
// started a team; the pool is shared by every module of the process, so each
// module must know about a fork whichever module used the pool first.

#include <pthread.h>

#include <atomic>

namespace zelvane {

namespace fork_state_detail {

inline std::atomic<bool> forked_child{false};

inline void mark_forked_child() { forked_child.store(true, std::memory_order_relaxed); }

}  // namespace fork_state_detail

inline void watch_for_fork() {
    static const bool registered = pthread_atfork(nullptr, nullptr, &fork_state_detail::mark_forked_child) == 0;
    (void)registered;
}

inline bool in_forked_child() { return fork_state_detail::forked_child.load(std::memory_order_relaxed); }

}  // namespace zelvane

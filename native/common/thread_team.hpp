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
// The grain holds while the machine has a free CPU for every thread, or at
// least half its CPUs free. Where other programs keep more CPUs busy, a
// thread waits for a CPU for as long as the scheduler lets a busy program
// run, and the waiting threads of the team (which spin for a moment before
// they sleep, see src/zelvane/_openmp.py) take CPU time from the one the
// region waits for: the team then shrinks to the CPUs left free, but keeps
// every thread that has work enough to be worth that wait (kBusyGrainFactor
// grains each), so that large calls still gain from the CPU time the
// scheduler gives them. The machine's load is the runnable count of
// /proc/loadavg, read at most every few milliseconds, less the threads of our
// own that may be in it: the caller, and the last team's others for as long
// as they may still spin after their region (team_ended). Where the user named a
// thread count (OMP_NUM_THREADS), the grain alone sizes the team.
//
// Whether a call runs in parallel at all is each kernel's own decision; this
// only sizes the team once it does, and a team of one is a valid answer (the
// loops then open no region). In a forked child the team is always one
// (fork_state.hpp). The team never changes a result: every element is
// computed the same way whichever thread computes it.

#include <fcntl.h>
#include <strings.h>
#include <omp.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fork_state.hpp"

namespace zelvane {

// Bytes of the array a thread should have to itself in a kernel that streams
// through memory. Measured: below about this share a thread's start and its
// wait at the barrier cost more than it saves.
constexpr std::int64_t kThreadGrainBytes = std::int64_t{1} << 20;

// On a busy machine a thread needs this many grains of its own, so that its
// work is long against the wait for a CPU (a scheduler time slice, some
// milliseconds; longer for a thread that has been spinning than for one woken
// from sleep). With 16 MiB, which a recent core sweeps in well under a
// millisecond where the state sits in a large cache, a team of two at 2**21
// amplitudes took 1.5-1.7 times the serial call among spinning programs; with
// 32 MiB and threads that spin for some milliseconds (src/zelvane/_openmp.py),
// teams of two at 2**22 took up to 2 times.
constexpr std::int64_t kBusyGrainFactor = 64;

namespace machine_load_detail {

// The machine's load is read again at most this often: reading it costs about
// a microsecond and a half, a region that gets a team at least a hundred.
constexpr std::int64_t kLookIntervalNs = 2'000'000;

// What the looks know, one record for the whole process: the runtime's pool
// of threads is shared by every module, so a module must see the teams the
// others ran (shared_team_state.hpp hands every module the first one's).
struct team_record {
    std::atomic<std::int64_t> next_look_ns{0};
    std::atomic<int> busy_cpus{0};
    // The team of the last region that ran, and when it ended. The runtime
    // keeps exactly that many threads; the ones other than the caller wait
    // for the next region, spinning for a while (see waiting_spin_ns) and
    // then asleep. While they spin they count as runnable, but they are ours.
    std::atomic<int> last_team{1};
    std::atomic<std::int64_t> last_end_ns{0};
};

inline team_record own_record;
inline std::atomic<team_record*> shared_record{&own_record};

inline team_record& record() { return *shared_record.load(std::memory_order_relaxed); }

inline std::int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// A spin round of the runtime is a load and a pause instruction: 13-15 ns on
// the machines measured, up to about 45 ns where a pause takes 140 cycles.
// The bound errs long: a look that takes sleeping threads for spinning ones
// sees the machine a little less busy than it is, for a millisecond or so.
constexpr std::int64_t kSpinRoundNsBound = 50;
constexpr std::int64_t kForever = std::int64_t{1} << 62;

// GOMP_SPINCOUNT as the runtime reads it: a count with an optional k, M, G
// or T, or "infinite"; -1 where it is not set or can't be read.
inline std::int64_t spin_rounds_setting(const char* text) {
    if (text == nullptr) return -1;
    while (*text == ' ' || *text == '\t') ++text;
    if (strncasecmp(text, "infinite", 8) == 0 || strncasecmp(text, "infinity", 8) == 0) return kForever;
    if (*text < '0' || *text > '9') return -1;
    std::int64_t rounds = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        // saturates before the product could overflow: any longer count is for ever
        rounds = rounds > (kForever - 9) / 10 ? kForever : rounds * 10 + (*text - '0');
    }
    std::int64_t scale = 1;
    switch (*text) {
        case 'k': case 'K': scale = 1'000; ++text; break;
        case 'm': case 'M': scale = 1'000'000; ++text; break;
        case 'g': case 'G': scale = 1'000'000'000; ++text; break;
        case 't': case 'T': scale = 1'000'000'000'000; ++text; break;
        default: break;
    }
    while (*text == ' ' || *text == '\t') ++text;
    if (*text != '\0') return -1;
    return rounds > kForever / scale ? kForever : rounds * scale;
}

// How long a thread of the pool spins before it sleeps, from the settings the
// runtime was loaded with: the package's default spin (src/zelvane/_openmp.py)
// or the user's GOMP_SPINCOUNT / OMP_WAIT_POLICY, read the way the runtime
// reads them.
inline std::int64_t waiting_spin_ns() {
    std::int64_t rounds = spin_rounds_setting(getenv("GOMP_SPINCOUNT"));
    if (rounds < 0) {
        const char* policy = getenv("OMP_WAIT_POLICY");
        while (policy != nullptr && (*policy == ' ' || *policy == '\t')) ++policy;
        if (policy != nullptr && strncasecmp(policy, "active", 6) == 0) {
            rounds = kForever;
        } else if (policy != nullptr && strncasecmp(policy, "passive", 7) == 0) {
            rounds = 0;
        } else {
            rounds = 300'000;  // the runtime's own default
        }
    }
    return rounds >= kForever / kSpinRoundNsBound ? kForever : rounds * kSpinRoundNsBound;
}

// Read while the module is loaded, which is when the runtime reads the same
// settings: the package's default spin is set only around that moment.
inline const std::int64_t spin_ns = waiting_spin_ns();

// The number of runnable tasks on the whole machine, the fourth field of
// /proc/loadavg ("0.52 0.58 0.59 3/211 4242"), or -1 where it can't be read.
inline int runnable_tasks() {
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return -1;
    int field = 0;
    for (ssize_t k = 0; k < got; ++k) {
        if (text[k] == ' ' && ++field == 3) {
            int count = 0;
            bool digits = false;
            for (++k; k < got && text[k] >= '0' && text[k] <= '9'; ++k) {
                count = count * 10 + (text[k] - '0');
                digits = true;
            }
            return digits && k < got && text[k] == '/' ? count : -1;
        }
    }
    return -1;
}

inline int online_cpus() {
    static const int cpus = [] {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? static_cast<int>(online) : 1;
    }();
    return cpus;
}

// CPUs of the machine that other programs (and other threads of this
// process) do not keep busy, as seen by the latest look.
inline int free_cpus() {
    // A thread count the user named (OMP_NUM_THREADS) is taken as it is.
    static const bool count_named = [] {
        const char* named = getenv("OMP_NUM_THREADS");
        return named != nullptr && *named != '\0';
    }();
    if (count_named) return online_cpus();
    team_record& state = record();
    const std::int64_t now = now_ns();
    if (now >= state.next_look_ns.load(std::memory_order_relaxed)) {
        state.next_look_ns.store(now + kLookIntervalNs, std::memory_order_relaxed);
        const int runnable = runnable_tasks();
        // The count includes the calling thread, and the last team's other
        // threads while they may still spin.
        const bool spinning = now - state.last_end_ns.load(std::memory_order_relaxed) < spin_ns;
        const int ours = spinning ? std::max(state.last_team.load(std::memory_order_relaxed), 1) : 1;
        state.busy_cpus.store(runnable < 0 ? 0 : std::max(runnable - ours, 0), std::memory_order_relaxed);
    }
    return online_cpus() - state.busy_cpus.load(std::memory_order_relaxed);
}

}  // namespace machine_load_detail

inline int thread_team(std::int64_t work, std::int64_t grain) {
    if (in_forked_child()) return 1;
    const int available = omp_get_max_threads();
    if (available <= 1 || work < 2 * grain) return 1;
    const int wanted = static_cast<int>(std::min<std::int64_t>(work / grain, available));
    const int free = machine_load_detail::free_cpus();
    int team = wanted;
    // A few runnable tasks come and go on any machine: the team keeps its
    // size while half the machine is free, and does not change its size
    // (which costs the runtime new threads) with every look.
    if (free < wanted && 2 * free < machine_load_detail::online_cpus()) {
        const std::int64_t worth_waiting = work / (grain * kBusyGrainFactor);
        team = static_cast<int>(std::min<std::int64_t>(wanted, std::max<std::int64_t>({free, worth_waiting, 1})));
    }
    return team;
}

// Called by every loop after a region of `team` threads: the runtime now
// keeps that many, and the ones other than the caller start to wait.
inline void team_ended(int team) {
    machine_load_detail::team_record& state = machine_load_detail::record();
    state.last_team.store(team, std::memory_order_relaxed);
    state.last_end_ns.store(machine_load_detail::now_ns(), std::memory_order_relaxed);
}

// The team for a region that reads and writes `elements` values of Element,
// each costing about `cost` times the work of moving it.
template <typename Element>
inline int element_team(std::int64_t elements, std::int64_t cost = 1) {
    return thread_team(elements * cost, kThreadGrainBytes / static_cast<std::int64_t>(sizeof(Element)));
}

}  // namespace zelvane

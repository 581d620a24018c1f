"""Timing shared by the benchmark scripts: the best of several runs, which is
the figure least disturbed by other work on the machine."""

import os
import time


def best_of(repeats, fn, setup=None):
    """Shortest wall time of `repeats` calls of fn(), in seconds; setup(),
    when given, runs untimed before each call (to evict caches, say)."""
    best = float("inf")
    for _ in range(repeats):
        if setup is not None:
            setup()
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def times_of(fn, budget=0.25, least=5, most=41):
    """Wall times of calls of fn(), in seconds: at least `least` calls, then
    more until `budget` seconds have passed or `most` calls were made."""
    times = []
    start = time.perf_counter()
    while len(times) < least or (len(times) < most and time.perf_counter() - start < budget):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return times


def median_of(fn, budget=0.25, least=5, most=41):
    """Median wall time of calls of fn(), in seconds (see times_of). Where
    other work can stall single calls for milliseconds, the median shows what
    a typical call costs and the best only what a lucky one does."""
    times = sorted(times_of(fn, budget, least, most))
    return times[len(times) // 2]


def load_average():
    """The 1-, 5- and 15-minute load averages as a line to print with the
    figures: the machine is shared, and a busy one slows every figure."""
    return "load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())

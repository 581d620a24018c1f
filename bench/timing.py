"""Timing shared by the benchmark scripts: the best of several runs, which is
the figure least disturbed by other work on the machine."""

import time


def best_of(repeats, fn):
    """Shortest wall time of `repeats` calls of fn(), in seconds."""
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best

"""decompose(levels) of composite gates nested D deep, for growing D: the
time per level should stay flat (linear in the records visited), and the
result should hold no block resources."""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))

from timing import best_of  # noqa: E402
from zelvane.backend.cgates import svkern  # noqa: E402


def nested(depth):
    store = svkern.GateChainPackedNative()
    store.append_fields("rx", (0,), None, None, (0.25,), None, None, None, None)
    for _ in range(depth):
        parent = svkern.GateChainPackedNative()
        parent.append_fields("block", (0,), None, None, None, None, None, store, None)
        store = parent
    return store


def main():
    print("load average: %.1f %.1f %.1f" % os.getloadavg())
    first = None
    for depth in (1000, 4000, 16000):
        store = nested(depth)
        seconds = best_of(3, lambda: store.decompose(depth + 1))
        per_level = seconds / depth
        first = first or per_level
        held = store.decompose(depth + 1).block_resource_count
        print("depth %6d: %8.2f ms, %6.3f us per level (x%.2f of depth 1000), %d block resources held"
              % (depth, seconds * 1e3, per_level * 1e6, per_level / first, held))


if __name__ == "__main__":
    main()

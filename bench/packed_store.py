"""Size and speed of the packed gate store.

Prints bytes per gate for three kinds of long sequences, the cost of appending
from Python, of copying and repeating a million-gate store, and of reading
every gate back.
"""

import time

from zelvane.backend.cgates import svkern

from timing import best_of, load_average

Store = svkern.GateChainPackedNative
N = 10**6


class Gate:
    __slots__ = ("id", "target", "control", "control_state", "parameter", "name",
                 "stored_matrix", "block_gate_sequence", "classical_target")

    def __init__(self, id, target, control=(), control_state=(), parameter=None):
        self.id = id
        self.target = target
        self.control = control
        self.control_state = control_state
        self.parameter = parameter
        self.name = None
        self.stored_matrix = None
        self.block_gate_sequence = None
        self.classical_target = None


def build(make_fields):
    store = Store()
    append = store.append_fields
    for k in range(N):
        append(*make_fields(k))
    return store


KINDS = {
    "one-qubit h": lambda k: ("h", (k % 20,), (), (), None, None, None, None, None),
    "controlled rx": lambda k: ("crx", (k % 20,), ((k + 1) % 20,), (1,), (0.1 * k,), None, None, None, None),
    "two-qubit swap": lambda k: ("swap", (k % 20, (k + 1) % 20), (), (), None, None, None, None, None),
}




def main():
    print(load_average())
    stores = {}
    for label, make in KINDS.items():
        stores[label] = store = build(make)
        print(f"bytes per gate, {label:15s}: {store.storage_bytes / len(store):7.3f}")

    fields = [KINDS["controlled rx"](k) for k in range(N)]
    store = Store()
    start = time.perf_counter()
    for f in fields:
        store.append_fields(*f)
    print(f"append_fields per gate:          {(time.perf_counter() - start) / N * 1e9:7.1f} ns")

    gates = [Gate("crx", (k % 20,), ((k + 1) % 20,), (1,), (0.1 * k,)) for k in range(N)]
    store = Store()
    start = time.perf_counter()
    for g in gates:
        store.append_gate(g)
    print(f"append_gate per gate:            {(time.perf_counter() - start) / N * 1e9:7.1f} ns")

    big = stores["one-qubit h"]
    print(f"copy() of {N} gates:          {best_of(20, big.copy) * 1e6:9.1f} us")
    print(f"repeat(10**6) of {N} gates:   {best_of(20, lambda: big.repeat(10**6)) * 1e6:9.1f} us")
    ten = Store()
    for k in range(10**4):
        ten.append_fields(*KINDS["one-qubit h"](k))
    print(f"copy() of 10**4 gates:           {best_of(20, ten.copy) * 1e6:9.1f} us")

    # Expanding every other gate gives a store of one slice per gate: the
    # slice list must grow in amortised constant time.
    child = Store()
    child.append_fields("x", (0,), None, None, None, None, None, None, None)
    mixed = Store()
    for k in range(10**5):
        mixed.append_fields(*KINDS["one-qubit h"](k))
        mixed.append_fields("block", (k % 20,), None, None, None, None, None, child, None)
    start = time.perf_counter()
    flat = mixed.decompose()
    elapsed = time.perf_counter() - start
    print(f"decompose, one slice per gate:   {elapsed / len(flat) * 1e9:7.1f} ns per gate "
          f"({flat.memory_usage()['record_slices']} slices)")

    components = big.components
    start = time.perf_counter()
    for i in range(N):
        components(i)
    elapsed = time.perf_counter() - start
    print(f"components of every gate:        {elapsed:7.3f} s ({elapsed / N * 1e9:.0f} ns per gate)")


if __name__ == "__main__":
    main()

"""Speed and size of the packed gate sequence against the plain sequence and
the bare packed store.

(a) building 10^5 gates on 20 qubits by addMultiTargetGate calls of 20
    targets (h; rx with a parameter; x with one control), against GateChain
    and against append_fields of the same fields to a bare store;
(b) reading every gate back: list(seq), seq[:], list(seq.data()) against a
    Python loop of components(i);
(c) bytes per gate: storage_bytes and the growth of the resident set over
    10^6 gates, sequence against bare store.
"""

import os
import subprocess
import sys
import textwrap

from zelvane.backend.cgates import svkern

from zelvane.backend.gatechain.gatechain import GateChain
from zelvane.backend.gatechain.packed import GateChainPacked

from timing import best_of

N = 10**5
CALLS = [("h", list(range(20)), None, None), ("rx", list(range(20)), None, 0.1),
         ("x", list(range(19)) + [0], 19, None)]


def build_with(cls, n=N):
    seq = cls(20)
    add = seq.addMultiTargetGate
    for k in range(n // 20):
        gate_id, targets, control, parameters = CALLS[k % 3]
        add(gate_id, targets, control=control, parameters=parameters)
    return seq


def prepared_fields(n=N):
    out = []
    for k in range(n // 20):
        gate_id, targets, control, parameters = CALLS[k % 3]
        for t in targets:
            out.append((gate_id, (t,), () if control is None else (control,), () if control is None else (1,),
                        None if parameters is None else (parameters,), None, None, None, None))
    return out


def build_bare(fields):
    store = svkern.GateChainPackedNative()
    append = store.append_fields
    for f in fields:
        append(*f)
    return store


def per_gate(seconds, n=N):
    return seconds / n * 1e9


def resident_growth(kind):
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
        import packed_sequence as b
        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4096
        n = 10**6
        fields = b.prepared_fields(n) if {kind!r} == "store" else None
        before = rss()
        obj = b.build_bare(fields) if {kind!r} == "store" else b.build_with(b.GateChainPacked, n)
        print((rss() - before) / n)
        """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return float(out.stdout)


def main():
    print(f"load average: {os.getloadavg()}")
    fields = prepared_fields()
    packed = per_gate(best_of(7, lambda: build_with(GateChainPacked)))
    bare = per_gate(best_of(7, lambda: build_bare(fields)))
    print(f"(a) build, ns per gate: packed {packed:.0f}, bare store {bare:.0f} "
          f"(packed / bare {packed / bare:.2f}, target <= 1.5)")
    plain = per_gate(best_of(7, lambda: build_with(GateChain)))
    print(f"    GateChain {plain:.0f} (GateChain / packed {plain / packed:.2f}, target >= 3)")

    seq = build_with(GateChainPacked)
    store = seq._native
    comp = store.components
    loop = per_gate(best_of(7, lambda: [comp(i) for i in range(N)]))
    for label, fn in (("list(seq)", lambda: list(seq)), ("seq[:]", lambda: seq[:]),
                      ("list(seq.data())", lambda: list(seq.data()))):
        t = per_gate(best_of(7, fn))
        print(f"(b) {label:18s} {t:5.0f} ns per gate, against components loop {loop:.0f} "
              f"(ratio {t / loop:.2f}, target <= 2)")

    bare_store = build_bare(fields)
    print(f"(c) storage bytes per gate: sequence {seq.storage_bytes / N:.2f}, "
          f"bare store {bare_store.storage_bytes / N:.2f}")
    grow_seq, grow_store = resident_growth("sequence"), resident_growth("store")
    print(f"    resident growth per gate over 10^6 gates: sequence {grow_seq:.1f}, bare store {grow_store:.1f} "
          f"(ratio {grow_seq / grow_store:.2f}, target <= 1.1)")


if __name__ == "__main__":
    main()

"""The per-call work of the binding and object modules, as cases for
bench/compare_builds.py --suite objects.

Each case is a few milliseconds of calls into one module, built from the
same circuits and stand-ins as that module's own bench where one exists:
gate construction and attribute reads (gatecore), GateChain's builders and
derived sequences (gatechain), packed sequences and stores (packed, svkern's
store), result queries on small matrices (result), the differential-operator
builders and algebra (derivops), the executor's flatten (devrunner),
OpenQASM export and import, and svkern's and dmkern's calls on a few qubits,
where the binding, not the kernel, is most of the time.

`make(name)` returns the callable of a case; `names()` lists them all.
"""

import numpy as np

COUNT = 2000  # gates or terms per call: about a millisecond of work


def gatecore_cases():
    from zelvane.backend.cgates import svkern
    from zelvane.backend.gate.gatecore import QuantumGate

    import gatecore_gates

    plain = [QuantumGate("t", i % 32) for i in range(COUNT)]
    crz = [QuantumGate("crz", i % 32, control=32 + i % 8, parameter=0.25) for i in range(COUNT)]
    samples = (QuantumGate("h", 0), QuantumGate("crz", 1, control=0, parameter=0.25),
               QuantumGate("x", 2, control=[0, 1], control_state=[0, 1], name="mine"))
    readers = [(g, attr) for g in samples for attr in gatecore_gates.PROTOCOL] * 100

    def read_all():
        for g, attr in readers:
            getattr(g, attr)

    def append_all():
        append = svkern.GateChainPackedNative().append_gate
        for g in crz:
            append(g)

    return {
        "construct t": lambda: [QuantumGate("t", i % 32) for i in range(COUNT)],
        "construct crz": lambda: [QuantumGate("crz", i % 32, control=32 + i % 8, parameter=0.25)
                                  for i in range(COUNT)],
        "construct nine keywords": lambda: [
            QuantumGate(id="rx", target=i % 20, control=None, control_state=None, parameter=(0.25,),
                        matrix=None, block_gate_sequence=None, name=None, classical_target=None)
            for i in range(COUNT)],
        "dagger t": lambda: [g.dagger() for g in plain],
        "dagger crz": lambda: [g.dagger() for g in crz],
        "attribute reads": read_all,
        "store append_gate": append_all,
    }


def gatechain_cases():
    from zelvane.backend.gate.gatecore import QuantumGate
    from zelvane.backend.gatechain.gatechain import GateChain

    import gatechain_builders

    built = gatechain_builders.multi_target(COUNT)
    nested = GateChain(gatechain_builders.N)
    block = tuple(built.data()[:10])
    for _ in range(COUNT // 10):
        nested.add_gate(QuantumGate("block", range(gatechain_builders.N), block_gate_sequence=block))
    return {
        "addMultiTargetGate": lambda: gatechain_builders.multi_target(COUNT),
        "add_gate(gateCreator)": lambda: gatechain_builders.one_by_one(COUNT),
        "inverse": built.inverse,
        "reverse": built.reverse,
        "decompose flat": built.decompose,
        "decompose nested": nested.decompose,
    }


def packed_cases():
    from zelvane.backend.cgates import svkern
    from zelvane.backend.gatechain.packed import GateChainPacked

    import packed_derived
    import packed_sequence

    mixed = packed_derived.circuit(COUNT, composite=True, matrices=True)
    plain = packed_derived.circuit(COUNT, composite=False)
    fields = packed_sequence.prepared_fields(COUNT)
    store = packed_sequence.build_bare(fields)

    def components():
        read = store.components
        for i in range(len(store)):
            read(i)

    return {
        "build": lambda: packed_sequence.build_with(GateChainPacked, COUNT),
        "iterate": lambda: list(mixed),
        "index": lambda: [mixed[i] for i in range(0, len(mixed), 4)],
        "copy": mixed.copy,
        "repeat(1000)": lambda: mixed.repeat(1000),
        "control(2)": lambda: mixed.control(2),
        "reverse": mixed.reverse,
        "inverse": mixed.inverse,
        "decompose": mixed.decompose,
        "inverse plain": plain.inverse,
        "to_openqasm": plain.to_openqasm,
        "store append_fields": lambda: packed_sequence.build_bare(fields),
        "store components": components,
        "store copy": store.copy,
    }


def result_cases():
    from zelvane.backend.density_matrix.result import DensityMatrixResult
    from zelvane.backend.density_matrix.state import DensityMatrixState

    import result_queries

    cases = {}
    for n in (4, 8):
        rho = result_queries.random_state(n, np.complex128)
        result = DensityMatrixResult(DensityMatrixState(rho))
        dense = {q: np.array([[0.3, 0.1 - 0.2j], [0.5j, -0.7]]) for q in (0, 1, n - 1)}
        calls = {
            "marginal_probabilities": lambda r=result, n=n: r.marginal_probabilities((0, n // 2, n - 1)),
            "probability": lambda r=result, n=n: r.probability("101", (0, n // 2, n - 1)),
            "probabilities": lambda r=result: r.probabilities,
            "expectation Z": lambda r=result, n=n: r.expectation("Z", [n // 2]),
            "expectation Pauli": lambda r=result, n=n: r.expectation("XYZ", [0, n // 2, n - 1]),
            "expectation dense": lambda r=result, d=dense: r.expectation(d),
            "purity": lambda r=result: r.purity,
        }
        # A single query on a small matrix takes microseconds: a hundred per case.
        cases.update({f"n={n} {name}": (lambda call=call: [call() for _ in range(100)])
                      for name, call in calls.items()})
    return cases


def derivops_cases():
    from zelvane.library.equation.differential_operator import derivops
    from zelvane.library.equation.differential_operator.derivops import (BDiff, BlockEncodingOperator,
                                                                          CDiff, TDiff, TrotterOperator)
    from zelvane.library.equation.differential_operator.trotter_circuits import fnElement

    import derivops_block_encoding

    terms = COUNT // 2
    factory = fnElement(3, 1, sign="+", row=0, scale=1)
    trotter = TrotterOperator([factory] * terms, [None] * terms, [0.1] * terms, [[0, 1, 2]] * terms)
    cheap = derivops_block_encoding.Cheap
    lists = ([cheap()] * terms, [0.5] * terms, [1] * terms, [4] * terms, [[0, 1, 2]] * terms, [[3]] * terms)

    def with_stand_ins(op):
        def run():
            saved = derivops.Circuit, derivops.lcu_auxiliary
            derivops.Circuit, derivops.lcu_auxiliary = cheap, derivops_block_encoding.cheap_auxiliary
            try:
                return op(BlockEncodingOperator(*map(list, lists)))
            finally:
                derivops.Circuit, derivops.lcu_auxiliary = saved
        return run

    def tdiff():
        h1, h2 = TDiff(10, 0.01, order=4, boundary="neumann").data()
        return h1(0.5), h2(0.5)

    return {
        "BDiff orders 0-4": lambda: [BDiff(10, 0.01, order=k, boundary=b) for k in range(5)
                                     for b in ("dirichlet", "periodic", "neumann")],
        "BDiff sum to_lcu": lambda: sum((BDiff(10, 0.01, order=k) for k in range(1, 5)),
                                        BDiff(10, 0.01, order=0)).to_lcu(),
        "CDiff 2^10": lambda: [CDiff(1 << 10, 0.1, order=k).matrix for k in range(5)],
        "TDiff build": tdiff,
        "Trotter + and dagger": lambda: (trotter + trotter).dagger(),
        "Trotter 2*": lambda: 2.0 * trotter,
        "block encoding algebra": with_stand_ins(lambda a: (a + a - a) * 2),
        "block encoding to_lcu": with_stand_ins(lambda a: a.dagger().to_lcu()),
    }


def devrunner_cases():
    from zelvane.backend.execution.devrunner import CuCircuitExecutor

    import devrunner_flatten

    ex = CuCircuitExecutor.__new__(CuCircuitExecutor)
    streams = {
        "flatten primitive": devrunner_flatten.primitive_gates(COUNT),
        "flatten composites": devrunner_flatten.composite_gates(COUNT),
        "flatten rzz": devrunner_flatten.rzz_gates(COUNT),
    }
    return {name: (lambda gates=gates: list(ex._iter_flatten_sequence(gates))) for name, gates in streams.items()}


def qasm_cases():
    from zelvane.backend.gatechain.gatechain import GateChain

    import qasm_conversion

    seq = qasm_conversion.circuit(COUNT)
    text3, text2 = seq.to_openqasm(), seq.to_openqasm2()
    return {
        "export 3.0": seq.to_openqasm,
        "export 2.0": seq.to_openqasm2,
        "import 3.0": lambda: GateChain.from_openqasm(text3),
        "import 2.0": lambda: GateChain.from_openqasm(text2),
    }


def small_kernel_cases():
    from zelvane.backend.cgates import svkern
    from zelvane.backend.density_kernels import dmkern

    import dmkern_bench
    import svkern_gates

    cases = {}
    n = 8  # the fewest that the three-control case fits
    for dtype in ("complex64", "complex128"):
        state = np.zeros(2**n, dtype=dtype)
        state[0] = 1
        matrix = np.eye(4, dtype=dtype)
        calls = svkern_gates.gate_calls(n, state, matrix)
        if dtype == "complex64":
            calls.update(svkern_gates.big_endian_calls(n, state))
        for gate in ("h", "rz", "unitary 2q", "x 3 controls", "big u"):
            if gate in calls:
                cases[f"svkern n={n} {dtype} {gate}"] = (lambda call=calls[gate]: [call(False) for _ in range(200)])
    n = 4
    rho = np.full((2**n, 2**n), 1.0 / 2**n, dtype=np.complex128)
    for label, op in dmkern_bench.operations(n):
        if label in ("rz", "controlled x", "2-target matrix", "depolarizing"):
            cases[f"dmkern n={n} {label}"] = (lambda op=op: [dmkern.run_density_operations(rho, n, [op])
                                                             for _ in range(100)])
    return cases


GROUPS = {
    "gatecore": gatecore_cases,
    "gatechain": gatechain_cases,
    "packed": packed_cases,
    "result": result_cases,
    "derivops": derivops_cases,
    "devrunner": devrunner_cases,
    "qasm": qasm_cases,
    "small": small_kernel_cases,
}

_made = {}


def make(name):
    """The callable of the case `name` ("<group> <case>")."""
    group, case = name.split(" ", 1)
    if group not in _made:
        _made[group] = GROUPS[group]()
    return _made[group][case]


def names():
    """Every case's name; builds every group (in this process)."""
    for group in GROUPS:
        if group not in _made:
            _made[group] = GROUPS[group]()
    return [f"{group} {case}" for group in GROUPS for case in _made[group]]

import math
import struct

import numpy as np
import pytest

from zelvane.backend.cgates import svkern
from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain.gatechain import GateChain
from zelvane.backend.gatechain.packed import GateChainPacked
from zelvane.backend.qasm.qasm import gate_sequence_from_qasm, gate_sequence_to_qasm
from zelvane.backend.qasm.qasm2 import gate_sequence_to_qasm2

from helpers.chains import MarkedList, keys

# Parameters that are no short decimals, bit patterns included.
ODD = [1 / 3, math.pi / 7, -2.0 ** -1074, 1e-300, -0.0, 123456.78901234567, 2.0 ** 0.5, -math.e]


def G(gate_id, target, control=None, state=None, parameter=None, **kw):
    return QuantumGate(gate_id, target, control=control, control_state=state, parameter=parameter, **kw)


# Gates in canonical spelling: each reads back exactly as written.
VOCAB_3 = [
    G("i", 0), G("x", 1), G("y", 2), G("z", 3), G("h", 0), G("s", 1), G("t", 2), G("s_dag", 3), G("t_dag", 0),
    G("sqrtx", 1), G("p", 2, parameter=ODD[0]), G("rx", 3, parameter=ODD[1]), G("ry", 0, parameter=ODD[2]),
    G("rz", 1, parameter=ODD[3]), G("u", 2, parameter=tuple(ODD[4:7])), G("swap", (3, 0)),
    G("gphase", (), parameter=ODD[7]),
    G("cx", 1, [0]), G("cy", 2, [3]), G("cz", 0, [1]), G("ch", 3, [2]), G("cs", 1, [2]), G("ct", 0, [3]),
    G("cp", 2, [0], parameter=0.1), G("crx", 3, [1], parameter=-0.7), G("cry", 0, [2], parameter=2.5),
    G("crz", 1, [3], parameter=ODD[5]),
    G("mcx", 3, [0, 1, 2]), G("mcx", 0, [1], [0]), G("mcz", 2, [0, 3], [0, 1]), G("mcrx", 1, [2, 0], [1, 0], ODD[1]),
    G("mcp", 0, [1, 2], [1, 1], 0.5), G("mcs", 3, [0], [0]), G("u", 3, [0, 1], [0, 1], (0.1, 0.2, 0.3)),
    G("swap", (0, 2), [1], [0]), G("sqrtx", 2, [3]), G("gphase", (), [1, 2], [0, 1], 0.25),
]
VOCAB_2 = [
    G("i", 0), G("x", 1), G("y", 2), G("z", 3), G("h", 0), G("s", 1), G("t", 2), G("s_dag", 3), G("t_dag", 0),
    G("sqrtx", 1), G("sqrtx_dag", 2), G("p", 2, parameter=ODD[0]), G("rx", 3, parameter=ODD[1]),
    G("ry", 0, parameter=ODD[2]), G("rz", 1, parameter=ODD[3]), G("u", 2, parameter=tuple(ODD[4:7])),
    G("swap", (3, 0)), G("rzz", (1, 2), parameter=ODD[7]),
    G("cx", 1, [0]), G("cy", 2, [3]), G("cz", 0, [1]), G("ch", 3, [2]), G("cp", 2, [0], parameter=0.1),
    G("crx", 3, [1], parameter=-0.7), G("cry", 0, [2], parameter=2.5), G("crz", 1, [3], parameter=ODD[5]),
    G("mcx", 3, [0, 1]), G("u", 3, [0], parameter=(0.1, 0.2, 0.3)), G("swap", (0, 2), [1]), G("sqrtx", 2, [3]),
]
MEASURES = [G("measure", (0,), classical_target=(1,), name="measure"),
            G("measure", (2,), classical_target=(0,), name="measure")]


def chain(gates, n=4):
    seq = GateChain(n)
    for g in gates:
        seq.add_gate(g)
    return seq


def final_state(seq, n=4):
    store = svkern.GateChainPackedNative()
    for g in seq.data():
        if g.id != "barrier":  # the executor runs no barriers
            store.append_gate(g)
    rng = np.random.default_rng(5)
    state = rng.normal(size=1 << n) + 1j * rng.normal(size=1 << n)
    out, _ = svkern.execute_gate_sequence_packed(n, state / np.linalg.norm(state), store, None, True, True)
    return out


@pytest.mark.parametrize("version, vocab, write", [("3.0", VOCAB_3, lambda s: s.to_openqasm()),
                                                   ("2.0", VOCAB_2, lambda s: s.to_openqasm2())])
def test_round_trip_over_the_whole_vocabulary(version, vocab, write):
    gates = vocab + [G("barrier", (0, 3))] + MEASURES
    seq = chain(gates)
    text = write(seq)
    assert text.startswith(f"OPENQASM {version};")
    back = GateChain.from_openqasm(text)
    assert type(back) is GateChain and back._num_qubits == 4
    assert keys(back.data()) == keys(gates)
    assert np.array_equal(final_state(back), final_state(seq))
    for got, want in zip(back.data(), gates):
        if want.parameter:
            assert struct.pack("<%dd" % len(want.parameter), *got.parameter) == \
                struct.pack("<%dd" % len(want.parameter), *want.parameter)


@pytest.mark.parametrize("seed", range(3))
def test_random_parameters_survive_bit_for_bit(seed):
    rng = np.random.default_rng(seed)
    values = [float(v) for v in rng.normal(scale=10.0 ** rng.integers(-30, 30, size=200))]
    seq = GateChain(1)
    for v in values:
        seq.add_gate(G("rz", 0, parameter=v))
    for write in (seq.to_openqasm, seq.to_openqasm2):
        back = [g.parameter[0] for g in GateChain.from_openqasm(write()).data()]
        assert struct.pack("<200d", *back) == struct.pack("<200d", *values)


@pytest.mark.parametrize(
    "gate, three, two",
    [
        (G("cnot", 1, [0]), G("cx", 1, [0]), G("cx", 1, [0])),
        (G("x", 1, [0]), G("cx", 1, [0]), G("cx", 1, [0])),
        (G("mcx", 1, [0]), G("cx", 1, [0]), G("cx", 1, [0])),
        (G("cx", 2, [0, 1]), G("mcx", 2, [0, 1]), G("mcx", 2, [0, 1])),
        (G("cx", 1, [0], [0]), G("mcx", 1, [0], [0]), None),
        (G("s", 1, [0]), G("cs", 1, [0]), None),
        (G("gp", (), parameter=0.5), G("gphase", (), parameter=0.5), None),
        (G("global_phase", (), parameter=0.5), G("gphase", (), parameter=0.5), None),
        (G("mcrz", 1, [0], parameter=0.5), G("crz", 1, [0], parameter=0.5), G("crz", 1, [0], parameter=0.5)),
        (G("cp", 0, [], parameter=0.5), G("p", 0, parameter=0.5), G("p", 0, parameter=0.5)),
        (G("measure", (0, 1), classical_target=(1, 0)),
         [G("measure", (0,), classical_target=(1,), name="measure"),
          G("measure", (1,), classical_target=(0,), name="measure")], "same"),
    ],
)
def test_respellings(gate, three, two):
    seq = chain([gate], n=3)
    for write, want in ((seq.to_openqasm, three), (seq.to_openqasm2, three if two == "same" else two)):
        if want is None:
            continue
        want = want if isinstance(want, list) else [want]
        assert keys(GateChain.from_openqasm(write()).data()) == keys(want)


def test_composite_gates_are_written_as_their_expansion():
    inner = GateChain(2, "inner")
    inner.add_gate(G("h", 0))
    inner.add_gate(G("rx", 1, [0], parameter=0.3))
    outer = GateChain(4)
    outer.add_gate(G("x", 3))
    outer.append(inner, [2, 0], control=[3], control_state=[0])
    deep = GateChain(4)
    deep.append(outer, [0, 1, 2, 3])
    deep.add_gate(G("block", (1,), block_gate_sequence=[]))
    flat = outer.decompose(5).data()
    back = GateChain.from_openqasm(deep.to_openqasm())
    assert keys(back.data()) == keys([G("x", 3), G("mch", 2, [3], [0]), G("mcrx", 0, [3, 2], [0, 1], 0.3)])
    assert np.allclose(final_state(back), final_state(chain(flat)))
    # OpenQASM 2.0 says the same composite gate with its control in state 1
    plain_inner = GateChain(2, "plain")
    plain_inner.add_gate(G("h", 0))
    plain_inner.add_gate(G("ry", 1, parameter=0.3))
    two = GateChain(4)
    two.append(plain_inner, [2, 0], control=[3])
    back = GateChain.from_openqasm(two.to_openqasm2())
    assert keys(back.data()) == keys([G("ch", 2, [3]), G("cry", 0, [3], parameter=0.3)])
    assert np.allclose(final_state(back), final_state(chain(two.decompose().data())))


def test_packed_sequences_are_read_from_their_store():
    gates = [g for g in VOCAB_3 if g.id != "gphase"] + MEASURES
    plain = chain(gates)
    packed = GateChainPacked(4)
    for g in gates:
        packed.add_gate(g)
    inner = GateChain(2, "inner")
    inner.add_gate(G("ry", 1, [0], parameter=0.4))
    plain.append(inner, [3, 1])
    packed.append(inner, [3, 1])
    assert packed.to_openqasm() == plain.to_openqasm() == gate_sequence_to_qasm(packed, qreg_name="q")
    outer = GateChain(4, "outer")
    outer.append(inner, [0, 2])
    outer.add_gate(G("h", 3))
    plain.append(outer, [1, 0, 3, 2])
    packed.append(outer, [1, 0, 3, 2])
    assert packed.to_openqasm("r") == plain.to_openqasm("r")
    twice = packed.repeat(2)
    assert twice.to_openqasm() == plain.repeat(2).to_openqasm()
    assert gate_sequence_to_qasm2(GateChainPacked(1), qreg_name="q", creg_name="c") == \
        'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[1];\n'

    class StoreOnly:
        """Carries a store; its gate snapshots must not be read."""
        _num_qubits = 4
        _packed_store_native = packed._packed_store_native

        def data(self):
            raise AssertionError("read through snapshots")

    assert gate_sequence_to_qasm(StoreOnly(), qreg_name="q") == plain.to_openqasm()

    class MarkedData:
        _num_qubits = 4

        def data(self):
            junk = MarkedList([object()])
            junk._packed_store_native = packed._packed_store_native
            return junk

    assert gate_sequence_to_qasm(MarkedData(), qreg_name="q") == plain.to_openqasm()


def test_written_programs():
    seq = chain([G("h", 0), G("rx", 2, [0, 1], [0, 1], 0.5), G("cx", 1, [0])], n=3)
    seq.measure([2], [4])
    assert seq.to_openqasm() == (
        'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[3] q;\nbit[5] c;\n'
        "h q[0];\nnegctrl @ ctrl @ rx(0.5) q[0], q[1], q[2];\ncx q[0], q[1];\nc[4] = measure q[2];\n")
    two = chain([G("h", 0), G("mcx", 2, [0, 1]), G("u", 1, parameter=(0.5, 0.25, 1.0))], n=3)
    two.measure([0], [0])
    assert two.to_openqasm2("qr", "cr") == (
        'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg qr[3];\ncreg cr[1];\n'
        "h qr[0];\nccx qr[0], qr[1], qr[2];\nu3(0.5, 0.25, 1.0) qr[1];\nmeasure qr[0] -> cr[0];\n")
    assert GateChain(2).to_openqasm("c") == 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] c;\n'
    one = GateChain(2)
    one.measure([1], [0])
    assert "bit[1] c0;\nc0[0] = measure c[1];" in one.to_openqasm("c")


def test_the_reference_parser_reads_the_written_programs():
    openqasm3 = pytest.importorskip("openqasm3")
    pytest.importorskip("antlr4")
    seq = chain(VOCAB_3 + [G("barrier", (1, 2))] + MEASURES)
    program = openqasm3.parse(seq.to_openqasm())
    assert len(program.statements) == 3 + len(VOCAB_3) + 1 + len(MEASURES)
    two = chain(VOCAB_2 + MEASURES)
    assert len(openqasm3.parse(two.to_openqasm2(), ignore_version=True).statements) == 3 + len(VOCAB_2) + 2


def test_reader_forms():
    text = """OPENQASM 2.0;
    include "qelib1.inc";  // the standard gates
    qreg a[2];
    qreg b[2];
    creg c[2];
    h a;
    CX a[0], b[1];
    cx a, b;
    U(pi/2, 0, -pi) b[0];
    u2(0.5, 0.25) a[1];
    barrier a, b[0];
    measure b -> c;
    """
    seq = gate_sequence_from_qasm(text)
    assert seq._num_qubits == 4
    assert keys(seq.data()) == keys([
        G("h", 0), G("h", 1), G("cx", 3, [0]), G("cx", 2, [0]), G("cx", 3, [1]),
        G("u", 2, parameter=(math.pi / 2, 0.0, -math.pi)), G("u", 1, parameter=(math.pi / 2, 0.5, 0.25)),
        G("barrier", (0, 1, 2)),
        G("measure", (2,), classical_target=(0,), name="measure"),
        G("measure", (3,), classical_target=(1,), name="measure")])
    three = """OPENQASM 3;
    /* several
       lines */
    qubit q;
    qubit[2] r;
    bit[2] m;
    ctrl(2) @ x r[0], r[1], q;
    negctrl @ ctrl @ rz(-(1 + 2) * 3 / 4) q, r[0], r[1];
    gphase(pi);
    m[1] = measure r[0];
    measure q -> m[0];
    measure r[1];
    barrier;
    """
    seq = gate_sequence_from_qasm(three)
    assert keys(seq.data()) == keys([
        G("mcx", 0, [1, 2]), G("mcrz", 2, [0, 1], [0, 1], -2.25), G("gphase", (), parameter=math.pi),
        G("measure", (1,), classical_target=(1,), name="measure"),
        G("measure", (0,), classical_target=(0,), name="measure"),
        G("measure", (2,), classical_target=(), name="measure"),
        G("barrier", (0, 1, 2))])

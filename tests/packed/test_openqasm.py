import sys

import numpy as np
import pytest

from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain.gatechain import GateChain
from zelvane.backend.gatechain.packed import GateChainPacked
from zelvane.backend.qasm import qasm, qasm2

from helpers.sequences import packed_of

GATES = [QuantumGate("h", 0), QuantumGate("cx", 1, control=0), QuantumGate("rz", 2, parameter=0.25),
         QuantumGate("x", 2, control=[0, 1], control_state=[0, 1]),
         QuantumGate("measure", [1], classical_target=[1], name="measure")]


def test_writers_hand_over_the_sequence_itself(monkeypatch):
    seen = []
    monkeypatch.setattr(qasm, "gate_sequence_to_qasm", lambda seq, **kw: seen.append((seq, kw)) or "three")
    monkeypatch.setattr(qasm2, "gate_sequence_to_qasm2", lambda seq, **kw: seen.append((seq, kw)) or "two")
    seq = packed_of(GATES, 3)
    assert seq.to_openqasm() == "three" and seq.to_openqasm2() == "two"
    assert seq.to_openqasm(qreg_name="") == "three" and seq.to_openqasm2("qr", "cr") == "two"
    assert seen == [(seq, {"qreg_name": "q"}), (seq, {"qreg_name": "q", "creg_name": "c"}),
                    (seq, {"qreg_name": ""}), (seq, {"qreg_name": "qr", "creg_name": "cr"})]


@pytest.mark.parametrize("result, error", [(None, None), (b"x", "Expected str, got bytes"),
                                           (type("S", (str,), {})("x"), "Expected str, got S")])
def test_writer_results_are_checked(monkeypatch, result, error):
    monkeypatch.setattr(qasm, "gate_sequence_to_qasm", lambda seq, **kw: result)
    seq = GateChainPacked(1)
    if error is None:
        assert seq.to_openqasm() is None
    else:
        with pytest.raises(TypeError, match=f"^{error}$"):
            seq.to_openqasm()


@pytest.mark.parametrize("call, arg", [
    (lambda s: s.to_openqasm(None), "qreg_name"),
    (lambda s: s.to_openqasm(b"q"), "qreg_name"),
    (lambda s: s.to_openqasm2("q", 3), "creg_name"),
    (lambda s: s.to_openqasm2(3, 4), "qreg_name"),
    (lambda s: type(s).from_openqasm(b"OPENQASM 3.0;"), "qasm_code"),
])
def test_argument_checks_come_before_the_import(monkeypatch, call, arg):
    for module in ("zelvane.backend.qasm.qasm", "zelvane.backend.qasm.qasm2"):
        monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(TypeError, match=f"^Argument '{arg}' has incorrect type"):
        call(GateChainPacked(1))
    with pytest.raises(ImportError):
        GateChainPacked(1).to_openqasm()


def test_written_text_equals_the_plain_sequences():
    plain = GateChain(3)
    for g in GATES:
        plain.add_gate(g)
    seq = packed_of(GATES, 3)
    assert seq.to_openqasm() == plain.to_openqasm()
    del plain.data()[3], seq.data()[3]  # OpenQASM 2.0 has no negated controls
    assert seq.to_openqasm2("r", "m") == plain.to_openqasm2("r", "m")


def test_from_openqasm_encodes_the_parsed_gates():
    plain = GateChain(3, "Sequence")
    for g in GATES:
        plain.add_gate(g)
    text = plain.to_openqasm()
    parsed = GateChain.from_openqasm(text)
    seq = GateChainPacked.from_openqasm(text)
    assert type(seq) is GateChainPacked and type(seq._native).__name__ == "GateChainPackedNative"
    assert (seq._num_qubits, seq.get_name(), seq.dtype) == (parsed._num_qubits, parsed.get_name(), parsed.dtype)
    assert list(seq) == parsed.data() and seq.version == 1 + len(parsed.data())
    empty = GateChainPacked.from_openqasm("OPENQASM 3.0;\nqubit[2] q;\n")
    assert len(empty) == 0 and empty.version == 1 and empty._num_qubits == 2


def reader_returning(parsed):
    return lambda code: parsed


def test_from_openqasm_builds_the_calling_class_and_carries_attributes(monkeypatch):
    class Mine(GateChainPacked):
        pass

    parsed = GateChain(2, "read", dtype=np.complex64)
    parsed.add_gate(QuantumGate("h", 1))
    parsed.source = object()
    monkeypatch.setattr(qasm, "gate_sequence_from_qasm", reader_returning(parsed))
    seq = Mine.from_openqasm("anything")
    assert type(seq) is Mine and seq.source is parsed.source
    assert (seq._num_qubits, seq.get_name(), seq.dtype) == (2, "read", np.complex64)
    assert list(seq) == [QuantumGate("h", 1)] and seq.version == 2
    assert set(vars(seq)) == {"_num_qubits", "_name", "dtype", "_native", "_data_proxy", "source"}


@pytest.mark.parametrize("spoil, error, text", [
    (lambda p: p.data().append("h"), TypeError, "gate must be a QuantumGate instance"),
    (lambda p: p.data().append(QuantumGate("h", 2**40)), RuntimeError, ""),
    (lambda p: setattr(p, "_name", None), TypeError, "Argument 'name'"),
    (lambda p: setattr(p, "version", 3), AttributeError, ""),
    (lambda p: delattr(p, "dtype"), AttributeError, "dtype"),
])
def test_from_openqasm_refusals_return_nothing(monkeypatch, spoil, error, text):
    parsed = GateChain(2)
    parsed.add_gate(QuantumGate("h", 0))
    spoil(parsed)
    monkeypatch.setattr(qasm, "gate_sequence_from_qasm", reader_returning(parsed))
    with pytest.raises(error) as info:
        GateChainPacked.from_openqasm("anything")
    assert text in str(info.value)

import numpy as np
import pytest

from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain.gatechain import GateChain
from zelvane.backend.qasm.qasm import gate_sequence_from_qasm, gate_sequence_to_qasm
from zelvane.backend.qasm.qasm2 import gate_sequence_to_qasm2


class Loose:
    """A duck-typed gate the record's own checks never saw."""

    block_gate_sequence = None
    has_stored_matrix = False
    control = ()
    control_state = ()
    classical_target = None

    def __init__(self, id, target, parameter=None, **kw):
        self.id, self.target, self.parameter = id, target, parameter
        vars(self).update(kw)


def chain(*gates, n=3):
    seq = GateChain(n)
    for g in gates:
        seq.add_gate(g)
    return seq


def W3(gate):
    return f"cannot write gate '{gate}' as OpenQASM 3.0: "


def W2(gate):
    return f"cannot write gate '{gate}' as OpenQASM 2.0: "


WRITER_REFUSALS = [
    ("3", QuantumGate("rxy", 0, parameter=(0.1, 0.2)), W3("rxy") + "the include file has no gate of that name"),
    ("3", QuantumGate("sqrty", 0), W3("sqrty") + "the include file has no gate of that name"),
    ("3", QuantumGate("sqrtx_dag", 0), W3("sqrtx_dag") + "stdgates.inc has no gate for it"),
    ("3", QuantumGate("rzz", (0, 1), parameter=0.1), W3("rzz") + "stdgates.inc has no gate for it"),
    ("2", QuantumGate("gphase", (), parameter=0.1), W2("gphase") + "qelib1.inc has no gate for it"),
    ("3", QuantumGate("unitary", 0, matrix=np.eye(2)), W3("unitary") + "it holds a matrix"),
    ("2", QuantumGate("x", 0, matrix=np.eye(2)), W2("x") + "it holds a matrix"),
    ("3", QuantumGate("x", 3), W3("x") + "qubit 3 is outside 0..2"),
    ("2", QuantumGate("cx", 1, control=[7]), W2("cx") + "qubit 7 is outside 0..2"),
    ("3", Loose("h", (-1,)), W3("h") + "qubit -1 is outside 0..2"),
    ("3", Loose("swap", (1, 1)), W3("swap") + "a qubit appears twice"),
    ("3", QuantumGate("h", (0, 1)), W3("h") + "it acts on 1 target qubit(s), not 2"),
    ("3", QuantumGate("gphase", 0, parameter=0.1), W3("gphase") + "it acts on 0 target qubit(s), not 1"),
    ("2", QuantumGate("cx", 1, control=[0], control_state=[0]), W2("cx") + "qelib1.inc cannot say the control state (0,)"),
    ("2", QuantumGate("mcx", 2, control=[0, 1], control_state=[1, 0]),
     W2("mcx") + "qelib1.inc cannot say the control state (1, 0)"),
    ("2", QuantumGate("mcx", 0, control=[1, 2, 3]), W2("mcx") + "qelib1.inc has no gate for it with 3 control(s)"),
    ("2", QuantumGate("s", 0, control=[1]), W2("s") + "qelib1.inc has no gate for it with 1 control(s)"),
    ("3", Loose("rx", (0,), (0.1, 0.2)), W3("rx") + "it takes 1 parameter(s), not 2"),
    ("2", Loose("rx", (0,), None), W2("rx") + "it takes 1 parameter(s), not 0"),
    ("3", Loose("rx", (0,), (float("inf"),)), W3("rx") + "parameter inf is not finite"),
    ("2", Loose("u", (0,), (0.1, float("nan"), 0.2)), W2("u") + "parameter nan is not finite"),
    ("3", QuantumGate("measure", (0,)), W3("measure") + "it needs one classical bit per qubit"),
    ("2", QuantumGate("measure", (0, 1), classical_target=(0,)), W2("measure") + "it needs one classical bit per qubit"),
    ("3", QuantumGate("measure", (), classical_target=()), W3("measure") + "it has no qubits"),
    ("3", QuantumGate("measure", (0,), control=[1], classical_target=(0,)), W3("measure") + "it has controls"),
    ("2", QuantumGate("measure", (0,), classical_target=(-2,)), W2("measure") + "classical bit -2 is negative"),
    ("2", QuantumGate("barrier", ()), W2("barrier") + "it has no qubits"),
    ("3", Loose("x", (0,), control=(1,), control_state=(2,)),
     W3("x") + "control state (2,) holds a value other than 0 and 1"),
]


@pytest.mark.parametrize("version, gate, text", WRITER_REFUSALS)
def test_writers_refuse_what_would_not_read_back(version, gate, text):
    seq = chain(QuantumGate("h", 0), gate, n=3 if gate.id != "mcx" or len(gate.control) < 3 else 4)
    if version == "3":
        seq._num_qubits = 3
    write = seq.to_openqasm if version == "3" else seq.to_openqasm2
    with pytest.raises(ValueError) as info:
        write()
    assert str(info.value) == text


def test_refusals_inside_composite_gates_name_the_inner_gate():
    seq = chain(QuantumGate("block", (0, 1), block_gate_sequence=[QuantumGate("rxy", 1, parameter=(0.1, 0.2))]))
    with pytest.raises(ValueError, match="cannot write gate 'rxy'"):
        seq.to_openqasm()


@pytest.mark.parametrize(
    "qreg, creg, text",
    [
        ("1q", "c", "quantum register name '1q' is not an OpenQASM {v} identifier"),
        ("q-1", "c", "quantum register name 'q-1' is not an OpenQASM {v} identifier"),
        ("", "c", "quantum register name '' is not an OpenQASM {v} identifier"),
        ("qü", "c", "quantum register name 'qü' is not an OpenQASM {v} identifier"),
        ("qreg", "c", "quantum register name 'qreg' is reserved in OpenQASM {v}"),
        ("h", "c", "quantum register name 'h' is reserved in OpenQASM {v}"),
        ("pi", "c", "quantum register name 'pi' is reserved in OpenQASM {v}"),
        ("q", "measure", "classical register name 'measure' is reserved in OpenQASM 2.0"),
        ("q", "C", "classical register name 'C' is not an OpenQASM 2.0 identifier"),
        ("Q", "c", "quantum register name 'Q' is not an OpenQASM 2.0 identifier"),
        ("q", "q", "register names clash: both are 'q'"),
    ],
)
def test_register_names(qreg, creg, text):
    seq = chain(QuantumGate("h", 0))
    versions = ["2.0"] if "2.0" in text or qreg == creg else ["2.0", "3.0"]
    for v in versions:
        with pytest.raises(ValueError) as info:
            seq.to_openqasm(qreg) if v == "3.0" else seq.to_openqasm2(qreg, creg)
        assert str(info.value) == text.format(v=v)
    assert "qubit[3] Q;" in seq.to_openqasm("Q")


def test_sequences_without_qubits_are_refused():
    for n in (0, -1):
        with pytest.raises(ValueError) as info:
            GateChain(n).to_openqasm()
        assert str(info.value) == f"an OpenQASM program needs at least one qubit; the sequence has {n}"


HEAD3 = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\n'
HEAD2 = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\ncreg c[2];\n'

READER_REFUSALS = [
    ("", "line 1: a program must begin with 'OPENQASM 2.0;' or 'OPENQASM 3.0;'"),
    ("// nothing\n", "line 1: a program must begin with 'OPENQASM 2.0;' or 'OPENQASM 3.0;'"),
    ("\n\nqreg q[1];", "line 3: a program must begin with 'OPENQASM 2.0;' or 'OPENQASM 3.0;'"),
    ("OPENQASM 4.0;\nqubit q;", "line 1: unsupported OpenQASM version '4.0'"),
    ("OPENQASM;", "line 1: a program must begin with 'OPENQASM 2.0;' or 'OPENQASM 3.0;'"),
    ("OPENQASM 3.0;", "line 1: the program declares no qubits"),
    ("OPENQASM 3.0;\nqubit q", "line 2: statement 'qubit' does not end with ';'"),
    ('OPENQASM 2.0;\ninclude "stdgates.inc";\nqreg q[1];', "line 2: unsupported include '\"stdgates.inc\"'"),
    ("OPENQASM 3.0;\nqubit q;\nOPENQASM 3.0;", "line 3: 'OPENQASM' may only open the program"),
    (HEAD3 + "foo q[0];", "line 5: unknown gate 'foo' in OpenQASM 3.0"),
    (HEAD2 + "gphase(0.5);", "line 5: unknown gate 'gphase' in OpenQASM 2.0"),
    (HEAD3 + "rzz(0.5) q[0], q[1];", "line 5: unknown gate 'rzz' in OpenQASM 3.0"),
    (HEAD3 + "reset q[0];", "line 5: unsupported statement 'reset'"),
    (HEAD3 + "inv @ x q[0];", "line 5: unsupported statement 'inv'"),
    (HEAD2 + "gate g a { x a; }\ng q[0];", "line 5: unsupported statement 'gate'"),
    (HEAD2 + "if (c == 1) x q[0];", "line 5: unsupported statement 'if'"),
    (HEAD2 + "ctrl @ x q[0], q[1];", "line 5: OpenQASM 2.0 has no gate modifiers"),
    (HEAD3 + "x q[2];", "line 5: index 2 is outside register 'q' of size 2"),
    (HEAD3 + "x r[0];", "line 5: quantum register 'r' is not declared"),
    (HEAD3 + "x q[0] q[1];", "line 5: 'q[0] q[1]' is not a quantum operand"),
    (HEAD3 + "cx q[0];", "line 5: gate 'cx' needs 2 qubit(s), not 1"),
    (HEAD3 + "ctrl @ cx q[0], q[1];", "line 5: gate 'cx' needs 3 qubit(s), not 2"),
    (HEAD3 + "cx q[0], q[0];", "line 5: a qubit appears twice in gate 'cx'"),
    (HEAD3 + "rx q[0];", "line 5: gate 'rx' takes 1 parameter(s), not 0"),
    (HEAD3 + "x(0.5) q[0];", "line 5: gate 'x' takes 0 parameter(s), not 1"),
    (HEAD3 + "qubit[3] q;", "line 5: register 'q' is declared twice"),
    (HEAD3 + "qubit[0] r;", "line 5: register 'r' has no elements"),
    (HEAD3 + "c[0] = measure q;", "line 5: measured qubits and classical bits differ in number"),
    (HEAD3 + "d[0] = measure q[0];", "line 5: classical register 'd' is not declared"),
    (HEAD2 + "measure q[0];", "line 5: malformed measurement 'measure q[0]'"),
    ('OPENQASM 2.0;\nqreg q[2];\nqreg r[3];\ncx q, r;', "line 4: registers of different sizes in one statement"),
]

# Parameters: the expression, and the text of the error (None: accepted, with this value).
PARAMETERS = [
    ("pi/2", 1.5707963267948966),
    ("-(1 + 2) * 3 / 4", -2.25),
    ("2*pi - 1e-3", 2 * 3.141592653589793 - 1e-3),
    ("--1", 1.0),
    ("+.5e1", 5.0),
    ("π", 3.141592653589793),
    ("__import__('os').getcwd()", "is not an arithmetic expression"),
    ("1 +", "is not an arithmetic expression"),
    ("2**3", "is not an arithmetic expression"),
    ("sin(1)", "is not an arithmetic expression"),
    ("pi pi", "is not an arithmetic expression"),
    ("(1", "is not an arithmetic expression"),
    ("1)", "is not an arithmetic expression"),
    ("1e", "is not an arithmetic expression"),
    ("0x10", "is not an arithmetic expression"),
    ("1_000", "is not an arithmetic expression"),
    ("inf", "is not an arithmetic expression"),
    ("1/0", "divides by zero"),
    ("1e308*10", "is not finite"),
]


@pytest.mark.parametrize("text, error", READER_REFUSALS)
def test_reader_refusals(text, error):
    with pytest.raises(ValueError) as info:
        gate_sequence_from_qasm(text)
    assert str(info.value) == error


@pytest.mark.parametrize("expression, outcome", PARAMETERS)
def test_parameter_expressions(expression, outcome):
    text = f"OPENQASM 3.0;\nqubit q;\n\nrz({expression}) q;"
    if isinstance(outcome, float):
        assert gate_sequence_from_qasm(text).data()[0].parameter == (outcome,)
        return
    with pytest.raises(ValueError) as info:
        gate_sequence_from_qasm(text)
    assert str(info.value) == f"line 4: parameter {expression!r} {outcome}"


@pytest.mark.parametrize("header, version", [("OPENQASM 2.0", "2.0"), ("OPENQASM 2", "2.0"), ("OPENQASM 3.0", "3.0"),
                                             ("OPENQASM 3", "3.0"), ("  OPENQASM   3.0  ", "3.0")])
def test_headers_choose_the_version(header, version):
    declare = "qreg q[1];" if version == "2.0" else "qubit[1] q;"
    assert gate_sequence_from_qasm(f"{header};\n{declare}\nh q[0];").data()[0].id == "h"
    with pytest.raises(ValueError, match="line 3: unknown gate 'gphase' in OpenQASM 2.0" if version == "2.0"
                       else "line 3: unknown gate 'rzz' in OpenQASM 3.0"):
        gate_sequence_from_qasm(f"{header};\n{declare}\n" + ("gphase(1);" if version == "2.0" else "rzz(1) q[0], q[0];"))


def test_writer_stand_ins_take_register_names_by_keyword_only():
    seq = chain(QuantumGate("h", 0))
    with pytest.raises(TypeError):
        gate_sequence_to_qasm(seq, "q")
    with pytest.raises(TypeError):
        gate_sequence_to_qasm2(seq, "q", "c")

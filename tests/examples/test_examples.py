"""Runs every script in examples/ and checks what it prints."""

import ast
import re
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def run(script, *args):
    done = subprocess.run([sys.executable, str(EXAMPLES / script), *args], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    return done.stdout.splitlines()


def check_ghz(lines):
    probabilities = {m[1]: float(m[2]) for m in (re.match(r"\s+\|([01]+)>\s+(\S+)", l) for l in lines) if m}
    assert len(probabilities) == 8
    assert probabilities.pop("000") == probabilities.pop("111") == 0.5
    assert set(probabilities.values()) == {0.0}
    assert "total probability: 1.000000" in lines


def check_packed_measurement(lines):
    bell = [tuple(map(int, re.search(r"c0=(\d) c1=(\d)", l).groups())) for l in lines if l.startswith("Bell shot")]
    assert len(bell) == 6 and all(c0 == c1 for c0, c1 in bell)
    assert {c0 for c0, _ in bell} == {0, 1}  # the seeded draws give both outcomes
    assert "Bell outcomes agree in 6 of 6 shots" in lines
    teleports = [re.search(r"c0=(\d) c1=(\d) corrections=(\d) fidelity=(\S+)", l).groups()
                 for l in lines if l.startswith("teleport")]
    assert len(teleports) == 4
    for c0, c1, corrections, fidelity in teleports:
        assert int(corrections) == int(c0) + int(c1)
        assert fidelity == "1.000000"


def check_density_channels(lines):
    reports = [re.search(r"trace=(\S+) purity=(\S+)", l).groups() for l in lines if "trace=" in l]
    assert [trace for trace, _ in reports] == ["1.000000"] * 4
    purities = [float(p) for _, p in reports]
    assert purities[:2] == [1.0, 1.0]
    assert 1.0 > purities[2] > purities[3] > 1 / 8
    assert "<000|rho|000>=0.500000 <111|rho|111>=0.500000 <000|rho|111>=0.500000" in lines[2]
    # With p = 0.1 on every qubit and gamma = 0.2 on qubit 0: damping leaves
    # P(qubit 0 = 1) = 0.5 (1 - gamma); a Z or X factor shrinks by 1 - p per
    # depolarized qubit, and by 1 - gamma (Z, plus gamma <Z1> = 0) or
    # sqrt(1 - gamma) (X) on the damped one.
    assert "qubit 0 alone: {'0': 0.6, '1': 0.4}" in lines
    expected = f"<Z Z I> = {0.8 * 0.9**2:.6f}, <X X X> = {0.9**3 * 0.8**0.5:.6f}"
    assert expected in lines


def check_gate_records(lines):
    text = "\n".join(lines)
    assert "rx.dagger():    QuantumGate(RX_dag, params=(-0.5,), targets=(2,))" in text
    assert "h.dagger() is h: True" in text
    assert "replaced:       QuantumGate(anti_cx, targets=(4,), controls=(0,), ctrl_state=(0,))" in text
    decomposed = [l.split(":", 1)[1].strip() for l in lines if "decomposed:" in l]
    assert decomposed == ["QuantumGate(H, targets=(3,))",
                          "QuantumGate(X, targets=(5,), controls=(3,), ctrl_state=(1,))"]
    daggered = [l.split(":", 1)[1].strip() for l in lines if "dagger child:" in l]
    assert daggered == ["QuantumGate(X, targets=(1,), controls=(0,), ctrl_state=(1,))",
                        "QuantumGate(H, targets=(0,))"]


def check_gate_sequences(lines):
    text = "\n".join(lines)
    assert "inverse: ghz_dagger, first gate QuantumGate(RZ_dag, params=(-0.3,), targets=(2,))" in text
    assert "repeat(3): ghz**3, 18 gates" in text
    assert "control(1): QuantumGate(ghz, targets=(0, 1, 2), controls=(3,), ctrl_state=(1,))" in text
    assert ("decomposed, first two: QuantumGate(H, targets=(2,)), "
            "QuantumGate(X, targets=(3,), controls=(2,), ctrl_state=(1,))") in text
    assert "after the circuit: |000>=0.500 |111>=0.500" in lines
    back = re.search(r"after its inverse: \|000> amplitude (\S+), others (\S+)", text)
    assert back[1] == "1.000000" and float(back[2]) < 1e-12


def check_sequence_builders(lines):
    import cmath

    amplitudes = [complex(m.group(1)) for m in (re.match(r"\s+\|[01]{3}>\s+(\S+)", l) for l in lines) if m]
    assert len(amplitudes) == 8
    # the transform of |3>: e^(2 pi i 3 k / 8) / sqrt(8), to the printed digits
    assert all(abs(a - cmath.exp(2j * cmath.pi * 3 * k / 8) / 8 ** 0.5) < 1e-6 for k, a in enumerate(amplitudes))
    assert "QFT_dagger after QFT: |011> amplitude 1.000000" in lines
    assert "QFT_controlled_by_1_qubits with the control at 0 leaves |011>: True" in lines
    assert lines[-1] == "read back from OpenQASM 3.0: same state bit for bit: True"


def check_derivative_operators(lines):
    assert lines[0] == "CDiff: csc matrix, 24 stored entries, row 0 = [-32.0, 16.0, 0.0, 0.0, 0.0, 0.0, 0.0, 16.0]"
    ratio = float(re.search(r"at x = 0.5: (\S+)", lines[1])[1])
    assert -9.9 < ratio < -9.3  # a second difference of sin(pi x) with dx = 0.25
    difference = float(re.search(r"exp\(-i t A\) by (\S+)", lines[2])[1])
    assert lines[2].startswith("TDiff: 2 terms;") and 0 < difference < 1e-3
    assert "one circuit of 5 qubits (2 ancillas)" in lines[3]
    assert lines[4] == "factor * block equals A - 3 I: True"


CHECKS = {
    "derivative_operators.py": check_derivative_operators,
    "gate_sequences.py": check_gate_sequences,
    "ghz.py": check_ghz,
    "packed_measurement.py": check_packed_measurement,
    "density_channels.py": check_density_channels,
    "gate_records.py": check_gate_records,
    "sequence_builders.py": check_sequence_builders,
}


@pytest.mark.parametrize("script", sorted(p.name for p in EXAMPLES.glob("*.py")))
def test_example_runs_and_prints_what_it_teaches(script):
    assert script in CHECKS, f"examples/{script} has no check of its output here"
    CHECKS[script](run(script))


def test_measurement_example_takes_a_seed():
    first, other = run("packed_measurement.py", "7"), run("packed_measurement.py", "11")
    assert first == run("packed_measurement.py")  # 7 is the default seed
    check_packed_measurement(other)
    assert first != other


def test_every_example_explains_its_data():
    for script in EXAMPLES.glob("*.py"):
        doc = ast.get_docstring(ast.parse(script.read_text()))
        assert doc and f"python examples/{script.name}" in doc, script.name

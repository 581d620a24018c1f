"""A 3-qubit density matrix under gates and noise channels.

The data:

- The state is a C-contiguous, writable complex128 (or complex64) NumPy
  array of shape (2**n, 2**n); element (r, c) is <r|rho|c>, with qubit q as
  bit q of r and c (little-endian). ``run_density_operations(rho, n, ops)``
  changes it in place and returns None.

- ``ops`` is a list applied in order. A gate is any object with the gate
  attributes (``id``, ``target``, ``control``, ``control_state``,
  ``parameter``, ...); a ``QuantumGate`` is the usual one.

- A noise channel is a Kraus operation object: any object whose
  ``operation_kind`` is exactly "kraus", with ``target`` (a tuple of qubits)
  and ``kraus_matrices``, an array of shape (count, 2**k, 2**k) for k
  targets; it maps rho to the sum of K rho K^dagger. Tuples or dicts are not
  accepted. ``channel_name`` is optional: a known name ("bit_flip",
  "phase_flip", "depolarizing", "amplitude_damping", "phase_damping") only
  selects a faster path for one-qubit sets given in that channel's usual
  order; the matrices are always required and always define the channel.
  Leave the attribute out rather than setting it to None.

- ``DensityMatrixResult(DensityMatrixState(rho))`` answers queries about a
  finished state, each divided by its trace: ``probabilities`` (a dict keyed
  by bit strings whose character q is qubit q), ``marginal_probabilities(
  qubits)``, ``probability(bitstring, qubits)`` and ``expectation(obs)``,
  where ``obs`` is a Pauli string (letter j on qubit j), a dict from qubit to
  a Pauli letter or 2x2 matrix, or a list of (coefficient, observable)
  terms.

The script prepares a GHZ state, sends each qubit through a depolarizing
channel and qubit 0 through amplitude damping, and prints the trace (which
stays 1: the channels preserve it) and the purity tr(rho^2) (which drops
below 1 as the state becomes mixed); then it queries the noisy state.

    python examples/density_channels.py [rate]
"""

import sys

import numpy as np

from zelvane.backend.density_kernels import dmkern
from zelvane.backend.density_matrix.result import DensityMatrixResult
from zelvane.backend.density_matrix.state import DensityMatrixState
from zelvane.backend.gate.gatecore import QuantumGate

I2 = np.eye(2)
X = np.array([[0, 1], [1, 0]])
Y = np.array([[0, -1j], [1j, 0]])
Z = np.diag([1, -1])


class KrausOperation:
    """The operation object that run_density_operations reads for a channel."""

    operation_kind = "kraus"

    def __init__(self, target, kraus_matrices, channel_name=None):
        self.target = tuple(target)
        self.kraus_matrices = np.asarray(kraus_matrices, dtype=np.complex128)
        if channel_name is not None:
            self.channel_name = channel_name


def depolarizing(qubit, p):
    matrices = [np.sqrt(1 - 3 * p / 4) * I2] + [np.sqrt(p / 4) * m for m in (X, Y, Z)]
    return KrausOperation([qubit], matrices, "depolarizing")


def amplitude_damping(qubit, gamma):
    matrices = [np.diag([1, np.sqrt(1 - gamma)]), np.array([[0, np.sqrt(gamma)], [0, 0]])]
    return KrausOperation([qubit], matrices, "amplitude_damping")


def report(label, rho):
    trace = np.trace(rho).real
    purity = float(np.sum(np.abs(rho) ** 2))  # tr(rho^2) of a Hermitian matrix
    print(f"{label:<28} trace={trace:.6f} purity={purity:.6f}")


def main():
    rate = float(sys.argv[1]) if len(sys.argv) > 1 else 0.1
    n = 3
    rho = np.zeros((2**n, 2**n), dtype=np.complex128)
    rho[0, 0] = 1
    report("|000><000|", rho)

    ghz = [QuantumGate("h", 0), QuantumGate("x", 1, control=0), QuantumGate("x", 2, control=1)]
    dmkern.run_density_operations(rho, n, ghz)
    report("GHZ", rho)
    print(f"  <000|rho|000>={rho[0, 0].real:.6f} <111|rho|111>={rho[7, 7].real:.6f} "
          f"<000|rho|111>={rho[0, 7].real:.6f}")

    dmkern.run_density_operations(rho, n, [depolarizing(q, rate) for q in range(n)])
    report(f"after depolarizing p={rate}", rho)

    dmkern.run_density_operations(rho, n, [amplitude_damping(0, 2 * rate)])
    report(f"after damping gamma={2 * rate}", rho)

    result = DensityMatrixResult(DensityMatrixState(rho))
    likely = {bits: round(p, 6) for bits, p in result.probabilities.items() if p > 0.01}
    print(f"probabilities above 0.01: {likely}")
    alone = {bits: round(p, 6) for bits, p in result.marginal_probabilities([0]).items()}
    print(f"qubit 0 alone: {alone}")
    print(f"P(qubits 1, 2 = 11) = {result.probability('11', [1, 2]):.6f}")
    print(f"<Z Z I> = {result.expectation('ZZI').real:.6f}, <X X X> = {result.expectation('XXX').real:.6f}")


if __name__ == "__main__":
    main()

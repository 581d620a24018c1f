"""OpenQASM 3.0 writer and a reader of OpenQASM 2.0 and 3.0 programs.

Writing. A sequence is read through the sequence protocol (``_num_qubits``,
``data()``); a sequence whose ``data()`` (or itself) carries
``_packed_store_native`` is read from that store, composite gates through the
store's own ``decompose``. Composite gates are written as their expansion.
The vocabulary is the gates of stdgates.inc (with the built-in ``gphase``),
``measure`` and ``barrier``:

====================  =====================================================
identifiers           written as
====================  =====================================================
i                     ``id``
x y z h s t           ``x y z h s t``
s_dag t_dag sqrtx     ``sdg tdg sx``
p rx ry rz            ``p rx ry rz``
u                     ``u3`` (theta, phi, lambda)
swap                  ``swap``
gp gphase             ``gphase``
global_phase
measure               ``c[j] = measure q[i];``, one line per qubit
barrier               ``barrier q[i], ...;``
====================  =====================================================

The controlled spellings (cx, cnot, mcx, cp, crz, mcrz, ...) belong to the
family of their base gate. A gate with one control in state 1 whose family
has a stdgates.inc name for that (cx cy cz ch cp crx cry crz) is written by
that name; any other controls are written as ``ctrl @`` and ``negctrl @``
modifiers (runs merged: ``ctrl(2) @``), the control qubits first.

Anything else raises ValueError naming the gate: another identifier, a
stored matrix, a qubit outside 0..n-1, a measurement without one classical
bit per qubit, a wrong number of targets or parameters, a non-finite
parameter. Parameters are written as the shortest text that reads back to
the same double, so a round trip keeps them bit for bit. The classical
register is named ``c`` (``c0`` when the quantum register is ``c``).

Reading. ``gate_sequence_from_qasm`` takes the version from the
``OPENQASM`` header and builds a new ``GateChain`` through its builders.
Each gate comes back under the canonical identifier of its family for its
controls: the family's own name without controls; its one-control name
(cx cy cz ch cs ct cp crx cry crz) for one control in state 1; its
many-control name (mcx ... mcrz) for any other controls; the family's name
with the controls for u, swap, sqrtx and the others. So ``cnot`` comes back
as ``cx``, ``gp`` and ``global_phase`` as ``gphase``, ``ccx`` as ``mcx``, and
a measurement of several qubits as one measurement per qubit, each named
"measure".

Gates of the include files that the store has no identifier for come back as
their definitions there: ``cu(theta, phi, lambda, gamma) c, t`` as
``p(gamma)`` on c and u(theta, phi, lambda) controlled by c, ``rxx(theta)``
as rzz between Hadamards, ``rccx`` and ``rc3x`` as their h, t, t_dag and cx
ladders; ``u0`` comes back as ``i``, ``c3x`` and ``c4x`` as ``mcx`` and
``c3sqrtx`` as ``sqrtx`` with three controls.

The text is taken as untrusted: reading is linear in its length, and a
program may declare at most 62 qubits in all (``MAX_QUBITS`` of the reader:
what a state vector holds) and 2**31 - 1 classical bits; a larger register or
control modifier is refused, naming the line, before anything of its size is
built. Every parameter, literal or computed, must be finite.
"""

from ._reader import build_sequence, read_program
from ._writer import write_program

__all__ = ["gate_sequence_to_qasm", "gate_sequence_from_qasm"]


def gate_sequence_to_qasm(sequence, *, qreg_name):
    """The OpenQASM 3.0 program of `sequence`, its qubits in register `qreg_name`."""
    return write_program(sequence, "3.0", qreg_name, "c" if qreg_name != "c" else "c0")


def gate_sequence_from_qasm(qasm_code):
    """A new GateChain holding the gates of an OpenQASM 2.0 or 3.0 program."""
    from ..gatechain.gatechain import GateChain

    return build_sequence(read_program(qasm_code), GateChain)

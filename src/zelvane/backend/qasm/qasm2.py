"""OpenQASM 2.0 writer.

Sequences are read as by the 3.0 writer of ``qasm`` (composite gates
expanded, packed sequences from their store). The vocabulary is the gates of
qelib1.inc, ``measure`` and ``barrier``; controls can only be said where
qelib1.inc names the controlled gate, with every control in state 1:

======================  ===============================================
family                  without controls / one control / two controls
======================  ===============================================
x                       ``x`` / ``cx`` / ``ccx``
y z h                   ``y z h`` / ``cy cz ch``
rx ry rz                ``rx ry rz`` / ``crx cry crz``
p                       ``u1`` / ``cu1``
u                       ``u3`` / ``cu3``
sqrtx                   ``sx`` / ``csx``
swap                    ``swap`` / ``cswap``
i s t s_dag t_dag       ``id s t sdg tdg``
sqrtx_dag rzz           ``sxdg rzz``
======================  ===============================================

Measurements are written ``measure q[i] -> c[j];``, one line per qubit.
Anything else (another identifier, a global phase, a stored matrix, a
control state with a 0, more controls than the table names, a qubit outside
0..n-1, a register name that is not an identifier, is reserved, or clashes
with the other) raises ValueError naming the gate or the name.
"""

from ._writer import write_program

__all__ = ["gate_sequence_to_qasm2"]


def gate_sequence_to_qasm2(sequence, *, qreg_name, creg_name):
    """The OpenQASM 2.0 program of `sequence` with registers `qreg_name` and `creg_name`."""
    return write_program(sequence, "2.0", qreg_name, creg_name)

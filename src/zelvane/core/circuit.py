"""A small circuit class: sub-circuits placed on qubits, with controls.

A circuit records operations without forming any matrix. Its leaves are
unitaries given as functions that form their matrix when the circuit's gates
are read; every other operation places a whole circuit on some of the
receiver's qubits, optionally controlled. The gates come out as gate records
of ``zelvane.backend.gate.gatecore``: a placed circuit is one composite gate
(its controls on the gate, its own gates as children on positions into the
gate's targets), a leaf is one "unitary" gate.
"""

import operator

__all__ = ["Circuit"]


def _qubit_list(values, what):
    if not isinstance(values, (list, tuple, range)):
        raise TypeError(f"{what} must be a list, tuple or range of ints, got {type(values).__name__}")
    out = []
    for q in values:
        if isinstance(q, bool):
            raise TypeError(f"{what} must hold ints, not bool")
        out.append(operator.index(q))
    return tuple(out)


class _Unitary:
    """A leaf: the matrix is formed by `make` only when gates are read."""

    __slots__ = ("make", "qubits")

    def __init__(self, make, qubits):
        self.make = make
        self.qubits = qubits

    def dagger(self):
        make = self.make
        return _Unitary(lambda: make().conj().T, self.qubits)

    def gate(self):
        from zelvane.backend.gate.gatecore import QuantumGate

        return QuantumGate("unitary", target=self.qubits, matrix=self.make())


class _Placed:
    """A circuit placed on qubits, acting where the controls hold their values."""

    __slots__ = ("circuit", "qubits", "control", "control_state")

    def __init__(self, circuit, qubits, control, control_state):
        self.circuit = circuit
        self.qubits = qubits
        self.control = control
        self.control_state = control_state

    def dagger(self):
        return _Placed(self.circuit.dagger(), self.qubits, self.control, self.control_state)

    def gate(self):
        from zelvane.backend.gate.gatecore import QuantumGate

        return QuantumGate("block", target=self.qubits, control=self.control, control_state=self.control_state,
                           name=self.circuit.name, block_gate_sequence=self.circuit.gate_sequence.data())


class _Operations:
    def __init__(self, operations):
        self._operations = operations

    def data(self):
        return list(self._operations)


class _GateSequence:
    def __init__(self, circuit):
        self._circuit = circuit

    def data(self):
        return [op.gate() for op in self._circuit._operations]


class Circuit:
    """A circuit of `n` qubits (positions 0 to n - 1), empty when made."""

    def __init__(self, n, name=None):
        if isinstance(n, bool):
            raise TypeError("the qubit count must be an int, not bool")
        n = operator.index(n)
        if n < 0:
            raise ValueError(f"the qubit count must not be negative, got {n}")
        if name is not None and not isinstance(name, str):
            raise TypeError(f"name must be a str or None, got {type(name).__name__}")
        self._n = n
        self.name = name
        self._operations = []

    @classmethod
    def _leaf(cls, n, make_matrix, name=None):
        """A circuit made of one unitary on all its qubits; `make_matrix()`
        returns its 2**n by 2**n matrix when the gates are read."""
        circuit = cls(n, name=name)
        circuit._operations.append(_Unitary(make_matrix, tuple(range(n))))
        return circuit

    @property
    def num_qubits(self):
        return self._n

    def get_num_qubits(self):
        return self._n

    def append(self, sub, qubits, control=None, control_state=None):
        """Place circuit `sub` on `qubits` (qubit j of `sub` on qubits[j]).

        With `control`, `sub` acts only where every control qubit holds its
        required value: character c of the "0"/"1" string `control_state`
        for control[c], all ones when it is None. Everything is checked
        before anything is recorded.
        """
        if not isinstance(sub, Circuit):
            raise TypeError(f"only circuits can be appended, got {type(sub).__name__}")
        targets = _qubit_list(qubits, "qubits")
        if len(targets) != sub._n:
            raise ValueError(f"a circuit of {sub._n} qubits cannot be placed on {len(targets)} qubits")
        controls = () if control is None else _qubit_list(control, "control")
        every = targets + controls
        for q in every:
            if not 0 <= q < self._n:
                raise ValueError(f"qubit {q} is outside a circuit of {self._n} qubits")
        if len(set(every)) != len(every):
            raise ValueError("qubits and controls must all be distinct")
        if control_state is None:
            states = (1,) * len(controls)
        else:
            if control is None:
                raise ValueError("control_state needs control qubits")
            if not isinstance(control_state, str) or set(control_state) - {"0", "1"}:
                raise ValueError(f"control_state must be a string of '0' and '1', got {control_state!r}")
            if len(control_state) != len(controls):
                raise ValueError(f"control_state has {len(control_state)} characters for {len(controls)} controls")
            states = tuple(int(c) for c in control_state)
        self._operations.append(_Placed(sub, targets, controls, states))

    def data(self):
        """The recorded operations: an object whose data() lists them."""
        return _Operations(self._operations)

    def dagger(self):
        """The adjoint circuit: the operations reversed, each one adjoint."""
        out = Circuit(self._n, name=None if self.name is None else self.name + "_dagger")
        out._operations = [op.dagger() for op in reversed(self._operations)]
        return out

    @property
    def gate_sequence(self):
        """The gates of the circuit: an object whose data() lists them."""
        return _GateSequence(self)

    def __repr__(self):
        return f"<Circuit {self.name or ''} qubits={self._n} operations={len(self._operations)}>"

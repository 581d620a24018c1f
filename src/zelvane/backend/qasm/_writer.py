"""The OpenQASM 2.0 and 3.0 writers' shared work: one line per primitive
gate, spelled from the gate's family and its controls."""

import operator

from ._gates import FAMILY, SHAPE, GateError, check_register_name, number_text, primitive_gates, refuse

# family -> name in stdgates.inc (or a built-in of OpenQASM 3.0)
_NAMES_3 = {
    "i": "id", "x": "x", "y": "y", "z": "z", "h": "h", "s": "s", "t": "t", "s_dag": "sdg", "t_dag": "tdg",
    "sqrtx": "sx", "p": "p", "rx": "rx", "ry": "ry", "rz": "rz", "u": "u3", "swap": "swap", "gphase": "gphase",
}
# family -> its stdgates.inc name with one control in state 1
_CONTROLLED_3 = {"x": "cx", "y": "cy", "z": "cz", "h": "ch", "p": "cp", "rx": "crx", "ry": "cry", "rz": "crz"}

# family -> {number of controls (all in state 1): name in qelib1.inc}
_NAMES_2 = {
    "i": {0: "id"}, "x": {0: "x", 1: "cx", 2: "ccx"}, "y": {0: "y", 1: "cy"}, "z": {0: "z", 1: "cz"},
    "h": {0: "h", 1: "ch"}, "s": {0: "s"}, "t": {0: "t"}, "s_dag": {0: "sdg"}, "t_dag": {0: "tdg"},
    "sqrtx": {0: "sx", 1: "csx"}, "sqrtx_dag": {0: "sxdg"}, "p": {0: "u1", 1: "cu1"},
    "rx": {0: "rx", 1: "crx"}, "ry": {0: "ry", 1: "cry"}, "rz": {0: "rz", 1: "crz"},
    "u": {0: "u3", 1: "cu3"}, "swap": {0: "swap", 1: "cswap"}, "rzz": {0: "rzz"},
}


def _modifiers(control_state):
    """ctrl / negctrl modifiers, runs of equal values merged: ctrl(2) @ negctrl @."""
    parts = []
    i = 0
    while i < len(control_state):
        j = i
        while j < len(control_state) and control_state[j] == control_state[i]:
            j += 1
        word = "ctrl" if control_state[i] == 1 else "negctrl"
        parts.append(f"{word} @" if j - i == 1 else f"{word}({j - i}) @")
        i = j
    return " ".join(parts) + " "


def _head(version, gate_id, control_state):
    """(text before the parameters, parameter count, target count) of a gate,
    or GateError when the version cannot say it."""
    family = FAMILY.get(gate_id) if type(gate_id) is str else None
    if family is None:
        refuse(gate_id, version, "the include file has no gate of that name")
    nparams, ntargets = SHAPE[family]
    if any(v not in (0, 1) for v in control_state):
        refuse(gate_id, version, f"control state {tuple(control_state)!r} holds a value other than 0 and 1")
    if version == "3.0":
        if control_state == (1,) and family in _CONTROLLED_3:
            return _CONTROLLED_3[family], nparams, ntargets
        name = _NAMES_3.get(family)
        if name is None:
            refuse(gate_id, version, "stdgates.inc has no gate for it")
        return (_modifiers(control_state) if control_state else "") + name, nparams, ntargets
    names = _NAMES_2.get(family)
    if names is None:
        refuse(gate_id, version, "qelib1.inc has no gate for it")
    k = len(control_state)
    if k and not all(v == 1 for v in control_state):
        refuse(gate_id, version, f"qelib1.inc cannot say the control state {tuple(control_state)!r}")
    if k not in names:
        refuse(gate_id, version, f"qelib1.inc has no gate for it with {k} control(s)")
    return names[k], nparams, ntargets


class _References(dict):
    """qubit -> its text in the register, made when a gate first names the
    qubit: the cost follows the gates written, not the qubits declared."""

    __slots__ = ("register",)

    def __init__(self, register):
        self.register = register

    def __missing__(self, qubit):
        text = self[qubit] = f"{self.register}[{operator.index(qubit)}]"
        return text


def write_program(sequence, version, qreg, creg):
    if type(qreg) is not str or type(creg) is not str:
        raise TypeError("register names must be str")
    check_register_name(qreg, version, "quantum register")
    check_register_name(creg, version, "classical register")
    if qreg == creg:
        raise GateError(f"register names clash: both are {qreg!r}")
    n = operator.index(sequence._num_qubits)
    if n < 1:
        raise GateError(f"an OpenQASM program needs at least one qubit; the sequence has {n}")
    refs = _References(qreg)
    sep = ", "
    heads = {}
    lines = []
    bits = -1
    at = refs.__getitem__
    for gate_id, target, control, state, parameter, has_matrix, classical in primitive_gates(sequence):
        if has_matrix:
            refuse(gate_id, version, "it holds a matrix")
        qubits = control + target if control else target
        if len(qubits) == 1:
            q = qubits[0]
            if q < 0 or q >= n:
                refuse(gate_id, version, f"qubit {q} is outside 0..{n - 1}")
            operands = refs[q]
        elif len(qubits) == 2:
            a, b = qubits
            if a < 0 or a >= n or b < 0 or b >= n:
                refuse(gate_id, version, f"qubit {a if a < 0 or a >= n else b} is outside 0..{n - 1}")
            if a == b:
                refuse(gate_id, version, "a qubit appears twice")
            operands = refs[a] + sep + refs[b]
        elif qubits:
            low, high = min(qubits), max(qubits)
            if low < 0 or high >= n:
                refuse(gate_id, version, f"qubit {low if low < 0 else high} is outside 0..{n - 1}")
            if len(set(qubits)) < len(qubits):
                refuse(gate_id, version, "a qubit appears twice")
            operands = sep.join(map(at, qubits))
        else:
            operands = ""
        head = heads.get((gate_id, state) if control else gate_id)
        if head is None:
            if gate_id == "measure" or gate_id == "barrier":
                if control:
                    refuse(gate_id, version, "it has controls")
                if not target:
                    refuse(gate_id, version, "it has no qubits")
                if gate_id == "barrier":
                    lines.append(f"barrier {operands};")
                    continue
                if classical is None or len(classical) != len(target):
                    refuse(gate_id, version, "it needs one classical bit per qubit")
                for q, c in zip(target, classical):
                    c = operator.index(c)
                    if c < 0:
                        refuse(gate_id, version, f"classical bit {c} is negative")
                    if c > bits:
                        bits = c
                    if version == "3.0":
                        lines.append(f"{creg}[{c}] = measure {refs[q]};")
                    else:
                        lines.append(f"measure {refs[q]} -> {creg}[{c}];")
                continue
            head = heads[(gate_id, state) if control else gate_id] = _head(version, gate_id, tuple(state))
        text, nparams, ntargets = head
        if len(target) != ntargets:
            refuse(gate_id, version, f"it acts on {ntargets} target qubit(s), not {len(target)}")
        if parameter:
            if len(parameter) != nparams:
                refuse(gate_id, version, f"it takes {nparams} parameter(s), not {len(parameter)}")
            if len(parameter) == 1 and type(parameter[0]) is float:
                ptext = repr(parameter[0])
            else:
                try:
                    ptext = sep.join(map(float.__repr__, parameter))
                except TypeError:
                    ptext = "n"
            if "n" in ptext:  # inf, nan or a value that is no float
                ptext = sep.join([number_text(v, gate_id, version) for v in parameter])
            lines.append(f"{text}({ptext}) {operands};" if operands else f"{text}({ptext});")
        else:
            if nparams:
                refuse(gate_id, version, f"it takes {nparams} parameter(s), not 0")
            lines.append(f"{text} {operands};" if operands else f"{text};")
    if version == "3.0":
        header = ["OPENQASM 3.0;", 'include "stdgates.inc";', f"qubit[{n}] {qreg};"]
        if bits >= 0:
            header.append(f"bit[{bits + 1}] {creg};")
    else:
        header = ["OPENQASM 2.0;", 'include "qelib1.inc";', f"qreg {qreg}[{n}];"]
        if bits >= 0:
            header.append(f"creg {creg}[{bits + 1}];")
    header.extend(lines)
    header.append("")
    return "\n".join(header)

"""Gates as the OpenQASM writers and the reader see them.

Identifiers are grouped into families that share one operation and differ
only in how their controls were spelled (``x``, ``cx``, ``cnot`` and ``mcx``
are all the X family). A gate is written by its family and its controls; the
reader gives each gate read back the canonical identifier of its family for
its controls (see ``canonical_id``).
"""

import math

# identifier -> family
FAMILY = {
    "i": "i",
    "x": "x", "cx": "x", "cnot": "x", "mcx": "x",
    "y": "y", "cy": "y", "mcy": "y",
    "z": "z", "cz": "z", "mcz": "z",
    "h": "h", "ch": "h", "mch": "h",
    "s": "s", "cs": "s", "mcs": "s",
    "t": "t", "ct": "t", "mct": "t",
    "s_dag": "s_dag",
    "t_dag": "t_dag",
    "sqrtx": "sqrtx",
    "sqrtx_dag": "sqrtx_dag",
    "p": "p", "cp": "p", "mcp": "p",
    "rx": "rx", "crx": "rx", "mcrx": "rx",
    "ry": "ry", "cry": "ry", "mcry": "ry",
    "rz": "rz", "crz": "rz", "mcrz": "rz",
    "u": "u",
    "swap": "swap",
    "rzz": "rzz",
    "gp": "gphase", "gphase": "gphase", "global_phase": "gphase",
}

# family -> (parameter count, target count)
SHAPE = {
    "i": (0, 1), "x": (0, 1), "y": (0, 1), "z": (0, 1), "h": (0, 1), "s": (0, 1), "t": (0, 1),
    "s_dag": (0, 1), "t_dag": (0, 1), "sqrtx": (0, 1), "sqrtx_dag": (0, 1),
    "p": (1, 1), "rx": (1, 1), "ry": (1, 1), "rz": (1, 1), "u": (3, 1),
    "swap": (0, 2), "rzz": (1, 2), "gphase": (1, 0),
}

# Families whose identifiers have a one-control and a many-control spelling.
_SINGLE = {"x": "cx", "y": "cy", "z": "cz", "h": "ch", "s": "cs", "t": "ct",
           "p": "cp", "rx": "crx", "ry": "cry", "rz": "crz"}
_MULTI = {"x": "mcx", "y": "mcy", "z": "mcz", "h": "mch", "s": "mcs", "t": "mct",
          "p": "mcp", "rx": "mcrx", "ry": "mcry", "rz": "mcrz"}


def canonical_id(family, control_state):
    """The identifier a gate of `family` with these control values reads
    back as: the family's own name without controls, its one-control name
    (cx, cp, crz, ...) for one control in state 1, its many-control name
    (mcx, mcp, ...) for any other controls, and the family's name with the
    controls for families without such names (u, swap, sqrtx, ...)."""
    if not control_state:
        return family
    if len(control_state) == 1 and control_state[0] == 1 and family in _SINGLE:
        return _SINGLE[family]
    return _MULTI.get(family, family)


# Names that may not be used for a register: the language's words and the
# gates of either include file.
RESERVED = frozenset(
    """OPENQASM include qreg creg qubit bit gate opaque measure barrier reset if else for while
    U CX pi tau euler input output const let def return ctrl negctrl inv pow gphase true false
    int uint float angle bool complex duration stretch box delay array in break continue end
    id x y z h s sdg t tdg sx sxdg p phase u u1 u2 u3 u0 rx ry rz rxx rzz swap cswap
    cx cy cz ch cp cphase cu1 cu3 cu crx cry crz ccx csx c3x c4x rccx rc3x c3sqrtx""".split()
)


class GateError(ValueError):
    pass


def refuse(gate_id, version, reason):
    raise GateError(f"cannot write gate '{gate_id}' as OpenQASM {version}: {reason}")


def check_register_name(name, version, what="register"):
    """A register name must be an identifier of the version and not one of
    its words or gate names."""
    if version == "2.0":
        ok = name[:1].isascii() and name[:1].islower()
    else:
        ok = name[:1].isascii() and (name[:1].isalpha() or name[:1] == "_")
    ok = ok and all(c.isascii() and (c.isalnum() or c == "_") for c in name)
    if not ok:
        raise GateError(f"{what} name {name!r} is not an OpenQASM {version} identifier")
    if name in RESERVED:
        raise GateError(f"{what} name {name!r} is reserved in OpenQASM {version}")


def number_text(value, gate_id, version):
    """The shortest text that reads back to the same double."""
    if type(value) is not float:
        value = float(value)
    if not math.isfinite(value):
        refuse(gate_id, version, f"parameter {value!r} is not finite")
    return repr(value)


def primitive_gates(sequence):
    """The sequence's gates with every composite gate replaced by its
    expansion, as tuples (id, target, control, control_state, parameter,
    has_matrix, classical_target). A sequence (or its data()) carrying
    `_packed_store_native` is read from that store."""
    store = getattr(sequence, "_packed_store_native", None)
    data = None
    if store is None:
        data = sequence.data()
        store = getattr(data, "_packed_store_native", None)
    if store is not None:
        return _store_gates(store)
    return _plain_gates(data)


def _plain_gates(data):
    from ..gate.gatecore import QuantumGate

    # An explicit stack of iterators: nesting depth is the input's affair,
    # not the interpreter's.
    stack = [iter(data)]
    while stack:
        for gate in stack[-1]:
            if type(gate) is QuantumGate and gate._extra is None:
                # A record without controls, name, matrix, children or
                # classical bits keeps them all at their defaults.
                yield (gate.id, gate.target, (), (), gate.parameter, False, None)
                continue
            children = gate.block_gate_sequence
            if children is not None:
                stack.append(iter(gate.decompose()))
                break
            yield (gate.id, gate.target, gate.control, gate.control_state, gate.parameter,
                   gate.has_stored_matrix, gate.classical_target)
        else:
            stack.pop()


def _store_gates(store):
    make = type(store)
    stack = [(store, 0, len(store))]
    while stack:
        current, i, n = stack[-1]
        components = current.components
        while i < n:
            gid, target, control, state, parameter, _name, matrix, child, classical = components(i)
            i += 1
            if child is not None:
                # The composite gate alone, expanded one level by the store.
                one = make()
                one.append_fields(gid, target, control, state, parameter, None, matrix, child, classical)
                expanded = one.decompose(1)
                stack[-1] = (current, i, n)
                stack.append((expanded, 0, len(expanded)))
                break
            yield (gid, target, control, state, parameter, matrix is not None, classical)
        else:
            stack.pop()

"""Reading OpenQASM 2.0 and 3.0 programs of the forms the writers produce
(and the common forms around them) into a new GateChain.

Statements are read one at a time; anything outside the supported forms
raises ValueError naming the line where the statement starts. Parameter
expressions are parsed, never evaluated as Python: numbers, pi, the four
arithmetic operators, unary signs and parentheses.
"""

import math
import re

from ._gates import canonical_id

# name -> (family, parameter count, qubit count, controls among the qubits)
_COMMON = {
    "id": ("i", 0, 1, 0), "x": ("x", 0, 1, 0), "y": ("y", 0, 1, 0), "z": ("z", 0, 1, 0), "h": ("h", 0, 1, 0),
    "s": ("s", 0, 1, 0), "sdg": ("s_dag", 0, 1, 0), "t": ("t", 0, 1, 0), "tdg": ("t_dag", 0, 1, 0),
    "sx": ("sqrtx", 0, 1, 0), "rx": ("rx", 1, 1, 0), "ry": ("ry", 1, 1, 0), "rz": ("rz", 1, 1, 0),
    "p": ("p", 1, 1, 0), "u1": ("p", 1, 1, 0), "u2": ("u", 2, 1, 0), "u3": ("u", 3, 1, 0), "U": ("u", 3, 1, 0),
    "cx": ("x", 0, 2, 1), "CX": ("x", 0, 2, 1), "cy": ("y", 0, 2, 1), "cz": ("z", 0, 2, 1), "ch": ("h", 0, 2, 1),
    "cp": ("p", 1, 2, 1), "crx": ("rx", 1, 2, 1), "cry": ("ry", 1, 2, 1), "crz": ("rz", 1, 2, 1),
    "ccx": ("x", 0, 3, 2), "swap": ("swap", 0, 2, 0), "cswap": ("swap", 0, 3, 1),
}
_GATES = {
    "2.0": {**_COMMON, "u": ("u", 3, 1, 0), "sxdg": ("sqrtx_dag", 0, 1, 0), "cu1": ("p", 1, 2, 1),
            "cu3": ("u", 3, 2, 1), "csx": ("sqrtx", 0, 2, 1), "rzz": ("rzz", 1, 2, 0)},
    "3.0": {**_COMMON, "phase": ("p", 1, 1, 0), "cphase": ("p", 1, 2, 1), "gphase": ("gphase", 1, 0, 0)},
}
_INCLUDES = {"2.0": "qelib1.inc", "3.0": "stdgates.inc"}

_IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
_OPERAND = re.compile(rf"\s*({_IDENT})\s*(?:\[\s*(\d+)\s*\])?\s*$")
_HEADER = re.compile(r"OPENQASM\s+(\S+)\s*$")
_INCLUDE = re.compile(r'include\s+"([^"]*)"\s*$')
_QREG = re.compile(rf"qreg\s+({_IDENT})\s*\[\s*(\d+)\s*\]\s*$")
_CREG = re.compile(rf"creg\s+({_IDENT})\s*\[\s*(\d+)\s*\]\s*$")
_QUBIT = re.compile(rf"qubit\s*(?:\[\s*(\d+)\s*\])?\s*({_IDENT})\s*$")
_BIT = re.compile(rf"bit\s*(?:\[\s*(\d+)\s*\])?\s*({_IDENT})\s*$")
# first word -> (pattern, quantum, OpenQASM 3.0 only)
_DECLARATIONS = {"qreg": (_QREG, True, False), "creg": (_CREG, False, False),
                 "qubit": (_QUBIT, True, True), "bit": (_BIT, False, True)}
_ARROW = re.compile(r"measure\s+(.*?)\s*->\s*(.*)$", re.S)
_ASSIGN = re.compile(rf"({_IDENT}\s*(?:\[\s*\d+\s*\])?)\s*=\s*measure\s+(.*)$", re.S)
_MODIFIER = re.compile(r"\s*(ctrl|negctrl)\s*(?:\(\s*(\d+)\s*\))?\s*@")
_GATE = re.compile(rf"\s*({_IDENT})\s*(?:\((.*)\))?\s*(.*)$", re.S)
_NUMBER = re.compile(r"\s*(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?\s*$")
_TOKEN = re.compile(r"\s*(?:(\d+\.?\d*(?:[eE][+-]?\d+)?|\.\d+(?:[eE][+-]?\d+)?)|(pi|π)|([-+*/()]))")
_WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_COMMENTS = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


class _Error(ValueError):
    pass


def _fail(line, text):
    raise _Error(f"line {line}: {text}")


def _blank_comment(match):
    return "\n" * match.group(0).count("\n")


def _statements(code):
    """(line, text) of each statement, comments removed."""
    code = _COMMENTS.sub(_blank_comment, code)
    line = 1
    pieces = code.split(";")
    last = len(pieces) - 1
    for k, raw in enumerate(pieces):
        text = raw.strip()
        start = line + raw.count("\n", 0, len(raw) - len(raw.lstrip()))
        line += raw.count("\n")
        if not text:
            continue
        if k == last:
            _fail(start, f"statement {text.split()[0]!r} does not end with ';'")
        yield start, text


_PRECEDENCE = {"+": 1, "-": 1, "*": 2, "/": 2, "neg": 3, "pos": 3}


def _arithmetic(text, line):
    """The value of a parameter expression: numbers, pi, + - * /, unary
    signs and parentheses, read with an operator stack (no recursion, no
    evaluation of Python)."""
    if _NUMBER.match(text):
        return float(text)
    values, ops = [], []
    expect_value = True
    pos, end = 0, len(text.rstrip())

    def bad():
        _fail(line, f"parameter {text.strip()!r} is not an arithmetic expression")

    def apply(op):
        try:
            if op in ("neg", "pos"):
                v = values.pop()
                values.append(-v if op == "neg" else v)
                return
            b, a = values.pop(), values.pop()
        except IndexError:
            bad()
        try:
            values.append(a + b if op == "+" else a - b if op == "-" else a * b if op == "*" else a / b)
        except ZeroDivisionError:
            _fail(line, f"parameter {text.strip()!r} divides by zero")

    while pos < end:
        m = _TOKEN.match(text, pos)
        if m is None or m.end() == pos:
            bad()
        pos = m.end()
        number, constant, op = m.groups()
        if number is not None or constant is not None:
            if not expect_value:
                bad()
            if number is not None and _WORD.match(text, pos):
                bad()
            values.append(float(number) if number is not None else math.pi)
            expect_value = False
        elif op == "(":
            if not expect_value:
                bad()
            ops.append("(")
        elif op == ")":
            if expect_value:
                bad()
            while ops and ops[-1] != "(":
                apply(ops.pop())
            if not ops:
                bad()
            ops.pop()
        elif expect_value:
            if op not in "+-":
                bad()
            ops.append("neg" if op == "-" else "pos")
        else:
            while ops and ops[-1] != "(" and _PRECEDENCE[ops[-1]] >= _PRECEDENCE[op]:
                apply(ops.pop())
            ops.append(op)
            expect_value = True
    if expect_value:
        bad()
    while ops:
        op = ops.pop()
        if op == "(":
            bad()
        apply(op)
    if len(values) != 1:
        bad()
    value = values[0]
    if not math.isfinite(value):
        _fail(line, f"parameter {text.strip()!r} is not finite")
    return value


def _split_top(text):
    """Split at commas outside parentheses."""
    parts, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


class _Program:
    def __init__(self, version):
        self.version = version
        self.gates = _GATES[version]
        self.qregs = {}  # name -> (offset, size)
        self.cregs = {}
        self.num_qubits = 0
        self.num_bits = 0
        self.ops = []  # ("gate", id, targets, controls, states, params) / ("measure", q, c) / ("barrier", qubits)

    def declare(self, registers, name, size, line, quantum):
        size = int(size)
        if name in self.qregs or name in self.cregs:
            _fail(line, f"register {name!r} is declared twice")
        if size < 1:
            _fail(line, f"register {name!r} has no elements")
        if quantum:
            registers[name] = (self.num_qubits, size)
            self.num_qubits += size
        else:
            registers[name] = (self.num_bits, size)
            self.num_bits += size

    def operand(self, text, registers, line, kind):
        """(first index, count, whole register)."""
        m = _OPERAND.match(text)
        if m is None:
            _fail(line, f"{text.strip()!r} is not a {kind} operand")
        name, index = m.groups()
        reg = registers.get(name)
        if reg is None:
            _fail(line, f"{kind} register {name!r} is not declared")
        offset, size = reg
        if index is None:
            return offset, size, True
        index = int(index)
        if index >= size:
            _fail(line, f"index {index} is outside register {name!r} of size {size}")
        return offset + index, 1, False

    def broadcast(self, operands, line):
        """Qubit lists, one per gate: whole registers go element by element."""
        sizes = {count for _, count, whole in operands if whole}
        if len(sizes) > 1:
            _fail(line, "registers of different sizes in one statement")
        width = sizes.pop() if sizes else 1
        return [[first + (i if whole else 0) for first, _, whole in operands] for i in range(width)]

    def statement(self, line, text):
        m = _WORD.match(text)
        first = m.group(0) if m is not None else ""
        v3 = self.version == "3.0"
        declaration = _DECLARATIONS.get(first)
        if declaration is not None and (v3 or not declaration[2]):
            pattern, quantum, modern = declaration
            m = pattern.match(text)
            if m is None:
                _fail(line, f"malformed declaration {text!r}")
            name, size = (m.group(2), m.group(1) or 1) if modern else m.groups()
            self.declare(self.qregs if quantum else self.cregs, name, size, line, quantum)
            return
        if first == "measure" or (v3 and "=" in text and "measure" in text):
            self.measure(line, text)
            return
        if first == "barrier":
            rest = text[len("barrier"):]
            if rest.strip():
                qubits = []
                for part in rest.split(","):
                    start, count, _ = self.operand(part, self.qregs, line, "quantum")
                    qubits.extend(range(start, start + count))
            else:
                qubits = list(range(self.num_qubits))
            if len(set(qubits)) < len(qubits):
                _fail(line, "a qubit appears twice in the barrier")
            self.ops.append(("barrier", qubits))
            return
        if first in ("OPENQASM", "include"):
            _fail(line, f"'{first}' may only open the program")
        self.gate(line, text)

    def measure(self, line, text):
        m = _ARROW.match(text)
        if m is not None:
            source, target = m.groups()
        elif self.version == "3.0":
            m = _ASSIGN.match(text)
            if m is not None:
                target, source = m.groups()
            elif text.startswith("measure"):
                source, target = text[len("measure"):], None
            else:
                _fail(line, f"malformed measurement {text!r}")
        else:
            _fail(line, f"malformed measurement {text!r}")
        q = self.operand(source, self.qregs, line, "quantum")
        if target is None:
            for i in range(q[1]):
                self.ops.append(("measure", q[0] + i, None))
            return
        c = self.operand(target, self.cregs, line, "classical")
        if q[1] != c[1]:
            _fail(line, "measured qubits and classical bits differ in number")
        for i in range(q[1]):
            self.ops.append(("measure", q[0] + i, c[0] + i))

    def gate(self, line, text):
        states = []
        pos = 0
        while True:
            m = _MODIFIER.match(text, pos)
            if m is None:
                break
            if self.version != "3.0":
                _fail(line, "OpenQASM 2.0 has no gate modifiers")
            count = int(m.group(2)) if m.group(2) is not None else 1
            if count < 1:
                _fail(line, "a control modifier needs at least one control")
            states.extend([1 if m.group(1) == "ctrl" else 0] * count)
            pos = m.end()
        m = _GATE.match(text, pos)
        name = m.group(1) if m is not None else None
        if name is None:
            _fail(line, f"malformed statement {text!r}")
        entry = self.gates.get(name)
        if entry is None:
            if name in ("gate", "opaque", "reset", "if", "def", "for", "while", "inv", "pow", "let", "const"):
                _fail(line, f"unsupported statement '{name}'")
            _fail(line, f"unknown gate '{name}' in OpenQASM {self.version}")
        family, nparams, nqubits, fixed = entry
        params_text, operands_text = m.group(2), m.group(3)
        params = [] if params_text is None or not params_text.strip() else [
            _arithmetic(p, line) for p in _split_top(params_text)]
        if len(params) != nparams:
            _fail(line, f"gate '{name}' takes {nparams} parameter(s), not {len(params)}")
        if name == "u2":
            params = [math.pi / 2] + params
        operands = [] if not operands_text.strip() else [
            self.operand(p, self.qregs, line, "quantum") for p in operands_text.split(",")]
        states.extend([1] * fixed)
        if len(operands) != nqubits + len(states) - fixed:
            _fail(line, f"gate '{name}' needs {nqubits + len(states) - fixed} qubit(s), not {len(operands)}")
        gate_id = canonical_id(family, states)
        nctl = len(states)
        for qubits in self.broadcast(operands, line) if operands else [[]]:
            if len(set(qubits)) < len(qubits):
                _fail(line, f"a qubit appears twice in gate '{name}'")
            self.ops.append(("gate", gate_id, qubits[nctl:], qubits[:nctl], states, params))


def read_program(code):
    statements = _statements(code)
    for line, text in statements:
        m = _HEADER.match(text)
        if m is None:
            _fail(line, "a program must begin with 'OPENQASM 2.0;' or 'OPENQASM 3.0;'")
        version = {"2.0": "2.0", "2": "2.0", "3.0": "3.0", "3": "3.0"}.get(m.group(1))
        if version is None:
            _fail(line, f"unsupported OpenQASM version {m.group(1)!r}")
        break
    else:
        _fail(1, "a program must begin with 'OPENQASM 2.0;' or 'OPENQASM 3.0;'")
    program = _Program(version)
    includes_allowed = True
    for line, text in statements:
        if includes_allowed and text.startswith("include"):
            m = _INCLUDE.match(text)
            if m is None or m.group(1) != _INCLUDES[version]:
                _fail(line, f"unsupported include {text[len('include'):].strip()!r}")
            continue
        includes_allowed = False
        program.statement(line, text)
    if program.num_qubits == 0:
        _fail(1, "the program declares no qubits")
    return program


def build_sequence(program, chain_class):
    seq = chain_class(program.num_qubits)
    add, create, measure = seq.add_gate, seq.gateCreator, seq.measure
    for op in program.ops:
        kind = op[0]
        if kind == "gate":
            _, gate_id, targets, controls, states, params = op
            add(create(gate_id, targets, controls or None, states or None, params or None))
        elif kind == "measure":
            measure([op[1]], [] if op[2] is None else [op[2]])
        else:
            add(create("barrier", op[1]))
    return seq


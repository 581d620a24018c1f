"""Reading OpenQASM 2.0 and 3.0 programs of the forms the writers produce
(and the common forms around them) into a new GateChain.

Statements are read one at a time; anything outside the supported forms
raises ValueError naming the line where the statement starts. Parameter
expressions are parsed, never evaluated as Python: numbers, pi, the four
arithmetic operators, unary signs and parentheses.

The text is untrusted, so reading is linear in its length: comments are cut
by a scanner, every run of blanks inside a statement is reduced to one space
before any pattern sees it, and no pattern holds two quantifiers that could
trade the same characters for long. Every size the text names is bounded
before anything of that size is built.
"""

import math
import re

from ._gates import canonical_id

# A state vector holds at most 62 qubits (the executors refuse more), so no
# program needs more; the bound also caps what one statement can build.
MAX_QUBITS = 62
# Classical bits are stored as 32-bit signed indices.
MAX_BITS = 2**31 - 1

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


def _cu(theta, phi, lam, gamma):
    # The phase gamma of the controlled operation lands on the control.
    return [("p", (), (0,), [gamma]), ("u", (0,), (1,), [theta, phi, lam])]


def _rxx(theta):
    # exp(-i theta/2 X(x)X) is rzz seen through Hadamards on both qubits.
    h = [("h", (), (0,), []), ("h", (), (1,), [])]
    return h + [("rzz", (), (0, 1), [theta])] + h


def _relative_phase_toffoli(target, *pairs):
    """The H, T, CX ladder of the relative-phase Toffoli gates of qelib1.inc:
    each control in `pairs` is a (control, t or t_dag after it) step."""
    steps = []
    for control, phase in pairs:
        steps.append(("x", (control,), (target,), []))
        steps.append((phase, (), (target,), []))
    return steps


def _rccx():
    return ([("h", (), (2,), []), ("t", (), (2,), [])]
            + _relative_phase_toffoli(2, (1, "t_dag"), (0, "t"), (1, "t_dag"))
            + [("h", (), (2,), [])])


def _rc3x():
    h, t = ("h", (), (3,), []), ("t", (), (3,), [])
    return ([h, t] + _relative_phase_toffoli(3, (2, "t_dag")) + [h]
            + _relative_phase_toffoli(3, (0, "t"), (1, "t_dag"), (0, "t"), (1, "t_dag"))
            + [h, t] + _relative_phase_toffoli(3, (2, "t_dag")) + [h])


# Gates the store has no identifier for, read as their definition in the
# include file: name -> (parameter count, qubit count, steps for the
# parameters). A step is (family, control positions, target positions,
# parameters), positions counting the gate's own qubits.
_EXPANDED = {
    "cu": (4, 2, _cu),
    "u0": (1, 1, lambda gamma: [("i", (), (0,), [])]),
    "rxx": (1, 2, _rxx),
    "rccx": (0, 3, _rccx),
    "rc3x": (0, 4, _rc3x),
}
_GATES = {
    "2.0": {**_COMMON, "u": ("u", 3, 1, 0), "sxdg": ("sqrtx_dag", 0, 1, 0), "cu1": ("p", 1, 2, 1),
            "cu3": ("u", 3, 2, 1), "csx": ("sqrtx", 0, 2, 1), "rzz": ("rzz", 1, 2, 0),
            "c3x": ("x", 0, 4, 3), "c4x": ("x", 0, 5, 4), "c3sqrtx": ("sqrtx", 0, 4, 3),
            **_EXPANDED},
    "3.0": {**_COMMON, "phase": ("p", 1, 1, 0), "cphase": ("p", 1, 2, 1), "gphase": ("gphase", 1, 0, 0),
            "cu": _EXPANDED["cu"]},
}
_INCLUDES = {"2.0": "qelib1.inc", "3.0": "stdgates.inc"}

# The patterns see statement text whose blanks are single spaces, so " ?"
# is all the room a blank needs.
_IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
_INDEX = r"\[ ?(\d+) ?\]"
_OPERAND = re.compile(rf"({_IDENT})(?: ?{_INDEX})?")
_HEADER = re.compile(r"OPENQASM (\S+)")
_INCLUDE = re.compile(r'include ?"([^"]*)"')
_QREG = re.compile(rf"qreg ({_IDENT}) ?{_INDEX}")
_CREG = re.compile(rf"creg ({_IDENT}) ?{_INDEX}")
_QUBIT = re.compile(rf"qubit(?: ?{_INDEX})? ?({_IDENT})")
_BIT = re.compile(rf"bit(?: ?{_INDEX})? ?({_IDENT})")
# first word -> (pattern, quantum, OpenQASM 3.0 only)
_DECLARATIONS = {"qreg": (_QREG, True, False), "creg": (_CREG, False, False),
                 "qubit": (_QUBIT, True, True), "bit": (_BIT, False, True)}
_ASSIGN = re.compile(rf"({_IDENT}(?: ?\[ ?\d+ ?\])?) ?= ?measure (.*)")
_MODIFIER = re.compile(r" ?(ctrl|negctrl) ?(?:\( ?(\d+) ?\))? ?@")
_GATE = re.compile(rf" ?({_IDENT}) ?(?:\((.*)\))? ?(.*)")
_DIGITS = r"(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?"
_NUMBER = re.compile(_DIGITS)
# A number or pi glued to a word is no token; (\S) catches whatever is left,
# so the tokens cover the text.
_TOKEN = re.compile(rf"\s*(?:({_DIGITS})(?![\w.])|(pi|π)(?!\w)|([-+*/()])|(\S))")
_WORD = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_COMMENT_START = re.compile(r"//|/\*")


class _Error(ValueError):
    pass


def _fail(line, text):
    raise _Error(f"line {line}: {text}")


def _shown(text, most=60):
    """Statement text as an error quotes it: a long one is cut short."""
    return repr(text if len(text) <= most else text[:most] + "...")


def _bounded(digits, most):
    """The value of a run of decimal digits, or None above `most`; a long
    run is never converted (int() of a long text costs more than linear)."""
    significant = digits.lstrip("0")
    if len(significant) > len(str(most)):
        return None
    value = int(significant or "0")
    return value if value <= most else None


def _without_comments(code):
    """The code with each comment replaced by the line breaks it held."""
    pieces, pos = [], 0
    while True:
        m = _COMMENT_START.search(code, pos)
        if m is None:
            break
        pieces.append(code[pos:m.start()])
        if m.group(0) == "//":
            end = code.find("\n", m.end())
            pos = len(code) if end < 0 else end
            continue
        end = code.find("*/", m.end())
        if end < 0:
            _fail(code.count("\n", 0, m.start()) + 1, "comment '/*' is not closed")
        pieces.append("\n" * code.count("\n", m.start(), end))
        pos = end + 2
    if not pieces:
        return code
    pieces.append(code[pos:])
    return "".join(pieces)


def _statements(code):
    """(line, text) of each statement, comments removed and every run of
    blanks made one space."""
    code = _without_comments(code)
    line = 1
    pieces = code.split(";")
    last = len(pieces) - 1
    for k, raw in enumerate(pieces):
        words = raw.split()
        start = line + raw.count("\n", 0, len(raw) - len(raw.lstrip()))
        line += raw.count("\n")
        if not words:
            continue
        if k == last:
            _fail(start, f"statement {_shown(words[0])} does not end with ';'")
        yield start, " ".join(words)


_PRECEDENCE = {"+": 1, "-": 1, "*": 2, "/": 2, "neg": 3, "pos": 3}


def _arithmetic(text, line):
    """The value of a parameter expression: numbers, pi, + - * /, unary
    signs and parentheses, read with an operator stack (no recursion, no
    evaluation of Python)."""
    isfinite = math.isfinite

    def not_finite():
        # One rule for every value met, literal or computed, however the
        # parameter is spelled.
        _fail(line, f"parameter {_shown(text.strip())} is not finite")

    if _NUMBER.fullmatch(text.strip()):
        value = float(text)
        if not isfinite(value):
            not_finite()
        return value
    values, ops = [], []
    expect_value = True

    def bad():
        _fail(line, f"parameter {_shown(text.strip())} is not an arithmetic expression")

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
            value = a + b if op == "+" else a - b if op == "-" else a * b if op == "*" else a / b
        except ZeroDivisionError:
            _fail(line, f"parameter {_shown(text.strip())} divides by zero")
        if not isfinite(value):
            not_finite()
        values.append(value)

    for m in _TOKEN.finditer(text):
        number, constant, op, other = m.groups()
        if other is not None:
            bad()
        if number is not None or constant is not None:
            if not expect_value:
                bad()
            if number is None:
                values.append(math.pi)
            else:
                value = float(number)
                if not isfinite(value):
                    not_finite()
                values.append(value)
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
    return values[0]


def _split_top(text):
    """Split at commas outside parentheses."""
    if "(" not in text:
        return text.split(",")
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

    def declare(self, registers, name, digits, line, quantum):
        if name in self.qregs or name in self.cregs:
            _fail(line, f"register {name!r} is declared twice")
        if not digits.strip("0"):
            _fail(line, f"register {name!r} has no elements")
        if quantum:
            size = _bounded(digits, MAX_QUBITS - self.num_qubits)
            if size is None:
                _fail(line, f"register {name!r} takes the program beyond {MAX_QUBITS} qubits, the most it may declare")
            registers[name] = (self.num_qubits, size)
            self.num_qubits += size
        else:
            size = _bounded(digits, MAX_BITS - self.num_bits)
            if size is None:
                _fail(line, f"register {name!r} takes the program beyond {MAX_BITS} classical bits, "
                            "the most it may declare")
            registers[name] = (self.num_bits, size)
            self.num_bits += size

    def operand(self, text, registers, line, kind):
        """(first index, count, whole register)."""
        m = _OPERAND.fullmatch(text.strip())
        if m is None:
            _fail(line, f"{_shown(text.strip())} is not a {kind} operand")
        name, digits = m.groups()
        reg = registers.get(name)
        if reg is None:
            _fail(line, f"{kind} register {name!r} is not declared")
        offset, size = reg
        if digits is None:
            return offset, size, True
        index = _bounded(digits, size - 1)
        if index is None:
            _fail(line, f"index {digits if len(digits) <= 20 else digits[:20] + '...'} "
                        f"is outside register {name!r} of size {size}")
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
            m = pattern.fullmatch(text)
            if m is None:
                _fail(line, f"malformed declaration {_shown(text)}")
            name, size = (m.group(2), m.group(1) or "1") if modern else m.groups()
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
                    if len(qubits) > self.num_qubits:
                        break  # a repeat for certain; stop before the list grows with the text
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
        if text.startswith("measure ") and "->" in text:
            source, _, target = text[len("measure "):].partition("->")
        elif self.version == "3.0":
            m = _ASSIGN.fullmatch(text)
            if m is not None:
                target, source = m.groups()
            elif text.startswith("measure"):
                source, target = text[len("measure"):], None
            else:
                _fail(line, f"malformed measurement {_shown(text)}")
        else:
            _fail(line, f"malformed measurement {_shown(text)}")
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
            digits = m.group(2)
            if digits is not None and not digits.strip("0"):
                _fail(line, "a control modifier needs at least one control")
            count = 1 if digits is None else _bounded(digits, MAX_QUBITS)
            if count is None or len(states) + count > MAX_QUBITS:
                _fail(line, f"control modifiers ask for more than {MAX_QUBITS} controls, "
                            "more qubits than a program may declare")
            states.extend([1 if m.group(1) == "ctrl" else 0] * count)
            pos = m.end()
        m = _GATE.fullmatch(text, pos)
        name = m.group(1) if m is not None else None
        if name is None:
            _fail(line, f"malformed statement {_shown(text)}")
        entry = self.gates.get(name)
        if entry is None:
            if name in ("gate", "opaque", "reset", "if", "def", "for", "while", "inv", "pow", "let", "const"):
                _fail(line, f"unsupported statement '{name}'")
            _fail(line, f"unknown gate {_shown(name)} in OpenQASM {self.version}")
        if len(entry) == 3:
            nparams, nqubits, expansion = entry
            fixed = 0
        else:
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
        nctl = len(states)
        if len(entry) == 3:
            # Each step takes the modifiers' controls before its own.
            steps = [(canonical_id(family, states + [1] * len(controls)), controls, targets,
                      states + [1] * len(controls), step_params)
                     for family, controls, targets, step_params in expansion(*params)]
        else:
            gate_id = canonical_id(family, states)
        for qubits in self.broadcast(operands, line) if operands else [[]]:
            if len(set(qubits)) < len(qubits):
                _fail(line, f"a qubit appears twice in gate '{name}'")
            if len(entry) == 4:
                self.ops.append(("gate", gate_id, qubits[nctl:], qubits[:nctl], states, params))
                continue
            own = qubits[nctl:]
            for step_id, controls, targets, step_states, step_params in steps:
                self.ops.append(("gate", step_id, [own[i] for i in targets],
                                 qubits[:nctl] + [own[i] for i in controls], step_states, step_params))


def read_program(code):
    statements = _statements(code)
    for line, text in statements:
        m = _HEADER.fullmatch(text)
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
            m = _INCLUDE.fullmatch(text)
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


"""The reader takes text from outside: every size the text names is bounded
before anything of that size is built, every parameter meets one finiteness
rule, and reading stays linear in the length of crafted text."""

import pytest

from zelvane.backend.gatechain.gatechain import GateChain
from zelvane.backend.gatechain.packed import GateChainPacked

from helpers.isolated import run_python, skip_without_address_space_limits

HEAD3 = 'OPENQASM 3.0;\ninclude "stdgates.inc";\nqubit[2] q;\nbit[2] c;\n'
HEAD2 = 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\ncreg c[2];\n'
LIMIT = "takes the program beyond 62 qubits, the most it may declare"
CONTROLS = "line 5: control modifiers ask for more than 62 controls, more qubits than a program may declare"
NOT_FINITE = "line 5: parameter {!r} is not finite"

# label, head, body for about n characters, the error (None: read; a
# callable: the error for n)
CRAFTED = [
    # shapes whose cost grows with n
    ("digits glued to a word", HEAD3, lambda n: "rx(" + "1" * n + "a) q[0];",
     f"line 5: parameter '{'1' * 60}...' is not an arithmetic expression"),
    ("overflowing literal", HEAD3, lambda n: "rx(" + "1" * n + ") q[0];",
     f"line 5: parameter '{'1' * 60}...' is not finite"),
    ("blanks in an operand", HEAD3, lambda n: "h q" + " " * n + "x;", "line 5: 'q x' is not a quantum operand"),
    ("blanks in a measurement", HEAD3, lambda n: "measure q[0]" + " " * n + "x;",
     "line 5: 'q[0] x' is not a quantum operand"),
    ("blanks in a declaration", HEAD3, lambda n: "qubit" + " " * n + "!;", "line 5: malformed declaration 'qubit !'"),
    ("blanks in an assignment", HEAD3, lambda n: "c" + " " * n + "x = measure q[0];",
     "line 5: malformed measurement 'c x = measure q[0]'"),
    ("unclosed comments", HEAD3, lambda n: "h q[0];" + "/*a" * (n // 3), "line 5: comment '/*' is not closed"),
    ("run of modifiers", HEAD3, lambda n: "ctrl @ " * (n // 7) + "x q[0];", CONTROLS),
    ("long barrier", HEAD3, lambda n: "barrier q[0]" + ", q[1]" * (n // 6) + ";",
     "line 5: a qubit appears twice in the barrier"),
    ("long operand list", HEAD3, lambda n: "h q[0]" + ", q[1]" * (n // 6) + ";",
     lambda n: f"line 5: gate 'h' needs 1 qubit(s), not {n // 6 + 1}"),
    ("long identifier", HEAD3, lambda n: "x" * n + " q[0];", f"line 5: unknown gate '{'x' * 60}...' in OpenQASM 3.0"),
    ("long index", HEAD3, lambda n: "x q[" + "9" * n + "];",
     "line 5: index 99999999999999999999... is outside register 'q' of size 2"),
    ("long size", HEAD3, lambda n: "qubit[" + "9" * n + "] r;", f"line 5: register 'r' {LIMIT}"),
    ("line breaks in a comment", HEAD3, lambda n: "/*" + "\n" * n + "*/ foo q[0];",
     lambda n: f"line {n + 5}: unknown gate 'foo' in OpenQASM 3.0"),
    ("long sum", HEAD3, lambda n: "rx(" + "1+" * (n // 2) + "1) q[0];", None),
    ("deep parentheses", HEAD3, lambda n: "rx(" + "(" * (n // 2) + "1" + ")" * (n // 2) + ") q[0];", None),
    ("run of signs", HEAD3, lambda n: "rx(" + "-" * n + "1) q[0];", None),
    ("long blanks", HEAD3, lambda n: "h" + " \t\n" * (n // 3) + "q[0];", None),
    ("leading zeros", HEAD3, lambda n: "qubit[" + "0" * n + "60] r;\nh r;\nmeasure r;", None),
    ("long fraction and exponent", HEAD3,
     lambda n: "rx(0." + "0" * (n // 2) + "1e" + "0" * (n // 2) + "1) q[0];", None),
    ("comment starts in a line comment", HEAD3, lambda n: "//" + "/*" * (n // 2) + "\nh q[0];", None),
    ("many statements", HEAD3, lambda n: "h q;" * (n // 4), None),
    # one finiteness rule however a parameter is spelled
    ("overflowing short literal", HEAD3, lambda n: "rx(1e400) q[0];", NOT_FINITE.format("1e400")),
    ("overflowing literal in parentheses", HEAD3, lambda n: "rx((1e400)) q[0];", NOT_FINITE.format("(1e400)")),
    ("overflowing literal in a finite result", HEAD3, lambda n: "rx(1/1e400) q[0];", NOT_FINITE.format("1/1e400")),
    ("overflow on the way", HEAD3, lambda n: "rx(1e308*10/10) q[0];", NOT_FINITE.format("1e308*10/10")),
    ("overflowing literal in OpenQASM 2.0", HEAD2, lambda n: "u3(0, -1e999, 0) q[0];", NOT_FINITE.format("-1e999")),
    ("underflowing literal", HEAD3, lambda n: "rx(1e-400) q[0];", None),
]

# Sizes named in a few bytes: read only in a child process, where a reader
# that builds what they name runs out of its address space (or time) alone.
SIZES = [
    ("huge register", HEAD3, lambda n: "qubit[99999999999] r;\nh r;", f"line 5: register 'r' {LIMIT}"),
    ("qubits over the limit in all", HEAD3, lambda n: "qubit[61] r;", f"line 5: register 'r' {LIMIT}"),
    ("qubits at the limit", HEAD3, lambda n: "qubit[60] r;\nh r;\nbarrier;\nmeasure r;\nctrl(61) @ x "
     + ", ".join(f"r[{i}]" for i in range(60)) + ", q[0], q[1];", None),
    ("barrier over a huge register", HEAD2, lambda n: "qreg r[400000000];\nbarrier;", f"line 5: register 'r' {LIMIT}"),
    ("huge modifier", HEAD3, lambda n: "ctrl(900000000) @ x q[0];", CONTROLS),
    ("modifiers over the limit in all", HEAD3, lambda n: "ctrl(40) @ negctrl(23) @ x q[0];", CONTROLS),
    ("empty modifier", HEAD3, lambda n: "ctrl(000) @ x q[0];", "line 5: a control modifier needs at least one control"),
    ("classical bits over the limit", HEAD3, lambda n: "bit[2147483646] d;",
     "line 5: register 'd' takes the program beyond 2147483647 classical bits, the most it may declare"),
    ("classical bits at the limit", HEAD3, lambda n: "bit[2147483645] d;\nd[2147483644] = measure q[1];", None),
]


def outcome(head, body, n, reader):
    """The error text of reading the program, or None when it reads."""
    try:
        reader(head + body(n))
    except ValueError as exc:
        return str(exc)
    return None


def expected(error, n):
    return error(n) if callable(error) else error


@pytest.mark.parametrize("label, head, body, error", CRAFTED, ids=[c[0] for c in CRAFTED])
def test_crafted_text_is_refused_with_its_line_or_read(label, head, body, error):
    for reader in (GateChain.from_openqasm, GateChainPacked.from_openqasm):
        assert outcome(head, body, 1000, reader) == expected(error, 1000)


def test_crafted_text_of_a_quarter_million_characters_and_named_sizes_read_in_linear_time():
    # A reader quadratic in any of these shapes needs hours here, a linear
    # one seconds; the address-space cap catches anything built at the size
    # a program names rather than at the length of its text.
    skip_without_address_space_limits()
    result = run_python("""
        import importlib.util, os, resource, sys
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        sys.path.insert(0, os.path.dirname(os.path.dirname(sys.argv[1])))
        spec = importlib.util.spec_from_file_location("crafted", sys.argv[1])
        crafted = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(crafted)
        from zelvane.backend.gatechain.gatechain import GateChain
        n = 250_000
        for label, head, body, error in crafted.CRAFTED + crafted.SIZES:
            got = crafted.outcome(head, body, n, GateChain.from_openqasm)
            if got != crafted.expected(error, n):
                print(label, repr(got)[:200])
    """, __file__, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""


def test_writing_costs_what_the_gates_cost_not_the_declared_qubits():
    skip_without_address_space_limits()
    result = run_python("""
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        from zelvane.backend.gatechain.gatechain import GateChain
        from zelvane.backend.gatechain.packed import GateChainPacked
        n = 10**9
        for cls in (GateChain, GateChainPacked):
            seq = cls(n)
            seq.addMultiTargetGate("h", [n - 1])
            seq.add_gate(seq.gateCreator("cx", n - 1, control=[0]))
            print(seq.to_openqasm("r").splitlines()[2:])
            print(seq.to_openqasm2().splitlines()[2:])
    """, timeout=120)
    assert result.returncode == 0, result.stderr
    last = 10**9 - 1
    three = f"['qubit[{10**9}] r;', 'h r[{last}];', 'cx r[0], r[{last}];']"
    two = f"['qreg q[{10**9}];', 'h q[{last}];', 'cx q[0], q[{last}];']"
    assert result.stdout.splitlines() == [three, two] * 2

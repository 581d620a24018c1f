import sys

import pytest

from zelvane.backend.gatechain.gatechain import GateChain
from zelvane.backend.qasm import qasm, qasm2


@pytest.fixture
def writers(monkeypatch):
    """Replaces the outside functions with recorders returning `result`."""
    calls = []
    state = {"result": "text"}

    def record(name):
        def fn(*args, **kwargs):
            calls.append((name, args, kwargs))
            if isinstance(state["result"], BaseException):
                raise state["result"]
            return state["result"]
        return fn

    monkeypatch.setattr(qasm, "gate_sequence_to_qasm", record("to_qasm"))
    monkeypatch.setattr(qasm2, "gate_sequence_to_qasm2", record("to_qasm2"))
    monkeypatch.setattr(qasm, "gate_sequence_from_qasm", record("from_qasm"))
    return calls, state


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda s: s.to_openqasm(), ("to_qasm", {"qreg_name": "q"})),
        (lambda s: s.to_openqasm("r"), ("to_qasm", {"qreg_name": "r"})),
        (lambda s: s.to_openqasm(qreg_name=""), ("to_qasm", {"qreg_name": ""})),
        (lambda s: s.to_openqasm2(), ("to_qasm2", {"qreg_name": "q", "creg_name": "c"})),
        (lambda s: s.to_openqasm2("qr", "cr"), ("to_qasm2", {"qreg_name": "qr", "creg_name": "cr"})),
        (lambda s: s.to_openqasm2(creg_name="m"), ("to_qasm2", {"qreg_name": "q", "creg_name": "m"})),
    ],
)
def test_writers_get_the_receiver_and_the_names_by_keyword(writers, call, expected):
    calls, _ = writers
    seq = GateChain(2)
    assert call(seq) == "text"
    (name, args, kwargs), = calls
    assert (name, kwargs) == expected and len(args) == 1 and args[0] is seq
    assert list(kwargs) == list(expected[1])


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda s: s.to_openqasm(None), "Argument 'qreg_name' has incorrect type (expected str, got NoneType)"),
        (lambda s: s.to_openqasm(b"q"), "Argument 'qreg_name' has incorrect type (expected str, got bytes)"),
        (lambda s: s.to_openqasm2("q", 3), "Argument 'creg_name' has incorrect type (expected str, got int)"),
        (lambda s: s.to_openqasm2(3, 4), "Argument 'qreg_name' has incorrect type (expected str, got int)"),
        (lambda s: GateChain.from_openqasm(b"x"), "Argument 'qasm_code' has incorrect type (expected str, got bytes)"),
        (lambda s: s.to_openqasm("q", "c"), "GateChain.to_openqasm() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda s: s.to_openqasm2(qreg="q"), "GateChain.to_openqasm2() got an unexpected keyword argument 'qreg'"),
        (lambda s: GateChain.from_openqasm(), "GateChain.from_openqasm() missing 1 required positional argument: 'qasm_code'"),
    ],
)
def test_argument_errors_come_before_any_import_or_call(writers, monkeypatch, call, text):
    calls, _ = writers
    for name in ("zelvane.backend.qasm.qasm", "zelvane.backend.qasm.qasm2"):
        monkeypatch.delitem(sys.modules, name)
    with pytest.raises(TypeError) as info:
        call(GateChain(2))
    assert str(info.value) == text and calls == []
    assert "zelvane.backend.qasm.qasm" not in sys.modules and "zelvane.backend.qasm.qasm2" not in sys.modules


class Text(str):
    pass


@pytest.mark.parametrize("result, text", [(b"x", "Expected str, got bytes"), (Text("x"), "Expected str, got Text"),
                                          (3, "Expected str, got int")])
def test_writer_results_are_checked(writers, result, text):
    _, state = writers
    state["result"] = result
    for method in (GateChain(1).to_openqasm, GateChain(1).to_openqasm2):
        with pytest.raises(TypeError) as info:
            method()
        assert str(info.value) == text


def test_writer_may_return_none_and_outside_errors_pass_unchanged(writers):
    _, state = writers
    state["result"] = None
    assert GateChain(1).to_openqasm() is None and GateChain(1).to_openqasm2() is None
    error = KeyError("mine")
    state["result"] = error
    for call in (GateChain(1).to_openqasm, GateChain(1).to_openqasm2, lambda: GateChain.from_openqasm("x")):
        with pytest.raises(KeyError) as info:
            call()
        assert info.value is error


def test_from_openqasm_returns_the_readers_object_on_any_class(writers):
    calls, state = writers
    made = object()
    state["result"] = made

    class Mine(GateChain):
        pass

    assert Mine.from_openqasm("OPENQASM 3.0;") is made
    assert GateChain(2).from_openqasm("code") is made
    assert calls == [("from_qasm", ("OPENQASM 3.0;",), {}), ("from_qasm", ("code",), {})]


def test_the_outside_function_is_read_at_each_call(monkeypatch):
    seq = GateChain(1)
    monkeypatch.setattr(qasm, "gate_sequence_to_qasm", lambda s, *, qreg_name: "first")
    assert seq.to_openqasm() == "first"
    monkeypatch.setattr(qasm, "gate_sequence_to_qasm", lambda s, *, qreg_name: "second")
    assert seq.to_openqasm() == "second"
    monkeypatch.delattr(qasm, "gate_sequence_to_qasm")
    with pytest.raises(ImportError, match="cannot import name 'gate_sequence_to_qasm'"):
        seq.to_openqasm()

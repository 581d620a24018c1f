import importlib.util
import sys
from numbers import Integral

import numpy as np
import pytest

from zelvane.backend.gate import gatecore, validation
from zelvane.backend.gatechain import gatechain
from zelvane.backend.gatechain.gatechain import GateChain, GateChainBase

from helpers.isolated import run_python

MODULE = "zelvane.backend.gatechain.gatechain"




def test_namespace():
    names = {k for k in vars(gatechain) if not (k.startswith("__") and k.endswith("__"))}
    assert names == {"Integral", "QuantumGate", "validate_gate_parameters", "np", "_validate_decompose_levels",
                     "materialize_gate_sequence", "GateChainBase", "GateChain"}
    assert gatechain.Integral is Integral and gatechain.np is np
    assert gatechain.QuantumGate is gatecore.QuantumGate
    assert gatechain.validate_gate_parameters is validation.validate_gate_parameters
    assert not hasattr(gatechain, "__all__")
    assert GateChain.__module__ == GateChainBase.__module__ == MODULE


@pytest.mark.parametrize(
    "obj, summary",
    [
        (gatechain, "Gate sequence containers with builder and transformation helpers."),
        (GateChainBase, "Minimal ordered container of :class:`QuantumGate` objects."),
        (GateChain, "Extended gate sequence with builder, transformation, and composition methods."),
        (GateChainBase.__init__, "Initialize a GateChainBase."),
        (GateChainBase.data, "Return the internal list of gates (mutable reference)."),
        (GateChainBase.get_name, "Return the sequence name."),
        (GateChainBase.update_name, "Replace the sequence name."),
        (GateChainBase.add_gate, "Insert a gate at the end (default) or beginning of the sequence."),
        (GateChainBase.copy, "Return a shallow copy (gates list is copied, gate objects are shared)."),
        (GateChain.__init__, "Initialize a GateChain."),
        (GateChain.has_measurement, "Return whether this sequence contains a measurement operation."),
        (GateChain.gateCreator, "Create a validated :class:`QuantumGate` without eager matrix generation."),
        (GateChain.addMultiTargetGate, "Add the same gate independently to each qubit in *targets*."),
        (GateChain.measure, "Append a measurement pseudo-gate mapping qubits to classical bits."),
        (GateChain.to_openqasm, "Serialize this gate sequence to an OpenQASM 3.0 program string."),
        (GateChain.to_openqasm2, "Serialize this gate sequence to an OpenQASM 2.0 program string."),
        (GateChain.from_openqasm, "Parse OpenQASM code into a new :class:`GateChain`."),
    ],
)
def test_docstrings(obj, summary):
    doc = obj.__doc__
    assert doc.split("\n")[0] == summary
    if obj not in (gatechain, GateChainBase, GateChain, GateChain.has_measurement):
        assert ("Args:" in doc) or ("Returns:" in doc)
    if obj is GateChain.has_measurement:
        assert "Measurement gates inside nested block gates are included." in doc


ANNOTATIONS = [
    (GateChainBase.__init__, {"num_qubits": "int", "name": "str"}),
    (GateChainBase.data, {"return": "list[QuantumGate]"}),
    (GateChainBase.get_name, {"return": "str"}),
    (GateChainBase.update_name, {"name": "str"}),
    (GateChainBase.add_gate, {"gate": "QuantumGate", "prepend": "bool"}),
    (GateChainBase.copy, {"return": "GateChainBase"}),
    (GateChain.__init__, {"num_qubits": "int", "name": "str"}),
    (GateChain.has_measurement.fget, {"return": "bool"}),
    (GateChain.gateCreator, {"gate_id": "str", "return": "QuantumGate"}),
    (GateChain.addMultiTargetGate, {"gate_id": "str", "gate_name": "str", "prepend": "bool"}),
    (GateChain.reverse, {"return": "GateChain"}),
    (GateChain.repeat, {"times": "int", "return": "GateChain"}),
    (GateChain.inverse, {"return": "GateChain"}),
    (GateChain.dagger, {"return": "GateChain"}),
    (GateChain.decompose, {"return": "GateChain"}),
    (GateChain.measure, {}),
    (GateChain.control, {"num_control_qubits": "int", "return": "GateChain"}),
    (GateChain.append, {"gate_sequence": "GateChain"}),
    (GateChain.check_new_name, {"end": "str", "return": "bool"}),
    (GateChain.to_openqasm, {"qreg_name": "str", "return": "str"}),
    (GateChain.to_openqasm2, {"qreg_name": "str", "creg_name": "str", "return": "str"}),
    (GateChain.from_openqasm, {"qasm_code": "str", "return": "GateChain"}),
    (gatechain._validate_decompose_levels, {"return": "int"}),
    (gatechain.materialize_gate_sequence, {"return": "tuple[QuantumGate, ...]"}),
]


@pytest.mark.parametrize("fn, expected", ANNOTATIONS)
def test_annotations_are_kept_as_strings_in_order(fn, expected):
    assert list(fn.__annotations__.items()) == list(expected.items())


def test_methods_bind_like_functions():
    seq = GateChain(2, "s")
    assert seq.get_name.__annotations__ == {"return": "str"}
    assert GateChain.get_name(seq) == "s"
    assert GateChain.__dict__["from_openqasm"].__func__.__qualname__ == "GateChain.from_openqasm"
    assert GateChain.copy.__qualname__ == "GateChainBase.copy" and GateChain.reverse.__name__ == "reverse"

    class Duck:
        _name = "duck"

    assert GateChain.get_name(Duck()) == "duck"  # any instance binds, as with Python functions


def test_class_bodies_in_order():
    assert [k for k in GateChainBase.__dict__ if not k.startswith("__") or k == "__init__"] == [
        "__init__", "data", "get_name", "update_name", "add_gate", "copy"]
    assert [k for k in GateChain.__dict__ if not k.startswith("__") or k == "__init__"] == [
        "__init__", "has_measurement", "gateCreator", "addMultiTargetGate", "reverse", "repeat", "inverse",
        "dagger", "decompose", "measure", "control", "append", "check_new_name", "to_openqasm", "to_openqasm2",
        "from_openqasm"]


def test_second_initialisation_is_refused():
    spec = importlib.util.find_spec(MODULE)
    fresh = importlib.util.module_from_spec(spec)
    with pytest.raises(RuntimeError) as info:
        spec.loader.exec_module(fresh)
    assert str(info.value) == "Module 'gatechain' has already been imported. Re-initialisation is not supported."
    assert sys.modules[MODULE] is gatechain and GateChain(1).get_name() == "Sequence"


def test_sequences_pickle_and_subclass():
    import pickle

    seq = GateChain(2, "p")
    seq.addMultiTargetGate("h", [0, 1])
    back = pickle.loads(pickle.dumps(seq))
    assert type(back) is GateChain and back.get_name() == "p" and back.data() == seq.data()


def test_loads_and_builds_without_the_qasm_modules():
    result = run_python(
        """
        import sys
        sys.modules["zelvane.backend.qasm"] = None  # unimportable
        from zelvane.backend.gatechain.gatechain import GateChain
        seq = GateChain(2)
        seq.addMultiTargetGate("h", [0, 1])
        seq.measure([0], [0])
        print(len(seq.data()), seq.has_measurement, seq.reverse().get_name())
        for call in (lambda: seq.to_openqasm(), lambda: seq.to_openqasm2(),
                     lambda: GateChain.from_openqasm("OPENQASM 3.0;"), lambda: seq.to_openqasm(b"q")):
            try:
                call()
            except ImportError:
                print("ImportError")
            except Exception as exc:
                print(type(exc).__name__)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["3", "True", "Sequence_reversed", "ImportError", "ImportError", "ImportError",
                                     "TypeError"]


def test_missing_validation_module_fails_the_import():
    result = run_python(
        """
        import sys
        sys.modules["zelvane.backend.gate.validation"] = None
        try:
            import zelvane.backend.gatechain.gatechain
        except ImportError as exc:
            print("ImportError")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["ImportError"]

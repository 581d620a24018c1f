import importlib.util
import sys
from collections.abc import Sequence
from numbers import Integral

import numpy as np
import pytest

from helpers.isolated import run_python
from zelvane.backend.gate import gatecore, validation
from zelvane.backend.gate.gatecore import QuantumGate

MODULE = "zelvane.backend.gate.gatecore"


def test_module_namespace():
    assert gatecore.__doc__ == "Core immutable and memory-efficient quantum-gate data structures."
    assert gatecore.Sequence is Sequence and gatecore.Integral is Integral and gatecore.np is np
    assert gatecore.validate_gate_parameters is validation.validate_gate_parameters
    assert gatecore._to_int_tuple.__doc__ == "Convert an integer or integer collection to a tuple."
    assert QuantumGate.__module__ == MODULE
    assert QuantumGate.replace.__doc__ == "Return a gate with selected public attributes replaced."
    assert QuantumGate.matrix.__doc__ == "Return the canonical CPU complex128 primitive/base matrix on demand."


def test_second_initialisation_is_refused():
    spec = importlib.util.find_spec(MODULE)
    fresh = importlib.util.module_from_spec(spec)
    with pytest.raises(RuntimeError) as info:
        spec.loader.exec_module(fresh)
    assert str(info.value) == (
        "Module 'gatecore' has already been imported. Re-initialisation is not supported."
    )
    assert sys.modules[MODULE] is gatecore
    assert QuantumGate("x", 0).target == (0,)


def test_failed_dependency_import_propagates_unchanged():
    result = run_python(
        """
        import sys
        sys.modules["zelvane.backend.gate.validation"] = None
        try:
            import zelvane.backend.gate.gatecore
        except ImportError as exc:
            print(type(exc).__name__, exc)
        # A start-up that failed did not initialise the module: it may run again.
        del sys.modules["zelvane.backend.gate.validation"]
        from zelvane.backend.gate.gatecore import QuantumGate
        print(QuantumGate("x", 0).target)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "ModuleNotFoundError import of zelvane.backend.gate.validation halted; None in sys.modules",
        "(0,)",
    ]


def test_module_globals_are_read_at_call_time(monkeypatch):
    class FakeSequence:
        pass

    monkeypatch.setattr(gatecore, "Sequence", FakeSequence)
    with pytest.raises(TypeError, match="block_gate_sequence must be"):
        QuantumGate("block", [0], block_gate_sequence=range(0))
    monkeypatch.undo()

    monkeypatch.delattr(gatecore, "validate_gate_parameters")
    with pytest.raises(NameError, match="validate_gate_parameters"):
        QuantumGate("x", 0)

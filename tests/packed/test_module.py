import importlib.util
import sys
from collections.abc import MutableSequence, Sequence

import numpy as np
import pytest

from helpers.isolated import run_python
from zelvane.backend.gate import validation
from zelvane.backend.gate.gatecore import QuantumGate
from zelvane.backend.gatechain import packed
from zelvane.backend.gatechain.packed import GateChainPacked, _PackedBlockView, _PackedDataProxy

MODULE = "zelvane.backend.gatechain.packed"


def test_namespace_and_classes():
    assert packed.__doc__ == "Python compatibility facade for the native packed gate sequence."
    assert packed.__all__ == ["GateChainPacked"]
    assert packed.MutableSequence is MutableSequence and packed.Sequence is Sequence and packed.np is np
    assert packed.QuantumGate is QuantumGate
    assert packed.validate_gate_parameters is validation.validate_gate_parameters
    assert callable(packed._validate_decompose_levels)
    assert GateChainPacked.__bases__ == (object,)
    assert GateChainPacked.__doc__ == "Memory-efficient C++ gate sequence with the ``GateChain`` API."
    assert _PackedBlockView.__bases__ == (Sequence,)
    assert _PackedBlockView.__doc__ == "Read-only, lazy child-sequence view retained by a block snapshot."
    assert _PackedDataProxy.__bases__ == (MutableSequence,)
    assert _PackedDataProxy.__doc__ == "List-like mutable view over a :class:`GateChainPacked`."
    for cls in (GateChainPacked, _PackedBlockView, _PackedDataProxy):
        assert cls.__module__ == MODULE
    assert not issubclass(GateChainPacked, Sequence)
    assert GateChainPacked.__dict__["dagger"] is GateChainPacked.__dict__["inverse"]
    assert GateChainPacked.storage_bytes.__doc__ == "Return native record/auxiliary storage allocated by this sequence."
    assert GateChainPacked.storage_breakdown.__doc__ == (
        "Return native record, auxiliary, resource, and string-table bytes.")
    assert GateChainPacked.from_openqasm.__doc__ == (
        "Parse OpenQASM and encode the resulting gates into packed storage.")


def test_class_body_order():
    members = [k for k in GateChainPacked.__dict__ if not k.startswith("__") or k in (
        "__init__", "__len__", "__iter__", "__getitem__", "__copy__", "__deepcopy__")]
    assert members == [
        "__init__", "_packed_store_native", "_data", "storage_bytes", "storage_breakdown", "version",
        "has_measurement", "__len__", "__iter__", "__getitem__", "_snapshot_native", "_normalize_index",
        "_require_gate", "_set_gate", "_delete_gate", "_insert_gate", "data", "get_name", "update_name",
        "add_gate", "gateCreator", "addMultiTargetGate", "copy", "__copy__", "__deepcopy__", "check_new_name",
        "reverse", "repeat", "inverse", "dagger", "_decomposed_child", "decompose", "measure", "control",
        "append", "to_openqasm", "to_openqasm2", "from_openqasm"]


def test_second_initialisation_is_refused():
    spec = importlib.util.find_spec(MODULE)
    fresh = importlib.util.module_from_spec(spec)
    with pytest.raises(RuntimeError) as info:
        spec.loader.exec_module(fresh)
    assert str(info.value) == "Module 'packed' has already been imported. Re-initialisation is not supported."
    assert sys.modules[MODULE] is packed


# Runs in a fresh interpreter with the store module made unimportable, or
# present without its class; the packed module must load either way.
NATIVE_TYPE_SCRIPT = """
import sys
{setup}
from zelvane.backend.gatechain.packed import GateChainPacked
try:
    GateChainPacked(2)
except ImportError as exc:
    print(type(exc).__name__, "|", exc, "|", type(exc.__cause__).__name__)
print(GateChainPacked(2, _native=[])._native)
"""


@pytest.mark.parametrize("setup, message, cause", [
    ("sys.modules['zelvane.backend.cgates.svkern'] = None",
     "gate_storage='packed' requires the zelvane C++ extension.", "ModuleNotFoundError"),
    ("from zelvane.backend.cgates import svkern; del svkern.GateChainPackedNative",
     "The installed zelvane C++ extension does not provide GateChainPackedNative. Rebuild or reinstall zelvane.",
     "NoneType"),
    ("from zelvane.backend.cgates import svkern; svkern.GateChainPackedNative = None",
     "The installed zelvane C++ extension does not provide GateChainPackedNative. Rebuild or reinstall zelvane.",
     "NoneType"),
])
def test_native_type_import_errors(setup, message, cause):
    result = run_python(NATIVE_TYPE_SCRIPT.format(setup=setup))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"ImportError | {message} | {cause}", "[]"]


def test_native_type_is_retried_after_a_failed_import():
    result = run_python(f"""
        import sys
        sys.modules['zelvane.backend.cgates.svkern'] = None
        from zelvane.backend.gatechain import packed
        try:
            packed._native_type()
        except ImportError:
            pass
        del sys.modules['zelvane.backend.cgates.svkern']
        print(packed._native_type().__name__, len(packed.GateChainPacked(1)))
        """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["GateChainPackedNative", "0"]


@pytest.mark.parametrize("member, expected", [
    ("__init__", {"num_qubits": "int", "name": "str"}),
    ("_snapshot_native", {"index": "int", "return": "QuantumGate"}),
    ("_normalize_index", {"index": "int", "return": "int"}),
    ("get_name", {"return": "str"}),
    ("update_name", {"name": "str"}),
    ("gateCreator", {"gate_id": "str"}),
    ("addMultiTargetGate", {"gate_id": "str", "gate_name": "str", "prepend": "bool"}),
    ("check_new_name", {"end": "str", "return": "str"}),
    ("repeat", {"times": "int"}),
    ("_decomposed_child", {"block": "QuantumGate", "child": "QuantumGate", "return": "QuantumGate"}),
    ("control", {"num_control_qubits": "int"}),
    ("to_openqasm", {"qreg_name": "str", "return": "str"}),
    ("to_openqasm2", {"qreg_name": "str", "creg_name": "str", "return": "str"}),
    ("from_openqasm", {"qasm_code": "str"}),
])
def test_annotations(member, expected):
    assert getattr(GateChainPacked, member).__annotations__ == expected
    assert getattr(GateChainPacked(1), member).__annotations__ == expected


def test_list_view_constructor_annotation():
    assert _PackedDataProxy.__init__.__annotations__ == {"owner": "GateChainPacked"}

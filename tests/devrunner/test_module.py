import concurrent.futures
import importlib.util
import sys

import numpy as np
import pytest

from zelvane.backend.execution import devrunner, executorbase
from zelvane.backend.execution.devrunner import CuCircuitExecutor
from zelvane.backend.gate.gatecore import QuantumGate

from helpers.isolated import run_python

MODULE = "zelvane.backend.execution.devrunner"


def test_module_namespace_in_order():
    own = [k for k in vars(devrunner) if not k.startswith("__")]
    assert own == ["BaseCircuitExecutor", "ExecutionResult", "ThreadPoolExecutor", "np", "QuantumGate",
                   "INT_TWO", "CuCircuitExecutor"]
    assert devrunner.__doc__ is None
    assert devrunner.BaseCircuitExecutor is executorbase.BaseCircuitExecutor
    assert devrunner.ExecutionResult is executorbase.ExecutionResult
    assert devrunner.ThreadPoolExecutor is concurrent.futures.ThreadPoolExecutor
    assert devrunner.np is np and devrunner.QuantumGate is QuantumGate
    assert devrunner.INT_TWO == 2 and type(devrunner.INT_TWO) is int


def test_class_layout():
    cls = CuCircuitExecutor
    assert cls.__bases__ == (executorbase.BaseCircuitExecutor,)
    assert type(cls) is type(executorbase.BaseCircuitExecutor)
    assert cls.__doc__ is None and cls.__module__ == MODULE
    methods = [k for k, v in vars(cls).items() if not k.startswith("__") and callable(getattr(cls, k))]
    assert methods == ["run", "_execute_sequence", "_execute_sequence_double_buffered", "sample_terminal",
                       "_iter_flatten_sequence", "_remap_block_child", "_apply_measure_cuda", "_is_zero_state",
                       "_apply_backend_gate", "_measure"]
    names = list(vars(cls))
    assert names.index("__init__") < names.index("run") < names.index("_execute_sequence")
    assert cls._GATE_CHUNK_SIZE == 8192 and cls._MAX_FUSION_GATES == 512
    assert isinstance(vars(cls)["_remap_block_child"], staticmethod)


def test_docstrings_and_annotations():
    cls = CuCircuitExecutor
    assert cls._execute_sequence.__doc__.splitlines()[0] == (
        "Apply a gate sequence to a CUDA device state using bounded chunks.")
    assert cls._execute_sequence_double_buffered.__doc__ == (
        "Overlap CPU preparation of chunk N+1 with CUDA execution of N.")
    assert cls.sample_terminal.__doc__ == "Sample on-device once and collapse to the last sampled outcome."
    assert cls._iter_flatten_sequence.__doc__ == "Yield primitive gates while remapping block gate qubits lazily."
    doc = cls._measure.__doc__
    assert doc.startswith("Perform a projective measurement and collapse the statevector.")
    assert "Args:" in doc and "Returns:" in doc
    for name in ("run", "_is_zero_state", "_apply_measure_cuda", "_apply_backend_gate", "_remap_block_child"):
        assert not getattr(cls, name).__doc__, name
    assert cls.__init__.__annotations__ == {"device": "str", "seed": "int | None"}
    assert cls.run.__annotations__ == {"return": "ExecutionResult"}
    assert cls._measure.__annotations__ == {"target_indices": "tuple"}
    assert cls.run.__qualname__ == "CuCircuitExecutor.run"


@pytest.mark.parametrize("call, message", [
    (lambda ex: ex.run(), "CuCircuitExecutor.run() missing 1 required positional argument: 'circuit'"),
    (lambda ex: ex.run(1, 2, 3), "CuCircuitExecutor.run() takes from 2 to 3 positional arguments but 4 were given"),
    (lambda ex: ex.run(1, colour=2), "CuCircuitExecutor.run() got an unexpected keyword argument 'colour'"),
    (lambda ex: ex._execute_sequence([], None, False),
     "CuCircuitExecutor._execute_sequence() takes 3 positional arguments but 4 were given"),
    (lambda ex: ex._measure(2, [1, 0, 0, 0]),
     "CuCircuitExecutor._measure() missing 1 required positional argument: 'target_indices'"),
    (lambda ex: ex._remap_block_child(1),
     "CuCircuitExecutor._remap_block_child() missing 1 required positional argument: 'child_gate'"),
    (lambda ex: ex._apply_backend_gate(1, 2),
     "CuCircuitExecutor._apply_backend_gate() missing 1 required positional argument: 'n'"),
])
def test_bad_calls_use_the_interpreters_wording(executor, call, message):
    with pytest.raises(TypeError) as info:
        call(executor)
    assert str(info.value) == message


def test_second_initialisation_is_refused():
    spec = importlib.util.find_spec(MODULE)
    fresh = importlib.util.module_from_spec(spec)
    with pytest.raises(RuntimeError) as info:
        spec.loader.exec_module(fresh)
    assert str(info.value) == "Module 'devrunner' has already been imported. Re-initialisation is not supported."
    assert sys.modules[MODULE] is devrunner


@pytest.mark.parametrize("blocked", ["zelvane.backend.execution.executorbase", "zelvane.backend.gate.gatecore",
                                     "concurrent.futures"])
def test_failed_dependency_import_propagates(blocked):
    result = run_python(f"""
        import sys
        sys.modules["{blocked}"] = None
        try:
            import {MODULE}
        except ImportError as exc:
            print(type(exc).__name__, exc)
        print("{MODULE}" in sys.modules)
        """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        f"ModuleNotFoundError import of {blocked} halted; None in sys.modules", "False"]


def test_companion_is_not_imported_at_load():
    result = run_python(f"""
        import sys
        import {MODULE}
        print(any(name.startswith("zelvane_cu12") for name in sys.modules))
        """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "False"


def test_executor_base_platform_layer():
    base = executorbase.BaseCircuitExecutor(backend="b", device="d", dtype="t", seed=3)
    assert (base.backend, base.device, base.dtype, base.seed, base.measure_endian) == ("b", "d", "t", 3, "little")
    assert base.rng.random() == np.random.default_rng(3).random()
    result = executorbase.ExecutionResult(backend_state=1, classical_results_map={0: 1})
    with pytest.raises(AttributeError):
        result.backend_state = 2
    assert result == executorbase.ExecutionResult(1, {0: 1})

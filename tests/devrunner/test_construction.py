import sys
import types

import numpy as np
import pytest

from zelvane.backend.execution import executorbase
from zelvane.backend.execution.devrunner import CuCircuitExecutor

MISSING = 'CUDA backend requires zelvane-cu12. Install it with: pip install "zelvane[cuda]"'


@pytest.fixture
def base_calls(monkeypatch):
    """Records the keywords each base constructor call receives."""
    calls = []
    original = executorbase.BaseCircuitExecutor.__init__

    def recording(self, *args, **kwargs):
        calls.append((args, dict(kwargs), list(kwargs)))
        original(self, *args, **kwargs)

    monkeypatch.setattr(executorbase.BaseCircuitExecutor, "__init__", recording)
    return calls


def test_defaults_reach_the_base_as_keywords(companion, base_calls):
    ex = CuCircuitExecutor()
    assert base_calls == [((), {"backend": "cpp", "device": "gpu", "dtype": np.complex128, "seed": 42},
                           ["backend", "device", "dtype", "seed"])]
    assert ex.cuvkern is companion.module
    assert (ex.backend, ex.device, ex.dtype, ex.seed, ex.measure_endian) == (
        "cpp", "gpu", np.complex128, 42, "little")


class Number:
    """Supports the number protocol, and int() of it is 11."""

    def __index__(self):
        return 11


@pytest.mark.parametrize("seed, expected", [
    (7.9, 7), (True, 1), (None, None), (np.int64(5), 5), (2 ** 80, 2 ** 80), (Number(), 11),
])
def test_seed_conversion(companion, base_calls, seed, expected):
    CuCircuitExecutor(seed=seed)
    got = base_calls[0][1]["seed"]
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"seed": "7"}, TypeError, "Argument 'seed' has incorrect type (expected int, got str)"),
    ({"seed": [1]}, TypeError, "Argument 'seed' has incorrect type (expected int, got list)"),
    ({"seed": float("nan")}, ValueError, "cannot convert float NaN to integer"),
    ({"seed": 1j}, TypeError, None),
    ({"device": None}, TypeError, "Argument 'device' has incorrect type (expected str, got NoneType)"),
    ({"device": 5}, TypeError, "Argument 'device' has incorrect type (expected str, got int)"),
    ({"device": np.str_("gpu")}, TypeError,
     "Argument 'device' has incorrect type (expected str, got str_). Subclasses of built-in types are refused."),
    # The seed is checked first.
    ({"seed": "7", "device": 5}, TypeError, "Argument 'seed' has incorrect type (expected int, got str)"),
])
def test_refused_arguments_never_reach_the_base(companion, base_calls, kwargs, error, message):
    with pytest.raises(error) as info:
        CuCircuitExecutor(**kwargs)
    if message is not None:
        assert str(info.value) == message
    assert base_calls == []


def test_positional_arguments_and_unknown_backend_values_pass_unchanged(companion, base_calls):
    marker = object()
    CuCircuitExecutor(marker, "cuda:1", np.complex64, 3)
    assert base_calls[0][1] == {"backend": marker, "device": "cuda:1", "dtype": np.complex64, "seed": 3}


def test_missing_companion(monkeypatch, base_calls):
    monkeypatch.delitem(sys.modules, "zelvane_cu12", raising=False)
    monkeypatch.delitem(sys.modules, "zelvane_cu12.cuvkern", raising=False)
    with pytest.raises(ImportError) as info:
        CuCircuitExecutor()
    assert type(info.value) is ImportError and str(info.value) == MISSING
    assert type(info.value.__cause__) is ModuleNotFoundError
    assert info.value.__cause__.name == "zelvane_cu12"
    assert info.value.__suppress_context__
    # The base constructor ran before the companion was looked for.
    assert len(base_calls) == 1


def test_package_without_the_module(monkeypatch):
    package = types.ModuleType("zelvane_cu12")
    package.__path__ = []
    monkeypatch.setitem(sys.modules, "zelvane_cu12", package)
    monkeypatch.delitem(sys.modules, "zelvane_cu12.cuvkern", raising=False)
    with pytest.raises(ImportError) as info:
        CuCircuitExecutor()
    assert str(info.value) == MISSING
    assert isinstance(info.value.__cause__, ImportError)
    assert "cuvkern" in str(info.value.__cause__)


def test_other_import_errors_propagate_unchanged(monkeypatch):
    class Exploding(types.ModuleType):
        def __getattr__(self, name):
            raise ZeroDivisionError(name)

    monkeypatch.setitem(sys.modules, "zelvane_cu12", Exploding("zelvane_cu12"))
    with pytest.raises(ZeroDivisionError):
        CuCircuitExecutor()


def test_companion_is_imported_at_every_construction(monkeypatch, companion):
    first = CuCircuitExecutor()
    replacement = types.ModuleType("zelvane_cu12.cuvkern")
    sys.modules["zelvane_cu12"].cuvkern = replacement
    second = CuCircuitExecutor()
    assert first.cuvkern is companion.module and second.cuvkern is replacement
    monkeypatch.delitem(sys.modules, "zelvane_cu12")
    monkeypatch.delitem(sys.modules, "zelvane_cu12.cuvkern")
    with pytest.raises(ImportError):
        CuCircuitExecutor()


def test_submodule_imported_on_demand(monkeypatch, companion):
    # A package that does not bind the module as an attribute: the import
    # system finds it in sys.modules, as `from package import module` does.
    package = types.ModuleType("zelvane_cu12")
    package.__path__ = []
    monkeypatch.setitem(sys.modules, "zelvane_cu12", package)
    assert CuCircuitExecutor().cuvkern is companion.module


def test_subclasses_and_super(companion, base_calls):
    class Plain(CuCircuitExecutor):
        pass

    class Grand(Plain):
        def __init__(self, **kwargs):
            self.before = True
            super().__init__(**kwargs)

    assert Plain(seed=1).cuvkern is companion.module
    g = Grand(device="x")
    assert g.before and g.device == "x" and g.cuvkern is companion.module
    assert [c[1]["seed"] for c in base_calls] == [1, 42]


def test_base_init_is_looked_up_at_each_call(companion, monkeypatch):
    seen = []
    monkeypatch.setattr(executorbase.BaseCircuitExecutor, "__init__",
                        lambda self, **kw: seen.append(sorted(kw)))
    CuCircuitExecutor()
    assert seen == [["backend", "device", "dtype", "seed"]]

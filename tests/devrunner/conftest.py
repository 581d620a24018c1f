import sys
import types

import pytest

from zelvane.backend.execution.devrunner import CuCircuitExecutor

from helpers.gpu_companion import Companion


@pytest.fixture
def companion(monkeypatch):
    """Installs a fresh stand-in as `zelvane_cu12.cuvkern` for one test."""
    comp = Companion()
    package = types.ModuleType("zelvane_cu12")
    package.__path__ = []
    package.cuvkern = comp.module
    monkeypatch.setitem(sys.modules, "zelvane_cu12", package)
    monkeypatch.setitem(sys.modules, "zelvane_cu12.cuvkern", comp.module)
    return comp


@pytest.fixture
def executor(companion):
    return CuCircuitExecutor()


class Circuit:
    """The two things the executor reads of a circuit."""

    def __init__(self, n, gates):
        self.n = n
        self.gates = gates
        self.gate_sequence = types.SimpleNamespace(data=lambda: self.gates)

    def get_num_qubits(self):
        return self.n


@pytest.fixture
def circuit():
    return Circuit

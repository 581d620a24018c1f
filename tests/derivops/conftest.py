import numpy as np
import pytest
import scipy.sparse as sp

from zelvane.library.equation.differential_operator import derivops


class RecordingCircuit:
    """A circuit double that records how it is made and what is appended."""

    made = []

    def __init__(self, n, **kwargs):
        self.n = n
        self.kwargs = kwargs
        self.appended = []
        RecordingCircuit.made.append(self)

    def append(self, sub, qubits, *args, **kwargs):
        self.appended.append((sub, qubits, args, kwargs))

    def data(self):
        appended = self.appended

        class Data:
            def data(self):
                return appended

        return Data()


@pytest.fixture
def recording_circuit(monkeypatch):
    RecordingCircuit.made = []
    monkeypatch.setattr(derivops, "Circuit", RecordingCircuit)
    return RecordingCircuit


@pytest.fixture
def module_reads(monkeypatch):
    """Replaces the module's np and sp with spies; returns the (name, attribute) reads they see."""
    seen = []

    class Spy:
        def __init__(self, inner, name):
            self._inner, self._name = inner, name

        def __getattr__(self, attr):
            seen.append((self._name, attr))
            return getattr(self._inner, attr)

    monkeypatch.setattr(derivops, "np", Spy(np, "np"))
    monkeypatch.setattr(derivops, "sp", Spy(sp, "sp"))
    return seen

import pytest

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

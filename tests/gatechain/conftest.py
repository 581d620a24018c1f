import pytest

from zelvane.backend.gatechain.gatechain import GateChain


class Recording(GateChain):
    """A GateChain subclass that logs the calls the sequence makes on itself
    (and on the sequences it derives) before doing the inherited work."""

    log = None

    def _note(self, *entry):
        if Recording.log is not None:
            Recording.log.append(entry)

    def gateCreator(self, *args, **kwargs):
        self._note("gateCreator", args, kwargs)
        return super().gateCreator(*args, **kwargs)

    def add_gate(self, *args, **kwargs):
        self._note("add_gate", args, kwargs)
        return super().add_gate(*args, **kwargs)

    def check_new_name(self, end):
        self._note("check_new_name", end)
        return super().check_new_name(end)

    def copy(self):
        self._note("copy")
        return super().copy()

    def append(self, *args, **kwargs):
        self._note("append", args, kwargs)
        return super().append(*args, **kwargs)

    def decompose(self, *args, **kwargs):
        self._note("decompose", args, kwargs)
        return super().decompose(*args, **kwargs)

    def get_name(self):
        self._note("get_name")
        return super().get_name()

    def update_name(self, name):
        self._note("update_name", name)
        return super().update_name(name)


@pytest.fixture
def recording():
    Recording.log = []
    yield Recording
    Recording.log = None

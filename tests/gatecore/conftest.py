from collections.abc import Sequence

import pytest


class ChildView(Sequence):
    """A read-only child sequence that is neither a list nor a tuple: only
    len and indexing, like the packed sequence's child view."""

    def __init__(self, items):
        self._items = list(items)

    def __len__(self):
        return len(self._items)

    def __getitem__(self, i):
        return self._items[i]


@pytest.fixture
def child_view():
    return ChildView

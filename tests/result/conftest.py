import pytest

from helpers.density_results import CountingState
from zelvane.backend.density_matrix.result import DensityMatrixResult


@pytest.fixture
def counting():
    """A result over a counting state, and the state's read counts."""
    def make(matrix):
        state = CountingState(matrix)
        return DensityMatrixResult(state), state.calls
    return make

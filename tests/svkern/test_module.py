import pytest

from zelvane.backend.cgates import svkern


def test_openmp_queries():
    assert svkern.openmp_enabled() is True
    assert svkern.max_threads() >= 1
    with pytest.raises(TypeError):
        svkern.openmp_enabled(1)

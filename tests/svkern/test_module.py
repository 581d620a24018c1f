import importlib
import sys

import numpy as np
import pytest

from helpers.isolated import run_python
from zelvane.backend.cgates import svkern

LITTLE = [
    "x_little", "h_little", "z_little", "y_little", "s_little", "sdag_little", "sqrtx_little",
    "sqrtxdag_little", "sqrty_little", "sqrtydag_little", "phase_little", "rx_little", "ry_little",
    "rz_little", "u_little", "unitary_little", "swap_little",
]
# What the other parts of the module register.
OTHERS = {
    "GateChainPackedNative", "execute_gate_sequence_packed", "test",
    "h", "x", "y", "s", "sdag", "z", "phase", "rx", "ry", "rz", "u", "swap",
}


def public_names():
    return [k for k in vars(svkern) if not k.startswith("__")]


def test_little_endian_functions_and_queries_are_registered_in_order():
    names = [k for k in public_names() if k not in OTHERS]
    assert names == LITTLE + ["openmp_enabled", "max_threads"]
    assert svkern.__doc__ is None


def test_openmp_queries():
    assert svkern.openmp_enabled() is True
    assert svkern.max_threads() >= 1
    for query in (svkern.openmp_enabled, svkern.max_threads):
        with pytest.raises(TypeError):
            query(1)


KEYWORDS = {
    **{name: dict(target_index=0) for name in LITTLE[:10]},
    **{name: dict(target_index=0, parameter=0.5) for name in LITTLE[10:14]},
    "u_little": dict(target_index=0, parameters=[0.1, 0.2, 0.3]),
    "unitary_little": dict(target_indices=[1, 0], matrix=np.eye(4)),
    "swap_little": dict(target_indices=[0, 1]),
}


@pytest.mark.parametrize("name", LITTLE)
def test_called_by_keywords_with_runopenmp_defaulting_to_true(name):
    function = getattr(svkern, name)
    state = np.ones(4, dtype=np.complex64)
    result = function(n=2, state=state, control_indices=[], control_sequence=[], **KEYWORDS[name])
    assert result is state
    assert function.__doc__.splitlines()[0].endswith("runopenmp: bool = True) -> numpy.ndarray")


def test_keyword_call_of_the_three_angles():
    state = np.zeros(2, dtype=np.complex128)
    state[0] = 1
    svkern.u_little(n=1, state=state, control_indices=[], control_sequence=[], target_index=0,
                    parameters=[np.pi, 0.0, 0.0], runopenmp=False)
    assert abs(state[1]) == pytest.approx(1)
    with pytest.raises(TypeError):
        svkern.u_little(1, state, [], [], 0, parameter=[0.0, 0.0, 0.0])


def test_import_again_returns_the_first_module():
    name = svkern.__name__
    del sys.modules[name]
    try:
        again = importlib.import_module(name)
        assert again is svkern
    finally:
        sys.modules[name] = svkern


SUB_INTERPRETER_IMPORT = """
    import sys, _xxsubinterpreters as interpreters
    name, order = sys.argv[1], sys.argv[2]
    if order == "main first":
        __import__(name)
    sub = interpreters.create()
    try:
        interpreters.run_string(sub, "import " + name)
    except interpreters.RunFailedError as exc:
        print(exc)
    else:
        print("imported")
"""


@pytest.mark.parametrize("order", ["main first", "sub-interpreter first"])
@pytest.mark.parametrize("module", ["zelvane.backend.cgates.svkern", "zelvane.backend.density_kernels.dmkern",
                                    "zelvane.backend.gate.gatecore", "zelvane.backend.gatechain.gatechain",
                                    "zelvane.backend.gatechain.packed",
                                    "zelvane.backend.density_matrix.result",
                                    "zelvane.backend.execution.devrunner"])
def test_sub_interpreters_are_refused_before_start_up(module, order):
    result = run_python(SUB_INTERPRETER_IMPORT, module, order, timeout=60)
    assert result.returncode == 0, result.stderr
    assert "ImportError" in result.stdout and "more than one interpreter" in result.stdout

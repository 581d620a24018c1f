"""Kernels in a process forked after threaded kernels ran (multiprocessing's
default start method on Linux)."""

import os

from helpers.isolated import run_python

# The parent runs every kind of kernel on a thread team, then forks; the child
# runs them again and must finish with the parent's bits.
FORKED = """
    import hashlib, os
    import numpy as np
    from zelvane.backend.cgates import svkern
    from zelvane.backend.density_kernels import dmkern

    class H:
        id = "h"; target = (0,); control = (); control_state = (); parameter = None; has_stored_matrix = False

    def digest():
        state = np.zeros(2 ** 18, np.complex128)
        state[0] = 1
        svkern.h_little(18, state, [], [], 0, True)
        svkern.unitary_little(18, state, [], [], [1, 2], np.eye(4)[::-1].copy(), True)
        store = svkern.GateChainPackedNative()
        store.append_fields("rx", (3,), None, None, (0.3,), None, None, None, None)
        store.append_fields("swap", (0, 4), None, None, None, None, None, None, None)
        svkern.execute_gate_sequence_packed(18, state, store)
        rho = np.zeros((2 ** 8, 2 ** 8), np.complex128)
        rho[0, 0] = 1
        dmkern.run_density_operations(rho, 8, [H()])
        return hashlib.sha256(state.tobytes() + rho.tobytes()).hexdigest()

    parent = digest()
    pid = os.fork()
    if pid == 0:
        os._exit(0 if digest() == parent else 3)
    _, status = os.waitpid(pid, 0)
    print("child exit", os.waitstatus_to_exitcode(status), "threads", svkern.max_threads())
"""


def test_kernels_run_serially_in_a_forked_child():
    result = run_python(FORKED, timeout=60, env=dict(os.environ, OMP_NUM_THREADS="4"))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "child exit 0 threads 4\n"

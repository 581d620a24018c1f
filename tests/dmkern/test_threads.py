import os
import subprocess
import sys
import textwrap

import pytest

# Every kernel on n qubits, given first on the command line; prints a digest of
# each final state.
CIRCUIT = textwrap.dedent(
    """
    import hashlib
    import sys
    import numpy as np
    from zelvane.backend.density_kernels import dmkern

    class Op:
        def __init__(self, **attributes):
            self.control, self.control_state, self.parameter, self.has_stored_matrix = (), (), None, False
            self.__dict__.update(attributes)

    def gate(id, target, control=(), state=None, parameter=None, matrix=None):
        return Op(id=id, target=tuple(target), control=tuple(control),
                  control_state=tuple(state if state is not None else [1] * len(control)),
                  parameter=parameter, has_stored_matrix=matrix is not None, stored_matrix=matrix)

    def kraus(target, matrices, name=None):
        op = Op(operation_kind="kraus", target=tuple(target), kraus_matrices=matrices)
        if name:
            op.channel_name = name
        return op

    rng = np.random.default_rng(7)
    def rand(d):
        return rng.standard_normal((d, d)) + 1j * rng.standard_normal((d, d))

    p = 0.3
    I2, X, Z = np.eye(2), np.array([[0, 1], [1, 0]]), np.diag([1, -1])
    operations = [
        gate("h", [0]), gate("ch", [5], [1], [0]), gate("unitary", [3], [6, 2], [1, 0], matrix=rand(2) / 2),
        gate("unitary", [6, 1], [4], [0], matrix=rand(4) / 3), gate("unitary", [2, 5, 0], matrix=rand(8) / 4),
        gate("rx", [4], parameter=[0.3]), gate("u", [2], [0], parameter=[0.1, 0.2, 0.3]),
        gate("rz", [3], parameter=[0.7]), gate("cp", [1], [5], [0], parameter=[1.3]), gate("t", [6]),
        gate("gphase", [2], [4], parameter=[0.4]), gate("cx", [0], [6]), gate("swap", [1, 4], [3], [0]),
        kraus([2], np.array([np.sqrt(1 - p) * I2, np.sqrt(p) * X]), "bit_flip"),
        kraus([5], np.array([np.sqrt(1 - p) * I2, np.sqrt(p) * Z]), "phase_flip"),
        kraus([1], np.array([np.diag([1, np.sqrt(1 - p)]), [[0, np.sqrt(p)], [0, 0]]]), "amplitude_damping"),
        kraus([6, 0], np.array([rand(4) / 3, rand(4) / 3])),
        kraus([3, 5, 1], np.array([rand(8) / 5])),
    ]
    n = int(sys.argv[1])
    for dtype in (np.complex64, np.complex128):
        rho = (rand(2**n) / 2**n).astype(dtype)
        dmkern.run_density_operations(rho, n, operations)
        print(hashlib.sha256(rho.tobytes()).hexdigest())
    """
)


def _digests(threads, n):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    result = subprocess.run([sys.executable, "-c", CIRCUIT, str(n)], env=env, capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


# 7 qubits: beyond the single-thread limit of the multi-target kernels, but
# teams stay small (a thread gets a MiB of matrix or its worth in products);
# 9 qubits: every kernel has work for several threads, cut unevenly by three.
@pytest.mark.parametrize("n", [7, 9])
@pytest.mark.parametrize("threads", [2, 3])
def test_results_are_bit_identical_across_thread_counts(threads, n):
    serial = _digests(1, n)
    assert len(serial) == 2
    assert _digests(threads, n) == serial

"""Time per operation of the density-matrix kernels, serially and with all threads.

Each figure is also given as a ratio to one read-and-write pass over the same
matrix (numpy.multiply(rho, 1, out=rho)). Run: python bench/dmkern_bench.py

The team column needs idle cores: libgomp's threads spin while they wait, so
a team as large as the machine stalls for whole scheduler time slices (some
milliseconds per parallel region) as soon as other processes run. The load
average is printed with the figures for that reason.
"""

import os
import subprocess
import sys
import time

import numpy as np

SIZES = (8, 10, 12)
DTYPES = (np.complex64, np.complex128)


class Op:
    def __init__(self, **attributes):
        self.control, self.control_state, self.parameter, self.has_stored_matrix = (), (), None, False
        self.__dict__.update(attributes)


def gate(id, target, control=(), parameter=None, matrix=None):
    return Op(id=id, target=tuple(target), control=tuple(control), control_state=(1,) * len(control),
              parameter=parameter, has_stored_matrix=matrix is not None, stored_matrix=matrix)


def kraus(target, matrices, name=None):
    op = Op(operation_kind="kraus", target=tuple(target), kraus_matrices=np.asarray(matrices, dtype=complex))
    if name:
        op.channel_name = name
    return op


def operations(n):
    rng = np.random.default_rng(1)
    q, r = np.linalg.qr(rng.standard_normal((4, 4)) + 1j * rng.standard_normal((4, 4)))
    u1 = np.linalg.qr(rng.standard_normal((2, 2)) + 1j * rng.standard_normal((2, 2)))[0]
    p = 0.2
    i2, x, y, z = np.eye(2), np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1, -1])
    mid, low = n // 2, 1
    general = [np.sqrt(0.7) * np.eye(4), np.sqrt(0.1) * np.kron(x, x), np.sqrt(0.1) * np.kron(z, z), np.sqrt(0.1) * q]
    return [
        ("1-target unitary", gate("unitary", [mid], matrix=u1)),
        ("controlled x", gate("cx", [mid], [low])),
        ("rz", gate("rz", [mid], parameter=[0.3])),
        ("2-target matrix", gate("unitary", [mid, low], matrix=q)),
        ("bit_flip", kraus([mid], [np.sqrt(1 - p) * i2, np.sqrt(p) * x], "bit_flip")),
        ("phase_flip", kraus([mid], [np.sqrt(1 - p) * i2, np.sqrt(p) * z], "phase_flip")),
        ("depolarizing", kraus([mid], [np.sqrt(1 - 3 * p / 4) * i2] + [np.sqrt(p / 4) * m for m in (x, y, z)], "depolarizing")),
        ("amplitude_damping", kraus([mid], [np.diag([1, np.sqrt(1 - p)]), [[0, np.sqrt(p)], [0, 0]]], "amplitude_damping")),
        ("phase_damping", kraus([mid], [np.sqrt(1 - p) * i2, np.sqrt(p) * np.diag([1, 0]), np.sqrt(p) * np.diag([0, 1])], "phase_damping")),
        ("2-qubit Kraus map", kraus([mid, low], general)),
    ]


def best_time(action, budget=0.5, least=3):
    times = []
    start = time.perf_counter()
    while len(times) < least or time.perf_counter() - start < budget:
        t0 = time.perf_counter()
        action()
        times.append(time.perf_counter() - t0)
        if len(times) >= 50:
            break
    return min(times)


def child():
    from zelvane.backend.density_kernels import dmkern

    for n in SIZES:
        for dtype in DTYPES:
            dim = 2**n
            rho = np.zeros((dim, dim), dtype=dtype)
            rho[:] = 1.0 / dim
            first = rho.copy()
            base = best_time(lambda: np.multiply(rho, 1, out=rho))
            for label, op in operations(n):
                # From the same matrix each time: channels take it towards a
                # fixed point, through subnormal numbers (many times slower)
                # after a few hundred calls in complex64.
                np.copyto(rho, first)
                seconds = best_time(lambda: dmkern.run_density_operations(rho, n, [op]))
                print(f"{n}\t{np.dtype(dtype).name}\t{label}\t{seconds}\t{base}")


def main():
    threads = os.cpu_count() or 1
    rows = {}
    load_before = os.getloadavg()
    for setting in (1, threads):
        env = dict(os.environ, OMP_NUM_THREADS=str(setting))
        output = subprocess.run([sys.executable, __file__, "--child"], env=env, check=True,
                                capture_output=True, text=True).stdout
        for line in output.splitlines():
            n, dtype, label, seconds, base = line.split("\t")
            rows.setdefault((int(n), dtype, label), {})[setting] = (float(seconds), float(base))
    print(f"1-minute load average: {load_before[0]:.1f} before, {os.getloadavg()[0]:.1f} after")
    print(f"{'n':>3} {'dtype':<11} {'operation':<19} {'serial ms':>10} {'x pass':>7} "
          f"{f'{threads} thr ms':>10} {'x pass':>7}")
    for (n, dtype, label), figures in rows.items():
        serial, serial_base = figures[1]
        parallel, parallel_base = figures[threads]
        print(f"{n:>3} {dtype:<11} {label:<19} {serial * 1e3:>10.3f} {serial / serial_base:>7.2f} "
              f"{parallel * 1e3:>10.3f} {parallel / parallel_base:>7.2f}")


if __name__ == "__main__":
    child() if "--child" in sys.argv else main()

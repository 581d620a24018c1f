"""The kernels as processors without AVX2 run them. The baseline build
handles short runs and far groups its own way, so on a machine with AVX2
the kernel tests run again in a process kept on the baseline build."""

import os
import subprocess
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parent.parent
KERNEL_TESTS = [
    "svkern/test_little_values.py",
    "svkern/test_little_paths.py",
    "svkern/test_big_endian.py",
    "svkern/test_packed_exec.py",
    "dmkern",
]


def test_the_baseline_build_passes_the_kernel_tests(probe):
    env = dict(os.environ, ZELVANE_NO_AVX2="1")
    # The probe asks the processor as the kernel modules do.
    which = [sys.executable, "-c", "import importlib.util as u, sys; s = u.spec_from_file_location('objmod_probe', "
             "sys.argv[1]); m = u.module_from_spec(s); s.loader.exec_module(m); print(m.cpu_has_avx2())",
             probe.__file__]
    assert subprocess.run(which, env=env, capture_output=True, text=True, check=True).stdout.split() == ["False"]
    # The far-target cases take gigabytes and test the loops' indexing, which
    # both builds share.
    command = [sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider", "-k", "not far and not FAR",
               *(str(TESTS / name) for name in KERNEL_TESTS)]
    done = subprocess.run(command, env=env, cwd=TESTS.parent, capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stdout[-4000:] + done.stderr[-2000:]
    assert " passed" in done.stdout

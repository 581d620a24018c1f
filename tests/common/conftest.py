"""Builds the test-only extension ``objmod_probe`` from the shared native
headers, once per build directory: later sessions only rebuild what changed."""

import importlib.util
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PROBE_SOURCE = Path(__file__).resolve().parent / "probe"
PROBE_BUILD = ROOT / "build" / "objmod-probe"


def _build_tools():
    try:
        import pybind11
    except ImportError:
        return None
    cmake = shutil.which("cmake")
    if cmake is None:
        return None
    return cmake, pybind11.get_cmake_dir()


def _run(command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        pytest.fail(f"{command[:3]} failed:\n{done.stdout}\n{done.stderr}", pytrace=False)


@pytest.fixture(scope="session")
def probe():
    tools = _build_tools()
    if tools is None:
        pytest.skip("building the probe module needs pybind11 and cmake in this environment")
    cmake, pybind11_dir = tools
    configure = [cmake, "-S", str(PROBE_SOURCE), "-B", str(PROBE_BUILD), "-DCMAKE_BUILD_TYPE=Release",
                 f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11_dir}",
                 f"-DZELVANE_COMMON_DIR={ROOT / 'native' / 'common'}"]
    if not (PROBE_BUILD / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    _run(configure)
    _run([cmake, "--build", str(PROBE_BUILD)])
    [library] = PROBE_BUILD.glob("objmod_probe*.so")
    spec = importlib.util.spec_from_file_location("objmod_probe", library)
    module = importlib.util.module_from_spec(spec)
    sys.modules["objmod_probe"] = module  # pickling finds classes through sys.modules
    spec.loader.exec_module(module)
    return module

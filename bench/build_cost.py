"""What a clean build of the package costs: CPU, wall time and the longest steps.

Builds each given source in a fresh temporary directory, exactly as the
README's install does (pip, scikit-build-core, CMake, Ninja, the project's
default Release build), but with the compiler cache off, so that every unit is
compiled. For each build it prints user + sys CPU time of the whole build
(compilers, linker and pip together), the wall time, and the longest compile
and link steps, by CPU time (each step is run through this script, which
notes what it costs) and by wall time (from Ninja's log); then the figures of
the later builds as ratios to the first.

    python bench/build_cost.py                      # 01dff8a against the working tree
    python bench/build_cost.py main HEAD            # any git revisions
    python bench/build_cost.py --keep /tmp/wheels   # keep each build's wheel
    python bench/build_cost.py --steps 0            # every step, not the six costliest

A source is a git revision or "tree" (the working tree as it stands,
uncommitted files included). CPU time is the figure to compare: on a machine
shared with other builds, wall time and the length of each step grow with the
load (printed before and after each build), while the work done stays the
same, and so is the CPU time of each step. Give the builds in both orders to
see the remaining drift.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
BASELINE = "01dff8a"


def load_average():
    return "load " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def export(source, into):
    """Copies the files of `source` (a revision, or "tree") into `into`."""
    into.mkdir(parents=True)
    if source == "tree":
        listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                                cwd=REPO, check=True, capture_output=True).stdout
        for name in filter(None, listed.decode().split("\0")):
            path = REPO / name
            if path.is_file():
                (into / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(path, into / name)
    else:
        archive = subprocess.run(["git", "archive", "--format=tar", source], cwd=REPO, check=True,
                                 capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", str(into)], input=archive, check=True)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def ninja_steps(build_dir):
    """(seconds, output) of every step in the last Ninja run, longest first."""
    steps = {}
    for log in build_dir.rglob(".ninja_log"):
        for line in log.read_text().splitlines()[1:]:
            start, end, _, output, _ = line.split("\t")
            steps[output] = (int(end) - int(start)) / 1000
    return sorted(((t, name) for name, t in steps.items()), reverse=True)


def run_step(log, command):
    """Runs one compile or link command and notes its CPU time in `log`."""
    cpu0 = children_cpu()
    code = subprocess.call(command)
    output = command[command.index("-o") + 1] if "-o" in command else command[-1]
    with open(log, "a") as f:
        f.write(f"{children_cpu() - cpu0:.3f}\t{output}\n")
    return code


def step_cpu(log):
    """(CPU seconds, output) of every step, most costly first."""
    steps = []
    for line in Path(log).read_text().splitlines():
        seconds, output = line.split("\t", 1)
        steps.append((float(seconds), output))
    return sorted(steps, reverse=True)


def build(source, work, keep, shown=6):
    src, build_dir, wheel_dir = work / "src", work / "build", work / "wheel"
    export(source, src)
    log = work / "steps"
    launcher = f"{sys.executable};{__file__};--step;{log}"
    env = dict(os.environ, CCACHE_DISABLE="1", CMAKE_CXX_COMPILER_LAUNCHER=launcher,
               CMAKE_ARGS=f"-DCMAKE_CXX_LINKER_LAUNCHER={launcher}")
    command = [sys.executable, "-m", "pip", "wheel", "--quiet", "--no-build-isolation", "--no-deps",
               f"--config-settings=build-dir={build_dir}", "-w", str(wheel_dir), str(src)]
    print(f"{source}: building ({load_average()})", flush=True)
    cpu0, wall0 = children_cpu(), time.perf_counter()
    subprocess.run(command, env=env, check=True)
    cpu, wall = children_cpu() - cpu0, time.perf_counter() - wall0
    steps, costs = ninja_steps(build_dir), step_cpu(log)
    print(f"{source}: cpu {cpu:.0f} s, wall {wall:.0f} s, {len(steps)} steps ({load_average()})")
    print("  longest steps by CPU time:")
    for seconds, name in costs[:shown or None]:
        print(f"    {seconds:7.1f} s  {name}")
    print("  longest steps by wall time:")
    for seconds, name in steps[:shown or None]:
        print(f"    {seconds:7.1f} s  {name}")
    if keep:
        target = Path(keep) / source.replace("/", "_")
        target.mkdir(parents=True, exist_ok=True)
        for wheel in wheel_dir.glob("*.whl"):
            shutil.copy2(wheel, target)
    return {"cpu": cpu, "wall": wall, "longest cpu": costs[0][0], "longest wall": steps[0][0]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sources", nargs="*", default=[BASELINE, "tree"])
    parser.add_argument("--keep", help="directory to copy each build's wheel into")
    parser.add_argument("--steps", type=int, default=6, help="steps to list per build (0: all)")
    args = parser.parse_args()
    results = {}
    for source in args.sources:
        with tempfile.TemporaryDirectory(prefix="build_cost_") as work:
            results[source] = build(source, Path(work), args.keep, args.steps)
    first = args.sources[0]
    print(f"ratios to {first} ({load_average()}):")
    for source in args.sources[1:]:
        ratios = "  ".join(f"{key} {results[source][key] / results[first][key]:.2f}"
                           for key in ("cpu", "wall", "longest cpu", "longest wall"))
        print(f"  {source}: {ratios}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--step"]:
        sys.exit(run_step(sys.argv[2], sys.argv[3:]))
    main()

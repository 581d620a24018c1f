import pathlib
import subprocess
import sys

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "ghz.py"


def test_ghz_demo_prints_two_equal_probabilities():
    out = subprocess.run([sys.executable, str(EXAMPLE), "4"], capture_output=True, text=True, check=True).stdout
    rows = [line.split() for line in out.splitlines() if line.strip().startswith("|")]
    assert len(rows) == 16
    assert {row[0]: row[1] for row in rows if row[1] != "0.000000"} == {"|0000>": "0.500000", "|1111>": "0.500000"}

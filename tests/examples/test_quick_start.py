"""The CI script runs the README's quick-start commands as they are written."""

from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def quick_start_commands():
    section = ROOT.joinpath("README.md").read_text().split("## Quick start", 1)[1].split("\n## ", 1)[0]
    return [line.strip() for line in section.splitlines() if line.startswith("    ")]


def test_ci_runs_the_readme_commands_verbatim():
    commands = quick_start_commands()
    assert len(commands) == 2
    assert "examples/ghz.py" in commands[0] and "pytest" in commands[1]
    ci_lines = ROOT.joinpath(".ci", "run").read_text().splitlines()
    for command in commands:
        assert any(line.startswith(command) for line in ci_lines), command

"""Executor base class and run result record shared by the circuit executors.

The base keeps the settings it is given as plain instance attributes and
checks none of them; each executor validates what it needs before calling it.
"""

from dataclasses import dataclass
from typing import Any

import numpy as np

__all__ = ["BaseCircuitExecutor", "ExecutionResult"]


class BaseCircuitExecutor:
    """Settings and the random generator every executor draws from."""

    def __init__(self, backend="cpp", device="cpu", dtype=np.complex128, seed=None):
        self.backend = backend
        self.device = device
        self.dtype = dtype
        self.seed = seed
        self.measure_endian = "little"
        self.rng = np.random.default_rng(seed)


@dataclass(frozen=True)
class ExecutionResult:
    """What a run hands back: the backend's final state and the measured bits."""

    backend_state: Any
    classical_results_map: dict

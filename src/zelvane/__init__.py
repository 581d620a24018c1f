"""zelvane: quantum-circuit simulation with a native core."""

__version__ = "0.1.0"

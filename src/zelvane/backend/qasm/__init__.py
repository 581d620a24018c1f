"""OpenQASM 2.0 and 3.0 text for gate sequences: the writers of ``qasm``
(3.0) and ``qasm2`` (2.0) and the reader of ``qasm``."""

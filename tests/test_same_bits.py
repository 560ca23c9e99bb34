"""The same 100,000 inputs of every routine give the same bits on every processor and
interpreter: every bit of every result, and every exception's type and message, hash to the
digest recorded below (made on x86-64). The inputs come from integer arithmetic and correctly
rounded operations alone, so that they are the same everywhere: random values, edge values
(zeros of both signs, not-a-number, infinities, huge and tiny numbers) and points near the
loop's closure limit and near the neck's gimbal lock. The sign and payload of a not-a-number
result are the processor's own (which operand's NaN an operation passes on, and the sign of
a new one, differ between x86-64 and ARM64): they are neither compared nor fed back into
inputs. `python tests/test_same_bits.py` prints the digests of the module it imports."""

from __future__ import annotations

import hashlib
import math
from collections.abc import Callable
from typing import Any

import numpy as np
import pytest

import vornalt_torso_kinematics as vtk
import vornalt_torso_motion as motion

N = 100_000
EDGES = [0.0, -0.0, math.nan, math.inf, -math.inf, 1e300, -1e300, 5e-324, -2.2e-308, 1e-9,
         math.pi / 2, -math.pi / 2, math.pi, -math.pi, 1.0, -1.0]
ARMS = [vtk.VornaltArmKinematics.default_left(), vtk.VornaltArmKinematics.default_right(),
        vtk.VornaltArmKinematics.from_json('[0.9, 0.45, "negative", true]'),
        vtk.VornaltArmKinematics(arm_arc=0.5, coupler_arc=0.8)]
NECK = vtk.VornaltNeckKinematics()


def arm(i: int) -> Any:
    return ARMS[i % len(ARMS)]


def uniform(stream: int, n: int = N) -> np.ndarray:
    """n numbers in [0, 1) from splitmix64: integer arithmetic and exact scaling only."""
    z = (np.arange(n, dtype=np.uint64) + np.uint64(stream << 32)) * np.uint64(0x9E3779B97F4A7C15)
    z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return ((z ^ (z >> np.uint64(31))) >> np.uint64(11)).astype(np.float64) * 2.0**-53


def values(stream: int, scale: float, n: int = N) -> list[float]:
    """Uniform in [-scale, scale), one in eight replaced by an edge value."""
    x = (uniform(stream, n) * 2.0 - 1.0) * scale
    edge = uniform(stream + 1, n) < 0.125
    x[edge] = np.array(EDGES)[(uniform(stream + 2, n) * len(EDGES)).astype(int)][edge]
    return x.tolist()


def closure_limit(one: Any, theta_a: float) -> list[float]:
    """The last theta_b in [0, pi] at which the loop still closes, and floats around it."""
    lo, hi = 0.0, math.pi
    if not one.is_reachable_joints(theta_a, lo) or one.is_reachable_joints(theta_a, hi):
        return []
    while math.nextafter(lo, hi) < hi:
        mid = lo + (hi - lo) / 2
        lo, hi = (mid, hi) if one.is_reachable_joints(theta_a, mid) else (lo, mid)
    return [lo - 1e-9, lo - 1e-12, math.nextafter(lo, 0.0), lo, hi, hi + 1e-12]


def joints(stream: int) -> list[tuple[float, float]]:
    pairs = list(zip(values(stream, 3.5), values(stream + 3, 3.5)))
    limit = [(a, b) for k, a in enumerate(values(stream + 6, 2.0, 100)) if math.isfinite(a)
             for b in closure_limit(arm(k), a)]
    pairs[:len(limit)] = limit
    return pairs


def matrices(stream: int) -> list[list[list[float]]]:
    """Rotations the arms reach, randomly perturbed or not, and random matrices with
    edge values; one in eight is pushed next to the neck's gimbal lock (|r[2][0]| near 1)."""
    entries = np.array(values(stream, 1.5, 9 * N)).reshape(N, 3, 3)
    nudge = np.array(values(stream + 3, 1e-6, 9 * N)).reshape(N, 3, 3)
    for i, (a, b) in enumerate(joints(stream + 6)[: N // 2]):
        if arm(i).is_reachable_joints(a, b):
            entries[i] = arm(i).fk(a, b)
            if i % 3 == 0:
                entries[i] += nudge[i]
    entries[np.isnan(entries)] = math.nan
    lock = uniform(stream + 15) < 0.125
    entries[lock, 2, 0] = np.where(entries[lock, 2, 0] < 0, -1.0, 1.0) - np.abs(nudge[lock, 0, 0])
    return entries.tolist()


def vectors(stream: int) -> list[list[float]]:
    """Directions the arms point in, at random scales, and random vectors."""
    out = np.array(values(stream, 1.5, 3 * N)).reshape(N, 3)
    scale = values(stream + 3, 4.0)
    for i, (a, b) in enumerate(joints(stream + 6)[: N // 2]):
        if arm(i).is_reachable_joints(a, b):
            out[i] = arm(i).direction(a, b)
            if i % 2:
                out[i] *= scale[i]
    out[np.isnan(out)] = math.nan
    return out.tolist()


def neck_joints(stream: int) -> list[list[float]]:
    out = np.array(values(stream, 4.0, 3 * N)).reshape(N, 3)
    lock = uniform(stream + 3) < 0.125
    out[lock, 1] = np.where(out[lock, 1] < 0, -math.pi / 2, math.pi / 2) + np.array(
        values(stream + 6, 1e-5))[lock]
    return out.tolist()


ROUTINES: dict[str, tuple[Callable[[int], list[Any]], Callable[[int, Any], Any]]] = {
    "fk": (joints, lambda i, x: arm(i).fk(*x)),
    "direction": (joints, lambda i, x: arm(i).direction(*x)),
    "is_reachable_joints": (joints, lambda i, x: arm(i).is_reachable_joints(*x)),
    "ik": (matrices, lambda i, x: arm(i).ik(x)),
    "is_reachable_orientation": (matrices, lambda i, x: arm(i).is_reachable_orientation(x)),
    "ik_from_direction": (vectors, lambda i, x: arm(i).ik_from_direction(x)),
    "ik_from_direction_near": (vectors, lambda i, x: arm(i).ik_from_direction(x, near=(
        x[0] * 2.0, -x[1]))),
    "is_reachable_direction": (vectors, lambda i, x: arm(i).is_reachable_direction(x)),
    "neck_fk": (neck_joints, lambda i, x: NECK.fk(x)),
    "neck_ik": (matrices, lambda i, x: NECK.ik(x)),
}
# The companion's own routines; every list of solutions padded to four rows of NaN.
COMPANION: dict[str, tuple[Callable[[int], list[Any]], Callable[[int, Any], Any]]] = {
    "pointing_jacobian": (joints, lambda i, x: motion.pointing_jacobian(arm(i), *x)),
    "pointing_solutions": (vectors, lambda i, x: (motion.pointing_solutions(arm(i), x) + [
        (math.nan, math.nan)] * 4)[:4]),
    "stretch_margin": (joints, lambda i, x: motion.stretch_margin(arm(i), *x)),
}
# Each routine's inputs come from its own streams, in this order.
STREAMS = sorted(ROUTINES) + sorted(COMPANION)
ROUTINES.update(COMPANION)


def digest(name: str) -> str:
    inputs, call = ROUTINES[name]
    results: list[Any] = []
    errors = []
    for i, x in enumerate(inputs(STREAMS.index(name) * 16)):
        try:
            results.append(call(i, x))
        except (RuntimeError, ValueError) as exc:
            errors.append((i, type(exc).__name__, str(exc)))
            results.append(None)
    shape = next(np.shape(r) for r in results if r is not None)
    bits = np.array([np.zeros(shape) if r is None else r for r in results], dtype=np.float64)
    bits[np.isnan(bits)] = math.nan
    return hashlib.sha256(bits.tobytes() + repr(errors).encode()).hexdigest()[:32]


DIGESTS = {
    'direction': 'b96be2e0ebd3ea4dba9979b102a6fcfc',
    'fk': 'd0b32728a5630e7bd3e3c36e93f7f425',
    'ik': 'c3adb75d8dc73d3adfb86fbfbdf84ba0',
    'ik_from_direction': 'feb73136bc0f93e731ac417ffe2bf45e',
    'ik_from_direction_near': '6f7fcf75f0033fe796086218fbbb0080',
    'is_reachable_direction': '7d19f2804a37ce74ed42123e29d2e12e',
    'is_reachable_joints': '597779b7e4887857ccefb52e708e9342',
    'is_reachable_orientation': '35bec356d3090e85c95ec9418949e42b',
    'neck_fk': '4bf273182e5d75e8170bd44b6cf60586',
    'neck_ik': '8f5ceee334d33a0c7d927fdfc5f95a47',
    'pointing_jacobian': '5da496f908e16d18fa5046a6e5396f3d',
    'pointing_solutions': '11313834eec1836f0a0629577ea8a636',
    'stretch_margin': 'e0c7827460794ccbef2035fc05206baf',
}


@pytest.mark.parametrize("name", sorted(ROUTINES))
def test_the_same_inputs_give_the_same_bits_everywhere(name: str) -> None:
    assert digest(name) == DIGESTS[name]


if __name__ == "__main__":
    for routine in sorted(ROUTINES):
        print(f"    {routine!r}: {digest(routine)!r},")

"""Pointing safely and in bulk with the arms and neck of vornalt_torso_kinematics: every joint
pair that points along a direction, the pointing Jacobian, the margin to the stretch limit, and
the kinematics over numpy arrays."""

from collections.abc import Sequence

import numpy
from numpy.typing import NDArray
from vornalt_torso_kinematics import VornaltArmKinematics

def pointing_solutions(arm: VornaltArmKinematics, v3: Sequence[float]) -> list[tuple[float, float]]:
    """Every distinct joint pair `(θ_A, θ_B)` whose pointing direction lies within 1e-6 of
    `v3` normalised, in the order the arm's inverse kinematics considers them; empty
    when the direction is unreachable. `ik_from_direction` picks one of these."""

def pointing_jacobian(
    arm: VornaltArmKinematics, theta_a: float, theta_b: float
) -> NDArray[numpy.float64]:
    """The 3×2 array of ∂v_3/∂θ_A (column 0) and ∂v_3/∂θ_B (column 1) at `(θ_A, θ_B)`.
    Raises `RuntimeError` where the loop does not close; it grows without bound
    towards the stretch limit."""

def stretch_margin(arm: VornaltArmKinematics, theta_a: float, theta_b: float) -> float:
    """How far, in radians of arc, the input-arm tips can move apart or together at
    `(θ_A, θ_B)` before the loop stops closing: positive where it closes, negative
    where it does not, NaN for an input that is not finite."""

def directions(
    arm: VornaltArmKinematics, thetas: NDArray[numpy.float64]
) -> tuple[NDArray[numpy.float64], NDArray[numpy.bool]]:
    """`arm.direction` over the rows of an (N, 2) float64 array of `(θ_A, θ_B)`: the
    (N, 3) pointing directions and an (N,) boolean array `ok`; a row whose loop does
    not close is NaN, with `ok` False."""

def ik_from_directions(
    arm: VornaltArmKinematics, v3s: NDArray[numpy.float64], near: NDArray[numpy.float64] | None = None
) -> tuple[NDArray[numpy.float64], NDArray[numpy.bool]]:
    """`arm.ik_from_direction` over the rows of an (N, 3) float64 array of directions,
    each with the matching row of `near`, an (N, 2) array, when given: the (N, 2)
    joint pairs and an (N,) boolean array `ok`; an unreachable row is NaN, with `ok`
    False."""

def neck_fk(joints: NDArray[numpy.float64]) -> NDArray[numpy.float64]:
    """`VornaltNeckKinematics.fk` over the rows of an (N, 3) float64 array
    of `[yaw, pitch, roll]`: the (N, 3, 3) rotations."""

def neck_ik(
    rotations: NDArray[numpy.float64],
) -> tuple[NDArray[numpy.float64], NDArray[numpy.bool]]:
    """`VornaltNeckKinematics.ik` over an (N, 3, 3) float64 array of rotations: the (N, 3)
    `(yaw, pitch, roll)` rows and an (N,) boolean array `ok`; a row in gimbal lock is
    NaN, with `ok` False."""

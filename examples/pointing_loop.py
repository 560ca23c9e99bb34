"""A 500 Hz loop that points the left arm at a target moving on a circle, and stays safe.

The target circles a direction of the arm's workspace once every two seconds. Each tick, the
plain way, `arm.ik_from_direction(target, near=previous)`, takes the solution nearest to the
previous joint pair. Where the arm's current solution runs into the stretch limit (the input-arm
tips as far apart as the coupler lets them be), that solution ends, and the nearest one left
lies far away: one tick moves joint B by 0.8 rad, 400 rad/s. The loop here watches the margin
to that limit (vornalt_torso_motion.stretch_margin), warns while it is thin, and refuses any
step larger than MAX_STEP, holding the arm where it is instead.

Usage: python examples/pointing_loop.py [--picture PATH]
With --picture, it also draws the joint-space map coloured by stretch margin, the target's
trajectory and the tick where the nearest solution jumps (docs/images/pointing_edge.png).
"""

from __future__ import annotations

import argparse
import math
from pathlib import Path

import numpy as np
import vornalt_torso_motion as motion
from numpy.typing import NDArray
from vornalt_torso_kinematics import VornaltArmKinematics

RATE_HZ = 500
PERIOD_S = 2.0
# The circle: 0.05 rad of arc around the direction the arm points in at this joint pair.
CENTRE_JOINTS = (-1.5, 0.75)
RADIUS = 0.05
# The largest joint step the loop accepts in one tick (25 rad/s at 500 Hz), and the margin
# below which it warns.
MAX_STEP = 0.05
THIN_MARGIN = 1e-3


def circle(arm: VornaltArmKinematics) -> NDArray[np.float64]:
    """The target's direction at every tick of one turn, as an (N, 3) array."""
    centre = np.array(arm.direction(*CENTRE_JOINTS))
    across = np.cross(centre, [0.0, 0.0, 1.0])
    across /= np.linalg.norm(across)
    up = np.cross(centre, across)
    t = np.arange(int(RATE_HZ * PERIOD_S)) * (2.0 * math.pi / (RATE_HZ * PERIOD_S))
    turn = np.cos(t)[:, None] * across + np.sin(t)[:, None] * up
    return np.asarray(math.cos(RADIUS) * centre + math.sin(RADIUS) * turn, dtype=np.float64)


def step_size(a: tuple[float, float], b: tuple[float, float]) -> float:
    return max(abs(a[0] - b[0]), abs(a[1] - b[1]))


def track(arm: VornaltArmKinematics, targets: NDArray[np.float64]) -> list[tuple[float, float]]:
    """Follows the targets tick by tick; returns the joint pair commanded at each tick."""
    reachable = motion.ik_from_directions(arm, targets)[1]
    print(f"{len(targets)} ticks at {RATE_HZ} Hz; every target reachable: {bool(reachable.all())}")
    joints = arm.ik_from_direction(targets[0].tolist())
    commanded = [joints]
    thin = False
    held: list[int] = []
    for tick, target in enumerate(targets[1:].tolist(), start=1):
        nearest = arm.ik_from_direction(target, near=joints)
        step = step_size(nearest, joints)
        margin = motion.stretch_margin(arm, *joints)
        if margin < THIN_MARGIN and not thin:
            print(f"tick {tick}: stretch margin {margin:.2e} rad, below {THIN_MARGIN:g}")
        thin = margin < THIN_MARGIN
        if step > MAX_STEP:
            if not held:
                others = motion.pointing_solutions(arm, target)
                print(f"tick {tick}: refused a step of {step:.2f} rad (theta_b {joints[1]:+.3f} "
                      f"-> {nearest[1]:+.3f}, {step * RATE_HZ:.0f} rad/s) at margin {margin:.1e}"
                      f" rad; {len(others)} solution(s) point at the target: holding")
            held.append(tick)
            commanded.append(joints)
            continue
        if held:
            print(f"tick {tick}: moving again after holding for {len(held)} ticks")
            held = []
        joints = nearest
        commanded.append(joints)
    return commanded


def draw(arm: VornaltArmKinematics, targets: NDArray[np.float64],
         commanded: list[tuple[float, float]], path: Path) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import TwoSlopeNorm

    a = np.linspace(-2.2, -0.8, 281)
    b = np.linspace(-0.3, 1.3, 321)
    margin = np.array([[motion.stretch_margin(arm, x, y) for x in a] for y in b])
    fig, ax = plt.subplots(figsize=(8.4, 6.6))
    mesh = ax.pcolormesh(a, b, margin, cmap="RdBu", shading="auto",
                         norm=TwoSlopeNorm(0.0, vmin=-0.5, vmax=0.5))
    ax.contour(a, b, margin, levels=[0.0], colors="black", linewidths=1.0)
    fig.colorbar(mesh, ax=ax, label="stretch margin (rad); below 0 the loop does not close")
    # Every joint pair that points at the target, tick by tick.
    every = np.array([s for v in targets.tolist() for s in motion.pointing_solutions(arm, v)])
    ax.plot(every[:, 0], every[:, 1], ".", color="0.35", markersize=1.0,
            label="every solution for the circling target")
    path_a = [p[0] for p in commanded]
    path_b = [p[1] for p in commanded]
    ax.plot(path_a, path_b, "-", color="#e07a5f", linewidth=2.2,
            label="commanded (steps above 0.05 rad refused)")
    # The tick where the nearest solution jumps.
    previous = commanded[0]
    for target in targets[1:].tolist():
        nearest = arm.ik_from_direction(target, near=previous)
        if step_size(nearest, previous) > MAX_STEP:
            ax.annotate("", xy=nearest, xytext=previous,
                        arrowprops={"arrowstyle": "->", "color": "#3d405b", "linewidth": 1.8})
            ax.plot(*previous, "o", color="#3d405b", markersize=6,
                    label=f"near= jumps {step_size(nearest, previous):.2f} rad in one tick")
            break
        previous = nearest
    ax.set_xlabel("θ_A (rad)")
    ax.set_ylabel("θ_B (rad)")
    ax.set_title("Left arm: a target circling at 0.5 Hz, tracked at 500 Hz")
    ax.legend(loc="upper left", fontsize=8)
    fig.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(path, dpi=100)
    plt.close(fig)
    print(f"wrote {path}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0] if __doc__ else None)
    parser.add_argument("--picture", type=Path, default=None)
    options = parser.parse_args()
    arm = VornaltArmKinematics.default_left()
    targets = circle(arm)
    commanded = track(arm, targets)
    largest = max(step_size(p, q) for p, q in zip(commanded, commanded[1:]))
    print(f"largest step commanded: {largest:.4f} rad ({largest * RATE_HZ:.1f} rad/s)")
    if options.picture is not None:
        draw(arm, targets, commanded, options.picture)


if __name__ == "__main__":
    main()

"""The tour runs to the end and shows what it promises."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

TOUR = Path(__file__).resolve().parent.parent / "examples" / "tour.py"


def test_tour_runs_and_shows_every_part() -> None:
    result = subprocess.run(
        [sys.executable, str(TOUR)], capture_output=True, text=True, timeout=60, check=False
    )
    assert result.returncode == 0, result.stderr
    out = result.stdout
    for expected in (
        "fk(0.3, -0.2) =",
        "ik(fk(0.3, -0.2)) -> (0.300000000000, -0.200000000000)",
        "3 distinct joint pairs reach d",
        "direction(0, 0) = [+0.622814, -0.473503, +0.622814]",
        "Invalid arms.json: unknown variant `upward`, expected `positive` or `negative` at line 3",
        "read back: yaw=0.400000000000, pitch=-0.250000000000, roll=0.100000000000",
        "ValueError: Gimbal lock: pitch is too close to ±π/2.",
    ):
        assert expected in out


def test_pointing_loop_refuses_the_jump_of_the_nearest_solution() -> None:
    loop = TOUR.parent / "pointing_loop.py"
    result = subprocess.run(
        [sys.executable, str(loop)], capture_output=True, text=True, timeout=60, check=False
    )
    assert result.returncode == 0, result.stderr
    for expected in ("every target reachable: True", "tick 95: stretch margin 9.88e-04 rad",
                     "tick 202: refused a step of 0.80 rad (theta_b +0.045 -> +0.846",
                     "largest step commanded: 0.0500 rad"):
        assert expected in result.stdout

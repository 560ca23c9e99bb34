"""The companion module vornalt_torso_motion: every pointing solution against an enumeration of
the candidates made here, the Jacobian against finite differences, the margin's sign against
the closure test, and every array row against the per-call method, bit for bit."""

from __future__ import annotations

import math
from typing import Any

import numpy as np
import pytest
from conftest import LAYOUTS, lay_out
from hypothesis import assume, given
from hypothesis import strategies as st
from test_same_bits import ARMS, EDGES, closure_limit

import vornalt_torso_kinematics as vtk
import vornalt_torso_motion as m

angles = st.floats(-math.pi, math.pi)
arms = st.sampled_from(ARMS)
NAN = math.nan


def tip_angles(arm: Any, axis: np.ndarray, u: np.ndarray) -> list[tuple[float, np.ndarray]]:
    """Both points at arc arm_arc from the joint axis and coupler_arc from u, where the circles
    cross clearly (nearly tangent circles place the tips no better than rounding decides)."""
    a, c = arm.arm_arc(), arm.coupler_arc()
    d = float(axis @ u)
    if 1 - d * d < 1e-12:
        return []
    alpha = (math.cos(a) - d * math.cos(c)) / (1 - d * d)
    beta = (math.cos(c) - d * math.cos(a)) / (1 - d * d)
    gamma2 = (1 - alpha * alpha - beta * beta - 2 * alpha * beta * d) / (1 - d * d)
    if gamma2 < 1e-9:
        return []
    return [(s, alpha * axis + beta * u + s * math.sqrt(gamma2) * np.cross(axis, u))
            for s in (1.0, -1.0)]


def reference_candidates(arm: Any, u: np.ndarray) -> list[tuple[float, float]]:
    """The joint pairs whose tips lie at the coupler's arc from u, tip choices in order."""
    sign = -1.0 if arm.mirror() else 1.0
    tips_a = tip_angles(arm, np.array([0.0, 0.0, 1.0]), u)
    tips_b = tip_angles(arm, np.array([sign, 0.0, 0.0]), u)
    return [(math.atan2(sign * p[1], sign * p[0]), math.atan2(-sign * q[1], q[2]))
            for _, p in tips_a for _, q in tips_b]


def gap(arm: Any, pair: tuple[float, float], u: np.ndarray) -> float:
    """How far the pair points from u (inf where its loop does not close), summed as the
    core sums it."""
    if not arm.is_reachable_joints(*pair):
        return math.inf
    d = [x - y for x, y in zip(arm.direction(*pair), u.tolist())]
    return math.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])


@given(arms, angles, angles, st.sampled_from([1.0, 2.5, 1e-3]))
def test_pointing_solutions_are_every_candidate_that_points_there(arm: Any, a: float, b: float,
                                                                   scale: float) -> None:
    assume(arm.is_reachable_joints(a, b))
    v = [scale * x for x in arm.direction(a, b)]
    u = np.array(v) / math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    solutions = m.pointing_solutions(arm, v)
    assert len(set(solutions)) == len(solutions)
    assert all(gap(arm, s, u) < 1e-6 for s in solutions)
    # The chosen pair is one of them, and each is the one chosen near itself.
    assert arm.ik_from_direction(v) in solutions
    assert [arm.ik_from_direction(v, near=s) for s in solutions] == solutions
    # Every candidate that clearly points at u is listed; none that clearly misses it. Next to
    # the stretch limit the direction turns too fast with the joints to tell from rounding.
    for pair in reference_candidates(arm, u):
        if not m.stretch_margin(arm, *pair) > 1e-6:
            continue
        listed = any(abs(math.remainder(s[0] - pair[0], math.tau)) < 1e-6 and
                     abs(math.remainder(s[1] - pair[1], math.tau)) < 1e-6 for s in solutions)
        miss = gap(arm, pair, u)
        if miss < 0.5e-6:
            assert listed, (pair, solutions)
        elif miss > 2e-6:
            assert not listed, (pair, solutions)


@pytest.mark.parametrize("v3", [[0, 0, 0], [0, 0, 1], [1, 0, 0], [1e-13, 0, 0], [NAN, 0, 1]])
def test_no_solution_where_the_direction_is_unreachable(v3: list[float]) -> None:
    assert m.pointing_solutions(ARMS[0], v3) == []


def finite_difference(arm: Any, a: float, b: float, h: float = 3e-5) -> np.ndarray:
    """Central differences of the pointing direction, extrapolated over h and h/2."""
    def central(step: float) -> np.ndarray:
        rows = np.array([[a + step, b], [a - step, b], [a, b + step], [a, b - step]])
        v, ok = m.directions(arm, rows)
        assert ok.all()
        return np.stack([v[0] - v[1], v[2] - v[3]], axis=1) / (2 * step)
    return (4 * central(h / 2) - central(h)) / 3


def margin_edge(arm: Any, a: float, margin: float) -> list[float]:
    """Joint-B angles just inside the given margin, by bisection from the limit."""
    limit = closure_limit(arm, a)
    if not limit:
        return []
    lo, hi = 0.0, limit[3]
    if m.stretch_margin(arm, a, lo) < margin:
        return []
    for _ in range(60):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if m.stretch_margin(arm, a, mid) > margin else (lo, mid)
    return [lo]


@given(arms, angles, angles, st.booleans())
def test_the_jacobian_is_the_derivative_of_the_direction(arm: Any, a: float, b: float,
                                                         at_edge: bool) -> None:
    if at_edge:  # as near the stretch limit as the promise goes
        edge = margin_edge(arm, a, 1.001e-3)
        assume(edge)
        b = edge[0]
    assume(m.stretch_margin(arm, a, b) > 1e-3)
    jacobian = m.pointing_jacobian(arm, a, b)
    assert jacobian.shape == (3, 2) and jacobian.dtype == np.float64
    # Relative to the whole matrix; the floor is the differences' own rounding.
    error = np.linalg.norm(finite_difference(arm, a, b) - jacobian)
    assert error <= 1e-6 * np.linalg.norm(jacobian) + 1e-9


def test_the_margin_has_the_sign_of_the_closure_test() -> None:
    rng = np.random.default_rng(25)
    for arm in ARMS:
        pairs = rng.uniform(-4.0, 4.0, (250_000, 2)).tolist()
        pairs += [(a, b) for a in rng.uniform(-2.0, 2.0, 40).tolist()
                  for b in closure_limit(arm, a)]
        pairs += [(x, y) for x in EDGES for y in EDGES]
        for a, b in pairs:
            margin = m.stretch_margin(arm, a, b)
            if math.isnan(a) or math.isnan(b) or math.isinf(a) or math.isinf(b):
                assert math.isnan(margin)
            else:
                assert (math.copysign(1.0, margin) > 0) == arm.is_reachable_joints(a, b), (a, b)


def edge_rows(width: int, n: int = 300) -> np.ndarray:
    """Random rows in [-4, 4), one value in four an edge value."""
    rng = np.random.default_rng(width)
    rows = rng.uniform(-4.0, 4.0, (n, width))
    edge = rng.random((n, width)) < 0.25
    rows[edge] = rng.choice(EDGES, (n, width))[edge]
    return rows


def per_call(method: Any, *args: Any) -> Any:
    try:
        return method(*args)
    except (RuntimeError, ValueError):
        return None


@pytest.mark.parametrize("layout", LAYOUTS)
def test_array_rows_are_the_per_call_results_bit_for_bit(layout: str) -> None:
    neck = vtk.VornaltNeckKinematics()
    joints = edge_rows(3)
    rotations = m.neck_fk(edge_rows(3)[:200])
    rotations[::4] = edge_rows(9, 50).reshape(50, 3, 3)
    cases: list[tuple[Any, list[Any], list[Any]]] = [
        (lambda x: (m.neck_fk(x), np.ones(len(x), bool)), [joints],
         [neck.fk(j) for j in joints.tolist()]),
        (m.neck_ik, [rotations], [per_call(neck.ik, r) for r in rotations.tolist()]),
    ]
    for arm in ARMS:
        thetas = edge_rows(2)
        v3s = m.directions(arm, thetas)[0]
        v3s[::3] = edge_rows(3, 100)
        near = edge_rows(2)
        cases += [
            (lambda x, arm=arm: m.directions(arm, x), [thetas],
             [per_call(arm.direction, *t) for t in thetas.tolist()]),
            (lambda x, arm=arm: m.ik_from_directions(arm, x), [v3s],
             [per_call(arm.ik_from_direction, v) for v in v3s.tolist()]),
            (lambda x, y, arm=arm: m.ik_from_directions(arm, x, near=y), [v3s, near],
             [per_call(arm.ik_from_direction, v, tuple(n)) for v, n in zip(v3s.tolist(),
                                                                         near.tolist())]),
        ]
    for call, inputs, expected in cases:
        got, ok = call(*[lay_out(x.copy(), layout) for x in inputs])
        assert ok.dtype == np.bool_ and ok.tolist() == [e is not None for e in expected]
        assert 0 < ok.sum() < len(ok) or call is cases[0][0]
        assert np.isnan(got[~ok]).all()
        want = np.array([e for e in expected if e is not None], dtype=np.float64)
        assert got[ok].shape == want.shape
        same = (got[ok] == want) | (np.isnan(got[ok]) & np.isnan(want))
        assert same.all() and (np.signbit(got[ok]) == np.signbit(want))[~np.isnan(want)].all()


ARM = ARMS[0]
GOOD = np.zeros((2, 2))


@pytest.mark.parametrize(("call", "error", "message"), [
    (lambda: m.directions(ARM, [[0.0, 0.0]]), TypeError,
     "directions(): argument 'thetas' must be a float64 array of shape (N, 2), not 'list'"),
    (lambda: m.directions(ARM, GOOD.astype(np.float32)), TypeError, "not an array of dtype float32"),
    (lambda: m.directions(ARM, GOOD.astype(">f8")), TypeError, "dtype >f8"),
    (lambda: m.directions(ARM, np.zeros((2, 3))), ValueError,
     "argument 'thetas' must have shape (N, 2), not (2, 3)"),
    (lambda: m.directions(ARM, np.zeros(2)), ValueError, "not (2,)"),
    (lambda: m.directions(vtk.VornaltNeckKinematics(), GOOD), TypeError,
     "directions(): argument 'arm' must be a VornaltArmKinematics instance, not "
     "'vornalt_torso_kinematics.VornaltNeckKinematics'"),
    (lambda: m.ik_from_directions(ARM, np.zeros((3, 3)), GOOD), ValueError,
     "argument 'near' must have shape (3, 2), a row for each row of 'v3s', not (2, 2)"),
    (lambda: m.ik_from_directions(ARM, np.zeros((3, 2))), ValueError, "'v3s' must have shape (N, 3)"),
    (lambda: m.neck_fk(np.zeros((2, 3, 3))), ValueError, "'joints' must have shape (N, 3)"),
    (lambda: m.neck_ik(np.zeros((2, 3))), ValueError, "'rotations' must have shape (N, 3, 3), not (2, 3)"),
    (lambda: m.neck_ik(None), TypeError, "not 'NoneType'"),
    (lambda: m.stretch_margin(ARM, "a", 0.0), TypeError,
     "stretch_margin(): argument 'theta_a' must be a real number, not 'str'"),
    (lambda: m.stretch_margin(0, 0.0, 0.0), TypeError, "argument 'arm' must be"),
    (lambda: m.pointing_jacobian(ARM, 1.0, 1.0), RuntimeError,
     "Spherical 5-bar loop does not close: v_2 and v_4 are too far apart for the coupler."),
    (lambda: m.pointing_solutions(ARM, [1, 0]), TypeError, "'v3' must be a sequence of three floats"),
    (lambda: m.pointing_solutions(ARM, [1, 0, "x"]), TypeError, "argument 'v3' must be a real number"),
    (lambda: m.directions(ARM), TypeError, "directions() missing required argument 'thetas'"),
    (lambda: m.directions(ARM, GOOD, GOOD), TypeError, "takes 2 positional arguments but 3 were"),
    (lambda: m.neck_fk(joints=GOOD, x=1), TypeError, "got an unexpected keyword argument 'x'"),
    (lambda: m.neck_fk(GOOD, **{"\ud800": 1}), TypeError, "unexpected keyword argument '\ud800'"),
    (lambda: m.stretch_margin(ARM, 0.0, theta_a=0.0), TypeError, "multiple values for argument 'theta_a'"),
])
def test_wrong_arguments_are_named(call: Any, error: type[Exception], message: str) -> None:
    with pytest.raises(error) as caught:
        call()
    assert message in str(caught.value)


def test_the_branch_is_read_from_the_instance() -> None:
    positive = vtk.VornaltArmKinematics.from_json('[0.9, 0.45, "positive", true]')
    negative = ARMS[2]
    pair = next((a, b) for a in np.linspace(-1, 1, 21) for b in np.linspace(-1, 1, 21)
                if negative.is_reachable_joints(a, b) and positive.is_reachable_joints(a, b))
    v = negative.direction(*pair)
    assert v != positive.direction(*pair)
    assert m.directions(negative, np.array([pair]))[0].tolist() == [v]

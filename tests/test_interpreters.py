"""The module within the interpreter's life: refused by sub-interpreters whichever imports
first, the same module object on every import in the main interpreter (after removal from
sys.modules, through a fresh spec, on reload), and a clean shutdown with instances alive."""

from __future__ import annotations

import importlib
import importlib.util
import subprocess
import sys
import textwrap

import pytest

import vornalt_torso_kinematics as vtk

MODULE = "vornalt_torso_kinematics"


def run_python(code: str, *options: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, *options, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, timeout=120, check=False,
    )


_SUBINTERPRETERS = """
    import os, sys
    import _interpreters

    def import_in_subinterpreter(config):
        read_fd, write_fd = os.pipe()
        code = (
            "import os\\n"
            "try:\\n"
            "    import vornalt_torso_kinematics\\n"
            "    outcome = 'IMPORTED'\\n"
            "except BaseException as exc:\\n"
            "    outcome = type(exc).__name__ + ':' + str(exc)\\n"
            f"os.write({write_fd}, outcome.encode())\\n"
        )
        interpreter = _interpreters.create(config)
        try:
            assert _interpreters.run_string(interpreter, code) is None
        finally:
            _interpreters.destroy(interpreter)
        os.close(write_fd)
        outcome = os.read(read_fd, 65536).decode()
        os.close(read_fd)
        return outcome

    # A sub-interpreter that imports first does not take the module from the main one.
    print("BEFORE", import_in_subinterpreter(CONFIG))
    import vornalt_torso_kinematics as vtk
    first = vtk
    print("MAIN", vtk.VornaltNeckKinematics().fk([0, 0, 0]) == [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]])
    print("AFTER", import_in_subinterpreter(CONFIG))
    del sys.modules["vornalt_torso_kinematics"]
    import vornalt_torso_kinematics as again
    print("SAME", again is first and again.VornaltArmKinematics is first.VornaltArmKinematics)
    print("WORKS", again.VornaltArmKinematics.default_left().ik(again.VornaltArmKinematics.default_left().fk(0.3, -0.2)))
"""


@pytest.mark.parametrize("config", ["isolated", "legacy"])
def test_subinterpreters_are_refused_and_the_main_interpreter_keeps_its_module(config: str) -> None:
    pytest.importorskip("_interpreters")
    proc = run_python(f"CONFIG = {config!r}\n" + textwrap.dedent(_SUBINTERPRETERS))
    assert proc.returncode == 0, proc.stderr
    lines = dict(line.split(" ", 1) for line in proc.stdout.splitlines())
    for when in ("BEFORE", "AFTER"):
        # An isolated interpreter refuses the single-phase module itself; a legacy one runs
        # the initialisation, which refuses.
        assert lines[when].startswith("ImportError:"), lines[when]
        assert "subinterpreters" in lines[when] or "sub-interpreters" in lines[when]
    if config == "legacy":
        assert lines["AFTER"] == (
            "ImportError:vornalt_torso_kinematics does not support sub-interpreters: it is bound "
            "to the first interpreter that imported it"
        )
    assert lines["MAIN"] == "True"
    assert lines["SAME"] == "True"
    theta_a, theta_b = eval(lines["WORKS"])  # noqa: S307 - a tuple printed by the child
    assert abs(theta_a - 0.3) < 1e-12 and abs(theta_b + 0.2) < 1e-12


def test_every_import_path_returns_the_same_module() -> None:
    original = sys.modules[MODULE]
    arm = vtk.VornaltArmKinematics.default_right()
    try:
        for _ in range(20):
            del sys.modules[MODULE]
            assert importlib.import_module(MODULE) is original
        spec = importlib.util.find_spec(MODULE)
        assert spec is not None
        assert importlib.util.module_from_spec(spec) is original
        assert importlib.reload(original) is original
    finally:
        sys.modules[MODULE] = original
    assert original.__all__ == ["VornaltArmKinematics", "VornaltNeckKinematics"]
    assert original.VornaltArmKinematics is vtk.VornaltArmKinematics
    # Instances made before stay instances of the one class.
    assert isinstance(arm, original.VornaltArmKinematics)
    assert arm.mirror() is True


_SHUTDOWN = """
    import atexit, sys, threading
    import vornalt_torso_kinematics as vtk

    Arm, Neck = vtk.VornaltArmKinematics, vtk.VornaltNeckKinematics
    # Instances in globals, in a reference cycle, behind a pending traceback, in a class
    # attribute, and in use by a daemon thread while the interpreter goes down.
    arm = Arm.from_json('[0.7, 0.5, "negative", true]')
    neck = Neck()
    cycle = [Arm.default_left(), Neck()]
    cycle.append(cycle)
    Arm.spare = Arm.default_right()
    try:
        arm.fk(1.0, 1.0)
    except RuntimeError as exc:
        kept_error = exc

    def hammer():
        local = Arm.default_left()
        while True:
            local.ik_from_direction(local.direction(0.3, -0.4), near=(0.3, -1.2))
            neck.ik(neck.fk([0.1, 0.2, 0.3]))
            try:
                local.fk("x", 0)
            except TypeError:
                pass

    started = threading.Event()
    def start():
        started.set()
        hammer()
    threading.Thread(target=start, daemon=True).start()
    started.wait()
    atexit.register(lambda: print("ATEXIT", cycle[0].is_reachable_joints(0.0, 0.0), neck.fk([0, 0, 0])[2][2]))
    del sys.modules["vornalt_torso_kinematics"], vtk
    print("DONE", arm.mirror(), "numpy" in sys.modules)  # read without importing numpy
"""


def test_the_interpreter_shuts_down_cleanly_with_instances_alive() -> None:
    # Development mode checks the allocators' use and reports unraisable errors.
    proc = run_python(_SHUTDOWN, "-X", "dev")
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    assert proc.stdout.splitlines() == ["DONE True False", "ATEXIT True 1.0"]

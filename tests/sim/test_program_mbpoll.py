#!/usr/bin/python3
"""lumta-display-sim as a user runs it, queried with mbpoll.

Usage: test_program_mbpoll.py PATH_TO_lumta-display-sim
Exits 0 when every check passes, 1 with the failed check otherwise.
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE_STATE = os.path.join(HERE, "..", "..", "sim", "example_state.json")


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def mbpoll(link, slave, baud, *arguments, timeout="0.5", write=()):
    """One mbpoll run (-0: register numbers as carried in the request); values to write follow the port."""
    command = ["mbpoll", "-m", "rtu", "-a", str(slave), "-b", str(baud), "-P", "none", "-s", "2",
               "-0", "-1", "-o", timeout, *arguments, link, *[str(value) for value in write]]
    return subprocess.run(command, capture_output=True, text=True, timeout=20)


def registers(result):
    """{register: value} from mbpoll's "[n]: \tvalue" lines."""
    return {int(n): int(v) for n, v in re.findall(r"^\[(\d+)\]:\s+(-?\d+)", result.stdout, re.MULTILINE)}


def run_checks(link, picture_dir):
    # Display 1: the example state at 115200; identity, status and control bytes.
    result = mbpoll(link, 1, 115200, "-t", "3", "-r", "1", "-c", "6")
    check(result.returncode == 0, "read of input registers 1..6 failed: " + result.stderr)
    check(registers(result) == {1: 1 * 256 + 7, 2: 2 * 256 + 1, 3: 1, 4: 2, 5: 1234, 6: 101},
          "input registers 1..6: %s" % registers(result))

    # A command, then the command register reads busy for --busy-reads 2 reads.
    result = mbpoll(link, 1, 115200, "-t", "4", "-r", "7", write=[24])
    check(result.returncode == 0, "command write failed: " + result.stderr)
    reads = [registers(mbpoll(link, 1, 115200, "-t", "4", "-r", "7")).get(7) for _ in range(3)]
    check(reads == [24, 24, 0], "command register after a command: %s" % reads)

    # Display 2 at 9600 with an exception on register 3; silent at 115200.
    result = mbpoll(link, 7, 9600, "-t", "3", "-r", "1", "-c", "2")
    check(registers(result) == {1: 7 * 256 + 4, 2: 0 * 256 + 1}, "display 2: %s" % result.stdout)
    result = mbpoll(link, 7, 9600, "-t", "3", "-r", "3")
    check(result.returncode != 0 and "Slave device or server failure" in result.stderr,
          "exception register 3: %s %s" % (result.returncode, result.stderr))
    result = mbpoll(link, 7, 115200, "-t", "3", "-r", "1", timeout="0.2")
    check(result.returncode != 0 and "timed out" in result.stderr, "display 2 answered at 115200")

    check(os.path.isfile(os.path.join(picture_dir, "display1", "input1.png")), "no picture file of display 1")


def start(command, environment=None):
    """The simulator and the link it printed; raises CheckFailed when it printed something else."""
    simulator = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment)
    ready, _, _ = select.select([simulator.stdout], [], [], 20)
    if not ready:
        simulator.kill()
        simulator.wait()
        raise CheckFailed("the simulator printed nothing: " + simulator.stderr.read())
    return simulator, simulator.stdout.readline().strip()


def check_window(program):
    """With --window (on the offscreen platform) it answers the same and stops on SIGTERM."""
    with tempfile.TemporaryDirectory() as folder:
        link = os.path.join(folder, "ttyDisplay")
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        simulator, line = start([program, "--window", "--link", link, "--address", "3", "--address", "4"],
                                environment)
        try:
            check(line == link, "--window: printed %r, expected the link %r" % (line, link))
            result = mbpoll(link, 4, 115200, "-t", "3", "-r", "1")
            check(registers(result) == {1: 4 * 256 + 7}, "--window: display 4: %s %s" % (result.stdout, result.stderr))
        except CheckFailed:
            simulator.kill()
            simulator.wait()
            raise
        simulator.send_signal(signal.SIGTERM)
        code = simulator.wait(timeout=20)
        check(code == 0 and not os.path.lexists(link),
              "--window: exit code %s, link left: %s\n%s" % (code, os.path.lexists(link), simulator.stderr.read()))


def check_stop_signals(program):
    """SIGINT, SIGTERM and SIGHUP (a closed terminal) each end it normally, the link removed."""
    for window in ([], ["--window"]):
        for stop in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with tempfile.TemporaryDirectory() as folder:
                link = os.path.join(folder, "ttyDisplay")
                environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
                simulator, line = start([program, "--link", link] + window, environment)
                check(line == link, "%s: printed %r, expected the link %r" % (stop.name, line, link))
                simulator.send_signal(stop)
                try:
                    code = simulator.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    simulator.kill()
                    simulator.wait()
                    raise CheckFailed("%s %s: still running" % (stop.name, " ".join(window)))
                check(code == 0 and not os.path.lexists(link),
                      "%s %s: exit code %s, link left: %s\n%s"
                      % (stop.name, " ".join(window), code, os.path.lexists(link), simulator.stderr.read()))


def main():
    program = sys.argv[1]
    try:
        check_window(program)
        check_stop_signals(program)
    except CheckFailed as failure:
        print("FAIL:", failure)
        return 1
    with tempfile.TemporaryDirectory() as folder:
        link = os.path.join(folder, "ttyDisplay")
        picture_dir = os.path.join(folder, "pictures")
        simulator = subprocess.Popen(
            [program, "--link", link, "--picture-dir", picture_dir, "--address", "1", "--state", EXAMPLE_STATE,
             "--busy-reads", "2", "--address", "7", "--baud", "9600", "--exception-register", "3:4"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            ready, _, _ = select.select([simulator.stdout], [], [], 20)
            check(ready, "the simulator printed nothing")
            line = simulator.stdout.readline().strip()
            check(line == link, "printed %r, expected the link %r" % (line, link))
            check(os.path.realpath(link).startswith("/dev/pts/"), "the link does not lead to a pseudo-terminal")
            run_checks(link, picture_dir)
        except CheckFailed as failure:
            print("FAIL:", failure)
            simulator.kill()
            simulator.wait()
            return 1
        simulator.send_signal(signal.SIGTERM)
        code = simulator.wait(timeout=20)
        stderr = simulator.stderr.read()
        if code != 0 or os.path.lexists(link):
            print("FAIL: exit code %s, link left: %s\n%s" % (code, os.path.lexists(link), stderr))
            return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

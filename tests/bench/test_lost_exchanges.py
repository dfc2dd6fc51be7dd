#!/usr/bin/env python3
"""lumta-bench with answers left out by its simulated display: every lost exchange is
counted, its measurement made again, and the table printed whole with the count."""

import re
import subprocess
import sys

CASES = [
    # sections, answers dropped, the section's name in the count
    ("poll", 3, "опрос"),
    ("production", 1, "серийный выпуск"),
]


def check(bench, sections, dropped, name):
    result = subprocess.run([bench, "--only", sections, "--runs", "1", "--drop-answers", str(dropped)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
    where = "%s: exit %d\n%s\n%s" % (sections, result.returncode, result.stdout, result.stderr)
    if result.returncode != 0:
        return "ended without its table: " + where
    # Losses of the loaded machine may come on top of the injected ones.
    count = re.search(r"Потерянные обмены \(замер повторён\): .*%s (\d+)" % name, result.stdout)
    if not count or int(count.group(1)) < dropped:
        return "the count of lost exchanges is missing or short: " + where
    total = re.search(r"lost exchanges: (\d+)$", result.stdout.strip())
    if not total or int(total.group(1)) < dropped:
        return "the summary line has no count: " + where
    repeats = result.stderr.count("замер повторён")
    if repeats < dropped:
        return "%d repeats said on stderr, %d expected: %s" % (repeats, dropped, where)
    for speed in ("115200", "9600"):
        if not re.search(r"^\s+%s\s+\d" % speed, result.stdout, re.MULTILINE):
            return "no figure at %s bit/s: %s" % (speed, where)
    return None


def main():
    bench = sys.argv[1]
    for sections, dropped, name in CASES:
        failure = check(bench, sections, dropped, name)
        if failure:
            print("FAIL:", failure)
            return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""What the boundary checks' own tests share: a check's findings against the planted ones."""

import sys


def expect_exactly(run, expected, count_line, passed):
    """0 when the check (a finished subprocess) failed with status 1 and reported exactly the
    expected findings, one a line, followed by the line that counts them (it starts with
    count_line); else 1, saying what differs and what the check said."""
    lines = run.stderr.splitlines()
    end = next((i for i, line in enumerate(lines) if line.startswith(count_line)), None)
    findings = lines[:end]
    problems = []
    if run.returncode != 1:
        problems.append(f"the check answered {run.returncode}, not 1")
    problems += ["missing: " + e for e in expected if e not in findings]
    problems += ["not expected: " + f for f in findings if f not in expected]
    if end is None:
        problems.append(f"no line says \"{count_line}\"")
    if problems:
        print("\n".join(problems), file=sys.stderr)
        print("the check said:\n" + run.stdout + run.stderr, file=sys.stderr)
        return 1
    print(passed)
    return 0

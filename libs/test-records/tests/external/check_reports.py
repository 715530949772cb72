"""Python's own json module reads every fixture report.json: no key twice in any object, and the
report's keys in their declared order."""
import json
import pathlib
import subprocess
import sys
import tempfile

REPORT_KEYS = ["version", "id", "name", "status", "startedAt", "endedAt", "durationMs", "tabId", "continueOnFailure",
               "record", "totals", "summary", "error", "failedAssertion", "assertions", "steps", "evidence", "video",
               "scriptRunId", "client", "testId", "ticket", "env", "stopped", "performance"]
STEP_KEYS = ["index", "name", "status", "startedAt", "endedAt", "durationMs", "error", "failedAssertion", "assertions",
             "actions", "evidence"]


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"duplicate key in {keys}")
    return dict(pairs)


def in_declared_order(keys, declared, where):
    positions = [declared.index(k) for k in keys]
    if positions != sorted(positions):
        raise ValueError(f"{where}: keys out of order: {keys}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        runs = pathlib.Path(tmp) / "test-runs"
        subprocess.run([sys.argv[1], str(runs)], check=True)
        reports = sorted(runs.glob("*/report.json"))
        if len(reports) != 4:
            raise SystemExit(f"expected 4 fixture reports, found {len(reports)}")
        for path in reports:
            text = path.read_text(encoding="utf-8")
            json.loads(text, object_pairs_hook=no_duplicates)
            ordered = json.loads(text, object_pairs_hook=lambda pairs: pairs)
            in_declared_order([k for k, _ in ordered], REPORT_KEYS, path.parent.name)
            steps = dict(ordered)["steps"]
            for step in steps:
                in_declared_order([k for k, _ in step], STEP_KEYS, f"{path.parent.name} step")
        print(f"ok: {len(reports)} reports")


main()

"""Outside checks of the fixture run folders that write_fixture_runs makes from records.

    check_reports.py <write_fixture_runs> json|schema|html|chromium|markdown

json      Python's json module reads every report.json: no key twice in any object, the records' keys in
          their declared order, free objects' keys in byte order.
schema    report.schema.json (written from the record tables, not from the writers) validates every
          report.json with the jsonschema package, and refuses a report that breaks it.
html      html5lib parses every report.html without a parse error; page text stays text.
chromium  Debian's chromium loads every report.html over file:// with no Content-Security-Policy
          violation, and a test named like an <img onerror> tag stays text in the live page.
markdown  cmark-gfm -e table renders each Markdown summary as a table with one row per step, and no link,
          image or HTML comes from page text.
collection  the collection report beside the runs: html5lib parses it without an error, the hostile name
          stays text, every row's link leads to an existing run's report.html, a row without a run shows
          "—", and chromium loads it.
"""
import copy
import json
import pathlib
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = pathlib.Path(__file__).resolve().parent
HOSTILE_NAME = "<img src=x onerror=alert(1)> | [link](http://evil.test) ![i](x.png)"

REPORT_KEYS = ["version", "id", "name", "status", "startedAt", "endedAt", "durationMs", "tabId", "continueOnFailure",
               "record", "totals", "summary", "error", "failedAssertion", "assertions", "steps", "evidence", "video",
               "scriptRunId", "client", "testId", "ticket", "env", "stopped", "performance"]
STEP_KEYS = ["index", "name", "status", "startedAt", "endedAt", "durationMs", "error", "failedAssertion", "assertions",
             "actions", "evidence"]
EVIDENCE_KEYS = ["url", "title", "screenshots", "network", "console", "errors", "errorDetails", "debug", "notes"]
ACTION_KEYS = ["tool", "target", "detail", "ok", "error", "ms", "ts", "caption", "point", "shot", "navigated"]
ASSERTION_KEYS = ["kind", "description", "pass", "expected", "actual", "message", "ts"]


def fail(message):
    raise SystemExit(f"FAIL: {message}")


def fixture_runs(writer, tmp):
    runs = pathlib.Path(tmp) / "test-runs"
    subprocess.run([writer, str(runs)], check=True)
    folders = sorted(p for p in runs.iterdir() if p.is_dir())
    if len(folders) != 4:
        fail(f"expected 4 fixture runs, found {len(folders)}")
    return folders


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        fail(f"duplicate key in {keys}")
    return dict(pairs)


def in_declared_order(pairs, declared, where):
    keys = [k for k, _ in pairs]
    unknown = [k for k in keys if k not in declared]
    if unknown:
        fail(f"{where}: keys not in the record: {unknown}")
    positions = [declared.index(k) for k in keys]
    if positions != sorted(positions):
        fail(f"{where}: keys out of order: {keys}")


def in_byte_order(pairs, where):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys, key=lambda k: k.encode("utf-8")):
        fail(f"{where}: free object's keys not in byte order: {keys}")


def check_evidence(evidence, where):
    in_declared_order(evidence, EVIDENCE_KEYS, where)
    fields = dict(evidence)
    if "network" in fields:
        for failing in dict(fields["network"])["failing"]:
            in_byte_order(failing, f"{where} failing request")
    for detail in fields.get("errorDetails", []):
        in_byte_order(detail, f"{where} error detail")
    if "debug" in fields:
        in_byte_order(fields["debug"], f"{where} debug")


def check_json(folders):
    for folder in folders:
        text = (folder / "report.json").read_text(encoding="utf-8")
        json.loads(text, object_pairs_hook=no_duplicates)
        report = json.loads(text, object_pairs_hook=lambda pairs: pairs)
        in_declared_order(report, REPORT_KEYS, folder.name)
        fields = dict(report)
        for step in fields["steps"]:
            in_declared_order(step, STEP_KEYS, f"{folder.name} step")
            step_fields = dict(step)
            for action in step_fields["actions"]:
                in_declared_order(action, ACTION_KEYS, f"{folder.name} action")
            for assertion in step_fields["assertions"]:
                in_declared_order(assertion, ASSERTION_KEYS, f"{folder.name} assertion")
            check_evidence(step_fields["evidence"], f"{folder.name} step evidence")
        if "evidence" in fields:
            check_evidence(fields["evidence"], f"{folder.name} evidence")


def check_schema(folders):
    import jsonschema

    schema = json.loads((HERE / "report.schema.json").read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    reports = []
    for folder in folders:
        report = json.loads((folder / "report.json").read_text(encoding="utf-8"))
        errors = list(validator.iter_errors(report))
        if errors:
            fail(f"{folder.name}: " + "; ".join(f"{list(e.absolute_path)}: {e.message[:200]}" for e in errors[:5]))
        reports.append(report)
    # The schema is not vacuous: each of these breaks a record's rule and must be refused.
    failed = next(r for r in reports if r["status"] == "failed" and r["steps"][-1]["actions"])
    broken = []
    for change in (lambda r: r.__setitem__("tabId", None),                      # no record writes null
                   lambda r: r.pop("scriptRunId"),                              # required
                   lambda r: r.__setitem__("Version", 1),                       # unknown key
                   lambda r: r["totals"].__setitem__("steps", 1.5),             # integer
                   lambda r: r.__setitem__("record", "never"),                  # not a record mode word
                   lambda r: r["steps"][-1]["actions"][0].pop("ms")):           # required in an action
        candidate = copy.deepcopy(failed)
        change(candidate)
        broken.append(validator.is_valid(candidate))
    if any(broken):
        fail(f"the schema accepted a broken report: {broken}")


def text_of(element):
    return "".join(element.itertext())


def parse_html(text, where):
    import html5lib

    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree", ET), namespaceHTMLElements=False)
    document = parser.parse(text)
    if parser.errors:
        fail(f"{where}: html5lib parse errors: {parser.errors[:5]}")
    return document


def check_hostile_text_stays_text(document, where):
    for img in document.iter("img"):
        if img.get("src") == "x" or img.get("onerror") is not None:
            fail(f"{where}: page text became an element: {ET.tostring(img)[:200]}")
    for element in document.iter():
        if any(name.startswith("on") for name in element.keys()):
            fail(f"{where}: an event handler attribute on <{element.tag}>")
    h1 = document.find(".//h1")
    if h1 is None or HOSTILE_NAME not in text_of(h1):
        fail(f"{where}: the test's name is not shown as text in the heading")


def check_html(folders):
    hostile_seen = False
    for folder in folders:
        document = parse_html((folder / "report.html").read_text(encoding="utf-8"), folder.name)
        if HOSTILE_NAME in (folder / "report.json").read_text(encoding="utf-8"):
            check_hostile_text_stays_text(document, folder.name)
            hostile_seen = True
    if not hostile_seen:
        fail("no fixture has the hostile test name")


def check_chromium(folders):
    chromium = "/usr/bin/chromium"
    for folder in folders:
        with tempfile.TemporaryDirectory() as profile:
            run = subprocess.run([chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  # its own services look their hosts up all the same: none resolves
                                  "--host-resolver-rules=MAP * ~NOTFOUND",
                                  f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0",
                                  "--virtual-time-budget=2000", "--dump-dom", (folder / "report.html").as_uri()],
                                 capture_output=True, text=True, timeout=90)
        if run.returncode != 0:
            fail(f"{folder.name}: chromium exited with {run.returncode}: {run.stderr[-2000:]}")
        console = [line for line in run.stderr.splitlines() if ":CONSOLE" in line]
        violations = [line for line in console if "Content Security Policy" in line or "Refused to" in line]
        if violations:
            fail(f"{folder.name}: CSP violations: {violations[:3]}")
        if "</html>" not in run.stdout:
            fail(f"{folder.name}: chromium gave no document")
        document = parse_live_dom(run.stdout, folder.name)
        if HOSTILE_NAME in (folder / "report.json").read_text(encoding="utf-8"):
            check_hostile_text_stays_text(document, folder.name)
        if "frames" in [p.name for p in folder.iterdir()]:
            # The frame player's script ran: it filled in its first frame and the time label.
            player = document.find(".//img[@id='pf']")
            if player is None or not player.get("src", "").startswith("frames/"):
                fail(f"{folder.name}: the frame player did not run")


def parse_live_dom(text, where):
    import html5lib

    # The serialised live DOM is not always conforming markup (the browser writes what it holds), so
    # only its tree is looked at here.
    return html5lib.parse(text, treebuilder="etree", namespaceHTMLElements=False)


def check_markdown(folders):
    for folder in folders:
        report = json.loads((folder / "report.json").read_text(encoding="utf-8"))
        # --unsafe: raw HTML from page text would show up as elements, not be dropped quietly.
        run = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table"], input=report["summary"], capture_output=True, text=True,
                             timeout=30, check=True)
        document = parse_html("<!doctype html><title>s</title>" + run.stdout, f"{folder.name} summary")
        tables = document.findall(".//table")
        if report["steps"]:
            if not tables:
                fail(f"{folder.name}: the summary has no table")
            rows = tables[0].findall("./tbody/tr")
            if len(rows) != len(report["steps"]):
                fail(f"{folder.name}: {len(rows)} table rows for {len(report['steps'])} steps")
            for row, step in zip(rows, report["steps"]):
                cells = row.findall("./td")
                if len(cells) != 5 or text_of(cells[0]).strip() != str(step["index"]):
                    fail(f"{folder.name}: row of step {step['index']}: {[text_of(c) for c in cells]}")
                if text_of(cells[1]).strip() != step["name"]:
                    fail(f"{folder.name}: step name {step['name']!r} shows as {text_of(cells[1])!r}")
        for tag in ("a", "img", "script", "b", "i"):
            for element in document.iter(tag):
                fail(f"{folder.name}: page text became <{tag}>: {ET.tostring(element)[:200]}")
        if report["name"] == HOSTILE_NAME and HOSTILE_NAME not in text_of(document.find(".//h3")):
            fail(f"{folder.name}: the test's name is not shown as text in the title")


def check_collection(folders):
    reports = sorted((folders[0].parent.parent / "collection-runs").glob("*/report.html"))
    if len(reports) != 1:
        fail(f"expected one collection report, found {len(reports)}")
    page = reports[0]
    record = json.loads((page.parent / "report.json").read_text(encoding="utf-8"))
    document = parse_html(page.read_text(encoding="utf-8"), "collection report")
    check_hostile_text_stays_text(document, "collection report")
    rows = document.findall(".//tbody/tr")
    if len(rows) != len(record["perTest"]):
        fail(f"{len(rows)} rows for {len(record['perTest'])} tests")
    linked = set()
    for row, test in zip(rows, record["perTest"]):
        cells = row.findall("./td")
        links = cells[4].findall(".//a")
        if "runId" not in test:
            if links or text_of(cells[4]).strip() != "—":
                fail(f"row of {test['id']}: a test without a run shows {text_of(cells[4])!r}")
            continue
        if len(links) != 1:
            fail(f"row of {test['id']}: {len(links)} links")
        target = (page.parent / links[0].get("href")).resolve()
        if not target.is_file() or target.parent.parent != folders[0].parent.resolve():
            fail(f"row of {test['id']}: {links[0].get('href')} leads to no run report")
        linked.add(target.parent.name)
    if linked != {folder.name for folder in folders}:
        fail(f"the rows link {sorted(linked)}, not every run")
    check_chromium([page.parent])


CHECKS = {"json": check_json, "schema": check_schema, "html": check_html, "chromium": check_chromium,
          "markdown": check_markdown, "collection": check_collection}


def main():
    writer, check = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        folders = fixture_runs(writer, tmp)
        CHECKS[check](folders)
        print(f"ok: {check} on {len(folders)} runs")


main()

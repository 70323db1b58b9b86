"""The program's report beside its log (UTF-8 JSON Lines), read with the json
module, and the checks of a report against what the suite planted."""

import hashlib
import json
import os
import re

from infection import WINLOGON_KEY
from version import VERSION

NAME = re.compile(r"^MorbaneCleaner\.exe_\d{8}\.\d{6}\.\d+\.jsonl$")
TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}$")
EVENT_TYPES = ("finding", "action")
FIGURES = ("filesExamined", "filesMalicious", "filesInfected", "filesMalwareOnly", "hostsRestored",
           "hostsNotRestored", "filesDisarmed", "startupValuesRemoved", "startupValuesRepaired", "servicesRemoved",
           "processesEnded", "errors")


class RunReport:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.raw = f.read()
        # Whole lines end in "\n"; anything after the last one is a cut line.
        self.cut = self.raw[self.raw.rfind(b"\n") + 1:]
        self.records, self.bad = [], []
        for number, line in enumerate(self.raw.split(b"\n")[:-1], 1):
            try:
                record = json.loads(line.decode("utf-8"))
                if not isinstance(record, dict):
                    raise ValueError("not an object")
                self.records.append(record)
            except ValueError as e:
                self.bad.append("line %d: %s: %r" % (number, e, line[:200]))

    def of_type(self, kind):
        return [x for x in self.records if x.get("type") == kind]

    @property
    def start(self):
        return self.records[0] if self.records and self.records[0].get("type") == "start" else None

    @property
    def summary(self):
        return self.records[-1] if self.records and self.records[-1].get("type") == "summary" else None

    def actions(self, area=None):
        return [x for x in self.of_type("action") if area is None or x.get("area") == area]

    def findings(self, area=None):
        return [x for x in self.of_type("finding") if area is None or x.get("area") == area]


def reports_in(folder):
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if NAME.match(n))


def same_path(a, b):
    return a is not None and b is not None and a.lower() == b.lower()


def expected_figures(records):
    """The summary's figures as the README defines them from the records: of
    the actions when the run cleaned, else of the findings."""
    f = dict.fromkeys(FIGURES, 0)
    services = set()
    for x in records:
        failed = x["type"] == "action" and x.get("result") == "failed"
        f["errors"] += failed and not (x.get("area") == "service" and x.get("name", "").upper() in services)
        area, action = x.get("area"), x.get("action")
        if area == "file":
            f["filesMalicious"] += 1
            if x["type"] == "finding":
                f["filesDisarmed"] += 1
                continue
            if action == "restore-and-disarm":
                f["filesInfected"] += 1
                f["hostsRestored" if "host" in x else "hostsNotRestored"] += 1
            elif action == "disarm":
                f["filesMalwareOnly"] += 1
            f["filesDisarmed"] += "disarmedName" in x
        elif area in ("run-value", "winlogon-value") and not failed:
            f["startupValuesRepaired" if action == "repair" else "startupValuesRemoved"] += 1
        elif area == "service" and not failed and x.get("name", "").upper() not in services:
            # A service queued more than once counts once.
            services.add(x.get("name", "").upper())
            f["servicesRemoved"] += 1
        elif area == "process" and not failed and action == "terminate":
            f["processesEnded"] += 1
    return f


def check_lines(r, run, complete=True):
    """One report beside the log, named like it with ".jsonl", every line a
    JSON object and none cut; a start record first, then findings and
    actions, and the summary record last (not complete: when it made it).
    Returns the report, or None."""
    name = run.name
    report = run.report
    if not r.check("%s: one report beside the log, named like it with \".jsonl\"" % name,
                   report is not None and run.log_path is not None and
                   report.path == run.log_path[:-len(".log")] + ".jsonl", "reports: %s" % run.report_paths):
        return None
    r.check("%s: every report line is a JSON object, none cut" % name, not report.bad and not report.cut,
            "\n".join(report.bad[:5]) + ("\ncut: %r" % report.cut[:200] if report.cut else ""))
    types = [x.get("type") for x in report.records]
    # A run cut off has its summary only when the report could still take it.
    last = types[-1:] if complete or types[-1:] == ["summary"] else []
    r.check("%s: report records: start, findings and actions%s" % (name, ", summary" if complete else ""),
            types[:1] == ["start"] and (last == ["summary"] or not complete) and
            all(t in EVENT_TYPES for t in types[1:len(types) - len(last)]), "types: %s" % types[-20:])
    return report


def check_frame(r, run, options, paths, wow64, guid, console=None, os_version="6.1.7601"):
    """check_lines, then the first record against the machine and the command
    line, the last against the exit code and the records, and the summary on
    the console (console: the screen, for a run on a terminal) and in the log."""
    name = run.name
    report = check_lines(r, run)
    if report is None:
        return None
    console = run.output if console is None else console
    untimed = [x for x in report.records if not TIME.match(str(x.get("time")))]
    r.check("%s: every record has its time" % name, not untimed, "%s" % untimed[:3])
    start, summary = report.start, report.summary
    if start:
        machine = start.get("machine") or {}
        r.check("%s: the first record names the program, the machine and the command line" % name,
                start.get("program") == "MorbaneCleaner" and start.get("version") == VERSION and
                machine.get("osVersion") == os_version and machine.get("wow64") is wow64 and
                machine.get("machineGuid") == guid and isinstance(machine.get("computerName"), str) and
                machine.get("computerName") != "" and start.get("options") == options and
                start.get("paths") == paths,
                "start: %s; wanted options %s, paths %s, WoW64 %s, guid %s, OS %s" % (start, options, paths, wow64, guid,
                                                                             os_version))
    if summary:
        r.check("%s: the last record has the exit code %d" % (name, run.code), summary.get("exitCode") == run.code,
                "summary: %s" % summary)
        events = [x for x in report.records if x.get("type") in EVENT_TYPES]
        counted = [x for x in events if x["type"] == ("finding" if summary.get("detectOnly") else "action")]
        want = expected_figures(counted)
        got = {k: summary.get(k) for k in FIGURES}
        want["filesExamined"] = got["filesExamined"]
        r.check("%s: the summary's figures agree with the records" % name, got == want,
                "summary %s\nrecords %s" % (got, want))
        r.check("%s: summary on the console and in the log, before \"End\"" % name,
                "  Errors: %d" % summary.get("errors", -1) in console and run.log is not None and
                run.log.missing_in_order(["Summary:" if not summary.get("detectOnly") else
                                          "Summary (nothing was changed; detection stops at the first area with "
                                          "a finding):", "  Errors: %d" % summary.get("errors", -1), "End"]) is None,
                console[-700:])
    return report


def check_cleaning(r, run, report, states, infection, after, process):
    """The actions of a cleaning run against what was planted and what is on
    disk afterwards."""
    name = run.name
    summary = report.summary or {}
    r.check("%s: the report's summary counts the actions (not detection only)" % name,
            summary.get("detectOnly") is False, "%s" % summary)
    files = report.actions("file")
    by_path = {}
    for x in files:
        by_path.setdefault((x.get("path") or "").lower(), []).append(x)
    restored = disarmed = 0
    for s in states:
        f = s.planted
        if not s.cleaned:
            continue
        got = by_path.get(f.path.lower(), [])
        record = got[0] if len(got) == 1 else {}
        disarmed_as = s.renamed[0] if s.renamed else None
        if f.kind == "infected":
            host = record.get("host") or {}
            want = hashlib.sha256(f.sample.host).hexdigest()
            ok = (record.get("action") == "restore-and-disarm" and record.get("result") == "done" and
                  same_path(host.get("path"), f.host_path) and host.get("sha256") == want and
                  host.get("size") == len(f.sample.host))
            restored += ok
        else:
            ok = record.get("action") == "disarm" and record.get("result") == "done" and "host" not in record
        ok = ok and same_path(record.get("disarmedName"), disarmed_as) and record.get("variant") in ("basic", "H/I",
                                                                                                      "J", "K")
        disarmed += ok
        r.check("%s: report: %s %s, disarmed as %s" % (name, f.path, "restored (SHA-256 of the original)"
                                                       if f.kind == "infected" else "disarmed", disarmed_as),
                ok, "records: %s" % got)
    missing = [x for x in files if x.get("disarmedName") and
               not any(same_path(x["disarmedName"], p) for p in after.files)]
    r.check("%s: every disarmed name in the report is a file on drive C" % name, not missing,
            "\n".join(str(x) for x in missing[:5]))
    cleaned = [s for s in states if s.cleaned]
    r.check("%s: summary: hosts restored, files disarmed and services removed as planted" % name,
            summary.get("hostsRestored") == sum(s.planted.kind == "infected" for s in cleaned) and
            summary.get("filesDisarmed") == len(cleaned) and summary.get("hostsNotRestored") == 0 and
            summary.get("servicesRemoved") == len(infection.services),
            "summary %s; cleaned on disk: %d (%d infected)" %
            (summary, len(cleaned), sum(s.planted.kind == "infected" for s in cleaned)))
    run_values = report.actions("run-value")
    for e in infection.registry:
        if e.malicious and e.key != WINLOGON_KEY:
            r.check("%s: report: Run value %s deleted" % (name, e.name),
                    any(x.get("value") == e.name and x.get("action") == "delete" and x.get("result") == "done"
                        for x in run_values), "%s" % run_values)
    r.check("%s: report: Winlogon Shell repaired" % name,
            any(x.get("value") == "Shell" and x.get("action") == "repair" and x.get("result") == "done"
                for x in report.actions("winlogon-value")), "%s" % report.actions("winlogon-value"))
    services = report.actions("service")
    for service, _ in infection.services:
        r.check("%s: report: service %s stopped and deleted" % (name, service),
                any(x.get("name") == service and x.get("result") == "done" for x in services), "%s" % services)
    if process:
        pid = process[0]
        mine = [(x.get("action"), x.get("result")) for x in report.actions("process") if x.get("pid") == pid]
        r.check("%s: report: process %d suspended, then terminated" % (name, pid),
                mine[:2] == [("suspend", "done"), ("terminate", "done")], "%s" % report.actions("process"))


def check_detection_only(r, run, report):
    """A run that changed nothing: findings only, counted as what cleaning
    would do."""
    name = run.name
    summary = report.summary or {}
    findings = [x for x in report.records if x.get("type") == "finding"]
    r.check("%s: report: findings only, the summary says detection only" % name,
            findings and not report.actions() and summary.get("detectOnly") is True,
            "findings %s; actions %s; summary %s" % (findings[:3], report.actions()[:3], summary))

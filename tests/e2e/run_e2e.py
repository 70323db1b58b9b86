#!/usr/bin/env python3
"""End-to-end test of MorbaneCleaner.exe on infected Wine systems, run the
way a user runs it: the win64 build, or the 32-bit release program, which
runs under WoW64 in a 64-bit prefix ("WoW64: True"); the release program
needs scripts/wow64-run, where 32-bit programs start.

The prefixes, each booted for the suite and removed after it:

- "infected": the whole infection planted; /h, /s and /n change nothing, /f
  cleans everything (exit 5 with the restart seam), and a later /s finds a
  clean system (exit 2);
- "clean": clean programs and documents only (exit 2); then the infection,
  cleaned with the log on a volume too small for it (exit 255, nothing left
  half-cleaned);
- "interactive": the program on a terminal (tmux), answered Y, N, N (exit 0),
  with a second instance started while the first waits (exit 6);
- "infected32" (release program only, asked for with --only): a 32-bit
  Windows, the infection cleaned with /f between two /s runs;
- "win2k", "winxp", "win2003" (release program only, asked for with --only):
  the same on a 32-bit Windows that reports itself as Windows 2000, XP or
  Server 2003; the banner and the system report show that release.

    run_e2e.py --exe MorbaneCleaner.exe --factory morbane_factory_tool(.exe)
               [--only SCENARIO]... [--artifacts DIR] [--keep]
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

import hostile  # noqa: E402
import registry  # noqa: E402
import runreport  # noqa: E402
import verify  # noqa: E402
from infection import RUNNING_MALWARE, WINLOGON_KEY, Infection, service_key  # noqa: E402
from program import Program, Run  # noqa: E402
from runlog import STAMP_LENGTH, record_bytes  # noqa: E402
from report import Report  # noqa: E402
from samples import Factory  # noqa: E402
from snapshot import Snapshotter  # noqa: E402
from terminal import Terminal  # noqa: E402
from version import VERSION  # noqa: E402
from wineprefix import WINE, WinePrefix, can_run_32bit  # noqa: E402

THREAT = "Win32/Morbane"
# The Windows release each prefix reports: Wine's name for it (None: its
# default), and the system report's "OS: " and "Product Type: " texts.
RELEASES = {
    None: ("6.1.7601 SP1", "Workstation"),
    "win2k": ("5.0.2195 SP4", "Workstation"),
    "winxp": ("5.1.2600 SP3", "Workstation"),
    "win2003": ("5.2.3790 SP2", "Server"),
}
OLD_RELEASES = [x for x in RELEASES if x]
# The prefix of each scenario; "infected32" and the old releases are 32-bit Windows.
PREFIX_ARCH = dict({"infected32": "win32"}, **{x: "win32" for x in OLD_RELEASES})
PHASE_LINES = [
    "CLEANING",
    "Suspending running malware processes...",
    "Cleaning installed services...",
    "Cleaning autorun entries...",
    "Cleaning winlogon entries...",
    "Cleaning local user's directory...",
    "Terminating running malware processes...",
    "Scanning additional paths... This may take a while.",
]
DRIVE_SCAN = "Scanning entire volume: [C:\\]. Please be patient."
# HKLM and HKCU Userinit do not exist in a Wine prefix: both reads fail.
EXPECTED_ERRORS = ("ERROR: VCCW02: ",)
# An argument that names nothing: the program logs it and goes on.
PAD_ARGUMENT = "C:\\Missing\\p"


def is_32bit_program(path):
    """The PE header's machine field names i386."""
    with open(path, "rb") as f:
        head = f.read(4096)
    at = int.from_bytes(head[0x3C:0x40], "little")
    return head[at:at + 4] == b"PE\0\0" and head[at + 4:at + 6] == b"\x4c\x01"


def line_with(screen, text):
    """The last screen line that holds the text, or an empty string."""
    lines = [l for l in (screen or "").splitlines() if text in l]
    return lines[-1] if lines else ""


def first_lines(items, n=12):
    items = list(items)
    text = "\n".join(str(i) for i in items[:n])
    return text + ("\n... %d more" % (len(items) - n) if len(items) > n else "")


class Suite:
    def __init__(self, args):
        self.args = args
        self.root = tempfile.mkdtemp(prefix="morbane-e2e.", dir=args.tmp)
        self.scratch = os.path.join(self.root, "scratch")
        os.makedirs(self.scratch)
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        exe = os.path.join(bin_dir, "MorbaneCleaner.exe")
        shutil.copyfile(args.exe, exe)
        runs = os.path.join(self.root, "runs")
        os.makedirs(runs)
        self.program = Program(exe, runs, args.artifacts)
        self.exe_32bit = is_32bit_program(exe)
        self.factory = None
        self.layouts = None
        self.report = Report()
        self.prefixes = []
        self.mounts = []
        self.infection = None
        self.interactive_log = None
        self.interactive_report = None

    # -- helpers ------------------------------------------------------------

    def start_boots(self, labels):
        """Boots the prefixes side by side while the first scenario runs."""
        self.booting = {}
        pool = ThreadPoolExecutor(len(labels))
        for label in labels:
            prefix = WinePrefix(self.root, label, PREFIX_ARCH.get(label, "win64"),
                                label if label in OLD_RELEASES else None)
            self.prefixes.append(prefix)
            self.booting[label] = pool.submit(self._boot, prefix)
        pool.shutdown(wait=False)

    @staticmethod
    def _boot(prefix):
        started = time.time()
        prefix.boot()
        return prefix, time.time() - started

    def boot(self, label):
        started = time.time()
        prefix, took = self.booting[label].result()
        self.report.note("prefix %s booted in %.0f s (waited %.0f s)" % (label, took, time.time() - started))
        return prefix

    def close(self):
        for future in getattr(self, "booting", {}).values():
            try:
                future.result()
            except Exception:  # a prefix that did not boot is removed all the same
                pass
        for prefix in self.prefixes:
            if self.args.keep:
                prefix.stop()
            else:
                prefix.remove()
        for mount in self.mounts:
            subprocess.run(["umount", mount], check=False)
        if not self.args.keep:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            print("kept %s" % self.root)

    def save(self, name, text):
        if self.args.artifacts:
            os.makedirs(self.args.artifacts, exist_ok=True)
            with open(os.path.join(self.args.artifacts, name), "w", encoding="utf-8") as f:
                f.write(text + "\n")

    def wow64(self, prefix):
        """Whether the program runs under WoW64 in the prefix."""
        return self.exe_32bit and prefix.arch == "win64"

    def registry_state(self, prefix, infection):
        state = registry.read_keys(prefix, infection.registry_keys(), self.scratch)
        lines = []
        for name, _ in infection.services:
            lines += ["sc query %s >nul 2>nul" % name, "echo sc-query %s %%ERRORLEVEL%%" % name]
        out = prefix.batch(lines, self.scratch)
        for name, _ in infection.services:
            state["service %s registered" % name] = "sc-query %s 0" % name in out
        return state

    # -- checks shared by the scenarios ----------------------------------

    def check_unchanged(self, what, before, after, reg_before=None, reg_after=None):
        r = self.report
        added, removed, changed = before.diff(after)
        r.check("%s: no file of drive C added, removed or changed" % what, not (added or removed or changed),
                "added:\n%s\nremoved:\n%s\nchanged:\n%s" % (first_lines(added), first_lines(removed),
                                                            first_lines(changed)))
        if reg_before is not None:
            diff = [k for k in reg_before if reg_before[k] != reg_after.get(k)]
            r.check("%s: Run values, Winlogon and the service unchanged" % what, not diff,
                    "\n".join("%s: %s -> %s" % (k, reg_before[k], reg_after.get(k)) for k in diff))

    def check_log_frame(self, run, ends_with_end=True):
        r = self.report
        log = run.log
        if not r.check("%s: one log file named after the program, the time and the process id" % run.name,
                       log is not None, "log files found: %d in %s" % (run.log_count, run.folder)):
            return False
        r.check("%s: log starts with FF FE and the record \"Begin\"" % run.name,
                log.has_bom and log.records[:1] == ["Begin"], repr(log.raw[:80]))
        r.check("%s: every log line is a time-stamped record" % run.name, not log.malformed,
                first_lines(log.malformed))
        if ends_with_end:
            r.check("%s: the last log record is \"End\"" % run.name, log.complete and log.records[-1:] == ["End"],
                    "last records: %s" % log.records[-3:])
        return True

    def check_report(self, run, prefix, options, paths, console=None):
        """The run's report: its frame, first and last record (see runreport)."""
        guid = None
        if run.log is not None:
            guids = run.log.starting("INFO: Machine guid: ")
            guid = guids[0][len("INFO: Machine guid: "):] if guids else None
        os_version = RELEASES[prefix.version][0].split(" ")[0]
        return runreport.check_frame(self.report, run, options, paths, self.wow64(prefix), guid, console, os_version)

    def check_cleaned_system(self, what, infection, before, after, interactive):
        """Every file the run reaches is cleaned or disarmed, the others untouched,
        nothing else on drive C changed."""
        r = self.report
        states = verify.file_states(infection, before, after)
        for s in states:
            f = s.planted
            reached = f.interactive or not interactive
            if not reached:
                r.check("%s: %s is not reached and stays untouched" % (what, f.path), s.untouched, s.summary())
            elif f.kind == "infected":
                r.check("%s: host of %s restored byte-identical as %s, the file renamed to the virus form"
                        % (what, f.describe(), f.host_path), s.cleaned, s.summary())
            else:
                r.check("%s: malware-only %s renamed to the virus form" % (what, f.describe()), s.cleaned,
                        s.summary())
        added, removed, changed = verify.unexpected_changes(before, after, states)
        r.check("%s: clean files untouched, nothing else on drive C added, removed or changed" % what,
                not (added or removed or changed),
                "added:\n%s\nremoved:\n%s\nchanged:\n%s" % (first_lines(added), first_lines(removed),
                                                            first_lines(changed)))
        r.check("%s: no scratch file left" % what, not verify.scratch_files(after),
                first_lines(verify.scratch_files(after)))
        return states

    def check_registry_cleaned(self, what, infection, state):
        r = self.report
        for e in infection.registry:
            values = state.get(e.key)
            if e.key == WINLOGON_KEY:
                r.check("%s: Winlogon Shell restored to explorer.exe" % what,
                        values is not None and values.get("Shell") == (registry.REG_SZ, "explorer.exe"),
                        "Winlogon: %s" % values)
            elif e.malicious:
                r.check("%s: Run value %s in %s deleted" % (what, e.name, e.key),
                        values is None or e.name not in values, "%s" % values)
            else:
                r.check("%s: clean Run value %s in %s kept" % (what, e.name, e.key),
                        values is not None and values.get(e.name) == (e.kind, e.data), "%s" % values)
        winlogon = state.get(WINLOGON_KEY) or {}
        r.check("%s: Winlogon Userinit not created" % what, "Userinit" not in winlogon, "%s" % winlogon)
        for name, image in infection.services:
            key, registered = service_key(name), state["service %s registered" % name]
            r.check("%s: service %s (%s) deleted (no key, unknown to the service manager)" % (what, name, image),
                    state.get(key) is None and not registered, "key: %s, registered: %s" % (state.get(key), registered))

    def check_cleaning_log(self, run, infection, states, drive_scan):
        r = self.report
        log = run.log
        if log is None:
            return
        sequence = ["Begin", "INFO: Scanning for system infection..."] + PHASE_LINES
        sequence += [DRIVE_SCAN] if drive_scan else []
        sequence += ["INFO: Cleaning status: 3"]
        missing = log.missing_in_order(sequence)
        r.check("%s: log has Begin, the detection, \"CLEANING\" and the phase lines in order" % run.name,
                missing is None, "missing or out of order: %r" % missing)
        if not drive_scan:
            r.check("%s: no system drive scan in the log" % run.name, not log.has(DRIVE_SCAN))
        for s in states:
            f = s.planted
            if not (f.interactive or drive_scan):
                continue
            if f.kind == "infected":
                r.check("%s: log records \"File cleaned: '%s'\"" % (run.name, f.path),
                        log.has("INFO: File cleaned: '%s'" % f.path), "")
            else:
                r.check("%s: log records \"Malware's file disarmed: '%s'.\"" % (run.name, f.path),
                        log.has("Malware's file disarmed: '%s'." % f.path), "")
        for e in infection.registry:
            if e.malicious and e.key != WINLOGON_KEY:
                r.check("%s: log records the deleted Run value %s" % (run.name, e.name),
                        log.has("WARNING: Deleted infected autorun value [%s]" % e.name), "")
        for name, _ in infection.services:
            r.check("%s: log records the deleted service %s" % (run.name, name),
                    log.has("INFO: Deleted malware's service [%s]" % name), "")
        r.check("%s: log records the restored Winlogon Shell" % run.name,
                log.has("WARNING: Restored probably malicious Winlogon value [Shell]"), "")
        errors = [x for x in log.records if x.startswith("ERROR: ") and not x.startswith(EXPECTED_ERRORS)]
        r.check("%s: no ERROR records but the two missing Userinit values" % run.name, not errors,
                first_lines(errors))

    # -- scenarios ------------------------------------------------------------

    def infected_system(self, label="infected"):
        """The whole scenario in the first (64-bit) prefix; /s, /f and /s
        again in the others, over the same samples."""
        r = self.report
        full = label == "infected"
        prefix = self.boot(label)
        scenario_started = time.time()
        r.section("infected system (%s prefix%s): %s" % (prefix.arch, ", reporting %s" % prefix.version
                                                         if prefix.version else "",
                                                         "/h, /s, /n, /f, then /s again" if full
                                                         else "/s, /f, then /s again"))
        if self.factory is None:
            self.factory = Factory(self.args.factory, os.path.join(self.root, "staging"), prefix)
            self.layouts = self.factory.layouts()
            r.note("the factory makes: %s" % ", ".join("%s (%d layouts)" % g for g in self.layouts.items()))
            r.check("the factory makes basic samples", "basic" in self.layouts, "%s" % self.layouts)
        layouts = self.layouts
        started = time.time()
        infection = Infection(prefix.variables, self.factory, layouts, wow64=self.wow64(prefix))
        if full:
            self.infection = infection
        infection.plant(prefix, self.scratch)
        r.note("planted %d infected, %d malware-only and %d clean files, %d registry values and %d services in %.0f s"
               % (len(infection.of_kind("infected")), len(infection.of_kind("malware")),
                  len(infection.of_kind("clean")), len(infection.registry), len(infection.services),
                  time.time() - started))
        shots = Snapshotter(prefix)
        before, reg_before = shots.take(), self.registry_state(prefix, infection)
        if full:
            self.help_run(prefix, shots, before)
        self.detection_runs(prefix, infection, shots, before, reg_before, full)
        self.forced_run(prefix, infection, shots, before)
        if full:
            self.hostile_folders(prefix)
        r.note("scenario %s took %.0f s after its prefix booted" % (label, time.time() - scenario_started))
        if full and "basic" not in layouts:
            raise RuntimeError("no samples: the other scenarios need the basic generation")

    def help_run(self, prefix, shots, before):
        r = self.report
        run = self.program.run(prefix, "help", ["/h"])
        r.check("/h: exit code 1", run.code == 1, "exit code %d" % run.code)
        r.check("/h: the usage text on the console",
                all(t in run.output for t in ("Usage:", "MorbaneCleaner.exe [options] <filename(s) or directory name(s)>",
                                              "  /n - Only list files for cleaning (don't clean).",
                                              "  /h or /? - Show usage.")), run.output[-600:])
        if self.check_log_frame(run):
            r.check("/h: usage lines in the log", run.log.has("Usage:") and run.log.has("  /s - Silent mode."))
        report = self.check_report(run, prefix, [], ["/h"])
        if report:
            r.check("/h: the report has no findings or actions", len(report.records) == 2,
                    "%s" % report.records)
        self.check_unchanged("/h", before, shots.take())

    def detection_runs(self, prefix, infection, shots, before, reg_before, with_no_cleaning):
        r = self.report
        wow64 = "WoW64: %s" % self.wow64(prefix)
        runs = [("silent", "/s", "INFO: Cleaning canceled by user")]
        if with_no_cleaning:
            runs.append(("no-cleaning", "/n", "INFO: NoCleaningMode: nothing was changed."))
        for name, option, extra in runs:
            run = self.program.run(prefix, name, [option] + infection.command_line)
            r.check("%s: exit code 10" % option, run.code == 10, "exit code %d" % run.code)
            if self.check_log_frame(run):
                r.check("%s: detection finds the threat (\"Found malicious autorun entry.\")" % option,
                        run.log.has("INFO: Found malicious autorun entry.") and run.log.has("INFO: %s found" % THREAT),
                        "records: %s" % first_lines(run.log.starting("INFO: "), 30))
                r.check("%s: log records %r" % (option, extra), run.log.has(extra), "")
                r.check("%s: nothing cleaned (no \"CLEANING\" record)" % option, not run.log.has("CLEANING"))
                r.check("%s: the system report says \"%s\"" % (option, wow64),
                        run.log.has("INFO: " + wow64) and wow64 in run.output, first_lines(run.log.starting("INFO: ")))
                self.check_release(prefix, run, option)
            report = self.check_report(run, prefix, [option], infection.command_line)
            if report:
                runreport.check_detection_only(r, run, report)
            self.check_unchanged(option, before, shots.take(), reg_before, self.registry_state(prefix, infection))

    def check_release(self, prefix, run, option):
        """The banner, and the system report naming the release the prefix reports."""
        r = self.report
        os_line, product = RELEASES[prefix.version]
        lines = ["OS: " + os_line, "Product Type: " + product]
        r.check("%s: the banner, and the system report says %s" % (option, " and ".join('"%s"' % x for x in lines)),
                all(run.log.has("INFO: " + x) and x in run.output for x in lines) and
                all(t in run.output for t in (THREAT, "Version: " + VERSION, "Built: Feb 12 2016")),
                "console begins:\n%s\nlog: %s" % (run.output[:1500], first_lines(run.log.starting("INFO: "))))

    def forced_run(self, prefix, infection, shots, before):
        r = self.report
        cmdline = infection.command_line
        process = self.start_malware_process(prefix, infection)
        started = time.time()
        run = self.program.run(prefix, "forced", ["/f"] + cmdline, timeout=1500)
        r.note("/f ran for %.0f s" % (time.time() - started))
        r.check("/f: exit code 5 (restart requested, stopped by the test seam)", run.code == 5,
                "exit code %d; console ends:\n%s" % (run.code, run.output[-800:]))
        after = shots.take()
        states = self.check_cleaned_system("/f", infection, before, after, interactive=False)
        self.check_registry_cleaned("/f", infection, self.registry_state(prefix, infection))
        if self.check_log_frame(run):
            log = run.log
            r.check("/f: options announced and detection skipped as forced",
                    log.has("WARNING: ForcedMode Enabled") and log.has("INFO: %s forced clean" % THREAT))
            r.check("/f: restart asked for and stopped by the seam",
                    log.has("INFO: Restart not requested: MORBANE_TEST_NO_RESTART is set."), "")
            self.check_cleaning_log(run, infection, states, drive_scan=True)
            if process:
                self.check_malware_process(prefix, run, process)
        report = self.check_report(run, prefix, ["/f"], cmdline)
        if report:
            runreport.check_cleaning(r, run, report, states, infection, after, process)
        r.check("/f: console shows the banner and the progress line's text",
                all(t in run.output for t in (THREAT, "Version: " + VERSION, "Removing %s ..." % THREAT)),
                run.output[:1500])

        run = self.program.run(prefix, "after-cleaning", ["/s"] + cmdline)
        r.check("/s after /f: the cleaned system is clean (exit code 2)", run.code == 2,
                "exit code %d; log:\n%s" % (run.code, first_lines(run.log.records[-25:] if run.log else [], 25)))
        report = self.check_report(run, prefix, ["/s"], cmdline)
        if report:
            r.check("/s after /f: the report has no findings", not report.findings(), "%s" % report.findings()[:3])
        self.check_unchanged("/s after /f", after, shots.take())

    def hostile_folders(self, prefix):
        """On the cleaned system: Run values naming remote and device paths
        (with /n nothing is opened), then the user-shaped folders of
        hostile.CASES cleaned with /f C:\\T."""
        r = self.report
        r.section("folders and values an ordinary user shapes (%s prefix)" % prefix.arch)
        requests = []
        for i, (_, _, file, malware, _) in enumerate(hostile.CASES):
            request = {"generation": "basic", "layout": 1 + i % self.layouts["basic"], "seed": 7100 + i}
            if malware:
                request["malware_kind"] = 0
            else:
                request.update({"host_name": "host%d.exe" % i, "host_size": hostile.HOST_SIZE})
            requests.append(request)
        requests.append({"generation": "basic", "layout": 1, "seed": 7199, "host_name": "shared.exe",
                         "host_size": hostile.HOST_SIZE})
        samples = self.factory.make(requests)
        hostile.plant_remote_share(prefix, samples[-1])
        out = prefix.cmd("type \\\\evil\\share\\marker.txt")
        r.check("Wine opens the share \\\\evil\\share for a program that asks (the values below could reach it)",
                "morbane-e2e-share" in out, out[-300:])
        run_key = "HKU\\S-1-5-21-0-0-0-1000\\" + r"Software\Microsoft\Windows\CurrentVersion\Run"
        registry.import_values(prefix, [(run_key, name, registry.REG_SZ, data)
                                        for name, data in hostile.REMOTE_VALUES], self.scratch)
        run = self.program.run(prefix, "remote-values", ["/n"])
        r.check("/n with remote Run values: nothing found (exit code 2)", run.code == 2, "exit code %d" % run.code)
        if self.check_log_frame(run):
            for name, data in hostile.REMOTE_VALUES:
                r.check("/n: [%s] = '%s' gets a WARNING and no verdict" % (name, data),
                        run.log.has("WARNING: Not opened, a remote or device path: [%s] = '%s'" % (name, data))
                        and not run.log.starting("INFO: Autorun entry: [%s]" % name),
                        "\n".join(run.log.starting("WARNING: ")))
            r.check("/n: the infected file on the share was never judged",
                    not run.log.starting("WARNING: Found infected autorun value"), "")

        namesakes = hostile.plant_cases(prefix, samples[:-1])
        run = self.program.run(prefix, "hostile-folders", ["/f", hostile.windows_path("")[:-1]], timeout=1500)
        r.check("/f C:\\T: exit code 5", run.code == 5, "exit code %d" % run.code)
        if self.check_log_frame(run):
            hostile.check_cases(r, run, prefix, samples[:-1], namesakes)
            for name, data in hostile.REMOTE_VALUES:
                r.check("/f: the remote value [%s] is kept, with its WARNING" % name,
                        run.log.has("WARNING: Not opened, a remote or device path: [%s] = '%s'" % (name, data)))

    def start_malware_process(self, prefix, infection):
        """Starts the running malware's file as a suspended process (its code
        never runs); returns (pid, Windows path), or None without the starter."""
        if not self.args.start_suspended:
            return None
        path = infection.in_place(*RUNNING_MALWARE).path
        code, out = prefix.run(self.args.start_suspended, [path], timeout=120)
        if code != 0 or not out.strip().isdigit():
            raise RuntimeError("the malware process did not start: %s" % out.strip())
        self.report.note("malware process %s started suspended from %s" % (out.strip(), path))
        return int(out.strip()), path

    def check_malware_process(self, prefix, run, process):
        r = self.report
        pid, path = process
        name = path.rsplit("\\", 1)[-1]
        # Wine names the image "\??\C:\..."; Windows gives the drive letter form.
        match = re.compile(r"INFO: Found matching process: '(\\\?\?\\)?%s', pid %d, parent \d+" % (re.escape(path), pid),
                           re.I)
        records = run.log.records
        found = [i for i, x in enumerate(records) if match.fullmatch(x)]
        followed = [records[i + 1] if i + 1 < len(records) else None for i in found]
        r.check("/f: the malware process %d (%s) found, suspended, then terminated" % (pid, name),
                followed[:2] == ["INFO: Process has been suspended successfully.",
                                 "INFO: Process has been terminated successfully."],
                "records after each \"Found matching process\" of pid %d: %s" % (pid, followed))
        listed = prefix.cmd("tasklist")
        r.check("/f: the malware process has ended", name.lower() not in listed.lower(), listed)

    def clean_system_and_full_disk(self):
        r = self.report
        infection = self.infection
        r.section("clean system, then the log on a full volume")
        prefix = self.boot("clean")
        infection.plant_files(prefix, infection.of_kind("clean"))
        shots = Snapshotter(prefix)
        before = shots.take()
        run = self.program.run(prefix, "clean-system", [])
        r.check("clean system: exit code 2", run.code == 2, "exit code %d" % run.code)
        r.check("clean system: \"You don't have %s in your system.\"" % THREAT,
                "You don't have %s in your system." % THREAT in run.output, run.output[-500:])
        if self.check_log_frame(run):
            r.check("clean system: log records \"%s not found\"" % THREAT, run.log.has("INFO: %s not found" % THREAT),
                    "")
        report = self.check_report(run, prefix, [], [])
        if report:
            r.check("clean system: the report has no findings or actions", len(report.records) == 2,
                    "%s" % report.records[1:4])
        self.check_unchanged("clean system", before, shots.take())

        infection.plant(prefix, self.scratch)
        before = shots.take()
        size, pad, aim = self.full_volume_plan()
        volume = os.path.join(self.root, "full-volume")
        os.makedirs(volume)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0777" % size, "tmpfs", volume],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        if mounted.returncode != 0:
            r.check("full volume: a small tmpfs can be mounted as the working folder", False,
                    mounted.stdout.decode(errors="replace") + " (the check needs mount rights, as root)")
            return
        self.mounts.append(volume)
        r.note("working folder: a tmpfs of %d bytes, to fill up inside %r" % (size, aim))
        # No options, output to a file: every message box answers Yes by itself
        # and still shows its text (with /f the boxes show nothing).
        run = self.program.run(prefix, "full-volume", infection.command_line + ([pad] if pad else []),
                               folder=volume, timeout=1500)
        subprocess.run(["umount", volume], check=False)
        self.mounts.remove(volume)
        after = shots.take()
        r.check("full volume: exit code 255", run.code == 255, "exit code %d" % run.code)
        message = "This may be caused by lack of memory on hard drive."
        r.check("full volume: ends with \"%s\"" % message,
                run.output.rstrip().endswith(message + " [YES]") and "Error occured" in run.output,
                run.output[-400:])
        log = run.log
        if log is not None:
            r.check("full volume: no \"End\" record after the failed write", not log.has("End") and
                    not log.has("End (crash)"), "last records: %s" % log.records[-3:])
            cut = (log.tail or "")[STAMP_LENGTH:]
            r.check("full volume: the log filled up inside the record aimed at (a host being restored)",
                    aim is not None and log.has("CLEANING") and bool(cut) and aim.startswith(cut),
                    "aimed at %r; cut record %r; last records: %s" % (aim, log.tail, first_lines(log.records[-5:])))
            r.note("last complete record: %r; cut record: %r" % (log.records[-1] if log.records else None, log.tail))
        states = verify.file_states(infection, before, after)
        half = [s for s in states if s.renamed and s.planted.kind == "infected" and not s.host_ok]
        partial = [s for s in states if s.host_partial]
        r.check("full volume: no infected file renamed without its host restored", not half,
                first_lines("%s: %s" % (s.planted.path, s.summary()) for s in half))
        r.check("full volume: no restored host cut short", not partial,
                first_lines(s.planted.host_path for s in partial))
        added, removed, changed = verify.unexpected_changes(before, after, states)
        r.check("full volume: nothing else on drive C added, removed or changed", not (added or removed or changed),
                "added:\n%s\nremoved:\n%s\nchanged:\n%s" % (first_lines(added), first_lines(removed),
                                                            first_lines(changed)))
        r.check("full volume: no scratch file left", not verify.scratch_files(after))
        report = runreport.check_lines(r, run, complete=False)
        if report and report.summary:
            r.check("full volume: a last record that made it has the exit code 255",
                    report.summary.get("exitCode") == 255, "%s" % report.summary)
        if report:
            r.note("report: %d whole records, %d bytes" % (len(report.records), len(report.raw)))
        tally = {}
        for s in states:
            tally.setdefault(s.summary(), []).append(s.planted.path)
        r.note("left behind: " + "; ".join("%d %s" % (len(v), k) for k, v in sorted(tally.items())))
        for k, v in sorted(tally.items()):
            if k not in ("untouched", "cleaned", "disarmed"):
                r.note("%s: %s" % (k, ", ".join(v)))
        reg = self.registry_state(prefix, infection)
        gone = [e.name for e in infection.registry if e.malicious and e.key != WINLOGON_KEY
                and (reg.get(e.key) is None or e.name not in reg[e.key])]
        r.note("registry: Run values deleted: %s; Shell: %s; service registered: %s"
               % (gone or "none", (reg.get(WINLOGON_KEY) or {}).get("Shell"),
                  [name for name, _ in infection.services if reg["service %s registered" % name]] or "none"))

    def full_volume_plan(self):
        """(volume size, extra argument, record aimed at) for a log that fills
        up in the middle of a host's restore: while the handler holds its
        scratch file and before it writes the host. The interactive run wrote
        the same log up to its system drive question; a tmpfs has whole pages,
        so an argument naming nothing (logged as an error record) moves the
        record onto a page end."""
        log = self.interactive_log
        spans = log.spans() if log else []
        names = [x for x in spans if x[0].startswith("INFO: Infected file's original name: '")]
        if len(names) >= 2:
            text, start, end = names[1]
            aim = (start + end) // 4 * 2
            pad = PAD_ARGUMENT
            fixed = record_bytes("ERROR: Specified path doesn't exist: '%s'" % pad) + \
                record_bytes("ERROR:   It will be skipped in further scanning.")
            extra = (-(aim + fixed)) % 4096 // 2
            reported = self.report_bytes_before(log.stamp_of(text), pad + "x" * extra)
            return aim + fixed + 2 * extra + -(-reported // 4096) * 4096, pad + "x" * extra, text
        # Without restored hosts the log is short: it fills up on its last page.
        target = len(log.raw) - 1 if log else 8192
        return max(4096, target // 4096 * 4096), None, None

    def report_bytes_before(self, stamp, pad):
        """What the report beside the log holds when the log reaches the
        record with this time stamp, in the interactive run that the full
        volume run repeats with one more path: the report's pages are the
        volume's too."""
        report = self.interactive_report
        if report is None or stamp is None:
            return 0
        # "2016.02.12 09:05:01.042" in the log, "2016-02-12T09:05:01.042" in the report.
        moment = stamp.replace(".", "-", 2).replace(" ", "T")
        lines = report.raw.split(b"\n")[:-1]
        written = sum(len(line) + 1 for line, record in zip(lines, report.records)
                      if str(record.get("time")) < moment)
        return written + len("," + json.dumps(pad)) if written else 0

    def second_instance(self, prefix):
        """Started while the interactive run waits at its first message box."""
        r = self.report
        for name, args, box in (("second-silent", ["/s"], False), ("second", [], True)):
            run = self.program.run(prefix, name, args)
            what = " ".join(args or ["(no options)"])
            r.check("second instance %s: exit code 6" % what, run.code == 6, "exit code %d" % run.code)
            r.check("second instance %s: %s the \"Another Instance Running\" box" % (what, "shows" if box else "without"),
                    ("Another instance of the cleaner is already running." in run.output) == box, run.output[-300:])
            r.check("second instance %s: nothing scanned" % what,
                    run.log is not None and not run.log.has("INFO: Scanning for system infection..."))

    def interactive(self):
        r = self.report
        infection = self.infection
        r.section("interactive run on a terminal: Y, N, N")
        prefix = self.boot("interactive")
        infection.plant(prefix, self.scratch)
        shots = Snapshotter(prefix)
        before = shots.take()
        folder = self.program.folder("interactive")
        # Wine gives the console a buffer of the terminal's size: tall enough
        # that the progress line is still on it when cleaning ends (under
        # WoW64 the walk of SysWOW64 adds a line for each of its files).
        walked = 0
        if "syswow64" in infection.places:
            walked = sum(len(names) for _, _, names in os.walk(prefix.unix(infection.folder("syswow64"))))
        term = Terminal(self.root, prefix.env, width=100, height=300 + walked)
        screens = []
        code = None

        def shot(name, screen):
            screens.append((name, screen))
            self.save("screen-%d-%s.txt" % (len(screens), name), screen or "")
            self.save("screen-%d-%s.raw.txt" % (len(screens), name), term.raw_screen())
            r.note("--- screen: %s ---\n%s" % (name, screen))

        def answer(key, question, timeout, name, missing):
            """Presses key and returns the screen once question shows, else
            None (the screen saved as missing and the check failed)."""
            term.keys(key)
            screen = term.wait_for(question, timeout=timeout)
            if screen is None:
                shot(missing, term.screen())
                r.check("interactive: the %s after %s" % (name, key.upper()), False, "")
                return None
            shot(name, screen)
            return screen

        try:
            term.start([WINE, self.program.exe] + infection.command_line, folder)
            box, screen = term.wait_for_any(["[Yes / No]", "[Press Any Key]"], timeout=300)
            shot("removal question" if box == "[Yes / No]" else "first message box", screen)
            r.check("interactive: banner with the threat name, version and build date",
                    all(t in screen for t in (THREAT, "Version: " + VERSION, "Built: Feb 12 2016")), screen)
            r.check("interactive: the system report",
                    "OS: 6.1.7601 SP1" in screen and "WoW64: %s" % self.wow64(prefix) in screen)
            if box is not None:
                self.second_instance(prefix)
            if box != "[Yes / No]":
                r.check("interactive: \"%s found in your system.\" / \"Do you want to remove it ?\" [Yes / No]"
                        % THREAT, False, "")
                if box is not None:
                    term.keys("Enter")
                code = term.wait_exit(120)
                return
            r.check("interactive: \"%s found in your system.\" / \"Do you want to remove it ?\" [Yes / No]" % THREAT,
                    "%s found in your system." % THREAT in screen and
                    line_with(screen, "Do you want to remove it ?").endswith(" [Yes / No]"))

            screen = answer("y", "Do you want to scan that drive?", 600, "system drive question", "no drive question")
            if screen is None:
                return
            r.check("interactive: removal answered [Yes]",
                    line_with(screen, "Do you want to remove it ?").endswith(" [Yes]"))
            r.check("interactive: \"System's drive is required to be scanned: 'C:\\'.\"",
                    "System's drive is required to be scanned: 'C:\\'." in screen)
            r.check("interactive: progress line at 90 %",
                    any(l.startswith("Removing %s ..." % THREAT) and l.endswith("[90%]") for l in screen.splitlines()),
                    screen)

            screen = answer("n", "Do you want to Restart the PC now ?", 300, "restart question", "no restart question")
            if screen is None:
                return
            progress = [l for l in screen.splitlines() if l.startswith("Removing %s ..." % THREAT)]
            r.check("interactive: the progress line ends in \" [Done] \"",
                    len(progress) == 1 and (progress[0] + " ").endswith(" [Done] "), "%s" % progress)
            r.check("interactive: system drive scan answered [No]",
                    line_with(screen, "Do you want to scan that drive?").endswith(" [No]"))

            term.keys("n")
            screen = term.wait_for("Please restart your manually PC to finish the cleaning process.", timeout=120)
            shot("restart declined", screen or term.screen())
            r.check("interactive: \"Please restart your manually PC ...\" [Press Any Key]",
                    screen is not None and line_with(screen, "Please restart your manually PC").endswith(
                        " [Press Any Key]"))
            term.keys("Enter")
            code = term.wait_exit(120)
            shot("after exit", term.screen())
            r.check("interactive: exit code 0", code == 0, "exit code %s" % code)
        finally:
            term.close()
        run = Run("interactive", code, "", folder)
        self.interactive_log = run.log
        self.interactive_report = run.report
        self.program.keep(run)
        after = shots.take()
        states = self.check_cleaned_system("interactive", infection, before, after, interactive=True)
        self.check_registry_cleaned("interactive", infection, self.registry_state(prefix, infection))
        if self.check_log_frame(run):
            r.check("interactive: log records \"Reboot canceled by user.\"",
                    run.log.has("INFO: Reboot canceled by user."), "")
            self.check_cleaning_log(run, infection, states, drive_scan=False)
        report = self.check_report(run, prefix, [], infection.command_line, screens[-1][1] if screens else "")
        if report:
            runreport.check_cleaning(r, run, report, states, infection, after, None)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True, help="MorbaneCleaner.exe of the win64 or the win32 (release) build")
    parser.add_argument("--factory", required=True, help="morbane_factory_tool (.exe under Wine, or native)")
    parser.add_argument("--artifacts", help="folder for the logs, console outputs and screens")
    parser.add_argument("--tmp", default=os.environ.get("TMPDIR", "/tmp"))
    parser.add_argument("--keep", action="store_true", help="keep the prefixes and the work folder")
    parser.add_argument("--start-suspended", help="morbane_start_suspended.exe: /f then meets a running malware "
                        "process (the 32-bit build's, where 32-bit programs start)")
    parser.add_argument("--only", choices=["infected", "infected32", "clean", "interactive"] + OLD_RELEASES,
                        action="append", help="scenarios to run besides \"infected\" (default: all but the "
                        "32-bit ones: infected32, %s)" % ", ".join(OLD_RELEASES))
    args = parser.parse_args()
    args.exe, args.factory = os.path.abspath(args.exe), os.path.abspath(args.factory)
    if args.start_suspended:
        args.start_suspended = os.path.abspath(args.start_suspended)
    if (is_32bit_program(args.exe) or any(PREFIX_ARCH.get(x) == "win32" for x in args.only or [])) and \
            not can_run_32bit():
        parser.error("32-bit programs cannot start here: run the suite through scripts/wow64-run")
    thirty_two = [x for x in args.only or [] if PREFIX_ARCH.get(x) == "win32"]
    if thirty_two and not is_32bit_program(args.exe):
        parser.error("a 32-bit prefix runs only the 32-bit (release) program")
    if args.artifacts:
        shutil.rmtree(args.artifacts, ignore_errors=True)
    # A stop request still removes the prefixes and the mounted volume.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(130))
    suite = Suite(args)
    started = time.time()
    ok = False
    try:
        chosen = [x for x in ("clean", "interactive") if not args.only or x in args.only]
        chosen += [x for x in ["infected32"] + OLD_RELEASES if x in (args.only or [])]
        suite.start_boots(["infected"] + chosen)
        suite.infected_system()
        for label in ["infected32"] + OLD_RELEASES:
            if label in chosen:
                suite.infected_system(label)
        if not args.only or "interactive" in args.only:
            suite.interactive()
        if not args.only or "clean" in args.only:
            suite.clean_system_and_full_disk()
        ok = suite.report.finish()
    except Exception as e:  # a broken scenario is a failure of the suite, reported as such
        import traceback
        traceback.print_exc()
        suite.report.check("the suite ran to its end", False, repr(e))
        suite.report.finish()
    finally:
        suite.close()
        print("e2e wall time: %.0f s" % (time.time() - started))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

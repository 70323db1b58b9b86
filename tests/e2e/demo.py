#!/usr/bin/env python3
"""The demo: an infected Windows system planted in a throwaway Wine prefix,
cleaned by the real program as a user would run it unattended
(MorbaneCleaner.exe /f <paths>, with the test seam that keeps Windows from
restarting), then what was found and restored, with every restored host
compared with the original program.

    demo.py --exe MorbaneCleaner.exe --factory morbane_factory_tool(.exe)
            [--out DIR] [--keep-prefix]
"""

import argparse
import hashlib
import os
import shutil
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing written into the source tree

import registry  # noqa: E402
import verify  # noqa: E402
from infection import RUN_KEY, SERVICE_KEY, SERVICE_NAME, USER_HIVES, WINLOGON_KEY, Infection  # noqa: E402
from program import Program  # noqa: E402
from samples import Factory  # noqa: E402
from snapshot import Snapshotter  # noqa: E402
from wineprefix import WinePrefix  # noqa: E402

EXIT_CODES = {
    0: "cleaning finished, restart declined",
    1: "usage shown",
    2: "threat not found",
    5: "cleaning finished, restart requested (held back by MORBANE_TEST_NO_RESTART)",
    6: "another instance is running",
    8: "Windows version not supported",
    10: "detection failed, cleaning cancelled or failed",
    255: "unexpected error (for example the log could not be written)",
}


def say(text=""):
    print(text, flush=True)


def step(text):
    say("\n== " + text)


def registry_view(prefix, scratch):
    keys = ["HKLM\\" + RUN_KEY] + ["HKU\\%s\\%s" % (h, RUN_KEY) for h in USER_HIVES] + [WINLOGON_KEY, SERVICE_KEY]
    return registry.read_keys(prefix, keys, scratch)


def show_entries(infection, state):
    for e in infection.registry:
        values = state.get(e.key) or {}
        now = values.get(e.name)
        say("   %-62s %-14s %s" % (e.key, e.name, "= " + now[1] if now else "(gone)"))
    service = state.get(SERVICE_KEY)
    say("   service %-54s %s" % (SERVICE_NAME, "ImagePath = " + service["ImagePath"][1]
                                  if service and "ImagePath" in service else "(gone)"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--factory", required=True)
    parser.add_argument("--out", default="build/demo", help="folder for the run's log and console output")
    parser.add_argument("--keep-prefix", action="store_true", help="keep the Wine prefix for a look around")
    args = parser.parse_args()
    exe, tool = os.path.abspath(args.exe), os.path.abspath(args.factory)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    work = os.path.join(out, "work-%d" % os.getpid())
    scratch = os.path.join(work, "scratch")
    os.makedirs(scratch)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(130))
    prefix = WinePrefix(work, "demo")
    ok = False
    try:
        step("A throwaway Windows system (Wine prefix %s)" % prefix.path)
        started = time.time()
        prefix.boot()
        say("   booted in %.0f s; the user's profile is %s" % (time.time() - started, prefix.variables["USERPROFILE"]))

        step("Planting the infection (samples from the factory: no real malware is used)")
        factory = Factory(tool, os.path.join(work, "staging"), prefix)
        infection = Infection(prefix.variables, factory, factory.layouts())
        infection.plant(prefix, scratch)
        for f in infection.of_kind("infected", "malware"):
            what = "infected" if f.kind == "infected" else "malware "
            say("   %s %-6s layout %d  %-62s (%s)" % (what, f.sample.generation, f.sample.layout, f.path,
                                                       f.road or infection.places[f.place][1]))
        say("   plus %d clean programs and documents beside them" % len(infection.of_kind("clean")))
        say("   startup entries and the service:")
        show_entries(infection, registry_view(prefix, scratch))

        shots = Snapshotter(prefix)
        before = shots.take()
        command = ["/f"] + infection.command_line
        step("Running  MorbaneCleaner.exe %s" % " ".join('"%s"' % a if " " in a else a for a in command))
        program = Program(exe, out)
        folder = program.folder(time.strftime("%Y%m%d-%H%M%S"))
        started = time.time()
        run = program.run(prefix, "demo", command, folder=folder, timeout=1800)
        with open(os.path.join(folder, "console.txt"), "w", encoding="utf-8") as f:
            f.write(run.output)
        say("   finished in %.0f s with exit code %d: %s" % (time.time() - started, run.code,
                                                            EXIT_CODES.get(run.code, "unknown")))
        after = shots.take()

        step("What the cleaner found and removed")
        log = run.log
        if log:
            shown = []
            for record in log.records:
                if record.startswith(("INFO: Found malicious", "WARNING: Found infected", "WARNING: Deleted infected",
                                      "WARNING: Restored probably", "INFO: Deleted malware's service")):
                    text = record.split(": ", 1)[1]
                    if text not in shown:
                        shown.append(text)
                        say("   " + text)
            cleaned = len(log.starting("INFO: File cleaned: '"))
            disarmed = len(log.starting("Malware's file disarmed: '"))
            say("   %d files cleaned (host restored), %d malware files disarmed" % (cleaned, disarmed))

        step("Restored hosts compared with the original programs")
        states = verify.file_states(infection, before, after)
        good = 0
        for s in states:
            f = s.planted
            new_name = s.renamed[0].rsplit("\\", 1)[-1] if s.renamed else "not renamed"
            if f.kind == "infected":
                host = f.sample.host
                verdict = ("identical to the original (%d bytes, sha256 %s...)" % (len(host), hashlib.sha256(host)
                                                                                    .hexdigest()[:12])
                           if s.host_ok else "DIFFERENT" if s.host_partial else "MISSING")
                say("   %s\n      host -> %s: %s\n      infected file -> %s" % (f.path, f.host_path, verdict, new_name))
            else:
                say("   %s\n      malware only -> %s" % (f.path, new_name))
            good += s.cleaned
        added, removed, changed = verify.unexpected_changes(before, after, states)
        clean_ok = not (added or removed or changed)
        say("\n   %d of %d infected and malware files cleaned; clean files %s" % (
            good, len(states), "untouched" if clean_ok else "CHANGED: %s" % (added + removed + changed)[:5]))

        step("Startup entries and the service after cleaning")
        show_entries(infection, registry_view(prefix, scratch))

        step("The log")
        say("   %s" % (run.log_path or "(no log file was written)"))
        say("   console output: %s" % os.path.join(folder, "console.txt"))
        if run.log_path:
            say("   read it with:  iconv -f UTF-16LE -t UTF-8 '%s' | less" % run.log_path)
        ok = run.code == 5 and good == len(states) and clean_ok
        say("\nDemo %s." % ("complete: the system is clean" if ok else "FAILED: see above"))
    finally:
        if args.keep_prefix:
            prefix.stop()
            say("Wine prefix kept: WINEPREFIX=%s" % prefix.path)
        else:
            prefix.remove()
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

"""Runs of the real program in a prefix, each in a working folder of its own
outside drive C (the log file is written there)."""

import os
import shutil
import subprocess

from runlog import RunLog, logs_in
from runreport import RunReport, reports_in


class Run:
    def __init__(self, name, code, output, folder):
        self.name = name
        self.code = code
        self.output = output.replace("\r", "")
        self.folder = folder
        found = logs_in(folder)
        self.log_path = found[0] if len(found) == 1 else None
        self.log_count = len(found)
        self.log = RunLog(self.log_path) if self.log_path else None
        # Read at once: a run on a volume of its own loses it when unmounted.
        self.report_paths = reports_in(folder)
        self.report = RunReport(self.report_paths[0]) if len(self.report_paths) == 1 else None


class Program:
    def __init__(self, exe, work_dir, artifacts=None):
        self.exe = exe
        self.work_dir = work_dir
        self.artifacts = artifacts
        self.count = 0

    def folder(self, name):
        self.count += 1
        path = os.path.join(self.work_dir, "run-%02d-%s" % (self.count, name))
        os.makedirs(path)
        return path

    def run(self, prefix, name, args, folder=None, timeout=900):
        folder = folder or self.folder(name)
        code, output = prefix.run(self.exe, args, cwd=folder, timeout=timeout, stdin=subprocess.DEVNULL)
        run = Run(name, code, output, folder)
        self.keep(run)
        return run

    def keep(self, run):
        """Copies the run's log and console output to the artifacts folder."""
        if not self.artifacts:
            return
        os.makedirs(self.artifacts, exist_ok=True)
        base = os.path.join(self.artifacts, os.path.basename(run.folder))
        with open(base + ".console.txt", "w", encoding="utf-8") as f:
            f.write(run.output)
        if run.log_path:
            shutil.copyfile(run.log_path, base + ".log")
        if run.report:
            shutil.copyfile(run.report.path, base + ".jsonl")

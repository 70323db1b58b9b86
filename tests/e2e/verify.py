"""What a run did to the planted files, from two snapshots of drive C."""

import hashlib
import re

from infection import disarmed_pattern

SCRATCH = re.compile(r"^[0-9A-F]{16}\.tmp$")


class FileState:
    """One infected or malware-only file after a run."""

    def __init__(self, planted, after, added):
        self.planted = planted
        self.present = after.files.get(planted.path) == planted.sha256
        self.gone = planted.path not in after.files
        pattern = disarmed_pattern(planted.path)
        self.renamed = [p for p in added if pattern.fullmatch(p) and after.files[p] == planted.sha256]
        self.host_ok = self.host_partial = False
        if planted.host_path:
            want = hashlib.sha256(planted.sample.host).hexdigest()
            got = after.files.get(planted.host_path)
            self.host_ok = got == want
            self.host_partial = got is not None and got != want

    @property
    def disarmed(self):
        return self.gone and len(self.renamed) == 1

    @property
    def untouched(self):
        return self.present and not self.renamed and not self.host_ok and not self.host_partial

    @property
    def cleaned(self):
        ok = self.disarmed and not self.host_partial
        return ok and (self.host_ok or self.planted.kind == "malware")

    def summary(self):
        if self.untouched:
            return "untouched"
        if self.cleaned:
            return "cleaned" if self.planted.kind == "infected" else "disarmed"
        if self.present and self.host_ok and not self.renamed:
            return "host written, file not yet renamed"
        parts = []
        parts.append("still there" if self.present else ("gone" if self.gone else "changed"))
        parts.append("renamed to %s" % self.renamed if self.renamed else "not renamed")
        if self.planted.host_path:
            parts.append("host %s" % ("restored" if self.host_ok else "PARTIAL" if self.host_partial else "missing"))
        return ", ".join(parts)


def file_states(infection, before, after):
    added, _, _ = before.diff(after)
    return [FileState(f, after, added) for f in infection.of_kind("infected", "malware")]


def unexpected_changes(before, after, states):
    """Changes no planted file accounts for: (added, removed, changed)."""
    added, removed, changed = before.diff(after)
    explained_added, explained_removed = set(), set()
    for s in states:
        explained_added.update(s.renamed)
        if s.host_ok or s.host_partial:
            explained_added.add(s.planted.host_path)
        if s.gone:
            explained_removed.add(s.planted.path)
    return ([p for p in added if p not in explained_added], [p for p in removed if p not in explained_removed],
            changed)


def scratch_files(snapshot):
    return [p for p in snapshot.files if SCRATCH.match(p.rsplit("\\", 1)[-1])]

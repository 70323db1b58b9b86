"""Check results of the suite.

A check names the parts of the program it depends on. Parts that have not
landed yet are listed in pending-parts.txt: a failing check that needs one of
them is reported as SKIP ("needs ...") instead of FAIL. A pending part whose
every check passes has landed, and the suite fails until its line is removed,
so that the list cannot hide a later fault.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def read_pending(path=os.path.join(HERE, "pending-parts.txt")):
    pending = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    part, _, why = line.partition(":")
                    pending[part.strip()] = why.strip()
    return pending


class Report:
    def __init__(self, pending, out=sys.stdout):
        self.pending = pending
        self.results = []  # (scenario, name, status, detail, needs)
        self.out = out
        self.scenario = ""

    def section(self, scenario):
        self.scenario = scenario
        print("\n=== %s" % scenario, file=self.out, flush=True)

    def note(self, text):
        print("    " + text.replace("\n", "\n    "), file=self.out, flush=True)

    def check(self, name, ok, detail="", needs=()):
        needs = sorted(set(needs))
        waiting = [p for p in needs if p in self.pending]
        status = "PASS" if ok else ("SKIP" if waiting else "FAIL")
        self.results.append((self.scenario, name, status, detail, needs))
        line = "%s  %s" % (status, name)
        if status == "SKIP":
            line += "  (needs %s)" % ", ".join(waiting)
        print(line, file=self.out, flush=True)
        if detail and not ok:
            print("      " + str(detail).replace("\n", "\n      "), file=self.out, flush=True)
        return ok

    def stale_pending(self):
        """Pending parts whose checks all pass."""
        stale = []
        for part in self.pending:
            mine = [r for r in self.results if part in r[4]]
            if mine and all(r[2] == "PASS" for r in mine):
                stale.append(part)
        return stale

    def finish(self):
        count = {s: sum(1 for r in self.results if r[2] == s) for s in ("PASS", "SKIP", "FAIL")}
        stale = self.stale_pending()
        print("\n=== summary", file=self.out)
        for scenario, name, status, _, _ in self.results:
            if status == "FAIL":
                print("FAIL  [%s] %s" % (scenario, name), file=self.out)
        waiting = sorted({p for r in self.results if r[2] == "SKIP" for p in r[4] if p in self.pending})
        for part in waiting:
            print("pending part %s: %s" % (part, self.pending[part]), file=self.out)
        for part in stale:
            print("FAIL  pending part %s has landed (all its checks pass): remove it from pending-parts.txt"
                  % part, file=self.out)
        ok = count["FAIL"] == 0 and not stale
        print("e2e: %s (%d passed, %d skipped, %d failed)" % ("PASS" if ok else "FAIL", count["PASS"],
                                                            count["SKIP"], count["FAIL"] + len(stale)),
              file=self.out, flush=True)
        return ok

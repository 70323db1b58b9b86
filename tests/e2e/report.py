"""Check results of the suite: one PASS or FAIL line per check, the failures
again at the end, and the verdict."""

import sys


class Report:
    def __init__(self, out=sys.stdout):
        self.results = []  # (scenario, name, status, detail)
        self.out = out
        self.scenario = ""

    def section(self, scenario):
        self.scenario = scenario
        print("\n=== %s" % scenario, file=self.out, flush=True)

    def note(self, text):
        print("    " + text.replace("\n", "\n    "), file=self.out, flush=True)

    def check(self, name, ok, detail=""):
        status = "PASS" if ok else "FAIL"
        self.results.append((self.scenario, name, status, detail))
        print("%s  %s" % (status, name), file=self.out, flush=True)
        if detail and not ok:
            print("      " + str(detail).replace("\n", "\n      "), file=self.out, flush=True)
        return ok

    def finish(self):
        failed = [r for r in self.results if r[2] == "FAIL"]
        print("\n=== summary", file=self.out)
        for scenario, name, _, _ in failed:
            print("FAIL  [%s] %s" % (scenario, name), file=self.out)
        ok = not failed
        print("e2e: %s (%d passed, %d failed)" % ("PASS" if ok else "FAIL", len(self.results) - len(failed),
                                                len(failed)), file=self.out, flush=True)
        return ok

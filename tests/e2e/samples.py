"""Samples from the factory tool (morbane_factory_tool), made once per suite
run in a staging directory outside every prefix and copied into each one.

The tool is the win64 build's Windows program, run under Wine in the first
prefix; a native build of it works as well."""

import os
import subprocess
from concurrent.futures import ThreadPoolExecutor

GENERATIONS = ["basic", "h", "i", "j", "k"]


class Sample:
    """One file the tool wrote: the bytes of the infected or malware-only file
    and, for an infected one, the host the cleaner must write back."""

    def __init__(self, generation, layout, seed, malware_only, data, restored_name, host):
        self.generation = generation
        self.layout = layout
        self.seed = seed
        self.malware_only = malware_only
        self.data = data
        self.restored_name = restored_name
        self.host = host

    def __repr__(self):
        what = "malware-only" if self.malware_only else "infected"
        return "%s %s layout %d seed %d" % (what, self.generation, self.layout, self.seed)


class Factory:
    def __init__(self, tool, staging, prefix=None):
        self.tool = tool
        self.staging = staging
        self.prefix = prefix
        self.counter = 0
        self.made = {}  # request -> Sample: a plan built again for another prefix costs nothing
        os.makedirs(staging, exist_ok=True)

    def _run(self, out_dir, args):
        os.makedirs(out_dir, exist_ok=True)
        if self.tool.lower().endswith(".exe"):
            code, out = self.prefix.run(self.tool, ["--out", self.prefix.windows(out_dir)] + args, timeout=300)
        else:
            p = subprocess.run([self.tool, "--out", out_dir] + args, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=300, check=False)
            code, out = p.returncode, p.stdout.decode("utf-8", "replace")
        return code, out

    def layouts(self):
        """{generation: number of layouts} for every generation the factory can make."""
        def probe(generation):
            out_dir = os.path.join(self.staging, "probe-" + generation)
            code, out = self._run(out_dir, ["--generation", generation, "--layout", "all", "--seed", "9000"])
            if code != 0:
                if generation == "basic":
                    raise RuntimeError("the factory cannot make basic samples: %s" % out.strip())
                return generation, 0
            return generation, len(_manifest(out_dir))
        with ThreadPoolExecutor(2) as pool:
            found = dict(pool.map(probe, GENERATIONS))
        return {g: n for g, n in found.items() if n}

    def make(self, requests):
        """requests: dicts with generation, layout, seed, and either host_name and
        host_size, or malware_kind. Returns the Samples in request order."""
        def one(index_request):
            index, r = index_request
            out_dir = os.path.join(self.staging, "s%03d" % index)
            name = "sample.exe"
            args = ["--generation", r["generation"], "--layout", str(r["layout"]), "--seed", str(r["seed"]),
                    "--name", name]
            if "malware_kind" in r:
                args += ["--malware-only", "--kind", str(r["malware_kind"])]
            else:
                args += ["--host-name", r["host_name"], "--host-size", str(r["host_size"])]
            code, out = self._run(out_dir, args)
            if code != 0:
                raise RuntimeError("the factory could not make %s: %s" % (r, out.strip()))
            row = _manifest(out_dir)[0]
            with open(os.path.join(out_dir, name), "rb") as f:
                data = f.read()
            host = None
            if row["content"] == "infected":
                with open(os.path.join(out_dir, *row["expected"].split("/")), "rb") as f:
                    host = f.read()
            return Sample(r["generation"], r["layout"], r["seed"], row["content"] == "malware", data,
                          row["restored"], host)
        def key(r):
            return tuple(sorted(r.items()))
        new = [r for r in requests if key(r) not in self.made]
        start = self.counter
        self.counter += len(new)
        with ThreadPoolExecutor(2) as pool:
            for r, sample in zip(new, pool.map(one, enumerate(new, start))):
                self.made[key(r)] = sample
        return [self.made[key(r)] for r in requests]


def _manifest(out_dir):
    rows = []
    with open(os.path.join(out_dir, "manifest.tsv"), encoding="utf-8") as f:
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) >= 9:
                rows.append({"file": cols[0], "content": cols[1], "generation": cols[2], "layout": int(cols[3]),
                             "seed": int(cols[4]), "restored": cols[6], "size": int(cols[7]),
                             "expected": cols[8]})
    return rows

"""Folders shaped by an ordinary user, as the cleaner meets them under /f: a
twin folder whose name ends in a dot or a blank beside its namesake, a malware
file without an extension in a folder with a dot, and an infected name with a
blank beside a clean file named like its first word. And Run values that name
remote or device paths, which the program must never open (also with /n).

Each case is one row: what is planted (Unix paths under drive_c, since the
Win32 names "target." and "target " cannot be made the ordinary way), and what
must hold after the run."""

import os
import re

ROOT = "T"
HOST_SIZE = 0x1800

# name, folder the infected or malware file lies in, its name, whether it is
# malware alone, and the namesake folder or file that must stay as it was.
CASES = [
    ("a twin folder (trailing dot)", "dot/target.", "tool.exe", False, "dot/target"),
    ("a twin folder (trailing blank)", "blank/target ", "tool.exe", False, "blank/target"),
    ("a malware file without extension in a folder with a dot", "john.doe", "payload", True, None),
    ("a walked name with a blank beside a clean namesake", "cut", "a b.exe", False, "cut/a"),
]

# A Run value of every remote or device form; the share is mapped by Wine
# (dosdevices/unc), so an open would reach the infected file planted there.
REMOTE_VALUES = [
    ("remotesv.exe", "\\\\evil\\share\\x.exe"),
    ("webdavsv.exe", "\\\\evil@8080\\share\\x.exe"),
    ("pipesrvr.exe", "\\\\.\\pipe\\morbane-e2e"),
]


def windows_path(relative):
    return "C:\\" + ROOT + "\\" + relative.replace("/", "\\")


def tree(prefix, relative):
    return os.path.join(prefix.drive_c, ROOT, *relative.split("/"))


def names_in(path):
    return sorted(os.listdir(path)) if os.path.isdir(path) else None


def plant_cases(prefix, samples):
    """samples: one Sample per row of CASES. Returns what each namesake holds."""
    namesakes = {}
    for (name, folder, file, malware, namesake), sample in zip(CASES, samples):
        os.makedirs(tree(prefix, folder), exist_ok=True)
        with open(os.path.join(tree(prefix, folder), file), "wb") as f:
            f.write(sample.data)
        if namesake and namesake.startswith("cut/"):
            with open(tree(prefix, namesake), "wb") as f:
                f.write(b"MZ a clean program named like the infected one's first word")
        elif namesake:
            os.makedirs(tree(prefix, namesake), exist_ok=True)
            with open(os.path.join(tree(prefix, namesake), "keep.txt"), "wb") as f:
                f.write(b"the namesake's own file")
        if namesake:
            namesakes[namesake] = snapshot(tree(prefix, namesake))
    return namesakes


def snapshot(path):
    if os.path.isfile(path):
        with open(path, "rb") as f:
            return f.read()
    result = {}
    for n in sorted(os.listdir(path)):
        with open(os.path.join(path, n), "rb") as f:
            result[n] = f.read()
    return result


def check_cases(r, run, prefix, samples, namesakes):
    log = run.log
    for (name, folder, file, malware, namesake), sample in zip(CASES, samples):
        where = tree(prefix, folder)
        shown = windows_path(folder + "/" + file)
        stem, dot, ext = file.rpartition(".")
        pattern = re.compile(r"^%s-\d{4,5}%s\.virus$" % (re.escape(stem if dot else file),
                                                         re.escape("." + ext) if dot else ""))
        names = names_in(where) or []
        disarmed = [n for n in names if pattern.match(n)]
        r.check("%s: %s is disarmed where it lies" % (name, shown), len(disarmed) == 1 and file not in names,
                "%s holds %s" % (where, names))
        if disarmed:
            with open(os.path.join(where, disarmed[0]), "rb") as f:
                r.check("%s: the disarmed file keeps its bytes" % name, f.read() == sample.data)
            r.check("%s: the log names the file acted on and its new name" % name,
                    log.has("INFO: Processed malware's file from: [%s] to: [%s]"
                            % (shown, windows_path(folder + "/" + disarmed[0]))),
                    "\n".join(log.starting("INFO: Processed malware's file from: [" + windows_path(""))))
        if not malware:
            host = os.path.join(where, sample.restored_name)
            ok = os.path.isfile(host) and open(host, "rb").read() == sample.host
            r.check("%s: the host is written beside the infected file" % name, ok, "%s holds %s" % (where, names))
            r.check("%s: the log says \"File cleaned: '%s'\"" % (name, shown),
                    log.has("INFO: File cleaned: '%s'" % shown),
                    "\n".join(log.starting("INFO: File cleaned: '" + windows_path(""))))
        if namesake:
            r.check("%s: the namesake %s is untouched" % (name, windows_path(namesake)),
                    snapshot(tree(prefix, namesake)) == namesakes[namesake],
                    "now %s" % names_in(tree(prefix, namesake)))


def plant_remote_share(prefix, sample):
    """The share \\\\evil\\share as Wine maps it, holding an infected x.exe and a
    marker that shows Wine opens the share for a program that asks."""
    share = os.path.join(prefix.path, "dosdevices", "unc", "evil", "share")
    os.makedirs(share, exist_ok=True)
    with open(os.path.join(share, "x.exe"), "wb") as f:
        f.write(sample.data)
    with open(os.path.join(share, "marker.txt"), "w") as f:
        f.write("morbane-e2e-share\n")
    return share

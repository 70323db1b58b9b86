"""The planted infection: where every infected, malware-only and clean file
goes, the registry entries and the service that point at the threat, and what
the cleaner must leave behind.

Every generation the factory can make is planted in the user's profile, in a
folder one level down in it, in a folder named on the command line and in a
program folder that only a Run value leads to; the remaining layouts fill the
other places. Paths are Windows paths with {USERPROFILE} and {ALLUSERSPROFILE}
filled in from the prefix.
"""

import hashlib
import os
import random
import re

import registry

RUN_KEY = r"Software\Microsoft\Windows\CurrentVersion\Run"
# The machine's Run key in the 32-bit registry view of 64-bit Windows.
RUN_KEY_32 = r"HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run"
WINLOGON_KEY = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\Winlogon"
SERVICE_NAME = "Wuaumgrx"
SERVICES_KEY = r"HKLM\System\CurrentControlSet\Services"
SERVICE_KEY = SERVICES_KEY + "\\" + SERVICE_NAME
# The second service's program lies in the system directory, named the way
# the system's own services are.
SYSTEM_SERVICE_NAME = "Netsvcmx"
SYSTEM_SERVICE_IMAGE = r"%SystemRoot%\system32\wbem\netsvcmx.exe"
USER_HIVES = (".Default", "S-1-5-21-0-0-0-1000")

def service_key(name):
    return SERVICES_KEY + "\\" + name


# Places: key, folder, how the cleaner gets there, and whether a run that
# declines the system drive scan still gets there.
PLACES = [
    ("profile", r"{USERPROFILE}", "predefined path", True),
    ("downloads", r"{USERPROFILE}\Downloads", "predefined path, one level down", True),
    ("allusers", r"{ALLUSERSPROFILE}\Vendor Updates", "predefined path, one level down", True),
    ("deep", r"{USERPROFILE}\Documents\Projects\2015", "system drive scan only", False),
    ("incoming", r"C:\Incoming", "command-line folder", True),
    ("incoming-deep", r"C:\Incoming\archive\old", "command-line folder, two levels down", True),
    ("transfer", r"C:\Transfer", "command-line file", True),
    ("wintools", r"C:\Program Files\WinTools", "the machine's Run value", True),
    ("qwrt", r"C:\Program Files\Common Files\Qwrt", "the .Default hive's Run value", True),
    ("zxcv", r"{USERPROFILE}\AppData\Roaming\Zxcv Soft", "the user hive's Run value", True),
    ("wuau", r"C:\Program Files (x86)\Wuau", "the service's ImagePath", True),
    ("shellhost", r"C:\Program Files\ShellHost", "the Winlogon Shell value", True),
    ("wbem", r"{SYSTEMROOT}\system32\wbem", "the System32 service's ImagePath", True),
    ("system32", r"{SYSTEMROOT}\system32", "system drive scan only (the 64-bit folder under WoW64)", False),
    ("updater", r"C:\Program Files\Updater", "a running process, then the system drive scan", False),
    ("tasker", r"C:\Program Files (x86)\Tasker", "the 32-bit view's machine Run value", True),
    ("syswow64", r"{SYSTEMROOT}\syswow64", "the 32-bit view's Run value naming System32", True),
]
# The malware file that runs as a process while the program cleans.
RUNNING_MALWARE = ("updater", "updmgr.exe")
# Places that only a program under WoW64 reaches: the 32-bit registry view
# (Wine's native key calls give a 64-bit program the 64-bit key whatever
# view it asks for), where System32 in a value means SysWOW64.
PLACES_WOW64 = ("tasker", "syswow64")

# Every generation goes to each of these places.
CORE_PLACES = ["profile", "downloads", "incoming", "wintools"]
# The other layouts fill these, in turn.
OTHER_PLACES = ["allusers", "deep", "incoming-deep", "zxcv", "wuau", "downloads", "profile"]

# Files that registry entries, the service and the command line name, all of
# the basic generation: (place, file name, malware kind or None for infected).
ENTRY_FILES = [
    ("wintools", "hjkdsfqe.exe", 0),
    ("qwrt", "qwrtzuio.exe", None),
    ("zxcv", "zxcvbnma.exe", 4),
    ("wuau", "wuaumgrx.exe", 0),
    ("shellhost", "shlhost.exe", None),
    ("transfer", "report.exe", None),
]
# Beside the named file, reached only by the system drive scan.
TRANSFER_SIBLING = "other.exe"
# Planted after all the others, so that every other sample is the same in
# every prefix: (place, file name, malware kind or None for infected).
LATER_FILES = [
    ("wbem", "netsvcmx.exe", 4),
    ("system32", "tskhelpr.exe", None),
    ("updater", "updmgr.exe", 0),
    ("tasker", "poiuytre.exe", 0),
    ("syswow64", "qazwsxed.exe", 0),
]

PROGRAM_NAMES = ["setup", "player", "viewer", "backup", "unzip", "mailer", "chess", "paint", "sync",
                 "editor", "scanner", "notes", "timer", "burner", "reader", "tracker", "painter", "sketch"]
HOST_SIZES = [0x2000, 0x800, 0x12345, 0x40000, 0x3000]


class PlantedFile:
    road = None  # how the cleaner gets to the file, when its place does not say

    def __init__(self, path, kind, data, place, sample=None, host_path=None, interactive=True):
        self.path = path              # Windows path
        self.kind = kind              # "infected", "malware" or "clean"
        self.data = data
        self.place = place
        self.sample = sample
        self.host_path = host_path    # where the host must come back, infected files only
        self.interactive = interactive  # reached without the system drive scan

    @property
    def sha256(self):
        return hashlib.sha256(self.data).hexdigest()

    def describe(self):
        if self.kind == "clean":
            return "clean file %s" % self.path
        return "%s (%s)" % (self.path, self.sample)


class RegistryEntry:
    def __init__(self, key, name, kind, data, malicious):
        self.key, self.name, self.kind, self.data = key, name, kind, data
        self.malicious = malicious


def disarmed_pattern(path):
    """The names disarming gives a file: "-" and four or five digits before the
    last extension, and ".virus" after it."""
    dot = path.rfind(".")
    if dot < 0:
        return re.compile(re.escape(path) + r"-\d{4,5}\.virus")
    return re.compile(re.escape(path[:dot]) + r"-\d{4,5}\." + re.escape(path[dot + 1:]) + r"\.virus")


def restored_path(infected_path, restored_name):
    """Where the host comes back: beside the infected file under its stored
    name, "_original" before the extension when that is the infected file."""
    folder = infected_path[:infected_path.rfind("\\") + 1]
    candidate = folder + re.sub(r"[\x00-\x1f\\/:?\"<>|']", "_", restored_name)
    if candidate == infected_path:
        dot = candidate.rfind(".")
        candidate = candidate[:dot] + "_original" + candidate[dot:]
    return candidate


class Infection:
    """wow64: the program runs under WoW64 in the prefix."""

    def __init__(self, variables, factory, layouts, seed=20160212, wow64=False):
        self.variables = variables
        self.layouts = layouts
        self.files = []
        self.registry = []
        self.rng = random.Random(seed)
        self._seed = 1000
        self._names = {}
        self._next_name = 0
        left_out = () if wow64 else PLACES_WOW64
        self.places = {key: (folder.format(**variables), how, interactive)
                       for key, folder, how, interactive in PLACES if key not in left_out}
        self._build(factory)

    # -- building the plan -----------------------------------------------

    def folder(self, place):
        return self.places[place][0]

    def _next_seed(self):
        self._seed += 1
        return self._seed

    def _program_name(self, place):
        """A program name not yet used in the place, taken in turn from the list."""
        used = self._names.setdefault(place, set())
        for _ in PROGRAM_NAMES:
            name = PROGRAM_NAMES[self._next_name % len(PROGRAM_NAMES)]
            self._next_name += 1
            if name not in used:
                used.add(name)
                return name + ".exe"
        raise RuntimeError("no program names left for " + place)

    def _build(self, factory):
        requests, slots = [], []

        def infected(generation, layout, place, name, same_host_name, host_name=None):
            host_name = host_name or (name if same_host_name else name[:-4] + "_v2.exe")
            requests.append({"generation": generation, "layout": layout, "seed": self._next_seed(),
                             "host_name": host_name, "host_size": HOST_SIZES[len(requests) % len(HOST_SIZES)]})
            slots.append((place, name))

        def malware(generation, kind, place, name):
            requests.append({"generation": generation, "layout": 1, "seed": self._next_seed(),
                             "malware_kind": kind})
            slots.append((place, name))

        for place, name, kind in ENTRY_FILES:
            if kind is None:
                infected("basic", 1 + len(slots) % self.layouts["basic"], place, name, True)
            else:
                malware("basic", kind, place, name)
        infected("basic", 2, "transfer", TRANSFER_SIBLING, False)

        others = iter(OTHER_PLACES * 10)
        for generation, count in self.layouts.items():
            for layout in range(1, max(count, len(CORE_PLACES)) + 1):
                place = CORE_PLACES[layout - 1] if layout <= len(CORE_PLACES) else next(others)
                infected(generation, 1 + (layout - 1) % count, place, self._program_name(place), layout % 2 == 1)
            malware(generation, 0, "downloads", "%s-invoice.pdf.exe" % generation)
            malware(generation, 4, "allusers", "%s-update.exe" % generation)
        # A file name that is not ASCII (the host's stored name is).
        infected("basic", 3, "downloads", "\u00dcbersicht.exe", False, "uebersicht.exe")
        for place, name, kind in LATER_FILES:
            if place not in self.places:
                continue
            if kind is None:
                infected("basic", 4, place, name, True)
            else:
                malware("basic", kind, place, name)

        samples = factory.make(requests)
        for (place, name), sample in zip(slots, samples):
            folder, _, interactive = self.places[place]
            path = folder + "\\" + name
            host = restored_path(path, sample.restored_name) if not sample.malware_only else None
            sibling = name == TRANSFER_SIBLING
            planted = PlantedFile(path, "malware" if sample.malware_only else "infected", sample.data, place, sample,
                                  host, interactive and not sibling)
            if sibling:
                planted.road = "system drive scan only, beside the command-line file"
            self.files.append(planted)
        self._add_clean_files(samples)
        self._add_registry()
        self._check_plan()

    def _add_clean_files(self, samples):
        program = next(s.host for s in samples if s.host)
        disarmed = next(s.data for s in samples if s.malware_only)
        for place in self.places:
            folder = self.folder(place)
            text = ("Notes for %s\r\nNothing to see here.\r\n" % place).encode()
            self.files.append(PlantedFile(folder + "\\readme.txt", "clean", text, place))
            self.files.append(PlantedFile(folder + "\\report-%s.docx" % place, "clean",
                                          self.rng.randbytes(3000 + 100 * len(place)), place))
            self.files.append(PlantedFile(folder + "\\helper.exe", "clean", program, place))
        # Already disarmed: never tested, never renamed, whatever it holds.
        for place in ("profile", "incoming"):
            self.files.append(PlantedFile(self.folder(place) + "\\tool-0042.exe.virus", "clean", disarmed, place))

    def _add_registry(self):
        wintools, qwrt, zxcv = self.folder("wintools"), self.folder("qwrt"), self.folder("zxcv")
        machine_run, users = "HKLM\\" + RUN_KEY, ["HKU\\%s\\%s" % (h, RUN_KEY) for h in USER_HIVES]
        self.registry = [
            RegistryEntry(machine_run, "hjkdsfqe.exe", registry.REG_SZ,
                          '"%s\\hjkdsfqe.exe" /background' % wintools, True),
            RegistryEntry(machine_run, "CleanTool", registry.REG_SZ, wintools + "\\helper.exe", False),
            RegistryEntry(users[0], "qwrtzuio.exe", registry.REG_EXPAND_SZ,
                          qwrt.replace("C:\\Program Files", "%ProgramFiles%") + "\\qwrtzuio.exe", True),
            RegistryEntry(users[1], "zxcvbnma.exe", registry.REG_SZ, zxcv + "\\zxcvbnma.exe", True),
            # Eight letters and ".exe", but a clean program: it stays.
            RegistryEntry(users[1], "abcdefgh.exe", registry.REG_SZ, self.folder("downloads") + "\\helper.exe",
                          False),
            RegistryEntry(WINLOGON_KEY, "Shell", registry.REG_SZ,
                          self.folder("shellhost") + "\\shlhost.exe,explorer.exe", True),
        ]
        if "tasker" in self.places:
            self.registry += [
                RegistryEntry(RUN_KEY_32, "poiuytre.exe", registry.REG_SZ, self.folder("tasker") + "\\poiuytre.exe",
                              True),
                RegistryEntry(RUN_KEY_32, "TaskerTray", registry.REG_SZ, self.folder("tasker") + "\\helper.exe", False),
            ]
        if "syswow64" in self.places:
            system32 = self.variables["SYSTEMROOT"] + "\\system32"
            self.registry.append(RegistryEntry(RUN_KEY_32, "qazwsxed.exe", registry.REG_SZ, system32 + "\\qazwsxed.exe",
                                               True))
        self.services = [(SERVICE_NAME, '"%s\\wuaumgrx.exe" -k netsvcs' % self.folder("wuau")),
                         (SYSTEM_SERVICE_NAME, SYSTEM_SERVICE_IMAGE)]
        self.command_line = [self.folder("incoming"), self.folder("transfer") + "\\report.exe"]

    def _check_plan(self):
        paths = [f.path.lower() for f in self.files]
        hosts = [f.host_path.lower() for f in self.files if f.host_path]
        if len(set(paths + hosts)) != len(paths) + len(hosts):
            raise RuntimeError("the plan puts two files or hosts on one path")

    # -- views --------------------------------------------------------------

    def in_place(self, place, name):
        return next(f for f in self.files if f.place == place and f.path.endswith("\\" + name))

    def of_kind(self, *kinds):
        return [f for f in self.files if f.kind in kinds]

    def generations(self):
        return sorted({f.sample.generation for f in self.files if f.sample})

    # -- planting -------------------------------------------------------------

    def plant_files(self, prefix, files):
        for f in files:
            target = prefix.unix(f.path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as out:
                out.write(f.data)

    def registry_keys(self):
        """Every key that an entry of the plan lives in."""
        keys = ["HKLM\\" + RUN_KEY] + ["HKU\\%s\\%s" % (h, RUN_KEY) for h in USER_HIVES] + [WINLOGON_KEY]
        keys += sorted({e.key for e in self.registry} - set(keys))
        return keys + [service_key(name) for name, _ in self.services]

    def plant_entries(self, prefix, scratch_dir):
        registry.import_values(prefix, [(e.key, e.name, e.kind, e.data) for e in self.registry], scratch_dir)
        lines = []
        for name, image in self.services:
            # A batch line: quotes escaped for sc, "%" doubled for cmd.
            image = image.replace('"', '\\"').replace("%", "%%")
            lines += ['sc create %s binPath= "%s" start= demand' % (name, image), "echo sc-rc %ERRORLEVEL%"]
        out = prefix.batch(lines, scratch_dir)
        if out.count("sc-rc 0") != len(self.services):
            raise RuntimeError("sc create failed: " + out)

    def plant(self, prefix, scratch_dir):
        self.plant_files(prefix, self.files)
        self.plant_entries(prefix, scratch_dir)

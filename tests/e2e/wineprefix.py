"""A Wine prefix of the suite's own, booted for one scenario and removed after.

Every prefix lives in a directory made with mkdtemp, gets `wineboot -i`, and
is stopped with `wineserver -k` for that prefix alone. Wine links the
profile's Desktop, Documents and similar folders to the Unix home directory;
those links are replaced by real folders, so that nothing the program walks or
changes lies outside the prefix. HOME points into the suite's directory too.
"""

import os
import shutil
import subprocess
import tempfile

WINE = "/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else shutil.which("wine64") or "wine64"
# The 32-bit loader, for a 32-bit prefix; it starts only where 32-bit
# programs can run (scripts/wow64-run).
WINE32 = "/usr/lib/wine/wine"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"


class WineError(RuntimeError):
    pass


def can_run_32bit():
    """True inside the namespace of scripts/wow64-run, where qemu-i386 starts 32-bit programs."""
    return os.path.exists("/proc/sys/fs/binfmt_misc/qemu-i386")


class WinePrefix:
    """arch: "win64" (Wine's default, with WoW64 where 32-bit programs can
    run) or "win32" (a 32-bit Windows); version: the Windows release the
    prefix reports (the value "Version" under HKCU\\Software\\Wine, such as
    "win2k"), or None for Wine's default."""

    def __init__(self, root, label, arch="win64", version=None):
        self.label = label
        self.arch = arch
        self.version = version
        self.wine = WINE32 if arch == "win32" else WINE
        self.path = tempfile.mkdtemp(prefix="prefix-%s." % label, dir=root)
        self.home = tempfile.mkdtemp(prefix="home-%s." % label, dir=root)
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMUX"):
            self.env.pop(name, None)
        self.env.update({
            "WINEPREFIX": self.path,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "HOME": self.home,
            # The program must never restart anything, whatever it is asked.
            "MORBANE_TEST_NO_RESTART": "1",
        })
        if arch == "win32":
            self.env["WINEARCH"] = "win32"
        self.variables = {}
        self.booted = False

    # -- life cycle -------------------------------------------------------

    def boot(self):
        subprocess.run([self.wine, "wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=False)
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=300, check=False)
        self.booted = True
        self._replace_home_links()
        if self.version:
            code, out = self.run("reg", ["add", "HKCU\\Software\\Wine", "/v", "Version", "/d", self.version, "/f"])
            if code != 0:
                raise WineError("the prefix's version was not set to %s: %s" % (self.version, out.strip()))
        # A persistent server keeps every later call short; it still ends
        # by itself a while after its last client, should the suite be killed.
        subprocess.run([WINESERVER, "-p900"], env=self.env, timeout=60, check=False)
        out = self.cmd("set")
        for line in out.splitlines():
            if "=" in line:
                name, value = line.split("=", 1)
                self.variables[name.upper()] = value
        for name in ("USERPROFILE", "ALLUSERSPROFILE", "TEMP", "SYSTEMROOT"):
            if not self.variables.get(name):
                raise WineError("the prefix has no %s" % name)
        return self

    def _replace_home_links(self):
        users = os.path.join(self.path, "drive_c", "users")
        for user in os.listdir(users):
            folder = os.path.join(users, user)
            for entry in os.listdir(folder):
                link = os.path.join(folder, entry)
                if os.path.islink(link):
                    os.unlink(link)
                    os.mkdir(link)

    def stop(self):
        """Stops this prefix's wineserver (and with it its processes)."""
        subprocess.run([WINESERVER, "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60, check=False)
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=120, check=False)

    def remove(self):
        self.stop()
        shutil.rmtree(self.path, ignore_errors=True)
        shutil.rmtree(self.home, ignore_errors=True)

    # -- paths ------------------------------------------------------------

    @property
    def drive_c(self):
        return os.path.join(self.path, "drive_c")

    def unix(self, windows_path):
        """The Unix path of a C: or Z: path."""
        drive, rest = windows_path[:2].upper(), windows_path[2:].lstrip("\\")
        parts = [p for p in rest.split("\\") if p]
        if drive == "C:":
            return os.path.join(self.drive_c, *parts)
        if drive == "Z:":
            return "/" + "/".join(parts)
        raise WineError("no Unix path for %s" % windows_path)

    @staticmethod
    def windows(unix_path):
        """The Z: path of a Unix path outside the prefix."""
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    # -- running ----------------------------------------------------------

    def run(self, program, args=(), cwd=None, timeout=600, stdin=subprocess.DEVNULL, env=None):
        """Runs a Windows program with redirected output; returns (exit code, output text).
        The output goes through a file: processes that Wine starts on the way
        (services, the desktop) inherit it and would keep a pipe open."""
        merged = dict(self.env)
        if env:
            merged.update(env)
        with tempfile.TemporaryFile() as out:
            p = subprocess.run([self.wine, program] + list(args), cwd=cwd or self.home, env=merged, stdin=stdin,
                               stdout=out, stderr=subprocess.STDOUT, timeout=timeout, check=False)
            out.seek(0)
            return p.returncode, out.read().decode("latin-1")

    def cmd(self, command_line, timeout=300):
        code, out = self.run("cmd", ["/c", command_line], timeout=timeout)
        return out.replace("\r", "")

    def batch(self, lines, scratch_dir, timeout=300):
        """Runs the lines as one batch file kept outside the prefix; returns its output."""
        fd, path = tempfile.mkstemp(suffix=".cmd", dir=scratch_dir)
        with os.fdopen(fd, "w", newline="") as f:
            f.write("@echo off\r\n" + "".join(line + "\r\n" for line in lines))
        try:
            return self.cmd(self.windows(path), timeout=timeout)
        finally:
            os.unlink(path)

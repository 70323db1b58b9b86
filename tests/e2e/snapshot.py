"""Checksums of every file of a prefix's drive C, before and after a run.

A file whose inode, size, modification and change times are all the same as
at the last snapshot keeps its checksum (the change time cannot be set back by
a program); every other file is read again."""

import hashlib
import os


class Snapshot:
    def __init__(self, files):
        self.files = files  # Windows path -> sha256 (or "link:" + target)

    def diff(self, later):
        before, after = self.files, later.files
        added = sorted(p for p in after if p not in before)
        removed = sorted(p for p in before if p not in after)
        changed = sorted(p for p in before if p in after and before[p] != after[p])
        return added, removed, changed


class Snapshotter:
    def __init__(self, prefix):
        self.prefix = prefix
        self.cache = {}

    def take(self):
        root = self.prefix.drive_c
        files = {}
        for folder, dirs, names in os.walk(root):
            for name in names + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
                full = os.path.join(folder, name)
                windows = "C:\\" + os.path.relpath(full, root).replace("/", "\\")
                if os.path.islink(full):
                    files[windows] = "link:" + os.readlink(full)
                    continue
                st = os.stat(full)
                key = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
                cached = self.cache.get(full)
                if cached and cached[0] == key:
                    files[windows] = cached[1]
                    continue
                h = hashlib.sha256()
                with open(full, "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        h.update(block)
                self.cache[full] = (key, h.hexdigest())
                files[windows] = h.hexdigest()
        return Snapshot(files)

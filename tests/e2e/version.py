"""The program's version, as the project gives it (the root CMakeLists.txt),
for the checks of the banner and the report."""

import os
import re

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def project_version():
    with open(os.path.join(_ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"^project\(MorbaneCleaner VERSION ([0-9.]+)", f.read(), re.M)
    if not m:
        raise RuntimeError("no project version in CMakeLists.txt")
    return m.group(1)


VERSION = project_version()

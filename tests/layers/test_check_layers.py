"""The layer check finds every kind of fault on a small tree, and nothing on
a tree that keeps the rules."""
import os
import sys
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layers")
# The script has no .py name, so it is run into a module of its own.
check_layers = types.ModuleType("check_layers")
with open(SCRIPT, encoding="utf-8") as script:
    exec(compile(script.read(), SCRIPT, "exec"), check_layers.__dict__)

FOLDERS = ["src/core/base", "src/core/os", "src/core/streams", "src/core/variants", "src/shell/platform", "src/shell/cleaner",
           "testsupport"]

# (file, line, expected fault text or None)
CASES = [
    ("src/core/variants/Good.cpp", '#include "streams/IStream.h"', None),
    ("src/shell/cleaner/Good.cpp", '#include "platform/Registry.h"', None),
    ("src/shell/cleaner/GoodWin.cpp", "#include <windows.h>", None),
    ("src/core/os/File_posix.cpp", "#include <unistd.h>", None),
    ("src/core/os/Owner.h", '#include "base/UniqueHandle.h"', None),
    ("src/shell/os/HandlesWin.h", "#include <windows.h>", None),
    ("src/shell/platform/Handles.cpp", '#include "os/HandlesWin.h"', None),
    ("src/core/variants/tests/GoodTest.cpp", '#include "testsupport/Factory.h"', None),
    ("src/core/variants/tests/GoodWinTest_win.cpp", "#include <windows.h>", None),
    ("src/core/streams/Up.cpp", '#include "variants/Handler.h"', "core/streams may not include core/variants"),
    ("src/core/base/Up.cpp", '#include "os/FileIo.h"', "core/base may not include core/os"),
    ("src/core/streams/ShellOs.cpp", '#include "os/HandlesWin.h"', "core/streams may not include shell/os"),
    ("src/core/variants/Shell.cpp", '#include "platform/Registry.h"', "core/variants may not include shell/platform"),
    ("src/shell/platform/Across.cpp", '#include "cleaner/Cleaner.h"', "shell/platform may not include shell/cleaner"),
    ("src/core/variants/Win.cpp", "#include <Windows.h>", "Windows header"),
    ("src/core/variants/Posix.cpp", "#include <sys/stat.h>", "outside a _posix.cpp"),
    ("src/core/variants/IfWin.cpp", "#ifdef _WIN32", "tests for Windows"),
    ("src/core/variants/Factory.cpp", '#include "testsupport/Factory.h"', "may not include testsupport"),
    ("src/core/variants/Helper.cpp", '#include "streams/tests/Helper.h"', "test helper"),
    ("src/core/variants/Src.cpp", '#include "src/core/pe/PeImage.h"', "through src/"),
    ("src/core/newfolder/New.cpp", "", "has no place in the layers"),
]


class CheckLayersTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as root:
            for folder in FOLDERS:
                os.makedirs(os.path.join(root, folder), exist_ok=True)
            for rel, line, _ in CASES:
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(line + "\n")
            faults = check_layers.check(root)
            for rel, line, expected in CASES:
                mine = [fault for fault in faults if fault.startswith(rel + ":")]
                with self.subTest(file=rel, line=line):
                    if expected is None:
                        self.assertEqual(mine, [])
                    else:
                        self.assertEqual(len(mine), 1, mine)
                        self.assertIn(expected, mine[0])


if __name__ == "__main__":
    sys.exit(unittest.main())

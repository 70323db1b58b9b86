"""Registry of a Wine prefix: values planted with one regedit import, keys read
back with reg.exe in one batch run."""

import os
import re
import tempfile

REG_SZ = "REG_SZ"
REG_EXPAND_SZ = "REG_EXPAND_SZ"

_ROOTS = {"HKLM": "HKEY_LOCAL_MACHINE", "HKU": "HKEY_USERS", "HKCU": "HKEY_CURRENT_USER"}
_VALUE_LINE = re.compile(r"^    (.*?)    (REG_[A-Z_]+)    ?(.*)$")


def _long_key(key):
    root, _, rest = key.partition("\\")
    return _ROOTS.get(root.upper(), root) + ("\\" + rest if rest else "")


def _quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _data(kind, data):
    if kind == REG_SZ:
        return _quoted(data)
    if kind == REG_EXPAND_SZ:
        raw = (data + "\0").encode("utf-16-le")
        return "hex(2):" + ",".join("%02x" % b for b in raw)
    raise ValueError(kind)


def import_values(prefix, values, scratch_dir):
    """values: (key, name, type, data) tuples; key with a short root (HKLM, HKU)."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key, name, kind, data in values:
        lines += ["[%s]" % _long_key(key), "%s=%s" % (_quoted(name) if name else "@", _data(kind, data)), ""]
    fd, path = tempfile.mkstemp(suffix=".reg", dir=scratch_dir)
    with os.fdopen(fd, "w", encoding="utf-16", newline="") as f:
        f.write("\r\n".join(lines) + "\r\n")
    try:
        out = prefix.batch(["regedit /S %s" % prefix.windows(path), "echo regedit-rc %ERRORLEVEL%"], scratch_dir)
    finally:
        os.unlink(path)
    if "regedit-rc 0" not in out:
        raise RuntimeError("regedit import failed: " + out)


def read_keys(prefix, keys, scratch_dir):
    """Returns {key: None when missing, else {value name: (type, data)}} for each key
    (as given). The unnamed value is listed under the name ""."""
    lines = []
    for i, key in enumerate(keys):
        lines += ["echo ###key %d" % i, 'reg query "%s"' % key, "echo ###rc %d %%ERRORLEVEL%%" % i]
    out = prefix.batch(lines, scratch_dir)
    result = {}
    current, values = None, {}
    for line in out.splitlines():
        if line.startswith("###key "):
            current, values = int(line.split()[1]), {}
            continue
        if line.startswith("###rc "):
            _, index, code = line.split()
            result[keys[int(index)]] = values if code == "0" else None
            current = None
            continue
        if current is None:
            continue
        m = _VALUE_LINE.match(line)
        if m:
            name = "" if m.group(1) == "(Default)" else m.group(1)
            values[name] = (m.group(2), m.group(3))
    missing = [k for k in keys if k not in result]
    if missing:
        raise RuntimeError("reg query gave no answer for %s: %s" % (missing, out))
    return result

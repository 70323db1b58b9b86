"""The program's log file: found in the run's working directory, read as
UTF-16LE records "[YYYY.MM.DD hh:mm:ss.mmm] - text"."""

import os
import re

NAME = re.compile(r"^MorbaneCleaner\.exe_\d{8}\.\d{6}\.\d+\.log$")
# "[", the time stamp, "] - " before every record's text.
STAMP_LENGTH = len("[2016.02.12 09:05:01.042] - ")
RECORD = re.compile(r"^\[\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] - (.*)$", re.S)


class RunLog:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            self.raw = f.read()
        self.has_bom = self.raw[:2] == b"\xff\xfe"
        body = self.raw[2:] if self.has_bom else self.raw
        self.text = body[: len(body) // 2 * 2].decode("utf-16-le", "replace")
        self.complete = self.text.endswith("\r\n")
        pieces = self.text.split("\r\n")
        if pieces and pieces[-1] == "":
            pieces.pop()
        # A record cut short by a failed write.
        self.tail = pieces.pop() if pieces and not self.complete else None
        self.records, self.malformed = [], []
        for piece in pieces:
            m = RECORD.match(piece)
            if m:
                self.records.append(m.group(1))
            else:
                self.malformed.append(piece)

    def spans(self):
        """(text, first byte, byte after the line end) of every complete record,
        counted in the file (byte-order mark included)."""
        result, at = [], 2 if self.has_bom else 0
        for piece in self.text.split("\r\n")[: len(self.records) + len(self.malformed)]:
            end = at + 2 * (len(piece) + 2)
            m = RECORD.match(piece)
            if m:
                result.append((m.group(1), at, end))
            at = end
        return result

    def stamp_of(self, record):
        """The time stamp of the first record with this text, or None."""
        for piece in self.text.split("\r\n"):
            m = RECORD.match(piece)
            if m and m.group(1) == record:
                return piece[1:STAMP_LENGTH - len("] - ")]
        return None

    def has(self, record):
        return record in self.records

    def starting(self, prefix):
        return [r for r in self.records if r.startswith(prefix)]

    def missing_in_order(self, expected):
        """The first expected record that does not follow the ones before it, or None."""
        at = 0
        for record in expected:
            try:
                at = self.records.index(record, at) + 1
            except ValueError:
                return record
        return None


def logs_in(folder):
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if NAME.match(n))


def record_bytes(text):
    """Bytes of one record with this text in the log file."""
    return 2 * (STAMP_LENGTH + len(text) + 2)

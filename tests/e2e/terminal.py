"""A terminal for an interactive run: a tmux server on a socket of the suite's
own, one window running the program under wine64, screen captures and keys.
The pane stays after the program ends, and the exit code goes to a file."""

import os
import re
import shlex
import shutil
import subprocess
import time

TMUX = shutil.which("tmux") or "tmux"


_SGR = re.compile(r"\x1b\[([0-9;]*)m")
# Solid colours a person sees where a character is drawn in its own
# background colour.
_SHADES = {"7": "\u2588", "15": "\u2588", "6": "\u2592", "14": "\u2592"}


def _colour(params, i, base):
    """(colour, next index) of an SGR colour at params[i]."""
    p = params[i]
    if p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
        return str(params[i + 2]), i + 3
    if p in (38, 48) and i + 4 < len(params) and params[i + 1] == 2:
        return "rgb%s" % params[i + 2:i + 5], i + 5
    if base <= p <= base + 7:
        return str(p - base), i + 1
    if base + 60 <= p <= base + 67:
        return str(p - base - 60 + 8), i + 1
    return None, i + 1


def visible_text(captured):
    """A screen captured with its colours, as text: characters drawn in their
    own background colour (the logo, the invisible fill of a message line)
    show as solid cells, white as a full block, cyan as a medium shade, any
    other colour as a light shade; blanks stay blanks."""
    fg = bg = "d"
    lines = []
    for raw in captured.split("\n"):
        out, at = [], 0
        for m in list(_SGR.finditer(raw)) + [None]:
            end = m.start() if m else len(raw)
            for ch in raw[at:end]:
                hidden = ch != " " and fg == bg and bg != "d"
                out.append(_SHADES.get(bg, "\u2591") if hidden else ch)
            if m is None:
                break
            at = m.end()
            params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
            i = 0
            while i < len(params):
                p = params[i]
                if p == 0:
                    fg = bg = "d"
                    i += 1
                elif p == 39:
                    fg, i = "d", i + 1
                elif p == 49:
                    bg, i = "d", i + 1
                elif 30 <= p <= 38 or 90 <= p <= 97:
                    c, i = _colour(params, i, 30)
                    fg = c or fg
                elif 40 <= p <= 48 or 100 <= p <= 107:
                    c, i = _colour(params, i, 40)
                    bg = c or bg
                else:
                    i += 1
        lines.append("".join(out).rstrip())
    return "\n".join(lines).rstrip("\n")


class Terminal:
    def __init__(self, work_dir, env, width=100, height=40):
        self.socket = os.path.join(work_dir, "tmux.sock")
        self.rc_file = os.path.join(work_dir, "exit-code")
        self.env = env
        self.width, self.height = width, height
        self.started = False

    def _tmux(self, *args, check=True):
        return subprocess.run([TMUX, "-S", self.socket] + list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60, check=check).stdout.decode("utf-8", "replace")

    def start(self, argv, cwd):
        command = "cd %s && %s; echo $? > %s" % (shlex.quote(cwd), " ".join(shlex.quote(a) for a in argv),
                                                shlex.quote(self.rc_file))
        self._tmux("-f", "/dev/null", "new-session", "-d", "-s", "e2e", "-x", str(self.width), "-y",
                   str(self.height), "sh -c %s" % shlex.quote(command))
        self.started = True
        self._tmux("set-option", "-t", "e2e", "remain-on-exit", "on", check=False)

    def screen(self):
        """The visible screen as a person sees it (see visible_text)."""
        return visible_text(self._tmux("capture-pane", "-p", "-e", "-t", "e2e"))

    def raw_screen(self):
        """The characters on the screen, hidden ones included."""
        text = self._tmux("capture-pane", "-p", "-t", "e2e")
        return "\n".join(line.rstrip() for line in text.splitlines()).rstrip("\n")

    def wait_for(self, text, timeout=300):
        """Waits until the screen shows the text; returns the screen, or None."""
        found, screen = self.wait_for_any([text], timeout)
        return screen if found else None

    def wait_for_any(self, texts, timeout=300):
        """Waits until the screen shows one of the texts, or the program ends;
        returns (the text or None, the screen)."""
        end = time.time() + timeout
        while True:
            ended = self.exit_code() is not None
            screen = self.screen()
            for text in texts:
                if text in screen:
                    return text, screen
            if ended or time.time() > end:
                return None, screen
            time.sleep(0.3)

    def keys(self, *keys):
        self._tmux("send-keys", "-t", "e2e", *keys)

    def exit_code(self):
        try:
            with open(self.rc_file) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def wait_exit(self, timeout=120):
        end = time.time() + timeout
        while time.time() < end:
            code = self.exit_code()
            if code is not None:
                return code
            time.sleep(0.3)
        return None

    def close(self):
        if self.started:
            self._tmux("kill-server", check=False)
            self.started = False

"""The application's menus and dialogs as assistive technologies see them
(AT-SPI through Debian's pyatspi), from a helper process that lives in the
test's desktop session (see atspi_agent.py).

The application must be started with accessibility on:
`desktop.launch(extra_env=ATSPI_ENV)`.
"""
from __future__ import annotations

import json
import subprocess
import time
from pathlib import Path

from . import procs
from .wait import PATIENCE, until

# Undoes the harness's defaults that keep GTK off the accessibility bus.
ATSPI_ENV = {"NO_AT_BRIDGE": None, "GTK_A11Y": None}

AGENT = Path(__file__).with_name("atspi_agent.py")


class AtSpi:
    def __init__(self, env: dict[str, str], log_path: Path):
        self._log = open(log_path, "w")
        self._env = {k: v for k, v in env.items() if k not in ("NO_AT_BRIDGE", "GTK_A11Y")}
        self._spawn()

    def _spawn(self) -> None:
        self.proc = procs.spawn(["/usr/bin/python3", "-u", str(AGENT)], env=self._env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log, text=True)

    def _exchange(self, request: dict) -> str:
        try:
            self.proc.stdin.write(json.dumps(request) + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            return ""
        return self.proc.stdout.readline()

    def ask(self, op: str, app, **fields) -> dict:
        request = {"op": op, "pid": app.pid, **fields}
        line = self._exchange(request)
        if not line:
            # The helper ends when it cannot reach the accessibility bus (one
            # still starting under load, or one whose application has ended):
            # new helpers while the application runs, until one answers.
            def new_helper_answers() -> str:
                procs.stop(self.proc, term_timeout=2)
                self._spawn()
                return self._exchange(request)
            try:
                line = until(new_helper_answers, what="an answer of the AT-SPI helper", owner=app, step=0.3)
            except (TimeoutError, AssertionError) as e:
                raise RuntimeError(f"the AT-SPI helper ended (see {self._log.name}): {e}") from None
        answer = json.loads(line)
        self._log.write(f"{request} -> {answer}\n")
        self._log.flush()
        if not answer.pop("ok"):
            raise LookupError(answer["error"])
        return answer

    def menus(self, app, timeout: float = PATIENCE) -> list[dict]:
        """[{"name": "File", "items": [{"name", "role", "checked"?, "shortcut"}]}], once the menu bar shows."""
        return until(lambda: self.ask("menu_bar", app)["menus"], timeout=timeout,
                     what="the application's menu bar", owner=app, step=0.3)

    def menu(self, app, name: str) -> list[dict]:
        return next(m["items"] for m in self.menus(app) if m["name"] == name)

    def item(self, app, *path: str) -> dict:
        return next(i for i in self.menu(app, path[0]) if i["name"] == path[-1])

    def choose(self, app, *path: str) -> float:
        """Does the item's action, as a screen reader would; returns the wall time just before."""
        answer = self.ask("activate", app, path=list(path))
        assert answer["done"], f"the item {' > '.join(path)} refused its action"
        return answer["at"]

    def dialog_texts(self, app, title: str, timeout: float = PATIENCE) -> list[str]:
        deadline = time.monotonic() + timeout
        while True:
            texts = self.ask("dialog", app, title=title)["texts"]
            if texts or time.monotonic() > deadline:
                return texts
            time.sleep(0.3)

    def ask_once_found(self, op: str, app, timeout: float, **fields) -> dict:
        """ask(), again while what it names is not there yet (LookupError),
        until `timeout` seconds have passed or the application has ended."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.ask(op, app, **fields)
            except LookupError:
                if time.monotonic() > deadline or not app.running():
                    raise
                time.sleep(0.3)

    def press(self, app, title: str, button: str, timeout: float = PATIENCE) -> None:
        """Presses the button named `button` in the window titled `title`, once it shows."""
        answer = self.ask_once_found("press", app, timeout, title=title, button=button)
        assert answer["done"], f"the button {button!r} of {title!r} refused its action"

    def set_text(self, app, title: str, text: str, timeout: float = PATIENCE) -> None:
        """Replaces the text of the focused editable field in the window titled `title`."""
        answer = self.ask_once_found("set_text", app, timeout, title=title, text=text)
        assert answer["done"], f"the field of {title!r} refused the text"

    def popup_menu(self, app, timeout: float = PATIENCE) -> list[str]:
        """The entries of the open pop-up menu (a context menu), once one shows;
        [] when none has shown within `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            items = self.ask("popup_menu", app)["items"]
            if items or time.monotonic() > deadline:
                return items
            time.sleep(0.3)

    def wait_popup_closed(self, app, timeout: float = PATIENCE) -> None:
        """Returns once no pop-up menu of the application shows."""
        until(lambda: not self.ask("popup_menu", app)["items"], timeout, "the pop-up menu to close", owner=app,
              step=0.1)

    def popup_choose(self, app, name: str) -> None:
        """Does the action of the open pop-up menu's entry `name`."""
        assert self.ask("popup_choose", app, name=name)["done"], f"the pop-up entry {name!r} refused its action"

    def stop(self) -> None:
        if self.proc.stdin:
            self.proc.stdin.close()
        procs.stop(self.proc, term_timeout=2)
        self._log.close()

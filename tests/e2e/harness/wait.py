"""Waiting for what a test expects, never for a fixed time.

A test that sleeps and then looks fails on a busy machine (what it waited for
came later) and wastes time on an idle one. `until` looks again and again
until the condition holds, for as long as PATIENCE allows, and returns as soon
as it does.

A check that something does NOT happen has no event to wait for; it keeps a
short observation window (a plain sleep, which `observe` names), best started
after a positive event that comes after the thing would have happened.
"""
from __future__ import annotations

import time
from typing import Callable, TypeVar

T = TypeVar("T")

# How long a test waits for something that is bound to come: long enough for
# a machine whose cores are all taken by other builds and tests, and only ever
# spent in full when the test fails anyway.
PATIENCE = 30.0


def until(condition: Callable[[], T], timeout: float = PATIENCE, what: str | Callable[[], str] = "the condition",
          owner=None, step: float = 0.05) -> T:
    """Calls `condition` until it returns something true and returns that.
    Raises TimeoutError naming `what` (a text, or a function giving one with
    the latest state) after `timeout` seconds; with `owner` (an App), raises
    AssertionError as soon as that program has exited."""
    deadline = time.monotonic() + timeout
    while True:
        got = condition()
        if got:
            return got
        if owner is not None and not owner.running():
            raise AssertionError(f"{owner.binary.name} exited ({owner.proc.returncode}) while waiting for "
                                 f"{_text(what)}; its stderr ends: {owner.stderr_lines[-15:]}")
        if time.monotonic() >= deadline:
            raise TimeoutError(f"waited {timeout:.0f}s for {_text(what)}")
        time.sleep(step)


def observe(seconds: float) -> None:
    """A bounded window in which something must NOT happen (a second
    notification, a dialog, a navigation): there is no event to wait for."""
    time.sleep(seconds)


def _text(what: str | Callable[[], str]) -> str:
    return what() if callable(what) else what

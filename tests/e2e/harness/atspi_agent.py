"""Runs in a process of its own inside one test's desktop session (its
DISPLAY and session bus), because pyatspi binds to the accessibility bus of
the environment it is first imported in. Reads one JSON request per line on
stdin and answers one JSON line on stdout.

Requests (all carry "pid", the application's process id):
  {"op": "menu_bar"}                  the menus and their entries
  {"op": "activate", "path": [...]}   does the item's action; answers the wall
                                      time just before it ("at")
  {"op": "dialog", "title": "..."}    every name and text under the
                                      application's window with that title
  {"op": "press", "title": "...", "button": "..."}
                                      does the action of the push button of
                                      that name in the window with that title
  {"op": "set_text", "title": "...", "text": "..."}
                                      replaces the text of the focused
                                      editable field in that window
  {"op": "popup_menu"}                the entries of the application's open
                                      pop-up menus (a context menu)
  {"op": "popup_choose", "name": "..."}  does the action of that entry of the
                                      open pop-up menu
Only the menu bar and dialogs are walked, never the web view's content.
"""
import json
import sys
import time

import pyatspi

SKIP_ROLES = {pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_DOCUMENT_FRAME, pyatspi.ROLE_EMBEDDED,
              pyatspi.ROLE_SCROLL_PANE}


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def walk(node, depth=0, limit=8):
    """Depth-first, without entering web content or scroll panes."""
    yield node
    if depth >= limit:
        return
    try:
        role = node.getRole()
    except Exception:
        return
    if role in SKIP_ROLES:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1, limit)


def menu_bar(pid):
    app = application(pid)
    if app is None:
        return None
    for node in walk(app, limit=5):
        if node.getRole() == pyatspi.ROLE_MENU_BAR and node.getState().contains(pyatspi.STATE_SHOWING):
            return node
    return None


def top_windows(pid, title=None, role=None):
    """The application's top-level windows, those titled `title` or of `role` when given."""
    app = application(pid)
    for i in range(app.childCount if app else 0):
        window = app.getChildAtIndex(i)
        if window is None or (title is not None and window.name != title) or \
                (role is not None and window.getRole() != role):
            continue
        yield window


def keybinding(node):
    """The keys of the node's first action as AT-SPI gives them ("" for none)."""
    try:
        action = node.queryAction()
        return action.getKeyBinding(0) if action.nActions else ""
    except NotImplementedError:
        return ""


def describe(menu):
    items = []
    for i in range(menu.childCount):
        item = menu.getChildAtIndex(i)
        entry = {"name": item.name, "role": item.getRoleName()}
        states = item.getState()
        if item.getRole() == pyatspi.ROLE_CHECK_MENU_ITEM:
            entry["checked"] = states.contains(pyatspi.STATE_CHECKED)
        entry["shortcut"] = keybinding(item)
        items.append(entry)
    return items


def find_item(bar, path):
    node = bar
    for name in path:
        match = None
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None and child.name == name:
                match = child
                break
        if match is None:
            raise LookupError(f"no entry {name!r} in {node.name!r}")
        node = match
    return node


def handle(request):
    op = request["op"]
    bar = menu_bar(request["pid"]) if op in ("menu_bar", "activate") else None
    if op == "menu_bar":
        if bar is None:
            return {"menus": None}
        return {"menus": [{"name": bar.getChildAtIndex(i).name, "items": describe(bar.getChildAtIndex(i)),
                           "shortcut": keybinding(bar.getChildAtIndex(i))}
                          for i in range(bar.childCount)]}
    if op == "activate":
        if bar is None:
            raise LookupError("no menu bar")
        item = find_item(bar, request["path"])
        action = item.queryAction()
        at = time.time()
        ok = action.doAction(0)
        return {"at": at, "done": bool(ok)}
    if op == "press":
        for window in top_windows(request["pid"], title=request["title"]):
            for node in walk(window, limit=12):
                if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name.replace("_", "") == request["button"]:
                    return {"done": bool(node.queryAction().doAction(0))}
        raise LookupError(f"no button {request['button']!r} in a window titled {request['title']!r}")
    if op == "popup_choose":
        for window in top_windows(request["pid"], role=pyatspi.ROLE_WINDOW):
            for node in walk(window, limit=6):
                if node.getRole() == pyatspi.ROLE_MENU_ITEM and node.name == request["name"] and \
                        node.getState().contains(pyatspi.STATE_SHOWING):
                    return {"done": bool(node.queryAction().doAction(0))}
        raise LookupError(f"no pop-up menu entry {request['name']!r}")
    if op == "popup_menu":
        names = []
        for window in top_windows(request["pid"], role=pyatspi.ROLE_WINDOW):
            for node in walk(window, limit=6):
                if node.getRole() in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM) and \
                        node.getState().contains(pyatspi.STATE_SHOWING):
                    names.append(node.name)
        return {"items": names}
    if op == "set_text":
        for window in top_windows(request["pid"], title=request["title"]):
            for node in walk(window, limit=14):
                state = node.getState()
                if state.contains(pyatspi.STATE_EDITABLE) and state.contains(pyatspi.STATE_FOCUSED):
                    return {"done": bool(node.queryEditableText().setTextContents(request["text"]))}
        raise LookupError(f"no focused editable field in a window titled {request['title']!r}")
    if op == "dialog":
        texts = []
        for window in top_windows(request["pid"], title=request["title"]):
            for node in walk(window, limit=12):
                if node.name:
                    texts.append(node.name)
                try:
                    text = node.queryText()
                    content = text.getText(0, -1)
                    if content:
                        texts.append(content)
                except NotImplementedError:
                    pass
        return {"texts": texts}
    raise ValueError(f"unknown op {op!r}")


def main():
    for line in sys.stdin:
        try:
            answer = {"ok": True, **handle(json.loads(line))}
        except Exception as e:  # the test reads the reason
            answer = {"ok": False, "error": f"{type(e).__name__}: {e}"}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""What a screen reader finds of the running netphone, through the accessibility bus.

  a11y_probe.py press NAME        presses the showing control of that accessible name
  a11y_probe.py text NAME         prints the text of the showing control of that name
  a11y_probe.py type NAME TEXT    puts the text into the showing field of that name
  a11y_probe.py covered           checks that, while the login screen is up, nothing
                                  readable outside it is showing (exit 1, and names what is)
  a11y_probe.py dump              prints every showing object (role, name, text)
Exits 2 when netphone is not on the bus, 3 when no such control shows.
"""
import sys

import pyatspi


def app():
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == "netphone":
            return a
    return None


def showing(obj):
    try:
        return obj.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def text_of(obj):
    try:
        t = obj.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return ""


def walk(obj, depth=0):
    yield obj, depth
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find(root, name):
    for obj, _ in walk(root):
        if obj.name == name and showing(obj):
            return obj
    return None


def main():
    root = app()
    if root is None:
        print("netphone is not on the accessibility bus", file=sys.stderr)
        return 2
    cmd = sys.argv[1]
    if cmd == "dump":
        for obj, depth in walk(root):
            if showing(obj):
                print("  " * depth + f"{obj.getRoleName()} name={obj.name!r} text={text_of(obj)!r}")
        return 0
    if cmd == "type":
        obj = find(root, sys.argv[2])
        if obj is None:
            return 3
        obj.queryEditableText().setTextContents(sys.argv[3])
        return 0
    if cmd in ("press", "text"):
        obj = find(root, sys.argv[2])
        if obj is None:
            return 3
        if cmd == "press":
            obj.queryAction().doAction(0)
        else:
            print(text_of(obj))
        return 0
    if cmd == "covered":
        # The login screen: the parent of its account field ("账号" / "Account").
        field = find(root, "账号") or find(root, "Account")
        if field is None:
            print("no login screen showing", file=sys.stderr)
            return 3
        screen = field.parent
        inside, ancestors = set(), set()
        for obj, _ in walk(screen):
            inside.add(hash(obj))
        a = screen.parent
        while a is not None:
            ancestors.add(hash(a))
            a = a.parent
        exposed = []
        for obj, _ in walk(root):
            h = hash(obj)
            if h in inside or h in ancestors or not showing(obj):
                continue
            # The menu bar of the main window lies beside the content, not under it.
            if obj.getRoleName() in ("menu bar", "menu", "menu item"):
                continue
            # The choices of a combo box that is itself hidden: its popup list is a window
            # of its own, whose items the toolkit reports as showing while it is shut.
            combo = obj.parent.parent if obj.parent is not None else None
            if (obj.getRoleName() == "list item" and combo is not None
                    and combo.getRoleName() == "combo box" and not showing(combo)):
                continue
            # Nothing to read: the list's corner pane (no name, no text, no children),
            # which the toolkit always reports as showing.
            if not obj.name and not text_of(obj) and obj.childCount == 0:
                continue
            chain, a = [], obj.parent
            while a is not None and len(chain) < 4:
                chain.append(f"{a.getRoleName()}:{a.name!r}")
                a = a.parent
            exposed.append(f"{obj.getRoleName()} name={obj.name!r} text={text_of(obj)!r}"
                           f" children={obj.childCount} in {' < '.join(chain)}")
        for line in exposed:
            print("exposed behind the login screen:", line)
        return 1 if exposed else 0
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main())

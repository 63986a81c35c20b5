#!/usr/bin/env python3
"""Checks that the English translation covers every user-visible text of the programs.

  check_translations.py LUPDATE SRC_DIR TS_FILE

- Every Chinese string literal in the C++ sources is either marked for translation
  (tr, QCoreApplication::translate, QT_TRANSLATE_NOOP) or one of the few texts that are
  data, not UI (log lines, the transport's stand-in reply, which is parsed as a reply).
- lupdate, run over the sources into a copy of the .ts file, finds no new text
  (unfinished) and no text that the sources no longer hold (vanished or obsolete).
- Every translation is English (no Chinese character left) and keeps the place markers
  (%1, %2...) and the leading or trailing line breaks of its source.
Exits 1 and names each problem when any is found.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

CJK = re.compile(r"[\u3000-\u303f\u4e00-\u9fff\uff00-\uffef]")
MARKED = re.compile(
    r"(\btr\(|\bQCoreApplication::translate\(\s*\"[^\"]*\",|\bQT_TRANSLATE_NOOP\(\s*\"[^\"]*\",)\s*$")
# Not UI: diagnostic log lines.
LOGGED = re.compile(r"\bdiagLogf?\(\s*$")
# Data that only looks like a text: the transport's stand-in reply is parsed as a reply
# (its message is translated where it is shown, see Session::contentOf); the collation
# boundaries of the pinyin initials are characters compared, never shown.
DATA = {("service/WebTransport.cpp", "kFallbackReply"), ("session/AddressBook.cpp", "kFirsts")}


def literals(code):
    """Yields (start, end, text) of each run of adjacent string literals, comments skipped."""
    i, n = 0, len(code)
    run = None
    while i < n:
        c = code[i]
        if code.startswith("//", i):
            i = code.find("\n", i)
            i = n if i < 0 else i
            continue
        if code.startswith("/*", i):
            i = code.find("*/", i + 2)
            i = n if i < 0 else i + 2
            continue
        if c == "'":
            j = i + 1
            while j < n and code[j] != "'":
                j += 2 if code[j] == "\\" else 1
            i = j + 1
            continue
        if c == '"':
            if code[max(0, i - 1)] == "R":  # raw literals hold no Chinese here
                j = code.find(")", i)
                delim = code[i + 1 : j]
                end = code.find(")" + delim + '"', j) + len(delim) + 2
                i = end
                continue
            j = i + 1
            while j < n and code[j] != '"':
                j += 2 if code[j] == "\\" else 1
            text = code[i + 1 : j]
            if run and code[run[1] : i].strip() == "":
                run = (run[0], j + 1, run[2] + text)
            else:
                if run:
                    yield run
                run = (i, j + 1, text)
            i = j + 1
            continue
        i += 1
    if run:
        yield run


def unmarked_texts(src_dir):
    problems = []
    for root, _, files in os.walk(src_dir):
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src_dir)
            code = open(path, encoding="utf-8").read()
            for start, _, text in literals(code):
                if not CJK.search(text):
                    continue
                before = code[max(0, start - 200) : start]
                if MARKED.search(before) or LOGGED.search(before):
                    continue
                line_start = code.rfind("\n", 0, start) + 1
                line = code[line_start : code.find("\n", start)]
                if any(rel == f and key in line for f, key in DATA):
                    continue
                lineno = code.count("\n", 0, start) + 1
                problems.append(f"{rel}:{lineno}: text not marked for translation: \"{text}\"")
    return problems


def markers(text):
    return sorted(re.findall(r"%\d", text or ""))


def ts_problems(ts_path):
    problems = []
    root = ET.parse(ts_path).getroot()
    for context in root.findall("context"):
        ctx = context.findtext("name")
        for message in context.findall("message"):
            source = message.findtext("source") or ""
            node = message.find("translation")
            kind = node.get("type") if node is not None else "missing"
            translation = (node.text or "") if node is not None else ""
            where = f"{ctx}: \"{source}\""
            if kind == "unfinished":
                problems.append(f"{where}: no finished translation")
                continue
            if kind in ("vanished", "obsolete", "missing"):
                problems.append(f"{where}: {kind} (no longer in the sources)")
                continue
            if not translation.strip():
                problems.append(f"{where}: empty translation")
            if CJK.search(translation):
                problems.append(f"{where}: translation still holds Chinese: \"{translation}\"")
            if markers(source) != markers(translation):
                problems.append(f"{where}: place markers differ in \"{translation}\"")
            for edge, test in (("leading", str.startswith), ("trailing", str.endswith)):
                if test(source, "\n") != test(translation, "\n"):
                    problems.append(f"{where}: {edge} line break differs in the translation")
    return problems


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    lupdate, src_dir, ts_file = sys.argv[1:]
    problems = unmarked_texts(src_dir)
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, os.path.basename(ts_file))
        shutil.copyfile(ts_file, copy)
        run = subprocess.run(
            [lupdate, src_dir, "-extensions", "cpp,h,ui", "-locations", "none", "-ts", copy],
            capture_output=True,
            text=True,
        )
        if run.returncode != 0:
            problems.append(f"lupdate failed: {run.stderr.strip()}")
        else:
            problems += ts_problems(copy)
    for p in problems:
        print(p)
    count = len(ET.parse(ts_file).getroot().findall("context/message"))
    print(f"{count} texts checked, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Which error texts of the program the tests assert. Run by hand from the source root:

    python3 tests/error_texts.py            # every text, marked asserted / MISSING / unreachable
    python3 tests/error_texts.py --missing  # only the texts no test asserts yet

It is not part of the build and checks nothing by itself; it helps whoever adds an error to find
whether a test spells it out. It reads the error texts the code in core/, expr/, units/, model/,
exchange/ and tools/ raises: the string literals (or Format patterns, or named message constants)
given to `throw E...(...)` and to the helpers that raise (DatabaseError, RaiseFlexError, the
compiler's Error, UsageError of the veltotool commands, ...). A text is split into its literal
pieces at format directives (%s, %d, ...) and at non-literal parts of a concatenation; it counts
as asserted when one test file holds every piece of four or more characters inside its string
literals. Texts built only from a variable (a message passed through, an SQLite reason) have no
literal of their own and are not listed. Texts that no public call can reach are listed in
UNREACHABLE with the reason, and shown as such instead of MISSING.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
AREAS = ["core", "expr", "units", "model", "exchange", "tools"]

# The exception classes whose construction takes the message.
CLASSES = r"(?:std::)?(?:Exception|E[A-Z]\w*|invalid_argument|runtime_error|logic_error|out_of_range)"

# Functions that raise with a message, the position of the message among their arguments and the
# text they put before it. UsageError of the veltotool commands prints the error before the
# command exits with status 2; Fail of the template maker names the input file and line.
RAISERS = {
    "DatabaseError": (0, ""), "Error": (0, ""), "RaiseFlexError": (0, ""), "Refuse": (0, ""),
    "ConvertError": (0, ""), "UsageError": (0, ""), "SymbolExpected": (0, "Symbol expected "),
    "CannotCreate": (1, "cannot create database %s: "),
    "Fail": (0, ""),  # the dictionary reader's; the template maker's below
}
RAISERS_IN = {"tools/ToolMakeTemplate.cpp": {"Fail": (2, "")}}

# Pieces shorter than this ("'", ") ", ": ") say nothing about which message a test holds.
MIN_PIECE = 4

# Texts no call through the public interface can raise, with the reason.
UNREACHABLE = {
    "No random numbers are available.": "only when the system's random source fails",
    "cannot close the database": "closing fails only with statements left open, and the template maker finalizes each",
    "Schemes unassigned": "a flex file has fields to write only while a scheme set is loaded",
    "The calculation module is not created.": "the module factory always creates the calculation journal",
}

STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
DIRECTIVE = re.compile(r"%[-0-9.*]*[sdfgexuc]")


def sources(folders, exts=(".cpp", ".h")):
    for folder in folders:
        for base, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in sorted(names):
                if name.endswith(exts):
                    yield os.path.join(base, name)


def strip_comments(text):
    # Keeps string literals intact while dropping // and /* */ comments.
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            m = STRING.match(text, i)
            if m:
                out.append(m.group(0))
                i = m.end()
                continue
        if c == "'" and i + 2 < n and text[i + 1] == "\\" and text[i + 3:i + 4] == "'":
            out.append(text[i:i + 4])
            i += 4
            continue
        if c == "'" and i + 2 < n and text[i + 2] == "'":
            out.append(text[i:i + 3])
            i += 3
            continue
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def arguments(text, open_paren):
    """The top-level arguments of the call whose '(' is at open_paren."""
    depth, i = 0, open_paren
    args, start = [], open_paren + 1
    while i < len(text):
        c = text[i]
        if c == '"':
            m = STRING.match(text, i)
            i = m.end() if m else i + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[start:i])
                return args
        elif c == "," and depth == 1:
            args.append(text[start:i])
            start = i + 1
        i += 1
    args.append(text[start:])
    return args


def argument(text, open_paren):
    return arguments(text, open_paren)[0]


def top_level_literals(expression):
    """The string literals of an expression outside any parentheses, with their positions."""
    depth, i, found = 0, 0, []
    while i < len(expression):
        c = expression[i]
        if c == '"':
            m = STRING.match(expression, i)
            if m:
                if depth == 0:
                    found.append(m)
                i = m.end()
                continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        i += 1
    return found


def pieces_of(expression, constants):
    """The literal pieces of a message expression, in order; None when it has no literal."""
    expression = expression.strip()
    m = re.match(r"(?:\w+::)*Format\s*\(", expression)
    if m:
        pattern = argument(expression, m.end() - 1).strip()
        lits = STRING.findall(pattern)
        if lits:
            return [p for p in DIRECTIVE.split("".join(lits))]
        if pattern in constants:
            return DIRECTIVE.split(constants[pattern])
        return None
    if re.fullmatch(r"[A-Za-z_]\w*", expression) and expression in constants:
        return DIRECTIVE.split(constants[expression])
    # A concatenation: adjacent literals join; anything else between them is a hole.
    parts, current, pos = [], None, 0
    for lit in top_level_literals(expression):
        between = expression[pos:lit.start()]
        glue = re.fullmatch(r"\s*", between) is not None
        if current is not None and glue:
            current += lit.group(1)
        else:
            if current is not None:
                parts.append(current)
            current = lit.group(1)
        pos = lit.end()
    if current is not None:
        parts.append(current)
    return parts or None


def raised_texts():
    constants = {}
    files = list(sources(AREAS))
    texts = {}
    for path in files:
        code = strip_comments(open(path, encoding="utf-8", errors="replace").read())
        for m in re.finditer(r"\b([A-Za-z_]\w*)(?:\[\])?\s*=\s*((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+);", code):
            constants[m.group(1)] = "".join(STRING.findall(m.group(2)))
    for path in files:
        rel = os.path.relpath(path, ROOT)
        code = strip_comments(open(path, encoding="utf-8", errors="replace").read())
        raisers = dict(RAISERS, **RAISERS_IN.get(rel, {}))
        calls = [(m, 0, "") for m in re.finditer(r"(?<![\w:])" + CLASSES + r"\s*\(", code)]
        calls += [(m, *raisers[m.group(1)]) for m in
                  re.finditer(r"(?<![\w.])(?:\w+(?:\.|->|::))?(" + "|".join(raisers) + r")\s*\(", code)]
        for m, index, prefix in calls:
            args = arguments(code, m.end() - 1)
            if index >= len(args):
                continue
            arg = args[index]
            if re.match(r"\s*(const\s|std::string\s|char\b|int\b|TVarType\b)", arg):
                continue  # the declaration of a raising helper, not a call
            pieces = pieces_of(arg, constants)
            if not pieces:
                continue
            if prefix:
                head = DIRECTIVE.split(prefix)
                pieces = head[:-1] + [head[-1] + pieces[0]] + pieces[1:]
            if not re.search(r"[A-Za-z]{2}", "".join(pieces)):
                continue  # only the glue of a wrapper ("%s: %s")
            key = "%s".join(pieces) if len(pieces) > 1 else pieces[0]
            line = code.count("\n", 0, m.start()) + 1
            texts.setdefault(key, (pieces, []))[1].append("%s:%d" % (rel, line))
    return texts


def test_literals():
    per_file = []
    for path in sources(["tests"]):
        code = strip_comments(open(path, encoding="utf-8", errors="replace").read())
        per_file.append("\0".join(STRING.findall(code)))
    return per_file


def asserted(pieces, corpora):
    needed = [p for p in pieces if len(p.strip()) >= MIN_PIECE]
    if not needed:
        needed = [max(pieces, key=len)]
    return any(all(p in corpus for p in needed) for corpus in corpora)


def main():
    only_missing = "--missing" in sys.argv[1:]
    corpora = test_literals()
    texts = raised_texts()
    counts = {"asserted": 0, "MISSING": 0, "unreachable": 0}
    for key in sorted(texts, key=str.lower):
        pieces, where = texts[key]
        if key in UNREACHABLE:
            state = "unreachable"
        elif asserted(pieces, corpora):
            state = "asserted"
        else:
            state = "MISSING"
        counts[state] += 1
        if only_missing and state != "MISSING":
            continue
        note = "  (" + UNREACHABLE[key] + ")" if state == "unreachable" else ""
        print("%-11s %s   [%s]%s" % (state, key, ", ".join(where), note))
    print("%d texts: %d asserted, %d missing, %d unreachable" %
          (len(texts), counts["asserted"], counts["MISSING"], counts["unreachable"]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Counts in the product code (src/, gui/, canvas-core/, platform/; tests, benchmarks and fuzz targets left
out) that keep the views honest.

  code-metrics.py colours [--list]      hex colour literals: in the palette, in named constants, elsewhere
  code-metrics.py functions [--over N]  function bodies longer than 100 and 200 lines (or N), longest first

A hex colour literal is 0x followed by six or eight hex digits (0xRRGGBB, 0xRRGGBBAA), with or without a
`u`, Unicode limits and the masks and hash steps that follow a bitwise or multiplying operator aside. A named constant is a `constexpr` or `const` declaration of an upper-case name (a table among
them) whose initialiser holds such literals. A function's length is the number of lines from the first line of its head to its closing brace;
lambdas count toward the function that holds them.
"""

import argparse
import os
import re
import sys

ROOTS = ("src", "gui", "canvas-core", "platform")
SKIPPED_DIRS = {"tests", "bench", "fuzz", "build"}
PALETTE = os.path.join("gui", "kit", "palette.hpp")
HEX = re.compile(r"\b0[xX]([0-9a-fA-F]{6}(?:[0-9a-fA-F]{2})?)[uU]?\b")
# A literal right after a bitwise or multiplying operator is a mask or a hash step, not a colour.
MASKING = re.compile(r"(?:[&|^*]=?|<<|>>)\s*$")
# Unicode limits, and the alpha bits of an opaque ARGB word.
NOT_COLOURS = {0x10FFFF, 0x110000, 0xFF000000}
NAMED = re.compile(
    r"^[ \t]*(?:inline\s+)?(?:static\s+)?(?:constexpr|const)\s+[\w:<>,*& ]+?\s+[A-Z][A-Z0-9_]*\s*(?:\[[^\]]*\])?\s*(?:=|\{)",
    re.M,
)


def sources(root):
    for base in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, base)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
            for name in sorted(files):
                if name.endswith((".cpp", ".hpp", ".h")):
                    yield os.path.join(folder, name)


def blank_comments_and_strings(text):
    """The text with comments, strings and character literals blanked, newlines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i + m.end())
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", " ", text[i + 2 : end]))
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and text[i - 1 : i + 2] != "u8":
                # A digit separator (1'000), not a character literal.
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * max(0, j - i - 2) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def named_ranges(text):
    """The spans of the named constants' declarations: from the name to the `;` that ends them."""
    ranges = []
    for match in NAMED.finditer(text):
        depth, at = 0, match.end()
        while at < len(text):
            c = text[at]
            if c in "{([":
                depth += 1
            elif c in "})]":
                depth -= 1
            elif c == ";" and depth <= 0:
                break
            at += 1
        ranges.append((match.start(), at))
    return ranges


def colours(root, listing):
    counts = {"palette": 0, "named": 0, "elsewhere": 0}
    per_file = {}
    for path in sources(root):
        rel = os.path.relpath(path, root)
        with open(path, encoding="utf-8", errors="replace") as handle:
            text = blank_comments_and_strings(handle.read())
        ranges = named_ranges(text)
        for match in HEX.finditer(text):
            if int(match.group(1), 16) in NOT_COLOURS or MASKING.search(text[max(0, match.start() - 4) : match.start()]):
                continue
            at = match.start()
            named = any(start <= at < end for start, end in ranges)
            kind = "palette" if rel == PALETTE else "named" if named else "elsewhere"
            counts[kind] += 1
            if kind == "elsewhere":
                per_file[rel] = per_file.get(rel, 0) + 1
                if listing:
                    number = text.count("\n", 0, at) + 1
                    line = text.split("\n")[number - 1]
                    print(f"{rel}:{number}: {line.strip()}")
    if not listing:
        for rel, count in sorted(per_file.items(), key=lambda item: (-item[1], item[0])):
            print(f"{count:5d} {rel}")
    total = sum(counts.values())
    print(f"hex colour literals: {total} in all; {counts['palette']} in the palette, "
          f"{counts['named']} in named constants, {counts['elsewhere']} elsewhere")


HEAD_KEYWORDS = re.compile(r"\b(namespace|class|struct|union|enum)\b")
TRAILERS = {"const", "override", "final", "noexcept", "mutable", "try", "volatile", "&", "&&"}


def functions_of(text):
    """(name, first line, last line) of every function body at namespace or class scope."""
    text = blank_comments_and_strings(text)
    # Preprocessor lines never open a body.
    text = re.sub(r"(?m)^[ \t]*#.*(?:\\\n.*)*$", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    stack = []  # kinds of the open braces: scope, func, init, other
    head_start = 0
    results = []
    line_at = []
    line = 1
    for ch in text:
        line_at.append(line)
        if ch == "\n":
            line += 1
    i, n = 0, len(text)
    func_start = None
    while i < n:
        c = text[i]
        in_scope = not stack or stack[-1] == "scope" or stack[-1] == "init"
        if c == "{":
            if stack and stack[-1] not in ("scope", "init"):
                stack.append("other")
            else:
                head = text[head_start:i]
                flat = " ".join(head.split())
                before = flat.rstrip()
                last = re.findall(r"[\w]+|[^\w\s]", before)
                prev = last[-1] if last else ""
                kind = "other"
                if HEAD_KEYWORDS.search(flat) and "(" not in flat.split("{")[0].replace("__attribute__", ""):
                    kind = "scope"
                elif re.match(r"^\s*(template\s*<.*>\s*)?(class|struct|union|enum)\b", flat) and not re.search(
                    r"\)\s*(const\s*)?$", before
                ):
                    kind = "scope"
                elif flat.startswith("extern"):
                    kind = "scope"
                elif "(" in flat and not re.search(r"(^|[^=!<>])=([^=]|$)", flat.split("(")[0]):
                    # A constructor's initialiser list: a brace after a member name initialises it.
                    init_list = re.search(r"\)\s*(noexcept\s*)?:(?!:)", flat)
                    if prev == ")" or prev in TRAILERS or (re.search(r"\)\s*->", flat) and not init_list):
                        kind = "func"
                    elif init_list and (prev.isidentifier() or prev == ">"):
                        kind = "init"
                if kind == "func":
                    stack.append("func")
                    first = head_start
                    while first < i and text[first].isspace():
                        first += 1
                    func_start = (name_of(flat), line_at[first])
                else:
                    stack.append(kind)
                    if kind != "init":
                        head_start = i + 1
        elif c == "}":
            kind = stack.pop() if stack else "scope"
            if kind == "func":
                results.append((func_start[0], func_start[1], line_at[i]))
                head_start = i + 1
            elif kind == "scope" or (kind == "other" and (not stack or stack[-1] in ("scope",))):
                head_start = i + 1
        elif c == ";" and in_scope and (not stack or stack[-1] == "scope"):
            head_start = i + 1
        elif c == ":" and in_scope and re.search(r"\b(public|private|protected)\s*$", text[head_start:i]):
            head_start = i + 1
        i += 1
    return results


def name_of(head):
    paren = head.find("(")
    while paren > 0:
        before = head[:paren].rstrip()
        m = re.search(r"([\w:~]+(?:\s*operator\s*\S+)?)\s*(<[^()]*>)?$", before)
        if m and m.group(1) not in ("if", "for", "while", "switch", "alignas", "decltype", "__attribute__"):
            return m.group(1)
        paren = head.find("(", paren + 1)
    return head[:60]


def functions(root, over):
    found = []
    for path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as handle:
            text = handle.read()
        for name, first, last in functions_of(text):
            found.append((last - first + 1, os.path.relpath(path, root), first, name))
    found.sort(key=lambda item: (-item[0], item[1], item[2]))
    limits = [over] if over else [100, 200]
    for length, rel, first, name in found:
        if length > min(limits):
            print(f"{length:5d} {rel}:{first} {name}")
    print("; ".join(f"over {limit} lines: {sum(1 for f in found if f[0] > limit)}" for limit in limits))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=("colours", "functions"))
    parser.add_argument("--list", action="store_true", help="every literal outside the palette and constants")
    parser.add_argument("--over", type=int, default=0, help="one limit instead of 100 and 200")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    if args.what == "colours":
        colours(args.root, args.list)
    else:
        functions(args.root, args.over)
    return 0


if __name__ == "__main__":
    sys.exit(main())

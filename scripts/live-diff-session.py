#!/usr/bin/env python3
"""Appends records to a Claude Code transcript as the agent writes them, for the live diff window's
Xvfb run: a prompt, then edit results (a created file, updates with structured patches, a sensitive
file, a 20,000-line file and a megabyte-long line).

  live-diff-session.py TRANSCRIPT STEP
"""
import json
import sys
import time
import uuid

CWD = "/home/dev/demo"
SESSION = "5f1d7c2e-8a41-4b3e-9c0d-1e2f3a4b5c6d"


def stamp():
    now = time.time()
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(now)) + ".%03dZ" % int((now % 1) * 1000)


def record(kind, message, **extra):
    line = {"parentUuid": None, "isSidechain": False, "userType": "external", "cwd": CWD,
            "sessionId": SESSION, "version": "2.1.7", "gitBranch": "main", "type": kind,
            "message": message, "uuid": str(uuid.uuid4()), "timestamp": stamp()}
    line.update(extra)
    # Compact, as Claude Code writes its lines.
    return json.dumps(line, separators=(",", ":"), ensure_ascii=False)


def prompt(text):
    return record("user", {"role": "user", "content": text})


def result(path, patch, **fields):
    content = [{"tool_use_id": "toolu_" + uuid.uuid4().hex[:20], "type": "tool_result",
                "content": "The file %s has been updated." % path}]
    return record("user", {"role": "user", "content": content},
                  toolUseResult=dict(filePath=path, structuredPatch=patch, **fields))


def created(path, text):
    content = [{"tool_use_id": "toolu_" + uuid.uuid4().hex[:20], "type": "tool_result",
                "content": "File created successfully at: %s" % path}]
    return record("user", {"role": "user", "content": content},
                  toolUseResult={"type": "create", "filePath": path, "content": text, "structuredPatch": []})


LEXER = """export type Token = { kind: "word" | "number" | "symbol"; text: string; at: number };

// Splits a source text into tokens; white space separates them and is dropped.
export function tokenize(source: string): Token[] {
  const tokens: Token[] = [];
  let at = 0;
  while (at < source.length) {
    const char = source[at];
    if (/\\s/.test(char)) {
      at += 1;
      continue;
    }
    if (/[0-9]/.test(char)) {
      const start = at;
      while (at < source.length && /[0-9.]/.test(source[at])) at += 1;
      tokens.push({ kind: "number", text: source.slice(start, at), at: start });
      continue;
    }
    if (/[A-Za-z_]/.test(char)) {
      const start = at;
      while (at < source.length && /[A-Za-z0-9_]/.test(source[at])) at += 1;
      tokens.push({ kind: "word", text: source.slice(start, at), at: start });
      continue;
    }
    tokens.push({ kind: "symbol", text: char, at });
    at += 1;
  }
  return tokens;
}
"""

STEPS = {
    "start": lambda: [
        prompt("Write a small tokenizer for the calculator and keep the parser strict"),
        created(CWD + "/README.md", "# Calculator\n\nA small calculator with a strict parser.\n"),
    ],
    "lexer": lambda: [created(CWD + "/src/lexer.ts", LEXER)],
    "update": lambda: [result(CWD + "/src/parser.rs", [{
        "oldStart": 10, "oldLines": 6, "newStart": 10, "newLines": 9, "lines": [
            " fn parse_number(text: &str) -> Result<f64, ParseError> {",
            "-    text.parse().map_err(|_| ParseError::Number)",
            "+    let trimmed = text.trim();",
            "+    if trimmed.is_empty() {",
            "+        return Err(ParseError::Empty);",
            "+    }",
            "+    trimmed.parse::<f64>().map_err(|_| ParseError::Number(trimmed.to_string()))",
            " }",
            " ",
            " // Only digits, one dot and an optional sign are numbers.",
        ]}], oldString="", newString="", originalFile="", userModified=False, replaceAll=False)],
    "secret": lambda: [result(CWD + "/.env", [{
        "oldStart": 1, "oldLines": 1, "newStart": 1, "newLines": 2, "lines": [
            " API_URL=https://example.invalid", "+API_TOKEN=sk-live-0123456789abcdef"]}],
        oldString="", newString="", originalFile="", userModified=False, replaceAll=False)],
    "more": lambda: [result(CWD + "/src/lexer.ts", [{
        "oldStart": 26, "oldLines": 3, "newStart": 26, "newLines": 6, "lines": [
            "     at += 1;",
            "   }",
            "+  // The end of the text is a token too, so the parser never reads past it.",
            "+  tokens.push({ kind: \"symbol\", text: \"\", at: source.length });",
            "+",
            "   return tokens;",
        ]}], oldString="", newString="", originalFile="", userModified=False, replaceAll=False)],
    "huge": lambda: [created(CWD + "/data/table.py", "".join(
        "ROW_%05d = (%d, %d, \"value %d\")\n" % (i, i, i * i, i) for i in range(20000)))],
    "long-line": lambda: [created(CWD + "/data/blob.json", "{\"blob\": \"" + "x" * (1 << 20) + "\"}\n")],
}

if __name__ == "__main__":
    path, step = sys.argv[1], sys.argv[2]
    with open(path, "a", encoding="utf-8") as out:
        for line in STEPS[step]():
            out.write(line + "\n")

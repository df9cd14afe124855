#!/usr/bin/env python3
"""A home folder the plan window can be shown on: Claude Code, Codex (plain and zstd-compressed) and MYRDcode
sessions of the last hour with their checklists, plan files (one of them with phases), a git repository
whose merge commits and branches are that plan's evidence, and a stand-in for `gh` on PATH whose answer
the caller picks by writing "json", "fail" or "hang" to HOME/gh-mode. `append` writes the next steps of the
live Claude Code session, as an agent would while the window runs.

    scripts/plan-fixture-home.py make HOME
    scripts/plan-fixture-home.py append HOME STEP
"""
import json
import os
import sqlite3
import subprocess
import sys
import time
import uuid
from datetime import datetime, timedelta, timezone

CLAUDE_SESSION = "3f1e2d4c-5b6a-4789-8abc-def012345678"
CODEX_LIVE = "019e2000-1111-7222-8333-444455556666"
CODEX_ARCHIVED = "019e2000-aaaa-7bbb-8ccc-ddddeeeeffff"
MYRD_SESSION = "sess_fixture1"
SLUG = "quiet-otter"
STEPS = ["Write the lexer", "Parse expressions", "Report errors with spans", "Wire the CLI", "Document it"]

PLAN = """# Parser rewrite

A hand-written parser in place of the generated one.

## Phase 1: Lexer
Tokens with spans, in `feat/lexer`. Merged as #12.

## Phase 2: Expression parser
Pratt parsing for expressions, on `feat/parser`.

## Phase 3: Error reporting
Errors that point at the source, see #14.

## Phase 4: Command line
The `parse` subcommand.
"""


def compact(value):
    """JSON as the agents write it: no spaces."""
    return json.dumps(value, separators=(",", ":"))


def stamp(moment):
    return moment.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond // 1000:03d}Z"


def now():
    return datetime.now(timezone.utc)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def git(repo, *arguments, when=None):
    environment = dict(os.environ, GIT_AUTHOR_NAME="Fixture", GIT_AUTHOR_EMAIL="fixture@example.com",
                       GIT_COMMITTER_NAME="Fixture", GIT_COMMITTER_EMAIL="fixture@example.com",
                       HOME=os.path.dirname(repo))
    if when:
        environment["GIT_AUTHOR_DATE"] = environment["GIT_COMMITTER_DATE"] = when.isoformat()
    subprocess.run(["git", "-C", repo, *arguments], check=True, env=environment, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_repo(home):
    """main with the lexer merged as pull request #12, feat/parser pushed ahead, feat/errors as #14."""
    repo = os.path.join(home, "work", "app")
    os.makedirs(repo, exist_ok=True)
    git(repo, "init", "-q", "-b", "main")
    base = now() - timedelta(hours=3)
    write(os.path.join(repo, "README.md"), "# app\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "Start the parser rewrite", when=base)
    git(repo, "checkout", "-q", "-b", "feat/lexer")
    for index, name in enumerate(["tokens", "spans", "keywords"]):
        write(os.path.join(repo, "src", f"lexer_{name}.rs"), f"// {name}\n" + "fn f() {}\n" * (5 + index * 7))
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", f"Lexer: {name}", when=base + timedelta(minutes=10 * (index + 1)))
    git(repo, "checkout", "-q", "main")
    git(repo, "merge", "-q", "--no-ff", "feat/lexer", "-m", "Merge pull request #12 from fixture/feat/lexer",
        when=base + timedelta(minutes=50))
    git(repo, "checkout", "-q", "-b", "feat/parser")
    for index, name in enumerate(["pratt", "precedence"]):
        write(os.path.join(repo, "src", f"parser_{name}.rs"), f"// {name}\n" + "fn g() {}\n" * (9 + index))
        git(repo, "add", "-A")
        git(repo, "commit", "-q", "-m", f"Parser: {name}", when=base + timedelta(minutes=70 + 10 * index))
    git(repo, "checkout", "-q", "main")
    git(repo, "checkout", "-q", "-b", "feat/errors")
    write(os.path.join(repo, "src", "errors.rs"), "// spans in errors\n")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "Errors point at their spans", when=base + timedelta(minutes=100))
    git(repo, "checkout", "-q", "main")
    return repo


def make_gh(home):
    """`gh pr list` as GitHub would answer it for the repository, failing, or hanging."""
    listed = [
        {"number": 12, "title": "Lexer with spans", "state": "MERGED", "isDraft": False,
         "createdAt": stamp(now() - timedelta(hours=2, minutes=50)),
         "mergedAt": stamp(now() - timedelta(hours=2, minutes=10)), "headRefName": "feat/lexer",
         "additions": 48, "deletions": 0, "changedFiles": 3, "url": "https://github.com/fixture/app/pull/12",
         "mergeCommit": None},
        {"number": 14, "title": "Error reporting with spans", "state": "OPEN", "isDraft": True,
         "createdAt": stamp(now() - timedelta(hours=1)), "mergedAt": None, "headRefName": "feat/errors",
         "additions": 1, "deletions": 0, "changedFiles": 1, "url": "https://github.com/fixture/app/pull/14",
         "mergeCommit": None},
    ]
    write(os.path.join(home, "gh-list.json"), json.dumps(listed))
    write(os.path.join(home, "gh-mode"), "json\n")
    script = f"""#!/bin/sh
# A stand-in for GitHub's gh: what it answers is chosen by {home}/gh-mode.
mode=$(cat "{home}/gh-mode")
echo "gh $*" >>"{home}/gh-calls.log"
case "$mode" in
json) if [ "$2" = list ]; then cat "{home}/gh-list.json"; else echo '{{"commits":[],"files":[]}}'; fi ;;
fail) echo "HTTP 502: Bad Gateway (https://api.github.com/graphql)" >&2; exit 1 ;;
hang) exec sleep 600 ;;
esac
"""
    path = os.path.join(home, "bin", "gh")
    write(path, script)
    os.chmod(path, 0o755)


def claude_line(kind, moment, cwd, content, **extra):
    record = {"parentUuid": None, "isSidechain": False, "userType": "external", "cwd": cwd,
              "sessionId": CLAUDE_SESSION, "version": "2.1.17", "gitBranch": "feat/parser", "slug": SLUG,
              "type": kind, "uuid": str(uuid.uuid4()), "timestamp": stamp(moment)}
    if kind == "user":
        record["message"] = {"role": "user", "content": content}
    else:
        record["message"] = {"id": "msg_" + uuid.uuid4().hex[:20], "type": "message", "role": "assistant",
                             "model": "claude-sonnet-4-5", "content": content, "stop_reason": "tool_use"}
    record.update(extra)
    return compact(record) + "\n"


def todos(done):
    return [{"content": text, "status": "completed" if index < done else "in_progress" if index == done else
             "pending", "activeForm": text} for index, text in enumerate(STEPS)]


def tool_use(name, arguments):
    call = "toolu_" + uuid.uuid4().hex[:24]
    return call, [{"type": "tool_use", "id": call, "name": name, "input": arguments}]


def tool_result(call):
    return [{"tool_use_id": call, "type": "tool_result", "content": "ok"}]


def claude_transcript(home, repo):
    folder = os.path.join(home, ".claude", "projects", repo.replace("/", "-"))
    path = os.path.join(folder, CLAUDE_SESSION + ".jsonl")
    start = now() - timedelta(minutes=12)
    lines = [claude_line("user", start, repo, "Rewrite the parser by hand, phase by phase")]
    moment = start + timedelta(seconds=20)
    call, content = tool_use("TodoWrite", {"todos": todos(0)})
    lines.append(claude_line("assistant", moment, repo, content))
    lines.append(claude_line("user", moment + timedelta(seconds=1), repo, tool_result(call)))
    # Two steps done, each with a few tool calls, at a steady pace.
    for step in range(2):
        for index, (tool, argument) in enumerate([("Read", {"file_path": f"{repo}/src/lexer_tokens.rs"}),
                                                  ("Edit", {"file_path": f"{repo}/src/parser_pratt.rs",
                                                            "old_string": "a", "new_string": "b"}),
                                                  ("Bash", {"command": "cargo test --quiet"})]):
            moment += timedelta(seconds=50)
            call, content = tool_use(tool, argument)
            lines.append(claude_line("assistant", moment, repo, content))
            lines.append(claude_line("user", moment + timedelta(seconds=8), repo, tool_result(call)))
        moment += timedelta(seconds=30)
        call, content = tool_use("TodoWrite", {"todos": todos(step + 1)})
        lines.append(claude_line("assistant", moment, repo, content))
        lines.append(claude_line("user", moment + timedelta(seconds=1), repo, tool_result(call)))
    plan_file = os.path.join(home, ".claude", "plans", SLUG + ".md")
    call, content = tool_use("ExitPlanMode", {"plan": PLAN, "planFilePath": plan_file})
    lines.append(claude_line("assistant", moment + timedelta(seconds=5), repo, content))
    lines.append(claude_line("user", moment + timedelta(seconds=6), repo, tool_result(call),
                             toolUseResult={"plan": PLAN, "filePath": plan_file}))
    write(path, "".join(lines))
    write(plan_file, PLAN)
    return path


def append(home, step):
    """The live session moves on: a tool call of the step in progress, then the step is done."""
    repo = os.path.join(home, "work", "app")
    path = os.path.join(home, ".claude", "projects", repo.replace("/", "-"), CLAUDE_SESSION + ".jsonl")
    moment = now()
    call, content = tool_use("Bash", {"command": f"cargo test step_{step}"})
    lines = [claude_line("assistant", moment - timedelta(seconds=9), repo, content),
             claude_line("user", moment - timedelta(seconds=2), repo, tool_result(call))]
    call, content = tool_use("TodoWrite", {"todos": todos(step + 1)})
    lines.append(claude_line("assistant", moment, repo, content))
    lines.append(claude_line("user", moment, repo, tool_result(call)))
    with open(path, "a", encoding="utf-8") as out:
        out.write("".join(lines))


def codex_rollout(meta_id, cwd, moment, plan_steps, title):
    lines = [{"timestamp": stamp(moment), "type": "session_meta",
              "payload": {"id": meta_id, "timestamp": stamp(moment), "cwd": cwd, "originator": "codex-tui",
                          "cli_version": "0.125.0", "source": "cli", "model_provider": "openai",
                          "git": {"branch": "main"}}},
             {"timestamp": stamp(moment + timedelta(seconds=2)), "type": "response_item",
              "payload": {"type": "message", "role": "user",
                          "content": [{"type": "input_text", "text": title}]}}]
    for index, status in enumerate(plan_steps):
        plan = [{"step": text, "status": state} for text, state in status]
        lines.append({"timestamp": stamp(moment + timedelta(minutes=2 * index + 1)), "type": "response_item",
                      "payload": {"type": "function_call", "name": "update_plan",
                                  "arguments": compact({"plan": plan}), "call_id": f"call_{meta_id[-6:]}_{index}"}})
        lines.append({"timestamp": stamp(moment + timedelta(minutes=2 * index + 1, seconds=1)),
                      "type": "response_item",
                      "payload": {"type": "function_call_output", "call_id": f"call_{meta_id[-6:]}_{index}",
                                  "output": "Plan updated"}})
    return "".join(compact(line) + "\n" for line in lines)


def codex_sessions(home, repo):
    start = now() - timedelta(minutes=40)
    folder = os.path.join(home, ".codex", "sessions", start.strftime("%Y"), start.strftime("%m"), start.strftime("%d"))
    name = "rollout-" + start.strftime("%Y-%m-%dT%H-%M-%S") + "-"
    steps = ["Add the benchmark", "Tune the allocator", "Report the numbers"]
    updates = [[(s, "completed" if i < d else "in_progress" if i == d else "pending") for i, s in enumerate(steps)]
               for d in range(3)]
    live = os.path.join(folder, name + CODEX_LIVE + ".jsonl")
    write(live, codex_rollout(CODEX_LIVE, repo, start, updates, "Make the parser faster"))
    archived = os.path.join(folder, name + CODEX_ARCHIVED + ".jsonl")
    write(archived, codex_rollout(CODEX_ARCHIVED, repo, start - timedelta(minutes=5), updates[:2],
                                  "Benchmark the old parser"))
    subprocess.run(["zstd", "-q", "--rm", "-f", archived, "-o", archived + ".zst"], check=True)
    os.utime(live, (time.time() - 1800, time.time() - 1800))
    os.utime(archived + ".zst", (time.time() - 2700, time.time() - 2700))
    write(os.path.join(home, ".codex", "plans", CODEX_LIVE, "plan.md"), "# Faster parser\n\n1. Benchmark\n2. Tune\n")


def myrd_session(home, repo):
    database = os.path.join(home, ".myrdcode", "cli", "db", "db.sqlite")
    os.makedirs(os.path.dirname(database), exist_ok=True)
    connection = sqlite3.connect(database)
    connection.executescript(
        "CREATE TABLE session (id TEXT PRIMARY KEY, parent_id TEXT, directory TEXT, title TEXT, task_type TEXT,"
        " time_created INTEGER, time_updated INTEGER, time_archived INTEGER);"
        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, time_updated INTEGER,"
        " data TEXT);"
        "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER,"
        " time_updated INTEGER, sequence INTEGER, data TEXT);")
    start = int((now() - timedelta(minutes=25)).timestamp() * 1000)
    connection.execute("INSERT INTO session VALUES (?, NULL, ?, ?, NULL, ?, ?, NULL)",
                       (MYRD_SESSION, repo, "Write the grammar docs", start, start + 600_000))
    connection.execute("INSERT INTO message VALUES ('u1', ?, ?, ?, ?)", (MYRD_SESSION, start, start, json.dumps(
        {"role": "user", "semantics": {"kind": "user_prompt"},
         "contextSnapshot": {"envInfo": {"gitBranch": "docs"}}})))
    connection.execute("INSERT INTO message VALUES ('a1', ?, ?, ?, ?)", (MYRD_SESSION, start + 1000, start + 1000,
                       json.dumps({"role": "assistant", "modelID": "m", "tokens": {"input": 5, "output": 1}})))
    connection.execute("INSERT INTO part VALUES ('p1', 'u1', ?, ?, ?, 0, ?)", (MYRD_SESSION, start, start,
                       json.dumps({"type": "text", "text": "Write the grammar docs"})))
    todo = [{"content": "Outline the grammar", "status": "completed"},
            {"content": "Write the examples", "status": "in_progress"}]
    connection.execute("INSERT INTO part VALUES ('p2', 'a1', ?, ?, ?, 1, ?)", (MYRD_SESSION, start + 2000, start + 3000,
                       json.dumps({"type": "tool", "tool": "TodoWrite", "callID": "call-p2",
                                   "state": {"status": "completed", "input": {"todos": todo},
                                             "time": {"start": start + 2000, "end": start + 3000}}})))
    connection.commit()
    connection.close()
    write(os.path.join(repo, ".myrd", "plans", f"plan-{MYRD_SESSION}.md"), "# Grammar docs\n\nExamples first.\n")


def make(home):
    os.makedirs(home, exist_ok=True)
    repo = make_repo(home)
    make_gh(home)
    claude_transcript(home, repo)
    codex_sessions(home, repo)
    myrd_session(home, repo)
    write(os.path.join(home, ".claude", "plans", "loose-notes.md"), "# Loose notes\n\nNo session wrote these.\n")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "make":
        make(os.path.abspath(sys.argv[2]))
    elif len(sys.argv) == 4 and sys.argv[1] == "append":
        append(os.path.abspath(sys.argv[2]), int(sys.argv[3]))
    else:
        sys.exit(__doc__)

#!/usr/bin/env python3
"""Writes a Claude Code transcript and a Codex rollout as the two agents write them, one step every
0.8 s for a while, then ends both turns and stops writing: two sessions that were busy and then go
quiet, still counting as live. Each Claude Code step thinks, calls a tool and reads its result (every
third one an edit with its patch, for the live diff window); each Codex step reasons, runs a command and
reads its output. The scripts that measure windows at rest run it in their private HOME.

  quiet-agents.py HOME SECONDS
"""
import datetime
import json
import os
import sys
import time
import uuid

CLAUDE_SESSION = "5f0c9d7e-1a2b-4c3d-9e8f-0a1b2c3d4e5f"
CODEX_SESSION = "019c8a59-e9dd-71f0-9ae3-000000000001"
CWD = "/w/orvilan"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def stamp():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class Claude:
    def __init__(self, path):
        self.path = path
        self.parent = None

    def line(self, kind, message, **extra):
        record = {"parentUuid": self.parent, "isSidechain": False, "userType": "external", "cwd": CWD,
                  "sessionId": CLAUDE_SESSION, "version": "2.1.7", "gitBranch": "quiet", "type": kind,
                  "message": message, "uuid": str(uuid.uuid4()), "timestamp": stamp()}
        record.update(extra)
        self.parent = record["uuid"]
        with open(self.path, "a") as f:
            f.write(compact(record) + "\n")

    def assistant(self, step, content, stop=None):
        usage = {"input_tokens": 6, "cache_creation_input_tokens": 800, "cache_read_input_tokens": 40000 + 900 * step,
                 "output_tokens": 120}
        self.line("assistant", {"model": "claude-opus-4-7", "id": "msg_%04d" % step, "type": "message",
                                "role": "assistant", "content": content, "stop_reason": stop, "usage": usage})

    def step(self, step):
        self.assistant(step, [{"type": "thinking", "thinking": "**Step %d**\nLooking at the next file." % step,
                               "signature": "sig"}])
        tool = "toolu_%04d" % step
        path = "%s/src/quiet/step_%d.cpp" % (CWD, step % 4)
        if step % 3 == 2:
            self.assistant(step, [{"type": "tool_use", "id": tool, "name": "Edit",
                                   "input": {"file_path": path, "old_string": "int a;", "new_string": "int b;"}}],
                           "tool_use")
            patch = [{"oldStart": 10 + step, "oldLines": 3, "newStart": 10 + step, "newLines": 3,
                      "lines": [" // the value", "-int a;", "+int b;", " // end"]}]
            self.line("user", {"role": "user", "content": [{"tool_use_id": tool, "type": "tool_result",
                                                             "content": "The file %s has been updated." % path}]},
                      toolUseResult={"filePath": path, "oldString": "int a;", "newString": "int b;",
                                     "structuredPatch": patch, "userModified": False, "replaceAll": False})
        else:
            name, args = [("Read", {"file_path": path}), ("Bash", {"command": "ninja -C build",
                                                                    "description": "Build"})][step % 3]
            self.assistant(step, [{"type": "tool_use", "id": tool, "name": name, "input": args}], "tool_use")
            self.line("user", {"role": "user", "content": [{"tool_use_id": tool, "type": "tool_result",
                                                             "content": "ok"}]})

    def end(self, step):
        self.assistant(step, [{"type": "text", "text": "Done: every step builds."}], "end_turn")


class Codex:
    def __init__(self, path):
        self.path = path
        self.turn = str(uuid.uuid4())

    def line(self, kind, payload):
        with open(self.path, "a") as f:
            f.write(compact({"timestamp": stamp(), "type": kind, "payload": payload}) + "\n")

    def start(self):
        self.line("session_meta", {"id": CODEX_SESSION, "timestamp": stamp(), "cwd": "/w/codex-app",
                                   "originator": "codex_cli_rs", "cli_version": "0.135.0"})
        self.line("event_msg", {"type": "task_started", "turn_id": self.turn, "model_context_window": 258400})
        self.line("turn_context", {"turn_id": self.turn, "cwd": "/w/codex-app", "model": "gpt-5.3-codex"})
        self.line("event_msg", {"type": "user_message", "message": "Port the parser", "images": []})

    def step(self, step):
        call = "call_%04d" % step
        self.line("response_item", {"type": "reasoning", "summary": [{"type": "summary_text",
                                                                     "text": "**Reading the grammar**"}],
                                    "content": None})
        self.line("response_item", {"type": "function_call", "name": "exec_command",
                                    "arguments": compact({"cmd": ["ls", "src"]}), "call_id": call})
        self.line("response_item", {"type": "function_call_output", "call_id": call, "output": "parser.rs"})
        usage = {"input_tokens": 20000 + 700 * step, "cached_input_tokens": 18000, "output_tokens": 90,
                 "reasoning_output_tokens": 40, "total_tokens": 20090 + 700 * step}
        self.line("event_msg", {"type": "token_count", "info": {"total_token_usage": usage,
                                                                "last_token_usage": usage,
                                                                "model_context_window": 258400}})

    def end(self):
        self.line("event_msg", {"type": "agent_message", "message": "The parser is ported.",
                                "phase": "final_answer"})
        self.line("response_item", {"type": "message", "role": "assistant",
                                    "content": [{"type": "output_text", "text": "The parser is ported."}]})
        self.line("event_msg", {"type": "task_complete", "turn_id": self.turn,
                                "last_agent_message": "The parser is ported."})


def main():
    home, seconds = sys.argv[1], float(sys.argv[2])
    claude_path = os.path.join(home, ".claude/projects/-w-orvilan/%s.jsonl" % CLAUDE_SESSION)
    codex_path = os.path.join(home, ".codex/sessions/2026/01/14/rollout-2026-01-14T10-00-00-%s.jsonl" % CODEX_SESSION)
    for path in (claude_path, codex_path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
    claude, codex = Claude(claude_path), Codex(codex_path)
    claude.line("user", {"role": "user", "content": "Make every step build"})
    codex.start()
    end = time.time() + seconds
    step = 0
    while time.time() < end:
        claude.step(step)
        codex.step(step)
        step += 1
        time.sleep(0.8)
    claude.end(step)
    codex.end()


if __name__ == "__main__":
    main()

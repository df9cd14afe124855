#!/usr/bin/env python3
"""Replays a build on N cores from the step times of a .ninja_log, the way Ninja 1.11 schedules it: of the
steps whose inputs are built, the one listed first in build.ninja starts first. It shows what an order or a
batch split does to a two-core build without a twenty-minute run; on the two-core timing build it came
within half a percent of the real wall time.
  python3 scripts/build-schedule.py BUILD_FOLDER [FOLDER_WITH_THE_LOG] [CORES, 2 by default]
The step times are read from the second folder (by default the first): a folder configured from changed
CMake files can be replayed with the times of a build made before the change."""
import heapq
import os
import sys


def manifest_lines(path):
    pending = ''
    with open(path) as manifest:
        for raw in manifest:
            raw = raw.rstrip('\n')
            if raw.endswith('$') and not raw.endswith('$$'):
                pending += raw[:-1]
                continue
            yield pending + raw
            pending = ''


def words(text):
    out, word, i = [], '', 0
    while i < len(text):
        if text[i] == '$' and i + 1 < len(text):
            word += text[i + 1]
            i += 2
            continue
        if text[i] == ' ':
            if word:
                out.append(word)
            word = ''
        else:
            word += text[i]
        i += 1
    if word:
        out.append(word)
    return out


def read_steps(build):
    steps = []  # (outputs, rule, inputs) in the order of build.ninja
    for line in manifest_lines(os.path.join(build, 'build.ninja')):
        if not line.startswith('build '):
            continue
        body, start = line[6:], 0
        while True:  # the first colon that is not escaped ends the outputs
            colon = body.index(':', start)
            if colon == 0 or body[colon - 1] != '$':
                break
            start = colon + 1
        rest = words(body[colon + 1:])
        steps.append((words(body[:colon].replace(' | ', ' ')), rest[0],
                      [w for w in rest[1:] if w not in ('|', '||')]))
    return steps


def read_times(folder):
    times = {}
    with open(os.path.join(folder, '.ninja_log')) as log:
        for line in log:
            if line.startswith('#'):
                continue
            start, end, _, output, _ = line.rstrip('\n').split('\t')
            times[output] = (int(end) - int(start)) / 1000.0
    return times


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    times = read_times(sys.argv[2] if len(sys.argv) > 2 else build)
    cores = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    steps = read_steps(build)
    producer = {output: index for index, step in enumerate(steps) for output in step[0]}
    wanted, stack = set(), [i for i, step in enumerate(steps) if 'all' in step[0]]
    while stack:
        index = stack.pop()
        if index not in wanted:
            wanted.add(index)
            stack.extend(producer[i] for i in steps[index][2] if i in producer)
    waiting = {i: {producer[x] for x in steps[i][2] if x in producer} for i in wanted}
    users = {i: [] for i in wanted}
    for index, needs in waiting.items():
        for need in needs:
            users[need].append(index)
    left = {i: len(needs) for i, needs in waiting.items()}

    def cost(index):
        outputs, rule, _ = steps[index]
        return None if rule == 'phony' else max((times.get(o, 0.0) for o in outputs), default=0.0)

    ready = [i for i in wanted if left[i] == 0]
    heapq.heapify(ready)
    running, now, finished = [], 0.0, {}

    def finish(index):
        finished[index] = now
        for user in users[index]:
            left[user] -= 1
            if left[user] == 0:
                heapq.heappush(ready, user)

    # A phony step takes no time but, as in Ninja, waits for a free core to be looked at.
    while ready or running:
        while ready and len(running) < cores:
            index = heapq.heappop(ready)
            if cost(index) is None:
                finish(index)
            else:
                heapq.heappush(running, (now + cost(index), index))
        if not running:
            break
        now, index = heapq.heappop(running)
        finish(index)
    busy = sum(cost(i) or 0.0 for i in wanted)
    print('%.1f s wall on %d cores, %.1f core-seconds idle (%.1f s of steps)' % (now, cores, cores * now - busy, busy))
    print('The last steps to finish (end, length, output):')
    last = sorted(((end, i) for i, end in finished.items() if cost(i)), reverse=True)[:10]
    for end, index in last:
        print('  %8.1f  %6.1f  %s' % (end, cost(index), steps[index][0][0]))


if __name__ == '__main__':
    main()

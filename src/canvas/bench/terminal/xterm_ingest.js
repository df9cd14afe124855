// Times @xterm/headless taking in a file of terminal output, written in chunks as a terminal
// reads them, `passes` times in a row with a new terminal each time, and prints the seconds each
// pass took, as "wall/cpu" (the process's CPU time, its compiler and collector threads included): the
// first pass is cold, the later ones run on code the JIT has compiled.
//   node xterm_ingest.js <@xterm/headless folder> <file> <chunk bytes> [passes]
'use strict';
const fs = require('fs');

const [moduleFolder, file, chunk, passText] = process.argv.slice(2);
const { Terminal } = require(moduleFolder);
const bytes = fs.readFileSync(file);
const size = Number(chunk);
const passes = Math.max(1, Number(passText || 1));

function pass() {
    return new Promise((done) => {
        const term = new Terminal({ cols: 80, rows: 24, scrollback: 5000, allowProposedApi: true });
        const start = process.hrtime.bigint();
        const cpu = process.cpuUsage();
        for (let at = 0; at < bytes.length; at += size)
            term.write(bytes.subarray(at, at + size));
        term.write('', () => {
            const wall = Number(process.hrtime.bigint() - start) / 1e9;
            const used = process.cpuUsage(cpu);
            term.dispose();
            done(`${wall}/${(used.user + used.system) / 1e6}`);
        });
    });
}

(async () => {
    const seconds = [];
    for (let i = 0; i < passes; ++i)
        seconds.push(await pass());
    process.stdout.write(`${seconds.join(' ')}\n`);
})();

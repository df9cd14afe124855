// Times @xterm/headless taking in a file of terminal output, written in chunks as a terminal
// reads them, and prints the seconds it took.
//   node xterm_ingest.js <@xterm/headless folder> <file> <chunk bytes>
'use strict';
const fs = require('fs');

const [moduleFolder, file, chunk] = process.argv.slice(2);
const { Terminal } = require(moduleFolder);
const bytes = fs.readFileSync(file);
const size = Number(chunk);
const term = new Terminal({ cols: 80, rows: 24, scrollback: 5000, allowProposedApi: true });

const start = process.hrtime.bigint();
for (let at = 0; at < bytes.length; at += size)
    term.write(bytes.subarray(at, at + size));
term.write('', () => {
    process.stdout.write(`${Number(process.hrtime.bigint() - start) / 1e9}\n`);
});

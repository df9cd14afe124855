// Runs a recorded terminal session through @xterm/headless and prints its screen and scrollback in
// the form reference_test.cpp prints ours.
//   node xterm_screen.js <@xterm/headless folder> <session file>
// The session file has one step a line: "size C R" first, then "write <hex bytes>" or "resize C R".
'use strict';
const fs = require('fs');

const [moduleFolder, sessionFile] = process.argv.slice(2);
const { Terminal } = require(moduleFolder);

function colour(isDefault, isRgb, value) {
    if (isDefault)
        return 'd';
    return isRgb ? 'r' + value.toString(16).padStart(6, '0') : 'p' + value;
}

function cellToken(cell) {
    const width = cell.getWidth();
    const background = colour(cell.isBgDefault(), cell.isBgRGB(), cell.getBgColor());
    const text = cell.getChars();
    if (text === '')
        return `_,${width},${background}`;
    const characters = Array.from(text).map((c) => c.codePointAt(0).toString(16)).join('+');
    const foreground = colour(cell.isFgDefault(), cell.isFgRGB(), cell.getFgColor());
    const flags = [
        [cell.isBold(), 'b'], [cell.isItalic(), 'i'], [cell.isUnderline(), 'u'], [cell.isBlink(), 'k'],
        [cell.isInverse(), 'v'], [cell.isStrikethrough(), 's'], [cell.isDim(), 'd'], [cell.isInvisible(), 'h'],
    ].filter(([on]) => on).map(([, letter]) => letter).join('');
    return `${characters},${width},${foreground},${background},${flags}`;
}

function dump(term) {
    const buffer = term.buffer.active;
    const out = [`cursor ${Math.min(buffer.cursorX, term.cols - 1)} ${buffer.cursorY}`
        + ` alternate ${buffer.type === 'alternate' ? 1 : 0}`];
    const cell = buffer.getNullCell();
    for (let y = 0; y < buffer.length; y++) {
        const line = buffer.getLine(y);
        const tokens = [];
        for (let x = 0; x < term.cols; x++)
            tokens.push(cellToken(line.getCell(x, cell)));
        while (tokens.length > 0 && tokens[tokens.length - 1] === '_,1,d')
            tokens.pop();
        out.push((line.isWrapped ? 'W ' : '') + tokens.join(' '));
    }
    return out.join('\n') + '\n';
}

const steps = fs.readFileSync(sessionFile, 'utf8').split('\n').filter((line) => line.length > 0);
const [, columns, rows] = steps.shift().split(' ');
const term = new Terminal({ cols: Number(columns), rows: Number(rows), scrollback: 5000, allowProposedApi: true });

function run(index) {
    if (index === steps.length) {
        process.stdout.write(dump(term));
        return;
    }
    const [kind, first, second] = steps[index].split(' ');
    if (kind === 'write') {
        term.write(Buffer.from(first ?? '', 'hex'), () => run(index + 1));
    } else {
        term.resize(Number(first), Number(second));
        run(index + 1);
    }
}
run(0);

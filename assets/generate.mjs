// Builds the embedded assets listed in sources.tsv into one folder, from our own drawings and from the
// npm packages that scripts/prepare-assets.sh installed. The output depends only on its inputs, so two
// runs give the same bytes.
//
//   node generate.mjs --packages CACHE/node_modules --out FOLDER \
//       --grammars GRAMMAR_CACHE/node_modules --grammar-pins src/live_diff/grammars/package.json \
//       --tree-sitter TREE_SITTER_CACHE/node_modules --tree-sitter-pins src/live_diff/tree-sitter/package.json
//
// The grammars and tree-sitter are compiled into the program by their own build step; they are read here
// only for the notices.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function fail(message) {
  console.error(`generate assets: ${message}`);
  process.exit(1);
}

function option(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || at + 1 >= process.argv.length) fail(`missing ${name}`);
  return process.argv[at + 1];
}

const packages = option('--packages');
const out = option('--out');
const grammars = option('--grammars');
const grammarPins = JSON.parse(readFileSync(option('--grammar-pins'), 'utf8')).dependencies;
const treeSitter = option('--tree-sitter');
const treeSitterPins = JSON.parse(readFileSync(option('--tree-sitter-pins'), 'utf8')).dependencies;

const pinned = JSON.parse(readFileSync(join(here, 'package.json'), 'utf8')).dependencies;
function packageFolder(name) {
  const folder = join(packages, name);
  let version;
  try {
    version = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8')).version;
  } catch {
    fail(`${name} is not installed in ${packages}; run scripts/prepare-assets.sh`);
  }
  if (version !== pinned[name]) fail(`${name} ${version} is installed, ${pinned[name]} is pinned`);
  return folder;
}

const sources = readFileSync(join(here, 'sources.tsv'), 'utf8')
  .split('\n')
  .filter((line) => line && !line.startsWith('#'))
  .map((line) => {
    const [path, source] = line.split('\t');
    return { path, source };
  });

// Lucide draws in currentColor at any size; the asset source wants fixed 24 px masks whose strokes
// the tint replaces, so only the drawing itself is kept.
function lineIcon(name, stroke) {
  const text = readFileSync(join(packageFolder('lucide-static'), 'icons', `${name}.svg`), 'utf8');
  const body = text.match(/<svg[^>]*>([\s\S]*)<\/svg>/);
  if (!body) fail(`lucide icon ${name} has no <svg> element`);
  const shapes = body[1]
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" ` +
    `stroke="${stroke}" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">\n` +
    shapes.map((shape) => `  ${shape}\n`).join('') +
    '</svg>\n'
  );
}

// A compact English and Malay extract: emoji, labels, keywords, group and skin tones. Regional
// indicators have no group of their own; they open the flags.
function emojiCatalog() {
  const folder = packageFolder('emojibase-data');
  const english = JSON.parse(readFileSync(join(folder, 'en', 'data.json'), 'utf8'));
  const malay = new Map(
    JSON.parse(readFileSync(join(folder, 'ms', 'data.json'), 'utf8')).map((entry) => [entry.hexcode, entry]),
  );
  const groups = JSON.parse(readFileSync(join(folder, 'meta', 'groups.json'), 'utf8')).groups;
  const order = ['flags', 'smileys-emotion', 'people-body', 'animals-nature', 'food-drink', 'travel-places',
    'activities', 'objects', 'symbols'];
  const byGroup = new Map(order.map((group) => [group, []]));
  for (const entry of english) {
    const group = entry.group === undefined ? 'flags' : groups[entry.group];
    if (!byGroup.has(group)) continue; // skin-tone and hair components
    byGroup.get(group).push(entry);
  }
  const rank = (entry) => (entry.group === undefined ? -1 : entry.order);
  const entries = [];
  for (const group of order) {
    const members = byGroup.get(group).slice().sort((a, b) => rank(a) - rank(b));
    for (const entry of members) {
      const local = malay.get(entry.hexcode);
      if (!local) fail(`emoji ${entry.hexcode} has no Malay entry`);
      const skins = entry.skins ?? [];
      // Uniform tones first, then the mixed pairs of two-person emoji in their own order.
      const uniform = skins.filter((skin) => !Array.isArray(skin.tone));
      const mixed = skins.filter((skin) => Array.isArray(skin.tone));
      entries.push({
        u: entry.emoji,
        l: entry.label,
        m: local.label,
        k: entry.tags ?? [],
        q: local.tags ?? [],
        g: group,
        s: [...uniform, ...mixed].map((skin) => skin.emoji),
      });
    }
  }
  const document = { version: pinned['emojibase-data'], locale: 'en+ms', source: 'emojibase-data', entries };
  return JSON.stringify(document);
}

function digest(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

const written = new Map();
function write(path, bytes) {
  const target = join(out, path);
  mkdirSync(dirname(target), { recursive: true });
  writeFileSync(target, bytes);
  written.set(path, bytes);
}

let noticesPath;
for (const { path, source } of sources) {
  if (source === 'own') {
    write(path, readFileSync(join(here, path)));
  } else if (source.startsWith('lucide:')) {
    const [, name, stroke] = source.split(':');
    write(path, lineIcon(name, stroke ?? '#ffffff'));
  } else if (source === 'lucide-license') {
    write(path, readFileSync(join(packageFolder('lucide-static'), 'LICENSE')));
  } else if (source === 'emoji-catalog') {
    write(path, emojiCatalog());
  } else if (source === 'notices') {
    noticesPath = path;
  } else {
    fail(`unknown source ${source} for ${path}`);
  }
}

// The folder of a pinned package compiled in elsewhere, checked against its pin.
function compiledInPackage(modules, pins, name, script) {
  const folder = join(modules, name);
  let meta;
  try {
    meta = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
  } catch {
    fail(`${name} is not installed in ${modules}; run scripts/${script}`);
  }
  if (meta.version !== pins[name]) fail(`${name} ${meta.version} is installed, ${pins[name]} is pinned`);
  return { folder, meta };
}

function licenceText(folder, name) {
  try {
    return readFileSync(join(folder, 'LICENSE'), 'utf8').trim();
  } catch {
    fail(`${name} has no LICENSE file`);
  }
}

function grammarNotices() {
  return Object.keys(grammarPins)
    .sort((left, right) => left.localeCompare(right))
    .flatMap((name) => {
      const { folder, meta } = compiledInPackage(grammars, grammarPins, name, 'prepare-grammars.sh');
      return [`### ${name} ${meta.version} (${meta.license})`, '', '```', licenceText(folder, name), '```', ''];
    });
}

// Only the C library that the bindings carry is compiled in, under its own licence file.
function treeSitterNotice() {
  const { folder, meta } = compiledInPackage(treeSitter, treeSitterPins, 'tree-sitter', 'prepare-tree-sitter.sh');
  return [
    `## Parsing library, tree-sitter ${meta.version}`,
    '',
    'Origin: the C library in the npm package `tree-sitter` (pinned in',
    '`src/live_diff/tree-sitter/package-lock.json`); its node bindings are not used. Use: compiled into the',
    'program, it parses the texts of replayed edits for their syntax colouring. Licence: MIT, as below.',
    '',
    '```',
    licenceText(join(folder, 'vendor', 'tree-sitter'), 'tree-sitter'),
    '```',
    '',
  ];
}

// The notices name every outside work that reaches the binary, with the digests of what we ship.
function notices() {
  const lucide = sources.filter(({ source }) => source.startsWith('lucide:') || source === 'lucide-license');
  const emoji = sources.filter(({ source }) => source === 'emoji-catalog');
  const listing = (rows) =>
    rows.map(({ path, source }) => {
      const origin = source.startsWith('lucide:') ? ` (from \`${source.split(':')[1]}\`)` : '';
      return `- \`${path}\`${origin}: sha256 \`${digest(written.get(path))}\``;
    });
  const licence = (name) => readFileSync(join(packageFolder(name), 'LICENSE'), 'utf8').trim();
  const lines = [
    '# Third-party notices',
    '',
    'The program embeds the works below, compiled into it as resources. The build makes these files from',
    'the npm packages named here (pinned in `assets/package-lock.json`); every other drawing in the asset',
    'source is our own, including the neutral marks that stand for outside firms and products, which are',
    'not their logos. The system libraries the program links (Qt and others) are not part of it and carry',
    'their own notices.',
    '',
    `## Lucide icons, lucide-static ${pinned['lucide-static']}`,
    '',
    'Origin: the npm package `lucide-static`. Use: line icons, redrawn as 24 × 24 masks with a white stroke',
    '(the users icon with #DCE0E5). Licence: ISC, with the icons that Lucide took from Feather under MIT,',
    'as below. In the source tree: `assets/sources.tsv` names each icon; the files are made at build time.',
    '',
    ...listing(lucide),
    '',
    '```',
    licence('lucide-static'),
    '```',
    '',
    `## Emoji data, emojibase-data ${pinned['emojibase-data']}`,
    '',
    'Origin: the npm package `emojibase-data` (English and Malay data and the group names). Use: the offline',
    'emoji catalogue, an extract of labels, keywords, groups and skin-tone variants; no artwork. Licence:',
    'MIT, as below. In the source tree: made at build time by `assets/generate.mjs`.',
    '',
    ...listing(emoji),
    '',
    '```',
    licence('emojibase-data'),
    '```',
    '',
    ...treeSitterNotice(),
    '## Syntax grammars, tree-sitter',
    '',
    'Origin: the npm packages below (pinned in `src/live_diff/grammars/package-lock.json`). Use: the parser',
    'tables and scanners of each grammar, compiled from their C sources, and their highlight, injection and',
    'locals queries, compiled in as texts, for the syntax colouring of replayed edits. Licence: each its own,',
    'as below.',
    '',
    ...grammarNotices(),
  ];
  return lines.join('\n');
}
if (noticesPath) write(noticesPath, notices());

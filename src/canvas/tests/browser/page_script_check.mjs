// Runs the browser cards' page script in a jsdom document and prints what each operation answered, as one
// JSON object, for the C++ test to compare. jsdom lays nothing out, so boxes come from data-w / data-h
// attributes (100 x 20 when absent) and the topmost element at a point is the one marked data-top.
//   node page_script_check.mjs JSDOM_FOLDER SCRIPT_FILE
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

const [folder, scriptFile] = process.argv.slice(2);
const require = createRequire(path.join(folder, "node_modules", "index.js"));
const { JSDOM } = require("jsdom");
const script = readFileSync(scriptFile, "utf8");

function page(body) {
  const dom = new JSDOM(`<!doctype html><html><head><title>Fixture</title></head><body>${body}</body></html>`, {
    url: "https://fixture.example/page",
    runScripts: "outside-only",
  });
  const w = dom.window;
  w.Element.prototype.getBoundingClientRect = function () {
    const width = this.hasAttribute("data-w") ? +this.getAttribute("data-w") : 100;
    const height = this.hasAttribute("data-h") ? +this.getAttribute("data-h") : 20;
    const left = +(this.getAttribute("data-x") || 10), top = +(this.getAttribute("data-y") || 10);
    return { left, top, width, height, right: left + width, bottom: top + height };
  };
  w.Element.prototype.scrollIntoView = function () {};
  w.document.elementFromPoint = () => w.document.querySelector("[data-top]");
  const run = w.eval(script);
  return { w, call: (op, args) => JSON.parse(run(op, args)) };
}

const out = {};

const options = Array.from({ length: 13 }, (_, i) => `<option value="v${i}">Option ${i}</option>`).join("");
const first = page(`
  <h2>Section  title</h2>
  <p>Line one<br>line two</p>
  <a href="/docs" id="docs">Read the docs</a>
  <button data-w="0">Invisible</button>
  <div onclick="go()" data-w="0">Inside a region</div>
  <input type="password" name="pw" value="hunter2">
  <input type="hidden" value="secret">
  <input id="q" type="text" placeholder="Search" value="cats">
  <label for="colour">Colour</label><select id="colour">${options}</select>
  <div style="display:none">Not shown</div>
  <img alt="A chart">
  <input type="checkbox" checked aria-label="Agree">
  <button disabled>Send</button>
`);
out.read = first.call("read", { max: 20000 });
out.cut = first.call("read", { max: 5 });
const second = first.call("read", { max: 20000 });
out.second_count = second.count;
out.second_first = second.text.split("\n").find((line) => line.startsWith("["));
out.stale = first.call("locate", { ref: 1 });
out.unknown = first.call("locate", { ref: 999 });
const docsRef = +/\[(\d+)\] link/.exec(second.text)[1];
first.w.document.getElementById("docs").remove();
out.gone = first.call("locate", { ref: docsRef });
const qRef = +/\[(\d+)\] textbox "Search"/.exec(second.text)[1];
out.focus = first.call("focus", { ref: qRef, clear: true });
const selectRef = +/\[(\d+)\] select/.exec(second.text)[1];
out.focus_select = first.call("focus", { ref: selectRef, clear: false });
out.choose = first.call("choose", { ref: selectRef, text: "  OPTION 12 " });
out.chosen_value = first.w.document.getElementById("colour").value;
out.choose_value = first.call("choose", { ref: selectRef, text: "V3" });
out.choose_none = first.call("choose", { ref: selectRef, text: "purple" });
out.view = first.call("view", {});
out.other = first.call("nothing", {});

const many = Array.from({ length: 45 }, (_, i) => `<option>Choice ${i}</option>`).join("");
const lists = page(`<select>${many}</select>`);
const listRef = +/\[(\d+)\]/.exec(lists.call("read", { max: 20000 }).text)[1];
out.choose_many = lists.call("choose", { ref: listRef, text: "nope" });

const covered = page(`<button>Buy</button><div data-top role="dialog" aria-label="Cookie banner">Accept?</div>`);
covered.call("read", { max: 20000 });
out.covered = covered.call("locate", { ref: 1 });
out.at = covered.call("at", { x: 3, y: 4 });

process.stdout.write(JSON.stringify(out));

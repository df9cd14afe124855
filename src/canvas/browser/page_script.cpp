/*
 * Holds the JavaScript that runs inside the page and hands it out as text. Its one function picks
 * an operation by name and returns the result as JSON text. `read` walks the document, writes its
 * text in lines and numbers the elements that can be acted on, keeping them in a map on the
 * window. `locate`, `focus` and `choose` look numbers up there, so they need an earlier `read` in
 * the same window. Each read empties the map but counts on: after a read that gave 1 to 5 the next
 * starts at 6, number 3 is then `stale` and 99 `unknown`.
 */
#include "canvas/browser/page_script.hpp"

namespace canvas::browser::agent {

namespace {

// Numbers live on the page's window so that later calls find the elements of the last read; `next` never
// goes back, which tells a number of an earlier read from one never given.
constexpr std::string_view PAGE_SCRIPT = R"JS((function (op, args) {
  "use strict";
  var KEY = Symbol.for("orvilan.canvas.refs");
  function store() {
    var s = window[KEY];
    if (!s || !(s.map instanceof Map)) {
      s = { next: 1, map: new Map() };
      try {
        Object.defineProperty(window, KEY, { value: s, enumerable: false, configurable: true, writable: true });
      } catch (e) {}
    }
    return s;
  }
  function clip(s, n) {
    s = s == null ? "" : String(s);
    s = s.replace(/\s+/g, " ").trim();
    return s.length > n ? s.slice(0, n - 1) + "\u2026" : s;
  }
  function q(s, n) { return JSON.stringify(clip(s, n)); }
  function view() {
    var d = document.documentElement || {};
    var w = window.innerWidth, h = window.innerHeight;
    return {
      w: w, h: h, x: Math.round(window.scrollX), y: Math.round(window.scrollY),
      pw: Math.max(d.scrollWidth || 0, w), ph: Math.max(d.scrollHeight || 0, h)
    };
  }
  var ROLES = ["button", "link", "checkbox", "radio", "switch", "tab", "menuitem", "menuitemcheckbox",
    "menuitemradio", "option", "combobox", "textbox", "searchbox", "slider", "treeitem"];
  function roleOf(el, style) {
    var tag = el.tagName;
    if (tag === "A" && el.hasAttribute("href")) return "link";
    if (tag === "BUTTON" || tag === "SUMMARY") return "button";
    if (tag === "INPUT") {
      var t = (el.getAttribute("type") || "text").toLowerCase();
      if (t === "hidden") return null;
      if (t === "button" || t === "submit" || t === "reset" || t === "image") return "button";
      if (t === "checkbox" || t === "radio") return t;
      if (t === "range") return "slider";
      if (t === "file") return "file";
      return "textbox";
    }
    if (tag === "TEXTAREA") return "textbox";
    if (tag === "SELECT") return "select";
    if (tag === "IFRAME" || tag === "FRAME") return "frame";
    var r = (el.getAttribute("role") || "").toLowerCase();
    if (ROLES.indexOf(r) >= 0) return r === "searchbox" ? "textbox" : r;
    if (el.isContentEditable && !(el.parentElement && el.parentElement.isContentEditable)) return "textbox";
    if (el.hasAttribute("onclick")) return "clickable";
    if (style && style.cursor === "pointer") {
      var p = el.parentElement;
      if (!p || getComputedStyle(p).cursor !== "pointer") return "clickable";
    }
    return null;
  }
  function textOf(el) { return el ? (el.innerText || el.textContent || "") : ""; }
  function nameOf(el, role) {
    var v = el.getAttribute("aria-label");
    if (v && v.trim()) return v;
    var by = el.getAttribute("aria-labelledby");
    if (by) {
      v = by.split(/\s+/).filter(Boolean).map(function (id) { return textOf(document.getElementById(id)); }).join(" ");
      if (v.trim()) return v;
    }
    if (el.labels && el.labels.length) {
      v = textOf(el.labels[0]);
      if (v.trim()) return v;
    }
    if (role === "textbox" || role === "select" || role === "file" || role === "slider") {
      v = el.getAttribute("placeholder") || el.getAttribute("name") || "";
      if (v.trim()) return v;
    } else {
      v = textOf(el);
      if (v.trim()) return v;
      if (typeof el.value === "string" && el.value.trim()) return el.value;
    }
    var img = el.querySelector && el.querySelector("img[alt]");
    if (img && img.getAttribute("alt").trim()) return img.getAttribute("alt");
    return el.getAttribute("title") || el.getAttribute("name") || "";
  }
  function disabled(el) { return el.disabled === true || el.getAttribute("aria-disabled") === "true"; }
  function entry(el, role) {
    var s = role + " " + q(nameOf(el, role), role === "clickable" ? 60 : 80);
    if (role === "link") s += " -> " + clip(el.href, 120);
    else if (role === "frame") s += " -> " + clip(el.src, 120);
    else if (role === "textbox") {
      if (el.tagName === "INPUT" && (el.getAttribute("type") || "").toLowerCase() === "password")
        s += el.value ? " (password, filled)" : " (password, empty)";
      else s += " = " + q(typeof el.value === "string" && el.value ? el.value : textOf(el), 80);
    } else if (role === "select") {
      var opts = Array.prototype.slice.call(el.options || []);
      var sel = el.selectedIndex >= 0 && opts[el.selectedIndex] ? opts[el.selectedIndex].text : "";
      s += " = " + q(sel, 40) + " {" + opts.slice(0, 12).map(function (o) { return clip(o.text, 30); }).join(" | ") +
        (opts.length > 12 ? " | \u2026" : "") + "}";
    } else if (role === "checkbox" || role === "radio" || role === "switch") {
      s += (el.checked === true || el.getAttribute("aria-checked") === "true") ? " (on)" : " (off)";
    }
    if (disabled(el)) s += " (disabled)";
    return s;
  }
  function describe(el) {
    if (!el || el.nodeType !== 1) return "";
    var role = roleOf(el, null);
    return (role || el.tagName.toLowerCase()) + " " + q(nameOf(el, role), 60);
  }
  var SKIP = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEMPLATE: 1, HEAD: 1, META: 1, LINK: 1, TITLE: 1, BASE: 1,
    SOURCE: 1, TRACK: 1, PARAM: 1, OBJECT: 1, EMBED: 1, CANVAS: 1, VIDEO: 1, AUDIO: 1, MAP: 1, AREA: 1 };
  function read(max) {
    var st = store();
    st.map = new Map();
    var out = [], total = 0, cut = false, count = 0, visited = 0;
    function push(line) {
      line = line.replace(/\s+/g, " ").trim();
      if (!line || cut) return;
      if (total + line.length + 1 > max) { cut = true; return; }
      out.push(line);
      total += line.length + 1;
    }
    function Block(el) {
      var m = /^H([1-6])$/.exec(el.tagName || "");
      this.prefix = m ? "#".repeat(+m[1]) + " " : "";
      this.parts = [];
    }
    Block.prototype.add = function (t) { this.parts.push(t); };
    Block.prototype.end = function () {
      if (this.parts.length) push(this.prefix + this.parts.join(" "));
      this.parts = [];
    };
    function children(el) {
      if (el.shadowRoot) return el.shadowRoot.childNodes;
      if (el.tagName === "SLOT" && el.assignedNodes) {
        var a = el.assignedNodes({ flatten: true });
        if (a.length) return a;
      }
      return el.childNodes;
    }
    function walkKids(el, block) {
      var kids = children(el);
      for (var i = 0; i < kids.length; i++) walk(kids[i], block);
    }
    function walk(node, block) {
      if (node.nodeType === 3) {
        if (/\S/.test(node.nodeValue)) block.add(node.nodeValue);
        return;
      }
      if (node.nodeType !== 1) return;
      var el = node;
      if (SKIP[el.tagName] || el instanceof SVGElement) return;
      if (++visited > 40000) return;
      var style = getComputedStyle(el);
      if (style.display === "none") return;
      var shown = style.visibility !== "hidden" && style.visibility !== "collapse";
      var d = style.display || "";
      var isBlock = !(d.indexOf("inline") === 0 || d.indexOf("contents") === 0 || d.indexOf("ruby") === 0);
      var own = isBlock ? new Block(el) : block;
      if (shown) {
        if (el.tagName === "BR") { block.end(); return; }
        if (el.tagName === "IMG") {
          var alt = el.getAttribute("alt");
          if (alt && alt.trim()) own.add("[image: " + clip(alt, 80) + "]");
          if (isBlock) own.end();
          return;
        }
        var role = roleOf(el, style);
        if (role) {
          var box = el.getBoundingClientRect();
          if (box.width >= 1 && box.height >= 1) {
            block.end();
            var n = st.next++;
            st.map.set(n, el);
            count++;
            push("[" + n + "] " + entry(el, role));
            if (role !== "clickable") return;
          } else if (role !== "clickable") {
            return;
          }
        }
      }
      if (isBlock) block.end();
      walkKids(el, own);
      if (isBlock) own.end();
    }
    var root = new Block(document.body || document.documentElement);
    if (document.body) walkKids(document.body, root);
    root.end();
    return { title: document.title, url: location.href, view: view(), text: out.join("\n"), count: count, cut: cut };
  }
  function find(ref) {
    var st = store();
    var el = st.map.get(ref);
    if (!el) return { error: ref >= 1 && ref < st.next ? "stale" : "unknown" };
    if (!el.isConnected) return { error: "gone" };
    return { el: el };
  }
  function topAt(x, y) {
    var hit = document.elementFromPoint(x, y);
    while (hit && hit.shadowRoot) {
      var inner = hit.shadowRoot.elementFromPoint(x, y);
      if (!inner || inner === hit) break;
      hit = inner;
    }
    return hit;
  }
  function hosts(el) {
    var list = [], root = el.getRootNode ? el.getRootNode() : null;
    while (root && root.host) { list.push(root.host); root = root.host.getRootNode(); }
    return list;
  }
  function locate(ref) {
    var f = find(ref);
    if (f.error) return f;
    var el = f.el;
    el.scrollIntoView({ block: "center", inline: "center", behavior: "instant" });
    var b = el.getBoundingClientRect();
    var x = Math.max(1, Math.min(b.left + b.width / 2, window.innerWidth - 1));
    var y = Math.max(1, Math.min(b.top + b.height / 2, window.innerHeight - 1));
    var top = topAt(x, y), covered = "";
    if (top && top !== el && !el.contains(top) && !top.contains(el)) {
      var shadowed = hosts(el).some(function (h) { return top === h || top.contains(h); });
      if (!shadowed) covered = describe(top);
    }
    return { x: x, y: y, covered: covered, label: describe(el), view: view(), el: el };
  }
  function focus(ref, clear) {
    var r = locate(ref);
    if (r.error) return r;
    var el = r.el, tag = el.tagName;
    r.editable = tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || el.isContentEditable === true;
    r.select = tag === "SELECT";
    if (r.editable) {
      try {
        el.focus({ preventScroll: true });
        if (el.isContentEditable) {
          var range = document.createRange();
          range.selectNodeContents(el);
          var sel = window.getSelection();
          sel.removeAllRanges();
          sel.addRange(range);
          if (!clear) sel.collapseToEnd();
        } else if (clear && typeof el.select === "function") {
          el.select();
        } else if (typeof el.value === "string" && el.setSelectionRange) {
          el.setSelectionRange(el.value.length, el.value.length);
        }
      } catch (e) {}
    }
    return r;
  }
  function choose(ref, text) {
    var f = find(ref);
    if (f.error) return f;
    var el = f.el, want = String(text == null ? "" : text).trim().toLowerCase();
    var opts = el.tagName === "SELECT" ? Array.prototype.slice.call(el.options) : [];
    var live = opts.filter(function (o) { return !o.disabled; });
    var pick = live.filter(function (o) { return o.label.trim().toLowerCase() === want; })[0] ||
      live.filter(function (o) { return o.value.trim().toLowerCase() === want; })[0];
    if (!pick)
      return { error: "nooption", options: opts.slice(0, 40).map(function (o) { return clip(o.label.trim(), 60); }).join(" | ") };
    if (el.multiple) pick.selected = true; else el.value = pick.value;
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
    return { chosen: clip(pick.label.trim(), 80) };
  }
  function plain(r) {
    if (r && r.el) delete r.el;
    return r;
  }
  var a = args || {}, result;
  if (op === "read") result = read(a.max);
  else if (op === "view") result = { view: view() };
  else if (op === "at") result = { label: describe(topAt(a.x, a.y)), view: view() };
  else if (op === "locate") result = plain(locate(a.ref));
  else if (op === "focus") result = plain(focus(a.ref, a.clear === true));
  else if (op === "choose") result = choose(a.ref, a.text);
  else result = { error: "unknown" };
  return JSON.stringify(result);
})
)JS";

} // namespace

// The view points at a literal that lives as long as the program, so callers may keep it. The text
// is a function expression, not a call: the caller must append the arguments. Expected failures
// come back as an `error` member, not as an exception. Target points are held inside the window,
// so a centre at x 1300 in a window 1280 wide becomes 1279. `choose` sends input and change events
// itself, because setting a value from script raises none. An edit must not bring the raw string's
// closing mark into the script, or the literal would end there.
std::string_view page_script()
{
    return PAGE_SCRIPT;
}

} // namespace canvas::browser::agent

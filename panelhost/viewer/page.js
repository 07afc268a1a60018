// The viewer's page: its live feed, the picture and its click regions, the
// controls and the trace. Served at /page.js; the page allows no inline
// script or style.
"use strict";
const $ = (id) => document.getElementById(id);
const TRACE_SHOWN = 1500, TRACE_KEPT = 4000;
let socket = null, state = null, scale = 4, regions = [], facts = { vars: {}, events: {}, failures: [], regions: {} };
let gaugeW = 0, gaugeH = 0, nextId = 1, waiting = new Map(), retry = 500, everConnected = false;
let traceLines = [], paused = false, pending = [];

for (let n = 1; n <= 16; n++) { const o = document.createElement("option"); o.value = n; o.textContent = n + "\u00d7"; $("scale").appendChild(o); }

function esc(s) { const d = document.createElement("span"); d.textContent = s; return d.innerHTML; }

function notice(text, tone) {
  $("notice-text").textContent = text;
  $("notice").className = tone || "";
  $("notice").hidden = false;
}
$("notice-close").addEventListener("click", () => { $("notice").hidden = true; });

// ---------------------------------------------------------------------------
// The live feed: everything the page shows arrives on it; the page's actions
// go back on it.

function connect() {
  socket = new WebSocket("ws://" + location.host + "/live");
  socket.binaryType = "arraybuffer";
  socket.onopen = () => { retry = 500; };
  socket.onmessage = (e) => {
    const read = readFeedMessage(e.data);  // feed.js, embedded before this script
    if (!read) return;
    const m = read.message, picture = read.picture;
    if (picture !== null) showPicture(e.data, picture);
    if (!m) return;
    if (m.type === "hello") hello(m);
    else if (m.type === "update") {
      update(m);
      for (const a of m.answers || []) {
        const w = waiting.get(a.id);
        if (w) { waiting.delete(a.id); w(a); }
      }
    }
  };
  socket.onclose = (e) => {
    for (const w of waiting.values()) w({ status: 0, body: { error: "the server did not answer: the connection closed" } });
    waiting.clear();
    offline(e.reason || "");
    setTimeout(connect, retry);
    retry = Math.min(retry * 2, 3000);
  };
}

function online(yes) {
  document.body.classList.toggle("offline", !yes);
  $("link").textContent = yes ? "live" : "offline";
  for (const el of document.querySelectorAll("main button, main input, main select")) el.disabled = !yes;
}

function offline(reason) {
  if (document.body.classList.contains("offline")) return;
  online(false);
  if (state) showStatus();
  notice("The server stopped" + (reason && reason !== "the server stopped" ? " (" + reason + ")" : "") +
         ". The page reconnects by itself once it is back.", "bad");
}

// An action's refusal in the page's words: why, without the API's paths
// and field names ("/failure: key must be ..." is the API's).
function reason(r) {
  const why = String((r.body && r.body.error) || "the server gave no reason");
  const quoted = (json) => { try { const v = JSON.parse(json); return "\u201c" + v + "\u201d"; } catch (e) { return json; } };
  let m;
  if ((m = /^\/failure: key must be (.*), not (.*)$/.exec(why))) return "there is no failure " + quoted(m[2]) + ": give " + m[1];
  if ((m = /^\/vars: '(.*)' is not a variable id (.*)$/.exec(why))) return "\u201c" + m[1] + "\u201d is not a variable's id " + m[2];
  if ((m = /^\/vars: the value of (\S+) must be a number, not (.*)$/.exec(why))) return "the value of " + m[1] + " must be a number, not " + quoted(m[2]);
  if (/^\/click: [xy] must be/.test(why)) return "the point is not a pixel of the picture";
  // Anything else: the server's own words, without a path in front.
  return why.replace(/^\/[A-Za-z.]+:?\s+/, "");
}

// A clause as a sentence of its own: a capital, and a full stop.
function sentence(text) {
  const t = String(text);
  return t.charAt(0).toUpperCase() + t.slice(1) + (/[.!?]$/.test(t) ? "" : ".");
}

// Sends an action; resolves with {status, body}.
function act(path, body) {
  return new Promise((done) => {
    if (!socket || socket.readyState !== WebSocket.OPEN) { done({ status: 0, body: { error: "the server is not reachable" } }); return; }
    const id = nextId++;
    waiting.set(id, done);
    socket.send(JSON.stringify({ id, path, body }));
  });
}

function hello(m) {
  const again = everConnected;
  everConnected = true;
  showFacts(m.facts);
  if (!again || !$("scale").dataset.chosen) setScale(m.scale);
  online(true);
  traceLines = []; pending = []; queuedNotable = []; queuedLines = [];
  $("trace").textContent = ""; $("notable").textContent = "";
  $("vars").textContent = "";
  addLines(m.trace || [], false);
  showState(m.state);
  showRegions(m.regions);
  if (again) notice("Reconnected: the state and the trace are fresh from the server.", "good");
}

// What the page says of the gauge, from the server: our gauge in its own
// words, any other from its own records and the host's table, and for a
// file that is no module, why.
function showFacts(f) {
  if (!f) return;
  facts = Object.assign({ vars: {}, events: {}, failures: [], regions: {} }, f);
  $("about").textContent = facts.about || "";
  for (const row of document.querySelectorAll("#vars tr")) {
    const cell = row.querySelector(".meaning");
    if (cell) cell.textContent = meaningOf(row.id.slice(4));
  }
}

function update(m) {
  if (m.facts) showFacts(m.facts);
  if (m.state) showState(m.state);
  else if (m.frame_count !== undefined && state) { state.frame_count = m.frame_count; showStatus(); }
  if (m.regions) showRegions(m.regions);
  if (m.trace) addLines(m.trace, true);
}

// ---------------------------------------------------------------------------
// The picture, from byte `at`: width, height, frame, load, picture number,
// then RGBA.

function showPicture(buffer, at) {
  const v = new DataView(buffer, at);
  const w = v.getUint16(0, true), h = v.getUint16(2, true);
  const frame = v.getUint32(4, true), load = v.getUint32(8, true), picture = v.getUint32(12, true);
  const canvas = $("frame");
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  if (gaugeW !== w || gaugeH !== h) { gaugeW = w; gaugeH = h; sizeStage(); }
  const ctx = canvas.getContext("2d");
  ctx.putImageData(new ImageData(new Uint8ClampedArray(buffer, at + 16, w * h * 4), w, h), 0, 0);
  canvas.dataset.frame = frame; canvas.dataset.load = load; canvas.dataset.picture = picture;
  requestAnimationFrame(() => canvas.dispatchEvent(new CustomEvent("framepainted",
    { detail: { frame, load, picture, at: performance.now() } })));
}

function setScale(n) {
  scale = Math.max(1, Math.min(16, Number(n) || 4));
  $("scale").value = String(scale);
  sizeStage();
}
$("scale").addEventListener("change", () => { $("scale").dataset.chosen = "1"; setScale($("scale").value); });

function sizeStage() {
  const w = gaugeW || (state && state.width) || 168, h = gaugeH || (state && state.height) || 40;
  $("frame").style.width = w * scale + "px";
  $("frame").style.height = h * scale + "px";
  // The gauge's column is as wide as the picture (its controls wrap under
  // it), never wider than the window.
  document.querySelector("section.gauge").style.width = "min(100%, " + Math.max(w * scale + 4, 380) + "px)";
  showRegions(regions);
}

// ---------------------------------------------------------------------------
// State.

function showStatus() {
  const s = state;
  let html = "Module <span class=path>" + esc(s.module) + "</span>";
  html += s.load_count ? " &middot; loaded " + esc(s.loaded_at) + " &middot; load " + s.load_count : " &middot; not loaded";
  html += " &middot; frame <span id=frame-count>" + s.frame_count + "</span>";
  // What the page last heard is not what runs now once the server is gone.
  if (document.body.classList.contains("offline")) html += " &middot; <b>the server is not reachable</b>";
  else html += s.running ? " &middot; running" : " &middot; <b>stopped</b>";
  if (s.error) html += " &middot; <span class=error id=error>" + esc(s.error) + "</span>";
  $("status").innerHTML = html;
}

function showState(s) {
  state = s;
  showStatus();
  showVars();
  showFailures();
  $("night").checked = s.night;
  $("failure").checked = s.failures.includes("electrical");
  $("frame").classList.toggle("faulted", !s.running);
  showShown();
  if (!gaugeW && s.width) sizeStage();
}

// What the picture shows of any gauge but ours: each element of its chain,
// by its place, kind and bitmap.
function elementsShown(s) {
  return (s.elements || []).map((e) => "element " + e.element + " (" + e.kind + ", bitmap " + e.bitmap + ")" +
    (!e.drawn ? " not drawn" : e.icon !== null && e.icon !== undefined ? (e.icon < 0 ? " shows no icon" : " shows icon " + e.icon) : " drawn"));
}

// What the picture shows, in the gauge's words, from the state.
function showShown() {
  const s = state, parts = [];
  if (!facts.ours) {
    parts.push(...elementsShown(s), s.night ? "night" : "day");
    if (!s.running) parts.push("the module stopped: the last picture it drew");
    $("shown").textContent = parts.join(" \u00b7 ");
    return;
  }
  if (s.icon === "nav" || s.icon === "gps") parts.push(s.icon.toUpperCase() + " lit");
  else if (s.icon === "none") parts.push("neither NAV nor GPS lit" + (s.failures.includes("electrical") ? " (electrical failure: the selector is not drawn)" : ""));
  else if (s.icon !== null && s.icon !== undefined) parts.push("the selector shows icon " + s.icon);
  if (s.lamp === "shown") parts.push("the third button's lamp lit");
  else if (s.lamp === "hidden") parts.push("the third button's lamp off");
  parts.push(s.night ? "night" : "day");
  if (!s.running) parts.push("the module stopped: the last picture it drew");
  const out = $("shown");
  out.textContent = parts.join(" \u00b7 ");
  if (s.lamp === "shown" && facts.lamp) {
    const note = document.createElement("span"); note.className = "lamp-note"; note.textContent = facts.lamp + lampPlace(s.lamp_at);
    out.appendChild(note);
  }
}

// Where the lamp is, from its element's record as the server read it: in
// the gauge's own pixels, and in the picture's where it is drawn at another size.
function lampPlace(at) {
  if (!at) return "";
  let text = " It is the " + at.width + " \u00d7 " + at.height + " pixels at (" + at.x + ", " + at.y + ") of the gauge";
  const d = at.drawn;
  if (d && (d.x !== at.x || d.y !== at.y || d.width !== at.width || d.height !== at.height))
    text += ", drawn " + d.width + " \u00d7 " + d.height + " at (" + d.x + ", " + d.y + ") in the picture";
  return text + ".";
}

function meaningOf(id) { return facts.vars[id] || ""; }

function showVars() {
  const body = $("vars");
  for (const id of Object.keys(state.vars)) {
    let row = $("var-" + id);
    if (!row) {
      row = document.createElement("tr");
      row.id = "var-" + id;
      const cell = document.createElement("td"); cell.className = "id"; cell.textContent = id;
      const input = document.createElement("input");
      input.type = "text";
      input.setAttribute("aria-label", "value of " + id + (meaningOf(id) ? ", " + meaningOf(id) : ""));
      input.addEventListener("change", async () => {
        const text = input.value.trim(), v = Number(text);
        if (text === "" || !Number.isFinite(v)) {
          input.classList.add("bad"); input.setAttribute("aria-invalid", "true");
          input.title = "a finite number, such as 1 or 0.5"; return;
        }
        input.classList.remove("bad"); input.removeAttribute("aria-invalid"); input.title = "";
        const r = await act("/vars", { [id]: v });
        if (r.status !== 200) { input.classList.add("bad"); input.title = sentence(reason(r)); }
      });
      const valueCell = document.createElement("td"); valueCell.appendChild(input);
      const meaning = document.createElement("td"); meaning.className = "meaning"; meaning.textContent = meaningOf(id);
      row.append(cell, valueCell, meaning);
      const after = [...body.children].find((r) => parseInt(r.id.slice(4), 16) > parseInt(id, 16));
      body.insertBefore(row, after || null);
    }
    const input = row.querySelector("input");
    const v = state.vars[id] === null ? "nan" : String(state.vars[id]);
    if (document.activeElement !== input && input.value !== v) input.value = v;
  }
}

function showFailures() {
  const list = $("failures");
  list.textContent = "";
  for (const key of state.failures) {
    const li = document.createElement("li");
    const known = facts.failures.find((f) => f.key === key);
    li.append(key + (known ? " (" + known.does + ") " : " "));
    const b = document.createElement("button");
    b.type = "button"; b.textContent = "Repair"; b.setAttribute("aria-label", "Repair " + key);
    b.addEventListener("click", () => act("/failure", { key, active: false }));
    li.appendChild(b);
    list.appendChild(li);
  }
  if (!state.failures.length) list.innerHTML = "<li class=meaning-note>none</li>";
}

// ---------------------------------------------------------------------------
// Click regions: a hand over them, an outline on request, and a button for
// each, reached with Tab and pressed with Enter.

function regionName(g) {
  const meaning = g.event && facts.events[g.event] ? " (" + facts.events[g.event] + ")" : "";
  const meant = facts.regions && facts.regions[String(g.index)];
  return "click region at " + g.x + ", " + g.y + ", " + g.width + " by " + g.height + ": " + (meant ? meant + "; " : "") + g.does + meaning;
}

// One line a region: what it is for in the gauge, and what the module's
// record makes of a click.
function showRegionHelp() {
  const list = $("region-help");
  list.textContent = "";
  for (const g of regions) {
    const li = document.createElement("li");
    const meant = facts.regions && facts.regions[String(g.index)];
    li.textContent = (meant ? meant + " \u2014 " : "") + g.does;
    list.appendChild(li);
  }
}

function showRegions(list) {
  regions = list || [];
  showRegionHelp();
  const box = $("regions");
  box.textContent = "";
  for (const g of regions) {
    // Where the picture shows the region, in its pixels; a region no drawn
    // pixel shows cannot be clicked.
    const d = g.drawn;
    if (!d || !d.width || !d.height) continue;
    const b = document.createElement("button");
    b.type = "button";
    b.className = "region";
    b.style.left = d.x * scale + "px"; b.style.top = d.y * scale + "px";
    b.style.width = d.width * scale + "px"; b.style.height = d.height * scale + "px";
    b.setAttribute("aria-label", regionName(g));
    b.disabled = document.body.classList.contains("offline");
    const label = document.createElement("span"); label.textContent = g.does; label.setAttribute("aria-hidden", "true");
    // A label under a region on the right runs leftwards, within the gauge.
    if ((d.x + d.width / 2) * 2 > (gaugeW || 168)) { label.style.left = "auto"; label.style.right = "0"; }
    b.appendChild(label);
    // Keyboard: the region's middle as drawn, within the picture.
    b.addEventListener("click", () => {
      const w = gaugeW || state.width, h = gaugeH || state.height;
      const x = Math.min(w - 1, Math.max(0, d.x + Math.floor(d.width / 2)));
      const y = Math.min(h - 1, Math.max(0, d.y + Math.floor(d.height / 2)));
      click(x, y, "left");
    });
    box.appendChild(b);
  }
}
$("outline").addEventListener("change", () => { $("regions").classList.toggle("outlined", $("outline").checked); });

// The picture's pixel under the pointer, from the picture's own box on the
// page; null when the point cannot be placed on the gauge. The server maps
// it to the background pixel it shows.
function point(e) {
  const canvas = $("frame"), box = canvas.getBoundingClientRect();
  const w = gaugeW, h = gaugeH;
  if (!w || !h || !(box.width > 0) || !(box.height > 0)) return null;
  const x = Math.floor((e.clientX - box.left) * w / box.width);
  const y = Math.floor((e.clientY - box.top) * h / box.height);
  if (!(x >= 0 && y >= 0 && x < w && y < h)) return null;
  return { x, y };
}

function inRegion(p) {
  return p && regions.some((g) => { const d = g.drawn; return g.hand && d && p.x >= d.x && p.y >= d.y && p.x < d.x + d.width && p.y < d.y + d.height; });
}

async function click(x, y, button) {
  const r = await act("/click", { x, y, button });
  const out = $("lastclick");
  out.classList.toggle("bad", r.status !== 200);
  if (r.status !== 200) { out.textContent = sentence(button + " click at (" + x + ", " + y + ") refused: " + reason(r)); return; }
  const a = r.body;
  let s = button + " click at (" + x + ", " + y + ")";
  s += a.events && a.events.length ? ": events " + a.events.map((v) => v.id + (facts.events[v.id] ? " (" + facts.events[v.id] + ")" : "")).join(", ") : ": no event";
  if (a.sounds && a.sounds.length) s += "; sounds " + a.sounds.join(", ");
  if (a.fault) s += "; the module faulted";
  out.textContent = s;
}

const canvas = $("frame");
canvas.addEventListener("mousemove", (e) => { canvas.style.cursor = inRegion(point(e)) ? "pointer" : "default"; });
canvas.addEventListener("contextmenu", (e) => e.preventDefault());
canvas.addEventListener("mousedown", (e) => {
  e.preventDefault();
  const button = ["left", "middle", "right"][e.button];
  if (!button) return;
  if (document.body.classList.contains("offline")) return;
  const p = point(e);
  if (!p) {
    const out = $("lastclick");
    out.classList.add("bad");
    out.textContent = "That click could not be placed on the gauge (no picture under it yet); nothing was sent.";
    return;
  }
  click(p.x, p.y, button);
});

// ---------------------------------------------------------------------------
// Controls.

// An action's refusal, where the gauge's own messages go.
function report(r) {
  if (r.status !== 200) { $("lastclick").textContent = sentence(reason(r)); $("lastclick").classList.add("bad"); }
}
$("night").addEventListener("change", async () => report(await act("/night", { on: $("night").checked })));
$("failure").addEventListener("change", async () => report(await act("/failure", { key: "electrical", active: $("failure").checked })));
$("restart").addEventListener("click", async () => report(await act("/restart", {})));
$("reset").addEventListener("click", async () => {
  const r = await act("/reset", {});
  if (r.status === 200) { $("vars").textContent = ""; showState(r.body); }
  report(r);
});

$("add").addEventListener("submit", async (e) => {
  e.preventDefault();
  const id = $("add-id").value.trim(), text = $("add-value").value.trim(), out = $("add-error");
  const bad = (field, message) => { out.textContent = message; field.classList.add("bad"); field.setAttribute("aria-invalid", "true"); field.focus(); };
  for (const f of [$("add-id"), $("add-value")]) { f.classList.remove("bad"); f.removeAttribute("aria-invalid"); }
  if (id === "") return bad($("add-id"), "Give the variable's id, such as 0x350 or 848.");
  if (!/^(0x[0-9a-fA-F]+|[0-9]+)$/.test(id)) return bad($("add-id"), "The id is a whole number, in hex (0x350) or decimal (848).");
  if (Number(id) > 0xFFFFFFFF) return bad($("add-id"), "The id is out of range: at most 0xffffffff.");
  if (text === "") return bad($("add-value"), "Give a value, such as 1 or 0.5.");
  const v = Number(text);
  if (!Number.isFinite(v)) return bad($("add-value"), Number.isNaN(v) ? "The value is not a number." : "The value is out of range: a finite number.");
  const r = await act("/vars", { [id]: v });
  out.textContent = r.status === 200 ? "" : sentence(reason(r));
  if (r.status === 200) { $("add-id").value = ""; $("add-value").value = ""; }
});

$("fail-form").addEventListener("submit", async (e) => {
  e.preventDefault();
  // The key goes as typed: the server reads it as the command line does.
  const key = $("fail-key").value.trim().toLowerCase(), out = $("fail-error");
  if (key === "") { out.textContent = "Give a failure: electrical, or a failure key such as 1."; return; }
  const r = await act("/failure", { key, active: true });
  out.textContent = r.status === 200 ? "" : sentence(reason(r));
  if (r.status === 200) $("fail-key").value = "";
});

// ---------------------------------------------------------------------------
// The trace: it keeps its place when scrolled up, pauses, filters and
// downloads.

function shownKinds() { return new Set([...document.querySelectorAll(".kind")].filter((c) => c.checked).map((c) => c.value)); }

function lineItem(e) {
  const li = document.createElement("li");
  li.className = e.kind;
  const frame = document.createElement("span"); frame.className = "frame"; frame.textContent = "[" + e.frame + "] ";
  let text = e.text;
  if (e.event && facts.events[e.event]) text += " \u2014 " + facts.events[e.event];
  li.append(frame, text);
  li.title = "frame " + e.frame + ": " + text;
  return li;
}

function matches(e, kinds, filter) { return kinds.has(e.kind) && (!filter || e.text.toLowerCase().includes(filter)); }

function atBottom(el) { return el.scrollTop + el.clientHeight >= el.scrollHeight - 4; }

function append(list, items, keep) { appendAll([[list, items, keep]]); }

// Adds each list's items and keeps its last `keep`: a list scrolled to its
// end follows the new lines, one scrolled up keeps its lines in view. Every
// list is measured before any is changed, so that the page is laid out once
// for the measuring and once after, however many lists and lines.
function appendAll(jobs) {
  jobs = jobs.filter(([, items]) => items.length);
  const looks = jobs.map(([list, items, keep]) => {
    const old = list.children.length, extra = Math.max(0, old + items.length - keep);
    const follow = atBottom(list);
    // The height of the lines that go, while they are still laid out.
    const going = Math.min(extra, old);
    const gone = follow || !going ? 0 : going < old ? list.children[going].offsetTop - list.children[0].offsetTop : list.scrollHeight;
    return { follow, gone, extra };
  });
  jobs.forEach(([list, items], i) => {
    const frag = document.createDocumentFragment();
    for (const li of items) frag.appendChild(li);
    list.appendChild(frag);
    for (let extra = looks[i].extra; extra > 0; extra--) list.firstChild.remove();
  });
  jobs.forEach(([list], i) => {
    if (looks[i].follow) list.scrollTop = list.scrollHeight;
    else if (looks[i].gone) list.scrollTop -= looks[i].gone;  // keeps the lines in view where they were
  });
}

// New lines wait until the frame after they came has been painted, so that
// the picture that came with them is not held up by laying out the long
// lists; all that came meanwhile are then added at once.
let queuedNotable = [], queuedLines = [], linesDue = false, linesBatch = 0;

function addLines(lines, live) {
  for (const e of lines) traceLines.push(e);
  if (traceLines.length > TRACE_KEPT) traceLines.splice(0, traceLines.length - TRACE_KEPT);
  if (live) for (const e of lines) if ((e.kind === "notice" || e.kind === "fault")) notice(e.text, e.tone || (e.kind === "fault" ? "bad" : ""));
  for (const e of lines) if (e.kind !== "call") queuedNotable.push(e);
  for (const e of lines) queuedLines.push(e);
  if (linesDue) return;
  linesDue = true;
  const batch = ++linesBatch, show = () => { if (linesDue && linesBatch === batch) showQueuedLines(); };
  requestAnimationFrame(() => setTimeout(show));
  // A page out of sight paints no frames: its lines go on a timer instead.
  setTimeout(show, 250);
}

function showQueuedLines() {
  linesDue = false;
  const notable = queuedNotable;
  let lines = queuedLines;
  queuedNotable = []; queuedLines = [];
  if (paused) { pending.push(...lines); showTraceStatus(); lines = []; }
  const kinds = shownKinds(), filter = $("filter").value.trim().toLowerCase();
  appendAll([[$("notable"), notable.map(lineItem), 200],
             [$("trace"), lines.filter((e) => matches(e, kinds, filter)).map(lineItem), TRACE_SHOWN]]);
}

function redrawTrace() {
  const kinds = shownKinds(), filter = $("filter").value.trim().toLowerCase();
  const list = $("trace");
  list.textContent = "";
  queuedLines = [];  // they are in traceLines, drawn here
  append(list, traceLines.filter((e) => matches(e, kinds, filter)).slice(-TRACE_SHOWN).map(lineItem), TRACE_SHOWN);
  list.scrollTop = list.scrollHeight;
  showTraceStatus();
}

function showTraceStatus() {
  $("trace-status").textContent = paused ? "Paused: " + pending.length + " new lines held." : "";
}

$("pause").addEventListener("click", () => {
  paused = !paused;
  $("pause").textContent = paused ? "Resume" : "Pause";
  $("pause").setAttribute("aria-pressed", String(paused));
  if (!paused) { pending = []; redrawTrace(); } else showTraceStatus();
});
for (const c of document.querySelectorAll(".kind")) c.addEventListener("change", redrawTrace);
$("filter").addEventListener("input", redrawTrace);
$("save-trace").addEventListener("click", () => {
  const text = traceLines.map((e) => e.seq + "\t" + e.frame + "\t" + e.kind + "\t" + e.text).join("\n") + "\n";
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  a.download = "trace.txt";
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
});

online(false);
connect();

// The live panel's page: the window's background, each gauge live at its
// place, clicks to the gauge under the pointer, and the gauges placed by
// dragging, saved to panel.cfg on confirmation.
"use strict";

const $ = (id) => document.getElementById(id);
const stage = $("stage");

let shown = null;        // the state the stage was built from
let latest = null;       // the latest state
let zoom = 1;
let edits = new Map();   // line -> {x, y, width, height, resized}
let undo = [];           // the edits before each change
let selected = -1;       // the gauge selected for placing
let drag = null;
const pictures = [];     // per gauge: {count}, the load and picture shown

function notice(text, tone) {
  const n = $("notice");
  n.textContent = text;
  n.className = tone || "";
  n.hidden = !text;
}

async function post(path, body) {
  const r = await fetch(path, {method: "POST", headers: {"Content-Type": "application/json"},
                               body: JSON.stringify(body || {})});
  let answer = {};
  try { answer = await r.json(); } catch (e) { answer = {error: "no answer"}; }
  return {status: r.status, body: answer};
}

function boxOf(g) {
  const e = edits.get(g.line);
  return e ? e : {x: g.x, y: g.y, width: g.width, height: g.height, resized: false};
}

function place(el, b) {
  el.style.left = (b.x * zoom) + "px";
  el.style.top = (b.y * zoom) + "px";
  el.style.width = (b.width * zoom) + "px";
  el.style.height = (b.height * zoom) + "px";
}

// Doctor's rules: a gauge not wholly inside its window, and the first gauge
// before it that it overlaps.
function findings() {
  const out = [];
  const W = shown.window.width, H = shown.window.height;
  const boxes = shown.gauges.map(boxOf);
  shown.gauges.forEach((g, i) => {
    const b = boxes[i];
    const el = $("gauge-" + i);
    let outside = b.x < 0 || b.y < 0 || b.x + b.width > W || b.y + b.height > H;
    let over = -1;
    for (let j = 0; j < i && over < 0; ++j) {
      const o = boxes[j];
      if (b.x < o.x + o.width && o.x < b.x + b.width && b.y < o.y + o.height && o.y < b.y + b.height) over = j;
    }
    if (outside) out.push({kind: "outside", text: g.key + " at (" + b.x + ", " + b.y + ") " + b.width + " x " + b.height +
                           " is not inside [" + shown.window.section + "], " + W + " x " + H});
    if (over >= 0) out.push({kind: "overlap", text: g.key + " overlaps " + shown.gauges[over].key + " (line " + shown.gauges[over].line + ")"});
    if (el) {
      el.classList.toggle("outside", outside);
      el.classList.toggle("overlap", over >= 0);
    }
  });
  const list = $("findings");
  list.textContent = "";
  for (const f of out) {
    const li = document.createElement("li");
    li.className = f.kind;
    li.textContent = f.text;
    list.appendChild(li);
  }
}

function pending() {
  const moves = [];
  for (const g of shown.gauges) {
    const e = edits.get(g.line);
    if (!e) continue;
    if (!e.resized && e.x === g.x && e.y === g.y) continue;
    if (e.resized && e.x === g.x && e.y === g.y && e.width === g.width && e.height === g.height) continue;
    const m = {line: g.line, x: e.x, y: e.y};
    if (e.resized) { m.width = e.width; m.height = e.height; }
    moves.push(m);
  }
  return moves;
}

function changed() {
  shown.gauges.forEach((g, i) => { const el = $("gauge-" + i); if (el) place(el, boxOf(g)); });
  regions();
  findings();
  $("undo").disabled = undo.length === 0;
  $("save").disabled = pending().length === 0;
}

function remember() {
  undo.push(new Map([...edits].map(([k, v]) => [k, Object.assign({}, v)])));
}

function build(state) {
  shown = state;
  edits = new Map();
  undo = [];
  selected = -1;
  pictures.length = 0;
  const W = state.window.width, H = state.window.height;
  $("window-title").textContent = "[" + state.window.section + "] " + W + " x " + H;
  const zoomSelect = $("zoom");
  if (!zoomSelect.options.length) {
    for (let z = 1; z <= 4; ++z) zoomSelect.add(new Option(z + "x", z));
    zoom = Math.max(1, Math.min(4, Math.floor(1200 / W)));
    zoomSelect.value = zoom;
  }
  stage.querySelectorAll(".gauge, .region").forEach((el) => el.remove());
  const bg = $("background");
  fetch("/panel/background.png").then((r) => r.ok ? r.blob() : null).then((blob) => {
    if (!blob) return;
    if (bg.src.startsWith("blob:")) URL.revokeObjectURL(bg.src);
    bg.src = URL.createObjectURL(blob);
  });
  stage.style.width = (W * zoom) + "px";
  stage.style.height = (H * zoom) + "px";
  state.gauges.forEach((g, i) => {
    const el = document.createElement("div");
    el.id = "gauge-" + i;
    el.className = "gauge" + (g.live ? "" : " outlined");
    el.dataset.index = i;
    el.title = g.key + " " + g.label;
    if (g.live) {
      const canvas = document.createElement("canvas");
      canvas.setAttribute("role", "img");
      canvas.setAttribute("aria-label", g.label);
      el.appendChild(canvas);
    }
    const why = document.createElement("span");
    why.className = "why";
    why.textContent = g.live ? "" : g.label + ": " + g.why;
    if (!g.live) el.title = g.key + " " + g.label + ": " + g.why;
    why.hidden = g.live;
    el.appendChild(why);
    for (const corner of ["nw", "ne", "sw", "se"]) {
      const h = document.createElement("span");
      h.className = "handle " + corner;
      h.dataset.corner = corner;
      el.appendChild(h);
    }
    stage.appendChild(el);
    pictures.push({count: -1});
  });
  changed();
}

function regions() {
  stage.querySelectorAll(".region").forEach((el) => el.remove());
  if (!latest) return;
  latest.gauges.forEach((g, i) => {
    if (!g.regions) return;
    const b = boxOf(shown.gauges[i] || g);
    for (const r of g.regions) {
      const el = document.createElement("button");
      el.type = "button";
      el.className = "region";
      const x = b.x + (r.x - g.x), y = b.y + (r.y - g.y);
      place(el, {x: x, y: y, width: r.width, height: r.height});
      el.setAttribute("aria-label", g.key + " " + g.label + ": " + r.does);
      el.title = r.does;
      el.addEventListener("click", (e) => {
        e.stopPropagation();
        // The region's centre, where the server finds it.
        click(r.x + Math.floor(r.width / 2), r.y + Math.floor(r.height / 2));
      });
      stage.appendChild(el);
    }
  });
}

function refresh(state) {
  latest = state;
  const running = state.gauges.filter((g) => g.running).length;
  $("status").textContent = state.panel_cfg + ": " + running + " of " + state.gauges.length +
      " gauges running, frame " + state.frame_count;
  state.gauges.forEach((g, i) => {
    const el = $("gauge-" + i);
    if (!el) return;
    const why = el.querySelector(".why");
    if (g.live) {
      el.classList.toggle("fault", !!g.fault);
      why.hidden = !g.fault;
      why.textContent = g.fault ? g.label + ": " + g.fault : "";
      el.title = g.key + " " + g.label + (g.fault ? ": " + g.fault : "");
    }
  });
  const list = $("gauges");
  list.textContent = "";
  for (const g of state.gauges) {
    const li = document.createElement("li");
    li.className = g.fault ? "fault" : (g.live ? "" : "outlined");
    li.textContent = g.key + " " + g.label + " at " + g.x + "," + g.y + ", " + g.width + " x " + g.height +
        (g.fault ? ": " + g.fault : g.live ? (g.running ? "" : " (starting)") : ": " + g.why);
    list.appendChild(li);
  }
  const body = $("vars").tBodies[0];
  body.textContent = "";
  for (const v of state.vars) {
    const tr = body.insertRow();
    tr.insertCell().textContent = v.id;
    tr.insertCell().textContent = v.value;
    tr.insertCell().textContent = v.readers.join(", ");
  }
  if (!stage.querySelector(".region") && state.gauges.some((g) => g.regions && g.regions.length)) regions();
}

// The live feed: the window's state when it changes, and each gauge's
// picture when its pixels change, pushed by the server.
let retry = 500;

function showState(state) {
  if (!shown || state.version !== shown.version) {
    if (shown && edits.size) notice("panel.cfg changed; the page shows it as it is now, and the moves not saved are gone", "");
    build(state);
  }
  refresh(state);
}

// A picture: the gauge's index and the layout's version (32 bits each,
// little endian), then the picture as the one-gauge page has it: width and
// height (16 bits each), the frame, load and picture counts (32 bits
// each), the RGBA rows.
function showPicture(data, at) {
  const v = new DataView(data, at);
  const i = v.getUint32(0, true), version = v.getUint32(4, true);
  const w = v.getUint16(8, true), h = v.getUint16(10, true);
  const load = v.getUint32(16, true), picture = v.getUint32(20, true);
  const p = pictures[i], el = $("gauge-" + i);
  if (!shown || version !== shown.version || !p || !el || !w || !h) return;
  const canvas = el.querySelector("canvas");
  if (!canvas) return;
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  canvas.getContext("2d").putImageData(new ImageData(new Uint8ClampedArray(data, at + 24, w * h * 4), w, h), 0, 0);
  p.count = load * 1000000 + picture;
  canvas.dataset.picture = p.count;
  requestAnimationFrame(() => canvas.dispatchEvent(new CustomEvent("framepainted",
    {detail: {gauge: i, count: p.count, at: performance.now()}})));
}

function connect() {
  const socket = new WebSocket("ws://" + location.host + "/live");
  socket.binaryType = "arraybuffer";
  socket.onopen = () => { retry = 500; };
  socket.onmessage = (e) => {
    const read = readFeedMessage(e.data);  // feed.js, embedded before this script
    if (!read) return;
    const m = read.message, picture = read.picture;
    if (m && m.state) showState(m.state);
    if (picture !== null) showPicture(e.data, picture);
  };
  socket.onclose = () => {
    $("status").textContent = "The server does not answer";
    setTimeout(connect, retry);
    retry = Math.min(retry * 2, 3000);
  };
}

async function click(x, y) {
  const r = await post("/panel/click", {x: x, y: y});
  if (r.status !== 200) notice(r.body.error, "bad");
}

function pointAt(e) {
  const rect = stage.getBoundingClientRect();
  return {x: Math.floor((e.clientX - rect.left) / zoom), y: Math.floor((e.clientY - rect.top) / zoom)};
}

function select(i) {
  selected = i;
  stage.querySelectorAll(".gauge").forEach((el) => el.classList.toggle("selected", Number(el.dataset.index) === i));
}

stage.addEventListener("mousedown", (e) => {
  if (!document.body.classList.contains("placing") || !shown) return;
  const el = e.target.closest(".gauge");
  if (!el) { select(-1); return; }
  e.preventDefault();
  const i = Number(el.dataset.index);
  select(i);
  const b = boxOf(shown.gauges[i]);
  drag = {i: i, corner: e.target.dataset.corner || "", mx: e.clientX, my: e.clientY,
          start: Object.assign({}, b), before: new Map([...edits].map(([k, v]) => [k, Object.assign({}, v)])), moved: false};
});

document.addEventListener("mousemove", (e) => {
  if (!drag) return;
  const g = shown.gauges[drag.i];
  const dx = Math.round((e.clientX - drag.mx) / zoom), dy = Math.round((e.clientY - drag.my) / zoom);
  const s = drag.start;
  const b = {x: s.x, y: s.y, width: s.width, height: s.height, resized: s.resized};
  if (!drag.corner) {
    b.x = s.x + dx;
    b.y = s.y + dy;
  } else {
    const west = drag.corner.includes("w"), north = drag.corner.includes("n");
    b.width = Math.max(1, s.width + (west ? -dx : dx));
    b.height = e.shiftKey ? Math.max(1, s.height + (north ? -dy : dy))
                          : Math.max(1, Math.round(b.width * s.height / s.width));
    if (west) b.x = s.x + s.width - b.width;
    if (north) b.y = s.y + s.height - b.height;
    b.resized = true;
  }
  if (b.x === s.x && b.y === s.y && b.width === s.width && b.height === s.height && !drag.moved) return;
  drag.moved = true;
  edits.set(g.line, b);
  changed();
});

document.addEventListener("mouseup", () => {
  if (!drag) return;
  if (drag.moved) undo.push(drag.before);
  drag = null;
  changed();
});

stage.addEventListener("click", (e) => {
  if (document.body.classList.contains("placing") || !shown) return;
  if (e.target.closest(".region")) return;
  const p = pointAt(e);
  click(p.x, p.y);
});

document.addEventListener("keydown", (e) => {
  if (!document.body.classList.contains("placing") || selected < 0 || !shown) return;
  const step = {ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1]}[e.key];
  if (!step) return;
  e.preventDefault();
  remember();
  const g = shown.gauges[selected];
  const b = Object.assign({}, boxOf(g));
  b.x += step[0];
  b.y += step[1];
  edits.set(g.line, b);
  changed();
});

$("zoom").addEventListener("change", () => {
  zoom = Number($("zoom").value);
  stage.style.width = (shown.window.width * zoom) + "px";
  stage.style.height = (shown.window.height * zoom) + "px";
  changed();
});
$("place").addEventListener("change", () => {
  document.body.classList.toggle("placing", $("place").checked);
  if (!$("place").checked) select(-1);
});
$("outline").addEventListener("change", () => document.body.classList.toggle("outlining", $("outline").checked));
$("night").addEventListener("change", () => post("/panel/night", {on: $("night").checked}));
$("set-var").addEventListener("submit", async (e) => {
  e.preventDefault();
  const body = {};
  body[$("var-id").value.trim()] = Number($("var-value").value);
  const r = await post("/panel/vars", body);
  if (r.status !== 200) notice(r.body.error, "bad");
});
$("undo").addEventListener("click", () => {
  if (!undo.length) return;
  edits = undo.pop();
  changed();
});

$("save").addEventListener("click", async () => {
  const r = await post("/panel/move", {moves: pending(), dry_run: true, fingerprint: shown.fingerprint});
  if (r.status !== 200) { refused(r); return; }
  $("diff").textContent = r.body.diff || "(nothing changes)";
  $("saving").hidden = false;
});
$("cancel").addEventListener("click", () => { $("saving").hidden = true; });
$("confirm").addEventListener("click", async () => {
  $("saving").hidden = true;
  const r = await post("/panel/move", {moves: pending(), fingerprint: shown.fingerprint});
  if (r.status !== 200) { refused(r); return; }
  notice(r.body.message, "good");
  const lines = (r.body.lines || []).map((l) => l.key + "=" + l.value).join("\n");
  $("written").textContent = "panel.cfg now says:\n" + lines;
  $("written").hidden = false;
  edits = new Map();
  undo = [];
  changed();
});
$("reload").addEventListener("click", async () => {
  const r = await post("/panel/reload", {});
  if (r.status !== 200) notice(r.body.error, "bad");
  else { shown = null; notice("", ""); }
});

function refused(r) {
  if (r.body.changed_since_read)
    notice("panel.cfg was changed by someone else since this page read it; nothing was written. " +
           "Reload the panel file to see it as it is now.", "bad");
  else
    notice(r.body.error, "bad");
}

connect();

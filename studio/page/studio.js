'use strict';
// The studio page: controls generated from the effect's own parameter table, a preview that follows every
// change, preset thumbnails, masks drawn on the image and the exports. Everything goes to the local server
// that printed this page's address; the token in that address goes with every request.

const token = new URLSearchParams(location.search).get('token') || '';
const $ = (selector) => document.querySelector(selector);

function url(path, query = {}) {
  const q = new URLSearchParams(query);
  q.set('token', token);
  return path + '?' + q.toString();
}

async function call(path, options = {}, query = {}) {
  const response = await fetch(url(path, query), options);
  if (response.status === 409) return null;  // overtaken by a newer request (or cancelled): nothing to show
  if (!response.ok) {
    let message = 'HTTP ' + response.status;
    try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
    throw new Error(message);
  }
  return response;
}

const post = (path, body = {}) => call(path, { method: 'POST', body: JSON.stringify(body) });

// The groups that act on mask edges start closed while the layer has no masks, so the controls that shape
// every picture (pattern, size, colour) are in view when the page opens.
const MASK_GROUPS = new Set(['Mask Shape & Feather', 'Edge Elements']);

const S = {
  params: [], image: null, masks: [], maskModes: [], fps: 24, duration: 10, time: 0,
  version: 0, previewSeq: 0, thumbRound: 0, playing: false,
  queue: new Map(), sending: false, changeStarted: null, changeVersion: 0,
  acting: 0, timesInFlight: 0, syncWanted: false, syncing: false,
  drawing: null, drawMode: false, masksInFlight: 0,
  zoom: 'fit', scale: 1, before: false, picture: null, source: null, sourceKey: '', imageSerial: 0,
  pictureStatus: '',
};

// What the page shows, for people and for the browser tests.
window.dwStudio = {
  ready: false,
  shown: { seq: 0, version: -1, hash: '', width: 0, height: 0 },
  latencies: [],
  errors: [],
  pending: () => ownRequests() + (S.syncWanted || S.syncing ? 1 : 0),
  version: () => S.version,
  previewInFlight: false,
  thumbsDone: false,
  view: () => ({ zoom: S.zoom, scale: S.scale, before: S.before, time: S.time }),
};

function showError(message) {
  window.dwStudio.errors.push(message);
  const box = $('#error');
  box.textContent = message;
  box.hidden = false;
  clearTimeout(showError.timer);
  showError.timer = setTimeout(() => { box.hidden = true; }, 5000);
}

// The status line says what the page is doing; when that is over it goes back to describing the picture.
function setStatus(text) { $('#status').textContent = text; }
function restoreStatus() { setStatus(S.pictureStatus); }
function setNote(text) { $('#note').textContent = text || ''; }

async function busy(text, work) {
  setStatus(text);
  try {
    return await work();
  } finally {
    if ($('#status').textContent === text) restoreStatus();
  }
}

function hashBytes(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
  return (h >>> 0).toString(16).padStart(8, '0') + ':' + bytes.length;
}

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('data-') || k.startsWith('aria-')) e.setAttribute(k, v);
    else e[k] = v;
  }
  for (const c of children) e.append(c);
  return e;
}

// ---- controls -------------------------------------------------------------------------------------

const widgets = new Map();  // parameter name -> { row, set(value), disable(flag) }

function numberText(v, decimals) {
  return String(Number(Number(v).toFixed(Math.max(0, Math.min(decimals, 6)))));
}

function makeWidget(p) {
  const box = el('div', { class: 'widget' });
  const send = (value) => change(p.name, value);
  let set = () => {};
  const inputs = [];
  switch (p.kind) {
    case 'popup': {
      const select = el('select', { name: p.name });
      p.items.forEach((item, i) => {
        const what = (p.item_descriptions || [])[i] || '';
        select.append(item === '(-' ? el('option', { disabled: true, textContent: '──────' })
                                    : el('option', { value: item, textContent: item, title: what }));
      });
      // The chosen item's phrase, under the control's own description in the help line.
      select.addEventListener('change', () => showHelp(p, select.value));
      select.addEventListener('change', () => send(select.value));
      set = (v) => { select.value = v; };
      inputs.push(select);
      break;
    }
    case 'float slider':
    case 'integer slider': {
      const step = p.kind === 'integer slider' ? 1 : Math.pow(10, -Math.min(p.decimals, 4));
      const range = el('input', { type: 'range', min: p.slider_range[0], max: p.slider_range[1], step });
      // A text box, so a length can also be typed as a share of the frame's shorter side ("1.5%"), which
      // the studio turns into pixels of the current image; the arrow keys step it as a number box would.
      const number = el('input', {type: 'text', inputMode: 'decimal', class: 'number', spellcheck: false});
      range.addEventListener('input', () => { number.value = range.value; send(range.value); });
      number.addEventListener('change', () => {
          const text = number.value.trim();
          if (/^[-+]?(\d+\.?\d*|\.\d+)$/.test(text)) range.value = text;
          send(text);
      });
      number.addEventListener('keydown', (e) => {
          if ((e.key !== 'ArrowUp' && e.key !== 'ArrowDown') || !Number.isFinite(parseFloat(number.value)))
              return;
          e.preventDefault();
          const next = Math.min(
              p.range[1],
              Math.max(p.range[0], parseFloat(number.value) + (e.key === 'ArrowUp' ? step : -step)));
          number.value = numberText(next, p.decimals);
          range.value = number.value;
          send(number.value);
      });
      // Percent sliders read "50%": the inputs take the number.
      set = (v) => { range.value = parseFloat(v); number.value = numberText(parseFloat(v), p.decimals); };
      inputs.push(range, number);
      if (p.percent) box.append(range, number, '%'); else box.append(range, number);
      break;
    }
    case 'angle': {
      const number = el('input', { type: 'number', step: 0.1 });
      number.addEventListener('change', () => send(number.value));
      set = (v) => { number.value = v; };
      inputs.push(number);
      box.append(number, '°');
      break;
    }
    case 'checkbox': {
      const check = el('input', { type: 'checkbox' });
      check.addEventListener('change', () => send(check.checked ? 'on' : 'off'));
      set = (v) => { check.checked = v === 'on'; };
      inputs.push(check);
      box.append(check, p.checkbox_text || '');
      break;
    }
    case 'color': {
      const color = el('input', { type: 'color' });
      color.addEventListener('input', () => send(color.value.toUpperCase()));
      set = (v) => { color.value = v.toLowerCase(); };
      inputs.push(color);
      break;
    }
    case 'point': {
      const x = el('input', { type: 'number', step: 1 });
      const y = el('input', { type: 'number', step: 1 });
      const sendPoint = () => send(x.value + ',' + y.value);
      x.addEventListener('change', sendPoint);
      y.addEventListener('change', sendPoint);
      set = (v) => {
        const [vx, vy] = v.split(',');
        x.value = vx.replace('%', ''); y.value = (vy || '').replace('%', '');
      };
      inputs.push(x, y);
      box.append('x', x, 'y', y);
      break;
    }
    case 'mask': {
      const select = el('select');
      select.addEventListener('change', () => send(select.value));
      set = (v) => {
        select.textContent = '';
        for (const name of ['None', ...S.masks.map((m) => m.name)]) select.append(el('option', { value: name, textContent: name }));
        select.value = v;
      };
      inputs.push(select);
      break;
    }
    default:
      break;
  }
  if (!box.childNodes.length) inputs.forEach((i) => box.append(i));
  inputs.forEach((i) => { i.setAttribute('aria-label', p.name); });
  return { box, set, disable: (off) => inputs.forEach((i) => { i.disabled = off; }) };
}

function tool(text, label, onClick, extra = '') {
  const b = el('button', { type: 'button', class: 'tool ' + extra, textContent: text, title: label, 'aria-label': label });
  b.addEventListener('click', onClick);
  return b;
}

// A small stopwatch, drawn so it looks the same whatever fonts the system has.
function stopwatchIcon() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 12 12');
  svg.setAttribute('width', '12');
  svg.setAttribute('height', '12');
  svg.setAttribute('aria-hidden', 'true');
  for (const [tag, attrs] of [['circle', { cx: 6, cy: 7, r: 4.2 }], ['path', { d: 'M6 7V4.6M4.6 1.4h2.8M6 1.4v1.4M9.4 3.2l.8-.8' }]]) {
    const e = document.createElementNS(ns, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    e.setAttribute('fill', 'none');
    e.setAttribute('stroke', 'currentColor');
    e.setAttribute('stroke-width', '1.3');
    svg.append(e);
  }
  return svg;
}

// A control the effect draws itself (its header): the effect's own drawing, or nothing when it cannot draw.
function artRow(p) {
  const row = el('div', { class: 'control art', 'data-name': p.name, 'data-kind': p.kind });
  const scale = devicePixelRatio >= 2 ? 2 : devicePixelRatio >= 1.5 ? 1.5 : 1;
  call('/api/control', {}, { index: p.index, scale }).then(async (r) => {
    const img = el('img', { alt: p.name, width: p.art[0], height: p.art[1] });
    img.src = URL.createObjectURL(await r.blob());
    row.append(img);
  }).catch(() => { row.hidden = true; });
  return row;
}

// The help line under the picture: what the control under the pointer (or with the focus) does, and for a
// popup what its chosen item does.
function showHelp(p, item) {
  const line = $('#help');
  if (!line) return;
  const chosen = item !== undefined ? item : (widgets.get(p.name) && p.kind === 'popup' ? p.value : undefined);
  const i = chosen !== undefined && p.items ? p.items.indexOf(chosen) : -1;
  const phrase = i >= 0 && p.item_descriptions ? p.item_descriptions[i] : '';
  line.textContent = p.description ? `${p.name}: ${p.description}${phrase ? ` — ${chosen}: ${phrase}` : ''}` : '';
}

function buildControls(params, hasMasks) {
  const root = $('#controls');
  root.textContent = '';
  widgets.clear();
  const stack = [root];
  for (const p of params) {
    if (p.kind === 'layer') continue;
    if (p.kind === 'group start') {
      const body = el('div', { class: 'group-body' });
      const open = !p.collapsed && !(MASK_GROUPS.has(p.name) && !hasMasks);
      const details = el('details', { class: 'group', 'data-group': p.name, open },
                         el('summary', { textContent: p.name }), body);
      stack[stack.length - 1].append(details);
      stack.push(body);
      continue;
    }
    if (p.kind === 'group end') {
      if (stack.length > 1) stack.pop();
      continue;
    }
    if (p.display_only) {
      if (p.art) stack[stack.length - 1].append(artRow(p));
      continue;
    }
    const w = makeWidget(p);
    const stopwatch = tool('', 'Animate ' + p.name, () => keyframe(p.name, S.animated.has(p.name) ? 'stop' : 'add'), 'stopwatch');
    stopwatch.append(stopwatchIcon());
    const keys = el('span', { class: 'keys' },
                    tool('◀', 'Previous keyframe of ' + p.name, () => jumpToKey(p.name, -1), 'key-prev'),
                    tool('◆', 'Add or remove a keyframe of ' + p.name + ' here', () => keyframe(p.name, onKey(p.name) ? 'remove' : 'add'), 'key-toggle'),
                    tool('▶', 'Next keyframe of ' + p.name, () => jumpToKey(p.name, 1), 'key-next'));
    const reset = tool('↺', 'Reset ' + p.name, () => act('/api/reset', { name: p.name }), 'reset');
    const tools = el('span', { class: 'tools' }, keys, reset);
    if (p.name === 'Size') w.box.append(el('span', { class: 'size-on-screen', id: 'size-on-screen' }));
    const row = el('div', { class: 'control', 'data-name': p.name, 'data-group': p.group, 'data-kind': p.kind },
                   stopwatch, el('label', { textContent: p.name, title: p.description || p.name }), w.box, tools);
    row.addEventListener('mouseenter', () => showHelp(p));
    row.addEventListener('focusin', () => showHelp(p));
    stack[stack.length - 1].append(row);
    widgets.set(p.name, { row, ...w, stopwatch });
  }
}

// The keyframe times of each animated control, at the page's current time.
S.animated = new Map();
const nearKey = (t) => Math.abs(t - S.time) <= Math.min(1e-3, 0.25 / S.fps);
const onKey = (name) => (S.animated.get(name) || []).some(nearKey);

// Values and enabled states as the effect left them; a control with a change still queued keeps what the
// user is doing.
function applyParams(params) {
  S.params = params;
  S.animated.clear();
  for (const p of params) {
    const w = widgets.get(p.name);
    if (!w) continue;
    const enabled = p.enabled !== false;
    w.row.classList.toggle('disabled', !enabled);
    w.row.dataset.enabled = enabled ? 'yes' : 'no';
    w.disable(!enabled);
    if (p.value !== undefined && !S.queue.has(p.name)) w.set(p.value);
    const animated = Array.isArray(p.keyframes) && p.keyframes.length > 0;
    if (animated) S.animated.set(p.name, p.keyframes);
    w.row.classList.toggle('animated', animated);
    w.row.dataset.keyframes = animated ? p.keyframes.length : 0;
    w.stopwatch.setAttribute('aria-pressed', animated ? 'true' : 'false');
    w.stopwatch.title = animated ? `${p.name} is animated (${p.keyframes.length} keyframes): click to stop animating`
                                 : `Animate ${p.name}: a keyframe at the current time`;
  }
  markKeys();
  showSizeOnScreen();
  const preset = params.find((p) => p.name === 'Color Preset');
  document.querySelectorAll('.preset').forEach((e) => e.classList.toggle('current', !!preset && e.dataset.item === preset.value));
}

function markKeys() {
  for (const [name, w] of widgets) w.row.classList.toggle('on-key', onKey(name));
}

// Changes under way, each of which asks for a preview when it is answered.
function changesUnderWay() {
  return S.queue.size + (S.sending ? 1 : 0) + S.masksInFlight + S.acting;
}

// The page's own requests that answer with the controls: the changes and the moves of the time.
function ownRequests() {
  return changesUnderWay() + S.timesInFlight;
}

// Each answer holds the controls at the server's time, which the page's changes and moves of the time set
// in the order they arrive. When an answer is dropped as overtaken, or holds another time than the page
// shows (the time moved while a change was on its way), the page sends its time again once none of its
// requests is under way, and shows that answer: it always ends with the server's state at its own time.
function resync() {
  S.syncWanted = true;
  syncWhenIdle();
}

async function syncWhenIdle() {
  if (!S.syncWanted || S.syncing || ownRequests()) return;
  S.syncWanted = false;
  S.syncing = true;
  try {
    const doc = await (await post('/api/time', { time: S.time })).json();
    if (ownRequests() || S.syncWanted) S.syncWanted = true;  // overtaken again: the next round answers
    else applyChangeAnswer(doc);
  } catch (e) {
    showError(e.message);
  } finally {
    S.syncing = false;
  }
  syncWhenIdle();
}

function applyChangeAnswer(doc) {
  if (doc.version < S.version) return;  // an answer overtaken on its way by a newer one
  if (typeof doc.time === 'number' && Math.abs(doc.time - S.time) > 1e-9) resync();
  S.version = doc.version;
  S.masks = doc.masks || [];
  applyParams(doc.parameters);
  $('#undo').disabled = !doc.undo;
  $('#redo').disabled = !doc.redo;
  if (doc.note) setNote(doc.note);
  renderMaskList();
  drawOverlay();
}

// ---- changes and the preview ----------------------------------------------------------------------

function change(name, value) {
  S.changeStarted = performance.now();
  setNote('');
  S.queue.delete(name);  // a newer value of the same control replaces the one still waiting
  S.queue.set(name, value);
  pump();
}

async function pump() {
  if (S.sending) return;
  if (!S.queue.size) return;
  const [name, value] = S.queue.entries().next().value;
  S.queue.delete(name);
  S.sending = true;
  try {
    const r = await post('/api/set', { name, value, time: S.time });
    applyChangeAnswer(await r.json());
  } catch (e) {
      // A refused value: the note line says why, and the control shows its value again.
      showError(e.message);
      setNote(e.message);
      await refreshState();
  } finally {
    S.sending = false;
  }
  if (S.queue.size) pump();
  else {
    afterChange();
    syncWhenIdle();
  }
}

function afterChange() {
  S.changeVersion = S.version;
  requestPreview();
  scheduleThumbs();
}

// A change other than a value (undo, redo, reset, keyframes): its answer holds the controls as they are now.
async function act(path, body = {}) {
  S.changeStarted = performance.now();
  setNote('');
  S.acting++;
  try {
    const r = await post(path, body);
    applyChangeAnswer(await r.json());
    afterChange();
  } catch (e) {
    showError(e.message);
  } finally {
    S.acting--;
  }
  syncWhenIdle();
}

const keyframe = (name, edit) => act('/api/keyframe', { name, edit, time: S.time });

function jumpToKey(name, direction) {
  const times = S.animated.get(name) || [];
  const tolerance = Math.min(1e-3, 0.25 / S.fps);
  const target = direction < 0 ? times.filter((t) => t < S.time - tolerance).at(-1)
                               : times.find((t) => t > S.time + tolerance);
  if (target === undefined) { setNote(`${name}: no keyframe ${direction < 0 ? 'before' : 'after'} ${S.time.toFixed(2)} s`); return; }
  setTime(target);
}

// The time moves: controls show their values there, and the picture follows.
async function setTime(t) {
  S.time = t;
  $('#time').value = t;
  showTime();
  markKeys();
  requestPreview();
  const seq = (setTime.seq = (setTime.seq || 0) + 1);
  S.timesInFlight++;
  try {
    const r = await post('/api/time', { time: t });
    const doc = await r.json();
    // Values at the new time, unless a change made since then has already answered with newer ones; an
    // answer dropped so is asked for again once the page's requests are answered.
    if (seq === setTime.seq && doc.version === S.version && !S.sending && !S.queue.size) applyChangeAnswer(doc);
    else resync();
  } catch (e) {
    showError(e.message);
  } finally {
    S.timesInFlight--;
  }
  syncWhenIdle();
}

// The factor the preview renders at: the one the menu names, or on Auto the largest that still gives at
// least one rendered pixel per screen pixel, so the browser only ever reduces it, smoothly.
function previewScale() {
  const chosen = Number($('#resolution').value);
  if (chosen) return chosen;
  return Math.max(1, Math.floor(1 / (S.scale * devicePixelRatio) + 1e-6));
}

async function requestPreview() {
  const seq = ++S.previewSeq;
  window.dwStudio.previewInFlight = true;
  const ds = previewScale();
  setStatus('rendering…');
  const started = S.changeStarted;
  try {
    const r = await call('/api/preview', {}, { t: S.time, ds });
    // The server gave up this render for a change it was applying; when no answer of the page's is still
    // to come (it would ask again), ask again now, so the newest picture always arrives.
    if (!r && seq === S.previewSeq && !changesUnderWay()) setTimeout(requestPreview, 30);
    if (!r || seq !== S.previewSeq) return;
    const version = Number(r.headers.get('X-Dotwright-Version'));
    const renderMs = Number(r.headers.get('X-Dotwright-Render-Ms'));
    const bytes = new Uint8Array(await r.arrayBuffer());
    if (seq !== S.previewSeq) return;
    const img = new Image();
    img.src = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    await img.decode();
    if (seq !== S.previewSeq) { URL.revokeObjectURL(img.src); return; }
    if (S.picture) URL.revokeObjectURL(S.picture.src);
    S.picture = img;
    S.pictureDs = ds;
    paint();
    // The 1:1 region follows the settings too.
    if (!S.playing && S.regionAt) showRegion(...S.regionAt);
    const shown = window.dwStudio.shown;
    Object.assign(shown, { seq, version, hash: hashBytes(bytes), width: img.naturalWidth, height: img.naturalHeight, time: S.time, renderMs });
    $('#render-time').textContent = `rendered in ${renderMs} ms`;
    S.pictureStatus = `${img.naturalWidth} × ${img.naturalHeight} (1/${ds})`;
    if (started !== null && version >= S.changeVersion && S.queue.size === 0 && !S.sending) {
      const ms = performance.now() - started;
      window.dwStudio.latencies.push(ms);
      S.changeStarted = null;
      S.pictureStatus += ` · change to picture ${ms.toFixed(0)} ms`;
    }
    restoreStatus();
  } catch (e) {
    showError(e.message);
    restoreStatus();
  } finally {
    if (seq === S.previewSeq) window.dwStudio.previewInFlight = false;
  }
  if (S.playing && seq === S.previewSeq) setTime((S.time + 1 / S.fps) % S.duration);
}

// ---- the viewer: zoom, pan, before and after --------------------------------------------------------

function fitScale() {
  const viewer = $('#viewer');
  return Math.min(1, (viewer.clientWidth - 16) / S.image.width, (viewer.clientHeight - 16) / S.image.height);
}

// Lays the canvases out at the zoom, keeping the spot at the viewer's centre where it was.
function layoutViewer() {
  if (!S.image) return;
  const viewer = $('#viewer');
  const old = S.scale;
  const cx = (viewer.scrollLeft + viewer.clientWidth / 2) / old;
  const cy = (viewer.scrollTop + viewer.clientHeight / 2) / old;
  S.scale = S.zoom === 'fit' ? fitScale() : Number(S.zoom);
  const w = Math.round(S.image.width * S.scale), h = Math.round(S.image.height * S.scale);
  const box = $('#canvas-box');
  box.style.width = w + 'px';
  box.style.height = h + 'px';
  // Centred while it fits, from the top-left corner once it scrolls.
  box.style.marginTop = Math.max(0, (viewer.clientHeight - h) / 2) + 'px';
  for (const c of [$('#picture'), $('#overlay')]) {
    c.style.width = w + 'px';
    c.style.height = h + 'px';
  }
  const overlay = $('#overlay');
  overlay.width = w;
  overlay.height = h;
  viewer.scrollLeft = cx * S.scale - viewer.clientWidth / 2;
  viewer.scrollTop = cy * S.scale - viewer.clientHeight / 2;
  $('#zoom-text').textContent = `${Math.round(S.scale * 100)} %`;
  document.querySelectorAll('[data-zoom]').forEach((b) => b.classList.toggle('active', b.dataset.zoom === String(S.zoom)));
  showSizeOnScreen();
  paint();
  drawOverlay();
}

function setZoom(zoom) {
  const ds = previewScale();
  S.zoom = zoom;
  layoutViewer();
  if (previewScale() !== ds) requestPreview();
}

// Draws the picture (or, for "before", the image without the effect) at the size shown: reduced with the
// browser's best filter, enlarged by whole factors pixel for pixel, by other factors smoothly.
function paint() {
  const shown = S.before && S.source ? S.source : S.picture;
  const canvas = $('#picture');
  if (!S.image || !shown) return;
  const w = Math.round(S.image.width * S.scale), h = Math.round(S.image.height * S.scale);
  canvas.width = Math.round(w * devicePixelRatio);
  canvas.height = Math.round(h * devicePixelRatio);
  const ctx = canvas.getContext('2d');
  const factor = canvas.width / shown.naturalWidth;
  ctx.imageSmoothingEnabled = !(factor >= 1 && Math.abs(factor - Math.round(factor)) < 1e-6);
  ctx.imageSmoothingQuality = 'high';
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  ctx.drawImage(shown, 0, 0, canvas.width, canvas.height);
  $('#viewer').classList.toggle('before', S.before);
}

async function setBefore(on) {
  S.before = on;
  $('#before').setAttribute('aria-pressed', on ? 'true' : 'false');
  if (on) {
    const ds = S.pictureDs || previewScale();
    const key = S.imageSerial + ':' + ds;
    if (S.sourceKey !== key) {
      try {
        const r = await call('/api/source', {}, { ds });
        const img = new Image();
        img.src = URL.createObjectURL(await r.blob());
        await img.decode();
        if (S.source) URL.revokeObjectURL(S.source.src);
        S.source = img;
        S.sourceKey = key;
      } catch (e) {
        showError(e.message);
      }
    }
  }
  paint();
}

// Size is in layer pixels: what one element measures on the screen at this zoom.
function showSizeOnScreen() {
  const hint = $('#size-on-screen');
  const size = S.params.find((p) => p.name === 'Size');
  if (!hint || !size || !S.image) return;
  const px = parseFloat(size.value) * S.scale;
  hint.textContent =
      `≈ ${px < 10 ? px.toFixed(1) : px.toFixed(0)} px on screen at ${Math.round(S.scale * 100)} %`;
  hint.title = `One element is ${parseFloat(size.value)} image pixels, ${px.toFixed(1)} screen pixels at ${Math.round(S.scale * 100)} %`;
}

// ---- 1:1 region -----------------------------------------------------------------------------------

async function showRegion(cx, cy) {
  S.regionAt = [cx, cy];
  const side = 256;
  const x = Math.max(0, Math.round(cx - side / 2));
  const y = Math.max(0, Math.round(cy - side / 2));
  try {
    const r = await call('/api/region', {}, { x, y, w: side, h: side });
    if (!r) return;
    const img = $('#region');
    const old = img.src;
    img.src = URL.createObjectURL(await r.blob());
    img.dataset.origin = r.headers.get('X-Dotwright-Origin');
    if (old) URL.revokeObjectURL(old);
  } catch (e) {
    showError(e.message);
  }
}

// ---- preset thumbnails ----------------------------------------------------------------------------

function buildPresets() {
  const row = $('#presets');
  row.textContent = '';
  const preset = S.params.find((p) => p.name === 'Color Preset');
  if (!preset) return;
  preset.items.forEach((item, i) => {
    if (item === '(-') return;
    // The picture stays hidden until a thumbnail has loaded and decoded: no broken or half-drawn image,
    // one label. A thumbnail that fails to load hides the picture again.
    const img = el('img', { alt: '' });
    img.addEventListener('load', () => img.classList.add('loaded'));
    img.addEventListener('error', () => img.classList.remove('loaded'));
    const tile = el('div', { class: 'preset', title: item, 'data-item': item, 'data-index': i + 1 },
                    el('div', { class: 'thumb' }, img), el('span', { textContent: item }));
    tile.addEventListener('click', () => change('Color Preset', item));
    row.append(tile);
  });
  const scrollBy = (d) => row.scrollBy({ left: d * row.clientWidth * 0.8 });
  $('#presets-left').onclick = () => scrollBy(-1);
  $('#presets-right').onclick = () => scrollBy(1);
  row.addEventListener('wheel', (e) => {
    if (Math.abs(e.deltaY) > Math.abs(e.deltaX)) { row.scrollLeft += e.deltaY; e.preventDefault(); }
  }, { passive: false });
}

function scheduleThumbs() {
  clearTimeout(scheduleThumbs.timer);
  scheduleThumbs.timer = setTimeout(refreshThumbs, 700);
}

async function refreshThumbs() {
  const round = ++S.thumbRound;
  window.dwStudio.thumbsDone = false;
  for (const tile of document.querySelectorAll('.preset')) {
    if (round !== S.thumbRound || S.playing) return;
    try {
      const r = await call('/api/thumb', {}, { preset: tile.dataset.index, t: S.time });
      if (!r || round !== S.thumbRound) return;
      const img = tile.querySelector('img');
      const old = img.src;
      img.src = URL.createObjectURL(await r.blob());
      if (old) URL.revokeObjectURL(old);
    } catch (e) {
      showError(e.message);
      return;
    }
  }
  window.dwStudio.thumbsDone = true;
}

// ---- masks ----------------------------------------------------------------------------------------

// Positions and times as the user can mean them: hundredths of a pixel, thousandths of a second. The
// effect gets exactly these values, so saved projects and exported command lines carry short numbers
// that read back the same picture (not 576.0000291511194 or 3.0833333333333295).
const tidy = (v, step) => Math.round(v / step) * step === 0 ? 0 : Number((Math.round(v / step) * step).toFixed(6));

function toImage(event) {
  const overlay = $('#overlay');
  const rect = overlay.getBoundingClientRect();
  const k = S.image.width / rect.width;
  return [tidy((event.clientX - rect.left) * k, 0.01), tidy((event.clientY - rect.top) * k, 0.01)];
}

function vertexOf(v) {
  return Array.isArray(v) ? { point: v, in: [0, 0], out: [0, 0] }
                          : { point: v.point, in: v.in || [0, 0], out: v.out || [0, 0] };
}

function tracePath(ctx, mask, k) {
  const vs = mask.vertices.map(vertexOf);
  if (!vs.length) return;
  ctx.moveTo(vs[0].point[0] * k, vs[0].point[1] * k);
  const n = mask.closed ? vs.length : vs.length - 1;
  for (let i = 0; i < n; i++) {
    const a = vs[i], b = vs[(i + 1) % vs.length];
    ctx.bezierCurveTo((a.point[0] + a.out[0]) * k, (a.point[1] + a.out[1]) * k,
                      (b.point[0] + b.in[0]) * k, (b.point[1] + b.in[1]) * k, b.point[0] * k, b.point[1] * k);
  }
}

function drawOverlay() {
  const overlay = $('#overlay');
  const ctx = overlay.getContext('2d');
  ctx.clearRect(0, 0, overlay.width, overlay.height);
  if (!S.image) return;
  const k = overlay.width / S.image.width;
  ctx.lineWidth = 1.5;
  for (const m of S.masks) {
    ctx.beginPath();
    tracePath(ctx, m, k);
    ctx.strokeStyle = '#ffd21f';
    ctx.stroke();
  }
  if (S.drawing) {
    ctx.beginPath();
    tracePath(ctx, { vertices: S.drawing.vertices, closed: false }, k);
    ctx.strokeStyle = '#4d9de0';
    ctx.stroke();
    for (const v of S.drawing.vertices) {
      ctx.fillStyle = '#4d9de0';
      ctx.fillRect(v.point[0] * k - 3, v.point[1] * k - 3, 6, 6);
    }
  }
}

async function sendMasks(masks) {
  ++S.previewSeq;  // a preview still on its way shows the old masks
  S.changeStarted = performance.now();
  // Kept at once, so a second edit made before the answer builds on this one.
  S.masks = masks;
  S.masksInFlight++;
  try {
    const r = await post('/api/masks', { masks });
    applyChangeAnswer(await r.json());
    afterChange();
  } catch (e) {
    showError(e.message);
    await refreshState();
  } finally {
    S.masksInFlight--;
  }
  syncWhenIdle();
}

function uniqueMaskName() {
  for (let i = S.masks.length + 1; ; i++) {
    const name = 'Mask ' + i;
    if (!S.masks.some((m) => m.name === name)) return name;
  }
}

function finishDrawing(closed) {
  const d = S.drawing;
  S.drawing = null;
  $('#finish-open').disabled = true;
  if (!d || d.vertices.length < 2) { drawOverlay(); return; }
  const mask = { name: uniqueMaskName(), mode: 'Add', inverted: false, closed, vertices: d.vertices };
  sendMasks([...S.masks, mask]);
}

// Outside drawing, a drag pans the view and a click (no drag) shows the 1:1 region there.
function setupOverlay() {
  const overlay = $('#overlay');
  const viewer = $('#viewer');
  let dragging = null;
  let pan = null;
  overlay.addEventListener('pointerdown', (event) => {
    if (!S.image) return;
    overlay.setPointerCapture(event.pointerId);
    if (!S.drawMode || event.button === 1) {
      pan = { x: event.clientX, y: event.clientY, left: viewer.scrollLeft, top: viewer.scrollTop, moved: false, at: toImage(event) };
      return;
    }
    const [x, y] = toImage(event);
    if (!S.drawing) S.drawing = { vertices: [] };
    const vs = S.drawing.vertices;
    const k = S.image.width / overlay.getBoundingClientRect().width;
    if (vs.length >= 3 && Math.hypot(vs[0].point[0] - x, vs[0].point[1] - y) < 8 * k) {
      finishDrawing(true);
      return;
    }
    const v = { point: [x, y], in: [0, 0], out: [0, 0] };
    vs.push(v);
    dragging = v;
    $('#finish-open').disabled = vs.length < 2;
    drawOverlay();
  });
  overlay.addEventListener('pointermove', (event) => {
    if (pan) {
      const dx = event.clientX - pan.x, dy = event.clientY - pan.y;
      if (!pan.moved && Math.hypot(dx, dy) < 4) return;
      pan.moved = true;
      overlay.classList.add('panning');
      viewer.scrollLeft = pan.left - dx;
      viewer.scrollTop = pan.top - dy;
      return;
    }
    if (!dragging) return;
    const [x, y] = toImage(event);
    dragging.out = [tidy(x - dragging.point[0], 0.01), tidy(y - dragging.point[1], 0.01)];
    dragging.in = [-dragging.out[0], -dragging.out[1]];
    drawOverlay();
  });
  overlay.addEventListener('pointerup', () => {
    if (pan && !pan.moved) showRegion(...pan.at);
    pan = null;
    dragging = null;
    overlay.classList.remove('panning');
  });
}

function renderMaskList() {
  const list = $('#mask-list');
  list.textContent = '';
  S.masks.forEach((m, i) => {
    const update = (patch) => sendMasks(S.masks.map((x, j) => (j === i ? { ...x, ...patch } : x)));
    const name = el('input', { type: 'text', value: m.name });
    name.addEventListener('change', () => update({ name: name.value }));
    const mode = el('select', { 'aria-label': 'Mode of ' + m.name });
    S.maskModes.forEach((n) => mode.append(el('option', { value: n, textContent: n })));
    mode.value = m.mode;
    mode.addEventListener('change', () => update({ mode: mode.value }));
    const inverted = el('input', { type: 'checkbox', checked: m.inverted });
    inverted.addEventListener('change', () => update({ inverted: inverted.checked }));
    const closed = el('input', { type: 'checkbox', checked: m.closed });
    closed.addEventListener('change', () => update({ closed: closed.checked }));
    const remove = el('button', { type: 'button', textContent: 'Delete' });
    remove.addEventListener('click', () => sendMasks(S.masks.filter((_, j) => j !== i)));
    list.append(el('div', { class: 'mask', 'data-mask': m.name }, name, remove,
                   el('label', {}, 'Mode ', mode), el('span'),
                   el('label', {}, inverted, ' Inverted'), el('label', {}, closed, ' Closed')));
  });
}

// ---- images, time, exports ------------------------------------------------------------------------

// Masks are drawn on the image's pixels: with masks on the current image, ask what becomes of them.
function askAboutMasks(file) {
  if (!S.masks.length) return Promise.resolve('drop');
  const dialog = $('#masks-dialog');
  const n = S.masks.length;
  $('#masks-question').textContent = `${n === 1 ? 'One mask was' : n + ' masks were'} drawn on ${S.image.name} ` +
    `(${S.image.width} × ${S.image.height}). Keep ${n === 1 ? 'it' : 'them'} on ${file.name}?`;
  dialog.returnValue = 'cancel';
  dialog.showModal();
  return new Promise((resolve) => dialog.addEventListener('close', () => resolve(dialog.returnValue || 'cancel'), { once: true }));
}

async function openFile(file) {
  const masks = await askAboutMasks(file);
  if (masks === 'cancel') return;
  await busy('reading ' + file.name + '…', async () => {
    try {
      const headers = { 'X-File-Name': encodeURIComponent(file.name) };
      if (masks === 'scaled') headers['X-Keep-Masks'] = 'scaled';
      const r = await call('/api/image', { method: 'POST', body: file, headers });
      S.imageSerial++;
      S.zoom = 'fit';
      useState(await r.json());
      if (S.before) await setBefore(true);
      setNote(masks === 'scaled' ? `${file.name}: the masks were scaled to the new image` : '');
      requestPreview();
      refreshThumbs();
    } catch (e) {
      showError(e.message);
    }
  });
}

function showTime() { $('#time-text').textContent = Number(S.time).toFixed(2) + ' s'; }

async function download(path, what) {
  try {
    const r = await call(path);
    if (!r) { setNote(what + ' cancelled'); return; }
    // The exact name is in filename*= (UTF-8, %-escaped); filename= holds a plain ASCII stand-in.
    const header = r.headers.get('Content-Disposition') || '';
    const exact = header.match(/filename\*=UTF-8''([^;\s]+)/);
    const plain = header.match(/filename="([^"]+)"/);
    const name = exact ? decodeURIComponent(exact[1]) : plain ? plain[1] : 'download';
    const a = el('a', { href: URL.createObjectURL(await r.blob()), download: name });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
  } catch (e) {
    showError(e.message);
  }
}

// The full-resolution image: a progress bar and Cancel while it renders.
async function saveImage() {
  const box = $('#export');
  const bar = $('#export-progress');
  $('#save-image').disabled = true;
  setNote('');  // a note of an earlier save (cancelled) is not this one's
  bar.value = 0;
  box.hidden = false;
  let polling = true;
  const started = performance.now();
  const poll = (async () => {
    while (polling) {
      try {
        const p = await (await call('/api/export/progress')).json();
        if (p.total) bar.value = p.done / p.total;
        if (polling) setStatus(`saving the image… ${Math.round(bar.value * 100)} %`);
      } catch (e) { /* the next poll tries again */ }
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
  })();
  try {
    await download('/api/export/image', 'Save image');
  } finally {
    polling = false;
    await poll;
    box.hidden = true;
    $('#save-image').disabled = false;
    restoreStatus();
    if (!$('#note').textContent.includes('cancelled'))
      setNote(`image saved in ${((performance.now() - started) / 1000).toFixed(1)} s`);
  }
}

async function showCommand() {
  try {
    const r = await call('/api/export/command');
    $('#command').textContent = await r.text();
  } catch (e) {
    showError(e.message);
  }
}

function useState(doc) {
  S.image = doc.image;
  S.fps = doc.fps;
  S.duration = doc.duration;
  S.time = doc.time;
  S.maskModes = doc.mask_modes;
  S.masks = doc.masks || [];
  S.version = doc.version;
  $('#image-info').textContent = `${doc.image.name} · ${doc.image.width} × ${doc.image.height} · ${doc.image.depth}`;
  $('#file').parentElement.title = `Images up to ${(doc.upload_pixels / 1e6).toLocaleString('en')} megapixels`;
  $('#upload-limit').textContent = `up to ${(doc.upload_pixels / 1e6).toLocaleString('en')} MP`;
  const time = $('#time');
  time.max = S.duration;
  time.step = 1 / S.fps;
  time.value = S.time;
  showTime();
  if (!widgets.size) {
    S.params = doc.parameters;
    buildControls(doc.parameters, S.masks.length > 0);
    buildPresets();
  }
  applyChangeAnswer(doc);
  layoutViewer();
}

async function refreshState() {
  try {
    useState(await (await call('/api/state')).json());
  } catch (e) {
    showError(e.message);
  }
}

function undoKeys(event) {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
  // Text fields keep their own undo; the number boxes of sliders undo the controls.
  if (event.target instanceof HTMLInputElement && event.target.type === 'text' &&
      !event.target.classList.contains('number'))
      return;
  const key = event.key.toLowerCase();
  if (key === 'z') act(event.shiftKey ? '/api/redo' : '/api/undo');
  else if (key === 'y') act('/api/redo');
  else return;
  event.preventDefault();
}

function setup() {
  $('#file').addEventListener('change', (e) => {
    const file = e.target.files[0];
    e.target.value = '';  // the same file again is a new choice
    if (file) openFile(file);
  });
  const viewer = $('#viewer');
  viewer.addEventListener('dragover', (e) => { e.preventDefault(); viewer.classList.add('dragging'); });
  viewer.addEventListener('dragleave', () => viewer.classList.remove('dragging'));
  viewer.addEventListener('drop', (e) => {
    e.preventDefault();
    viewer.classList.remove('dragging');
    if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
  });
  $('#resolution').addEventListener('change', () => requestPreview());
  $('#time').addEventListener('input', () => setTime(tidy(Number($('#time').value), 0.001)));
  $('#play').addEventListener('click', () => {
    S.playing = !S.playing;
    $('#play').textContent = S.playing ? 'Stop' : 'Play';
    $('#play').classList.toggle('active', S.playing);
    if (S.playing) requestPreview(); else scheduleThumbs();
  });
  document.querySelectorAll('[data-zoom]').forEach((b) => b.addEventListener('click', () => setZoom(b.dataset.zoom === 'fit' ? 'fit' : Number(b.dataset.zoom))));
  $('#before').addEventListener('click', () => setBefore(!S.before));
  $('#draw-mask').addEventListener('click', () => {
    S.drawMode = !S.drawMode;
    $('#draw-mask').classList.toggle('active', S.drawMode);
    if (!S.drawMode && S.drawing) finishDrawing(false);
  });
  $('#finish-open').addEventListener('click', () => finishDrawing(false));
  $('#undo').addEventListener('click', () => act('/api/undo'));
  $('#redo').addEventListener('click', () => act('/api/redo'));
  $('#reset-all').addEventListener('click', () => act('/api/reset'));
  $('#save-project').addEventListener('click', () => download('/api/export/project', 'Save project'));
  $('#save-image').addEventListener('click', saveImage);
  $('#export-cancel').addEventListener('click', () => post('/api/export/cancel').catch((e) => showError(e.message)));
  $('#save-masks').addEventListener('click', () => download('/api/export/masks', 'Save masks'));
  $('#show-command').addEventListener('click', showCommand);
  document.addEventListener('keydown', (e) => {
    undoKeys(e);
    if (e.key === 'b' && !e.ctrlKey && !e.metaKey && !(e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement)) setBefore(!S.before);
  });
  window.addEventListener('resize', () => { const ds = previewScale(); layoutViewer(); if (previewScale() !== ds) requestPreview(); });
  setupOverlay();
}

(async function start() {
  setup();
  await refreshState();
  await requestPreview();
  if (S.image) showRegion(S.image.width / 2, S.image.height / 2);
  window.dwStudio.ready = true;
  refreshThumbs();
})();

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
  if (response.status === 409) return null;  // overtaken by a newer request: its answer will come instead
  if (!response.ok) {
    let message = 'HTTP ' + response.status;
    try { message = (await response.json()).error || message; } catch (e) { /* not JSON */ }
    throw new Error(message);
  }
  return response;
}

const S = {
  params: [], image: null, masks: [], maskModes: [], fps: 24, duration: 10, time: 0,
  version: 0, previewSeq: 0, thumbRound: 0, playing: false,
  queue: new Map(), sending: false, changeStarted: null, changeVersion: 0,
  drawing: null, drawMode: false, masksInFlight: 0,
};

// What the page shows, for people and for the browser tests.
window.dwStudio = {
  ready: false,
  shown: { seq: 0, version: -1, hash: '', width: 0, height: 0 },
  latencies: [],
  errors: [],
  pending: () => S.queue.size + (S.sending ? 1 : 0) + S.masksInFlight,
  version: () => S.version,
  previewInFlight: false,
  thumbsDone: false,
};

function showError(message) {
  window.dwStudio.errors.push(message);
  const box = $('#error');
  box.textContent = message;
  box.hidden = false;
  clearTimeout(showError.timer);
  showError.timer = setTimeout(() => { box.hidden = true; }, 5000);
}

function setStatus(text) { $('#status').textContent = text; }

function hashBytes(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
  return (h >>> 0).toString(16).padStart(8, '0') + ':' + bytes.length;
}

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('data-')) e.setAttribute(k, v);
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
      p.items.forEach((item) => {
        select.append(item === '(-' ? el('option', { disabled: true, textContent: '──────' })
                                    : el('option', { value: item, textContent: item }));
      });
      select.addEventListener('change', () => send(select.value));
      set = (v) => { select.value = v; };
      inputs.push(select);
      break;
    }
    case 'float slider':
    case 'integer slider': {
      const step = p.kind === 'integer slider' ? 1 : Math.pow(10, -Math.min(p.decimals, 4));
      const range = el('input', { type: 'range', min: p.slider_range[0], max: p.slider_range[1], step });
      const number = el('input', { type: 'number', min: p.range[0], max: p.range[1], step });
      range.addEventListener('input', () => { number.value = range.value; send(range.value); });
      number.addEventListener('change', () => { range.value = number.value; send(number.value); });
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
      box.append(el('span', { class: 'hint', textContent: p.display_only ? 'display only' : p.kind }));
  }
  if (!box.childNodes.length) inputs.forEach((i) => box.append(i));
  inputs.forEach((i) => { i.setAttribute('aria-label', p.name); });
  return { box, set, disable: (off) => inputs.forEach((i) => { i.disabled = off; }) };
}

function buildControls(params) {
  const root = $('#controls');
  root.textContent = '';
  widgets.clear();
  const stack = [root];
  for (const p of params) {
    if (p.kind === 'layer') continue;
    if (p.kind === 'group start') {
      const body = el('div', { class: 'group-body' });
      const details = el('details', { class: 'group', 'data-group': p.name, open: !p.collapsed },
                         el('summary', { textContent: p.name }), body);
      stack[stack.length - 1].append(details);
      stack.push(body);
      continue;
    }
    if (p.kind === 'group end') {
      if (stack.length > 1) stack.pop();
      continue;
    }
    const w = makeWidget(p);
    const row = el('div', { class: 'control', 'data-name': p.name, 'data-group': p.group, 'data-kind': p.kind },
                   el('label', { textContent: p.name, title: p.name }), w.box);
    stack[stack.length - 1].append(row);
    widgets.set(p.name, { row, ...w });
  }
}

// Values and enabled states as the effect left them; a control with a change still queued keeps what the
// user is doing.
function applyParams(params) {
  S.params = params;
  for (const p of params) {
    const w = widgets.get(p.name);
    if (!w) continue;
    const enabled = p.enabled !== false;
    w.row.classList.toggle('disabled', !enabled);
    w.row.dataset.enabled = enabled ? 'yes' : 'no';
    w.disable(!enabled);
    if (p.value !== undefined && !S.queue.has(p.name)) w.set(p.value);
  }
  const preset = params.find((p) => p.name === 'Color Preset');
  document.querySelectorAll('.preset').forEach((e) => e.classList.toggle('current', preset && e.dataset.item === preset.value));
}

function applyChangeAnswer(doc) {
  S.version = doc.version;
  S.masks = doc.masks || [];
  applyParams(doc.parameters);
  renderMaskList();
  drawOverlay();
}

// ---- changes and the preview ----------------------------------------------------------------------

function change(name, value) {
  S.changeStarted = performance.now();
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
    const r = await call('/api/set', { method: 'POST', body: JSON.stringify({ name, value }) });
    applyChangeAnswer(await r.json());
  } catch (e) {
    showError(e.message);
    await refreshState();
  } finally {
    S.sending = false;
  }
  if (S.queue.size) pump();
  else {
    S.changeVersion = S.version;
    requestPreview();
    scheduleThumbs();
  }
}

function previewScale() {
  const ds = Number($('#resolution').value) || S.autoDownsample;
  return ds;
}

async function requestPreview() {
  const seq = ++S.previewSeq;
  window.dwStudio.previewInFlight = true;
  setStatus('rendering…');
  const started = S.changeStarted;
  try {
    const r = await call('/api/preview', {}, { t: S.time, ds: $('#resolution').value });
    if (!r || seq !== S.previewSeq) return;
    const version = Number(r.headers.get('X-Dotwright-Version'));
    const bytes = new Uint8Array(await r.arrayBuffer());
    if (seq !== S.previewSeq) return;
    const img = $('#preview');
    const old = img.src;
    img.src = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    await img.decode();
    if (old) URL.revokeObjectURL(old);
    sizePreview();
    // The 1:1 region follows the settings too.
    if (!S.playing && S.regionAt) showRegion(...S.regionAt);
    const shown = window.dwStudio.shown;
    Object.assign(shown, { seq, version, hash: hashBytes(bytes), width: img.naturalWidth, height: img.naturalHeight, time: S.time });
    if (started !== null && version >= S.changeVersion && S.queue.size === 0 && !S.sending) {
      const ms = performance.now() - started;
      window.dwStudio.latencies.push(ms);
      S.changeStarted = null;
      setStatus(`${img.naturalWidth} × ${img.naturalHeight} (1/${previewScale()}) in ${ms.toFixed(0)} ms`);
    } else {
      setStatus(`${img.naturalWidth} × ${img.naturalHeight} (1/${previewScale()})`);
    }
  } catch (e) {
    showError(e.message);
  } finally {
    if (seq === S.previewSeq) window.dwStudio.previewInFlight = false;
  }
  if (S.playing && seq === S.previewSeq) {
    S.time = (S.time + 1 / S.fps) % S.duration;
    $('#time').value = S.time;
    showTime();
    requestPreview();
  }
}

// The preview is drawn at the layer's full size on screen (scaled down only to fit), so sizes read true.
function sizePreview() {
  const img = $('#preview');
  const viewer = $('#viewer');
  if (!S.image || !img.naturalWidth) return;
  const fit = Math.min(1, (viewer.clientWidth - 16) / S.image.width, (viewer.clientHeight - 16) / S.image.height);
  img.style.width = Math.round(S.image.width * fit) + 'px';
  img.style.height = Math.round(S.image.height * fit) + 'px';
  const overlay = $('#overlay');
  overlay.width = img.clientWidth;
  overlay.height = img.clientHeight;
  overlay.style.left = img.offsetLeft + 'px';
  overlay.style.top = img.offsetTop + 'px';
  drawOverlay();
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
    const tile = el('div', { class: 'preset', title: item, 'data-item': item, 'data-index': i + 1 },
                    el('img', { alt: item }), el('span', { textContent: item }));
    tile.addEventListener('click', () => change('Color Preset', item));
    row.append(tile);
  });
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

function toImage(event) {
  const overlay = $('#overlay');
  const rect = overlay.getBoundingClientRect();
  const k = S.image.width / rect.width;
  return [(event.clientX - rect.left) * k, (event.clientY - rect.top) * k];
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
    const r = await call('/api/masks', { method: 'POST', body: JSON.stringify({ masks }) });
    applyChangeAnswer(await r.json());
    S.changeVersion = S.version;
    requestPreview();
    scheduleThumbs();
  } catch (e) {
    showError(e.message);
    await refreshState();
  } finally {
    S.masksInFlight--;
  }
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

function setupOverlay() {
  const overlay = $('#overlay');
  let dragging = null;
  overlay.addEventListener('pointerdown', (event) => {
    if (!S.image) return;
    const [x, y] = toImage(event);
    if (!S.drawMode) { showRegion(x, y); return; }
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
    overlay.setPointerCapture(event.pointerId);
    $('#finish-open').disabled = vs.length < 2;
    drawOverlay();
  });
  overlay.addEventListener('pointermove', (event) => {
    if (!dragging) return;
    const [x, y] = toImage(event);
    dragging.out = [x - dragging.point[0], y - dragging.point[1]];
    dragging.in = [-dragging.out[0], -dragging.out[1]];
    drawOverlay();
  });
  overlay.addEventListener('pointerup', () => { dragging = null; });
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

async function openFile(file) {
  setStatus('reading ' + file.name + '…');
  try {
    const r = await call('/api/image', { method: 'POST', body: file, headers: { 'X-File-Name': encodeURIComponent(file.name) } });
    useState(await r.json());
    requestPreview();
    refreshThumbs();
  } catch (e) {
    showError(e.message);
  }
}

function showTime() { $('#time-text').textContent = Number(S.time).toFixed(2) + ' s'; }

async function download(path) {
  try {
    const r = await call(path);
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
  S.autoDownsample = doc.preview_downsample;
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
    buildControls(doc.parameters);
    S.params = doc.parameters;
    buildPresets();
  }
  applyChangeAnswer(doc);
}

async function refreshState() {
  try {
    useState(await (await call('/api/state')).json());
  } catch (e) {
    showError(e.message);
  }
}

function setup() {
  $('#file').addEventListener('change', (e) => { if (e.target.files[0]) openFile(e.target.files[0]); });
  const viewer = $('#viewer');
  viewer.addEventListener('dragover', (e) => { e.preventDefault(); viewer.classList.add('dragging'); });
  viewer.addEventListener('dragleave', () => viewer.classList.remove('dragging'));
  viewer.addEventListener('drop', (e) => {
    e.preventDefault();
    viewer.classList.remove('dragging');
    if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
  });
  $('#resolution').addEventListener('change', () => requestPreview());
  $('#time').addEventListener('input', () => { S.time = Number($('#time').value); showTime(); requestPreview(); });
  $('#play').addEventListener('click', () => {
    S.playing = !S.playing;
    $('#play').textContent = S.playing ? 'Stop' : 'Play';
    $('#play').classList.toggle('active', S.playing);
    if (S.playing) requestPreview(); else scheduleThumbs();
  });
  $('#draw-mask').addEventListener('click', () => {
    S.drawMode = !S.drawMode;
    $('#draw-mask').classList.toggle('active', S.drawMode);
    if (!S.drawMode && S.drawing) finishDrawing(false);
  });
  $('#finish-open').addEventListener('click', () => finishDrawing(false));
  $('#save-project').addEventListener('click', () => download('/api/export/project'));
  $('#save-image').addEventListener('click', () => download('/api/export/image'));
  $('#save-masks').addEventListener('click', () => download('/api/export/masks'));
  $('#show-command').addEventListener('click', showCommand);
  window.addEventListener('resize', sizePreview);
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

// Browser tests of `dotwright studio`: the page in Debian's Chromium (headless), driven by playwright-core.
// Environment: DOTWRIGHT (the built command), DW_STUDIO_OUT (a folder for the files made), CHROMIUM (default
// /usr/bin/chromium), DW_STUDIO_SCREENSHOTS (optional: a folder to also save the page's pictures at 1280 x 720
// and 1920 x 1080 in, as docs/ shows them).
// Exit status 77 (skipped) only when playwright-core (npm ci) or the browser is missing.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, copyFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { decodePng } from './png.mjs';

const dotwright = process.env.DOTWRIGHT;
const out = process.env.DW_STUDIO_OUT || join(process.cwd(), 'studio_browser');
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
if (!dotwright || !existsSync(dotwright)) {
  console.error('DOTWRIGHT must name the built dotwright command');
  process.exit(1);
}
let playwright;
try {
  playwright = await import('playwright-core');
} catch (e) {
  console.log('skipped: playwright-core is not installed (run "npm ci" in tests/browser)');
  process.exit(77);
}
if (!existsSync(chromium)) {
  console.log(`skipped: no browser at ${chromium} (install Debian's chromium)`);
  process.exit(77);
}

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

function run(args, options = {}) {
  return execFileSync(dotwright, args, { encoding: 'utf8', ...options });
}

// Small images keep the suite quick; the 1920 x 1080 one is for the timing figure.
const small = join(out, 'card.png');
const big = join(out, 'card1080.png');
const dropped = join(out, 'dropped.png');
run(['render', '-q', '-o', small, '--card-size', '320x180', '--set', 'Blend with Original=100']);
run(['render', '-q', '-o', dropped, '--card-size', '200x120', '--set', 'Blend with Original=100']);
run(['render', '-q', '-o', big, '--card-size', '1920x1080', '--set', 'Blend with Original=100']);
const table = JSON.parse(run(['params', '--json'])).parameters;

let server, browser, context, page, address;

// `dotwright studio IMAGE` with `env` added; resolves with the process and the page's address.
async function startStudio(image, env = {}) {
  const child = spawn(dotwright, ['studio', image], { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  child.exited = false;
  child.on('exit', () => { child.exited = true; });
  const at = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      const m = text.match(/dotwright studio: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})/);
      if (m) resolve(m[1]);
    });
    child.on('exit', (code) => reject(new Error(`dotwright studio ended with ${code}: ${text}`)));
  });
  return { child, at };
}

async function stopStudio(child) {
  if (!child || child.exited) return;
  const ended = new Promise((resolve) => child.on('exit', resolve));
  child.kill('SIGINT');
  await ended;
}

// A page of the browser on a studio's address, once it shows its first picture.
async function openPage(at) {
  const p = await context.newPage();
  // Generous waits: the suite runs beside other heavy tests on a small machine, where a preview can
  // take many seconds; a real hang still fails.
  p.setDefaultTimeout(120000);
  p.on('pageerror', (e) => console.error('page error:', e.message));
  await p.goto(at);
  await p.waitForFunction(() => window.dwStudio && window.dwStudio.ready && window.dwStudio.shown.seq > 0);
  return p;
}

before(async () => {
  ({ child: server, at: address } = await startStudio(small));
  browser = await playwright.chromium.launch({ executablePath: chromium, args: ['--no-sandbox'], headless: true });
  context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1500, height: 900 } });
  page = await openPage(address);
});

after(async () => {
  if (browser) await browser.close();
  await stopStudio(server);
});

// Waits until every change is applied and the preview of the last one is on the page.
async function settled() {
  await page.waitForFunction(() => {
    const s = window.dwStudio;
    return s.pending() === 0 && !s.previewInFlight && s.shown.version === s.version();
  }, null, { timeout: 120000 });
  return page.evaluate(() => ({ ...window.dwStudio.shown }));
}

async function api(path) {
  return page.evaluate(async (p) => {
    const token = new URLSearchParams(location.search).get('token');
    const r = await fetch(p + (p.includes('?') ? '&' : '?') + 'token=' + token);
    return r.json();
  }, path);
}

async function saveDownload(button, name, suggested) {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  if (suggested) assert.equal(download.suggestedFilename(), suggested, 'the name the server gives');
  const path = join(out, name);
  await download.saveAs(path);
  return path;
}

function samePixels(a, b, what) {
  const x = decodePng(readFileSync(a));
  const y = decodePng(readFileSync(b));
  assert.deepEqual([x.width, x.height, x.depth, x.channels], [y.width, y.height, y.depth, y.channels], what);
  assert.ok(x.pixels.equals(y.pixels), `${what}: the pixels differ`);
  return x;
}

async function setSize(value) {
  await page.fill('.control[data-name="Size"] input.number', String(value));
  await page.press('.control[data-name="Size"] input.number', 'Enter');
}

test('the page lists every control of the module with its group and collapsed state', async () => {
  assert.equal(await page.$eval('#upload-limit', (e) => e.textContent), 'up to 40 MP', 'the page states its image limit');
  // Before any thumbnail arrives: no broken-image icon and one label per preset.
  const early = await page.$$eval('.preset', (tiles) => tiles.map((t) => ({
    text: t.innerText.trim(), shown: [...t.querySelectorAll('img')].filter((i) => getComputedStyle(i).visibility !== 'hidden' && !i.complete).length,
    alts: [...t.querySelectorAll('img')].map((i) => i.alt).join('') })));
  for (const t of early) {
    assert.equal(t.text.split('\n').length, 1, `one label on "${t.text}"`);
    assert.equal(t.alts, '', 'no alt text to show beside the label');
    assert.equal(t.shown, 0, 'no image shown before it has loaded');
  }
  const maskGroups = ['Mask Shape & Feather', 'Edge Elements'];
  for (const p of table) {
    if (p.kind === 'layer' || p.kind === 'group end') continue;
    if (p.kind === 'group start') {
      const open = await page.$eval(`details[data-group="${p.name}"]`, (d) => d.open);
      assert.equal(open, !p.collapsed && !maskGroups.includes(p.name), `group ${p.name} starts open or closed`);
      continue;
    }
    if (p.display_only) {
      // The header control shows the effect's own drawing, not a placeholder text.
      await page.waitForFunction((n) => { const i = document.querySelector(`.control.art[data-name="${n}"] img`); return i && i.naturalWidth > 0; }, p.name);
      const text = await page.$eval(`.control.art[data-name="${p.name}"]`, (r) => r.innerText.trim());
      assert.equal(text, '', 'no words in place of the header');
      continue;
    }
    const found = await page.$$eval(`.control[data-name="${p.name.replace(/"/g, '\\"')}"]`, (rows) =>
      rows.map((r) => ({ group: r.closest('details') ? r.closest('details').dataset.group : '', kind: r.dataset.kind })));
    assert.equal(found.length, 1, `one control for "${p.name}"`);
    assert.deepEqual(found[0], { group: p.group, kind: p.kind }, `"${p.name}" sits in its group`);
    // Each control says what it does: in its label's tooltip, and each popup item in its option's.
    assert.ok(p.description, `"${p.name}" has a description`);
    const tips = await page.$eval(`.control[data-name="${p.name}"]`, (r) => ({
      label: r.querySelector('label').title, items: [...r.querySelectorAll('option:not([disabled])')].map((o) => o.title) }));
    assert.equal(tips.label, p.description, `"${p.name}" label tooltip`);
    if (p.kind === 'popup')
      assert.deepEqual(tips.items, p.items.map((item, i) => [item, p.item_descriptions[i]]).filter(([item]) => item !== '(-').map(([, d]) => d));
    if (p.kind.endsWith('slider')) {
      const shown = await page.$eval(`.control[data-name="${p.name}"] input.number`, (i) => i.value);
      assert.equal(Number(shown), parseFloat(p.value), `"${p.name}" shows its value ${p.value}`);
      assert.notEqual(shown, '');
    }
  }
  const count = await page.$$eval('.control:not(.art)', (rows) => rows.length);
  assert.equal(count, table.filter((p) => !['layer', 'group start', 'group end'].includes(p.kind) && !p.display_only).length);
  // The preset row: one thumbnail per colour preset, rendered on the image.
  const presets = table.find((p) => p.name === 'Color Preset').items.filter((i) => i !== '(-');
  await page.waitForFunction(() => window.dwStudio.thumbsDone, null, { timeout: 30000 });
  const thumbs = await page.$$eval('.preset img', (imgs) => imgs.map((i) => i.naturalWidth));
  assert.equal(thumbs.length, presets.length);
  assert.ok(thumbs.every((w) => w > 0), 'every preset thumbnail loaded');
});

test('the help line says what the control under the pointer does, and what its chosen item does', async () => {
  const pattern = table.find((p) => p.name === 'Pattern');
  await page.hover('.control[data-name="Pattern"] label');
  const text = await page.$eval('#help', (e) => e.textContent);
  const i = pattern.items.indexOf(pattern.value);
  assert.equal(text, `Pattern: ${pattern.description} — ${pattern.value}: ${pattern.item_descriptions[i]}`);
  await page.hover('.control[data-name="Size"] label');
  assert.equal(await page.$eval('#help', (e) => e.textContent), `Size: ${table.find((p) => p.name === 'Size').description}`);
});

test('choosing Pattern=Grain greys out the controls the effect disables', async () => {
  const before = await page.$eval('.control[data-name="Element Shape"]', (r) => r.dataset.enabled);
  assert.equal(before, 'yes');
  await page.selectOption('.control[data-name="Pattern"] select', 'Grain');
  await settled();
  const expected = JSON.parse(run(['params', '--json', '--set', 'Pattern=Grain'])).parameters;
  for (const p of expected) {
    if (p.enabled === undefined || p.display_only || ['group start', 'layer'].includes(p.kind)) continue;
    const shown = await page.$eval(`.control[data-name="${p.name}"]`, (r) => ({
      enabled: r.dataset.enabled,
      inputsDisabled: [...r.querySelectorAll('input, select')].map((i) => i.disabled),
    }));
    assert.equal(shown.enabled, p.enabled ? 'yes' : 'no', `"${p.name}" enabled state`);
    assert.ok(shown.inputsDisabled.every((d) => d === !p.enabled), `"${p.name}" inputs follow the state`);
  }
  for (const name of ['Element Shape', 'Element Aspect', 'Element Rotation'])
    assert.equal(expected.find((p) => p.name === name).enabled, false, `${name} is an element control Grain disables`);
  await page.selectOption('.control[data-name="Pattern"] select', 'Grid Dots Angle');
  await settled();
});

test('changing Size changes the preview', async () => {
  const first = await settled();
  await setSize(30);
  const second = await settled();
  assert.notEqual(second.hash, first.hash);
  assert.ok(second.version > first.version);
  await setSize(16);
  const third = await settled();
  assert.equal(third.hash, first.hash, 'back to the first value gives the first picture');
});

test('a length typed as a share of the frame is set in pixels, shown at its size on screen; a share elsewhere is refused', async () => {
  const sizeBox = `.control[data-name="Size"] input.number`;
  const hint = () => page.$eval('#size-on-screen', (e) => e.textContent);
  // 5 % of the 320 x 180 image's shorter side is 9 pixels.
  await setSize('5%');
  await page.waitForFunction((sel) => document.querySelector(sel).value === '9', sizeBox);
  await settled();
  assert.equal((await api('/api/state')).parameters.find((p) => p.name === 'Size').value, '9.0');
  assert.equal(await hint(), '≈ 9.0 px on screen at 100 %');
  await page.click('[data-zoom="2"]');
  await page.waitForFunction(() => window.dwStudio.view().scale === 2);
  assert.equal(await hint(), '≈ 18 px on screen at 200 %');
  await page.click('[data-zoom="fit"]');
  await settled();
  // A share on a control that is no length in pixels: refused in the note line, nothing changed.
  const values = async () => (await api('/api/state')).parameters.map((p) => [p.name, p.value]);
  const before = await values();
  // Drift is in pixels per second, not a length: typed into its box as a user would.
  const name = 'Drift X (px/sec)';
  const shown = await page.$eval(`${row(name)} input.number`, (i) => i.value);
  await page.$eval(`${row(name)} input.number`, (i) => {
    i.value = '5%';
    i.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await page.waitForFunction((n) => document.querySelector('#note').textContent.startsWith(`"${n}" is not a length in pixels`), name);
  await settled();
  await page.waitForFunction(([sel, v]) => document.querySelector(sel).value === v, [`${row(name)} input.number`, shown]);
  assert.deepEqual(await values(), before, 'nothing changed');
  await setSize(16);
  await settled();
});

test('a quick series of changes ends showing the last one', async () => {
  const abortedBefore = (await api('/api/state')).aborted;
  // Every value as its own input event, as fast as the page takes them.
  await page.$eval('.control[data-name="Size"] input[type=range]', (range) => {
    for (let v = 8; v <= 40; v += 2) {
      range.value = String(v);
      range.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  const shown = await settled();
  const state = await api('/api/state');
  assert.equal(state.parameters.find((p) => p.name === 'Size').value, '40.0');
  assert.equal(await page.$eval('.control[data-name="Size"] input.number', (i) => i.value), '40');
  // The picture shown is the one the server renders for Size=40 now.
  const fresh = await page.evaluate(async () => {
    const token = new URLSearchParams(location.search).get('token');
    const bytes = new Uint8Array(await (await fetch('/api/preview?token=' + token)).arrayBuffer());
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193);
    return (h >>> 0).toString(16).padStart(8, '0') + ':' + bytes.length;
  });
  assert.equal(shown.hash, fresh);
  console.log(`quick series: ${state.aborted - abortedBefore} renders aborted for newer changes`);
});

test('the time slider moves a drifting pattern', async () => {
  await page.click('details[data-group="Pattern Options"] > summary');
  await page.fill('.control[data-name="Drift X (px/sec)"] input.number', '40');
  await page.press('.control[data-name="Drift X (px/sec)"] input.number', 'Enter');
  const at0 = await settled();
  await page.$eval('#time', (t) => { t.value = '0.5'; t.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.waitForFunction(() => window.dwStudio.shown.time === 0.5 && !window.dwStudio.previewInFlight);
  const at05 = await page.evaluate(() => ({ ...window.dwStudio.shown }));
  assert.notEqual(at05.hash, at0.hash);
});

const row = (name) => `.control[data-name="${name}"]`;
const sizeShown = () => page.$eval(`${row('Size')} input.number`, (i) => i.value);
const note = () => page.$eval('#note', (e) => e.textContent);

async function moveTime(t) {
  await page.$eval('#time', (e, v) => { e.value = String(v); e.dispatchEvent(new Event('input', { bubbles: true })); }, t);
  await page.waitForFunction((v) => Math.abs(window.dwStudio.view().time - v) < 1e-9, t);
  await settled();
}

test('keyframes: values at the current time, the animated mark, add, move to, delete, and a note for each keyframe an edit makes', async () => {
  await moveTime(0);
  await setSize(10);
  await settled();
  assert.equal(await page.$eval(row('Size'), (r) => r.classList.contains('animated')), false);
  await page.click(`${row('Size')} button.stopwatch`);
  await page.waitForFunction((sel) => document.querySelector(sel).dataset.keyframes === '1', row('Size'));
  assert.match(await note(), /^Size: keyframe added at 0\.00 s/);
  // Typing a value at another time makes a keyframe there, and the page says so.
  await moveTime(1);
  await setSize(30);
  const at1 = await settled();
  await page.waitForFunction((sel) => document.querySelector(sel).dataset.keyframes === '2', row('Size'));
  assert.match(await note(), /^Size: keyframe added at 1\.00 s \(2 keyframes\)/);
  // Between the keys the box shows the value there, not the first key's.
  await moveTime(0.5);
  await page.waitForFunction(() => document.querySelector('.control[data-name="Size"] input.number').value === '20');
  assert.equal(await page.$eval(row('Size'), (r) => r.classList.contains('on-key')), false);
  // Previous and next keyframe move the time; the picture follows.
  await page.click(`${row('Size')} button.key-next`);
  await page.waitForFunction(() => window.dwStudio.view().time === 1);
  assert.equal((await settled()).hash, at1.hash, 'at the key the picture is the one made there');
  assert.equal(await page.$eval(row('Size'), (r) => r.classList.contains('on-key')), true);
  await page.click(`${row('Size')} button.key-prev`);
  await page.waitForFunction(() => window.dwStudio.view().time === 0);
  await page.waitForFunction(() => document.querySelector('.control[data-name="Size"] input.number').value === '10');
  // The diamond removes the key here; the stopwatch ends the animation keeping the value at the time.
  await page.click(`${row('Size')} button.key-toggle`);
  await page.waitForFunction((sel) => document.querySelector(sel).dataset.keyframes === '1', row('Size'));
  assert.match(await note(), /^Size: keyframe at 0\.00 s removed/);
  await page.click(`${row('Size')} button.stopwatch`);
  await page.waitForFunction((sel) => !document.querySelector(sel).classList.contains('animated'), row('Size'));
  assert.match(await note(), /^Size: animation off, 1 keyframe removed; the value 30\.0 holds/);
  const state = await api('/api/state');
  assert.equal(state.parameters.find((p) => p.name === 'Size').keyframes, undefined);
  await setSize(16);
  await settled();
});

test('changes and moves of the time fired in a row end with the server\'s values at the page\'s time', async () => {
  // Size animated from 10 at 0 s to 30 at 1 s: its value tells which time the page's controls belong to.
  await moveTime(0);
  await setSize(10);
  await settled();
  await page.click(`${row('Size')} button.stopwatch`);
  await page.waitForFunction((sel) => document.querySelector(sel).dataset.keyframes === '1', row('Size'));
  await moveTime(1);
  await setSize(30);
  await page.waitForFunction((sel) => document.querySelector(sel).dataset.keyframes === '2', row('Size'));
  await settled();
  // Each round: a change of another control, then the time moved before its answer is back.
  for (const [blend, t] of [[10, 0.25], [0, 0.75], [20, 0.5], [5, 1], [0, 0.125], [15, 0.875]]) {
    await page.evaluate(([b, to]) => {
      const range = document.querySelector('.control[data-name="Blend with Original"] input[type=range]');
      range.value = String(b);
      range.dispatchEvent(new Event('input', { bubbles: true }));
      const time = document.querySelector('#time');
      time.value = String(to);
      time.dispatchEvent(new Event('input', { bubbles: true }));
    }, [blend, t]);
    await settled();
    const state = await api('/api/state');
    assert.equal(state.time, t, 'the server is at the page\'s time');
    const size = state.parameters.find((p) => p.name === 'Size').value;
    assert.equal(parseFloat(size), 10 + 20 * t, `Size at ${t} s`);
    assert.equal(Number(await sizeShown()), parseFloat(size), `the page shows Size at ${t} s`);
  }
  await page.click(`${row('Size')} button.stopwatch`);
  await page.waitForFunction((sel) => !document.querySelector(sel).classList.contains('animated'), row('Size'));
  await moveTime(0);
  await setSize(16);
  await page.$eval(`${row('Blend with Original')} button.reset`, (b) => b.click());  // in a closed group
  await settled();
});

test('undo and redo of control changes (buttons and keys), reset of one control and of the whole effect', async () => {
  const value = async (name) => (await api('/api/state')).parameters.find((p) => p.name === name).value;
  await setSize(33);
  await settled();
  await page.selectOption(`${row('Pattern')} select`, 'Crosshatch');
  await settled();
  await page.click(`${row('Pattern')} label`);  // keys go to the page, not a field
  await page.keyboard.press('Control+z');
  await page.waitForFunction(() => document.querySelector('.control[data-name="Pattern"] select').value === 'Grid Dots Angle');
  await page.keyboard.press('Control+z');
  await page.waitForFunction(() => document.querySelector('.control[data-name="Size"] input.number').value === '16');
  await page.keyboard.press('Control+Shift+Z');
  await page.waitForFunction(() => document.querySelector('.control[data-name="Size"] input.number').value === '33');
  await page.click('#redo');
  await page.waitForFunction(() => document.querySelector('.control[data-name="Pattern"] select').value === 'Crosshatch');
  assert.equal(await page.$eval('#redo', (b) => b.disabled), true, 'nothing left to redo');
  await settled();
  // Reset of one control; a supervised one reacts as to a user's choice (the preset fills the inks).
  await page.click(`${row('Size')} button.reset`);
  await page.waitForFunction(() => document.querySelector('.control[data-name="Size"] input.number').value === '16');
  await page.selectOption(`${row('Color Preset')} select`, 'Blueprint');
  await settled();
  const blueprintInk = await value('Ink 1');
  await page.click(`${row('Color Preset')} button.reset`);
  await settled();
  assert.equal(await value('Color Preset'), 'Black on White');
  assert.notEqual(await value('Ink 1'), blueprintInk, 'the preset put its own inks back');
  await page.click('#reset-all');
  await settled();
  const defaults = (await api('/api/state')).parameters.filter((p) => p.value !== undefined && p.value !== p.default && p.kind !== 'point');
  assert.deepEqual(defaults.map((p) => p.name), [], 'every control at its default');
  await page.click('#undo');
  await page.waitForFunction(() => document.querySelector('.control[data-name="Pattern"] select').value === 'Crosshatch');
  await page.click('#reset-all');
  await settled();
});

test('the exported project and command line render, through dotwright render, exactly the page\'s full-resolution export', async () => {
  await page.selectOption('.control[data-name="Color Preset"] select', 'Comic Red');
  await settled();
  const project = await saveDownload('#save-project', 'look.json', 'card-look.json');
  const image = await saveDownload('#save-image', 'page.png');
  run(['render', project, '-q', '-o', join(out, 'cli.png')]);
  const decoded = samePixels(image, join(out, 'cli.png'), 'project render');
  assert.deepEqual([decoded.width, decoded.height], [320, 180]);
  await page.click('#show-command');
  await page.waitForFunction(() => document.querySelector('#command').textContent.startsWith('dotwright render'));
  const command = await page.$eval('#command', (e) => e.textContent.trim());
  // -q before the words: the image comes last, after "--".
  const words = command.replace(/^dotwright render /, '');
  execFileSync('bash', ['-c', `"$DW" render -q ${words}`], { cwd: out, env: { ...process.env, DW: dotwright } });
  samePixels(image, join(out, 'card-halftone.png'), `command line: ${command}`);
});

test('a time picked on the slider is kept in milliseconds and exported as a short number', async () => {
  // 7 / 24 s: as a binary fraction it prints with 16 digits; the page keeps milliseconds.
  await page.$eval('#time', (t) => { t.value = String(7 / 24); t.dispatchEvent(new Event('input')); });
  await settled();
  await page.click('#show-command');
  // The command line follows the time once the page has it.
  await page.waitForFunction(() => / --time 0\.292( |$)/.test(document.querySelector('#command').textContent));
  const command = await page.$eval('#command', (e) => e.textContent.trim());
  assert.equal(command.match(/ --time (\S+)/)[1], '0.292', command);
  await page.$eval('#time', (t) => { t.value = '0'; t.dispatchEvent(new Event('input')); });
  await settled();
});

test('a mask drawn on the canvas reaches the render', async () => {
  const unmasked = await settled();
  const box = await page.$eval('#overlay', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  const at = (fx, fy) => [box.x + box.w * fx, box.y + box.h * fy];
  await page.click('#draw-mask');
  // A closed path: three corners and a curved one (dragged handles), closed on its first point.
  for (const [fx, fy] of [[0.2, 0.2], [0.6, 0.25], [0.55, 0.8]]) await page.mouse.click(...at(fx, fy));
  await page.mouse.move(...at(0.25, 0.7));
  await page.mouse.down();
  await page.mouse.move(...at(0.15, 0.6), { steps: 4 });
  await page.mouse.up();
  await page.mouse.click(...at(0.2, 0.2));
  await page.waitForFunction(() => document.querySelectorAll('.mask').length === 1);
  const masked = await settled();
  assert.notEqual(masked.hash, unmasked.hash, 'the mask changes the preview');
  // An open path with a curved vertex, finished by the button.
  await page.mouse.click(...at(0.7, 0.2));
  await page.mouse.move(...at(0.8, 0.5));
  await page.mouse.down();
  await page.mouse.move(...at(0.9, 0.6), { steps: 4 });
  await page.mouse.up();
  await page.click('#finish-open');
  await page.click('#draw-mask');
  await page.waitForFunction(() => document.querySelectorAll('.mask').length === 2);
  await settled();
  // Inverted and a mode, through the mask list.
  await page.check('.mask[data-mask="Mask 1"] input[type=checkbox] >> nth=0');
  await settled();
  await page.selectOption('.mask[data-mask="Mask 2"] select', 'Subtract');
  await settled();

  const masksFile = await saveDownload('#save-masks', 'masks.json');
  const masks = JSON.parse(readFileSync(masksFile, 'utf8')).masks;
  assert.equal(masks.length, 2);
  assert.deepEqual(masks.map((m) => [m.closed, m.inverted, m.mode]), [[true, true, 'Add'], [false, false, 'Subtract']]);
  assert.equal(masks[0].vertices.length, 4);
  assert.ok(masks[0].vertices.some((v) => !Array.isArray(v) && (v.out[0] !== 0 || v.out[1] !== 0)), 'a curved vertex');
  assert.ok(masks[1].vertices.some((v) => !Array.isArray(v)), 'the open path has a curved vertex');
  // Drawn positions are hundredths of a pixel: no float noise in what the page saves.
  const numbers = JSON.stringify(masks).match(/-?\d+(\.\d+)?/g);
  assert.ok(numbers.every((n) => !/\.\d{3,}/.test(n)), `short mask numbers: ${numbers.filter((n) => /\.\d{3,}/.test(n))}`);

  const project = await saveDownload('#save-project', 'masked.json');
  const image = await saveDownload('#save-image', 'masked-page.png');
  run(['render', project, '-q', '-o', join(out, 'masked-cli.png')]);
  samePixels(image, join(out, 'masked-cli.png'), 'masked project render');
  // The masks file on its own, with the settings as they were, renders the same as well.
  const settings = JSON.parse(readFileSync(project, 'utf8'));
  delete settings.masks;
  writeFileSync(join(out, 'unmasked.json'), JSON.stringify(settings));
  run(['render', join(out, 'unmasked.json'), '--mask', masksFile, '-q', '-o', join(out, 'masks-file.png')]);
  samePixels(image, join(out, 'masks-file.png'), 'render with the saved masks file');
  run(['render', join(out, 'unmasked.json'), '-q', '-o', join(out, 'no-masks.png')]);
  assert.throws(() => samePixels(image, join(out, 'no-masks.png'), 'without the masks'), /pixels differ/);

});

async function dropFile(path, name) {
  const data = readFileSync(path).toString('base64');
  await page.evaluate(([b64, n]) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], n, { type: 'image/png' }));
    document.querySelector('#viewer').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, [data, name]);
}

test('a refused upload leaves the status line free', async () => {
  const errors = await page.evaluate(() => window.dwStudio.errors.length);
  await page.setInputFiles('#file', { name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not an image at all') });
  await page.click('#masks-dialog button[value=scaled]');
  await page.waitForFunction((n) => window.dwStudio.errors.length > n, errors);
  assert.match(await page.evaluate(() => window.dwStudio.errors.at(-1)), /notes\.png/);
  assert.doesNotMatch(await page.$eval('#status', (e) => e.textContent), /reading/);
  assert.equal(await page.$$eval('.mask', (m) => m.length), 2, 'the masks are still there');
});

test('an image dropped on the page replaces the layer, asking first what becomes of the masks', async () => {
  await dropFile(dropped, 'dropped.png');
  await page.waitForSelector('#masks-dialog[open]');
  assert.match(await page.$eval('#masks-question', (e) => e.textContent), /2 masks were drawn on card\.png \(320 × 180\)/);
  await page.click('#masks-dialog button[value=drop]');
  await page.waitForFunction(() => document.querySelector('#image-info').textContent.startsWith('dropped.png · 200 × 120'));
  const shown = await settled();
  assert.deepEqual([shown.width, shown.height], [200, 120]);
  assert.equal(await page.$$eval('.mask', (m) => m.length), 0, 'the new image starts without masks');
  assert.deepEqual((await api('/api/state')).masks, []);
});

test('zoom (fit, 100 %, 200 %), pan by dragging, and before / after', async () => {
  const view = () => page.evaluate(() => window.dwStudio.view());
  await page.click('[data-zoom="2"]');
  await page.waitForFunction(() => window.dwStudio.view().scale === 2);
  let shown = await settled();
  assert.deepEqual([shown.width, shown.height], [200, 120], 'enlarged views render at full resolution');
  assert.equal(await page.$eval('#picture', (c) => c.style.width), '400px');
  await page.click('[data-zoom="1"]');
  await page.waitForFunction(() => window.dwStudio.view().scale === 1);
  await page.click('[data-zoom="fit"]');
  await page.waitForFunction(() => window.dwStudio.view().zoom === 'fit');
  assert.equal((await view()).scale, 1, 'fit never enlarges');
  // Pan: a drag moves the view of an image larger than the viewer.
  await page.click('[data-zoom="2"]');
  await page.setViewportSize({ width: 1000, height: 500 });
  await page.waitForFunction(() => document.querySelector('#viewer').scrollWidth > document.querySelector('#viewer').clientWidth);
  const box = await page.$eval('#viewer', (v) => { const r = v.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: v.scrollLeft }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(box.x + 60, box.y, { steps: 5 });
  await page.mouse.up();
  assert.equal(await page.$eval('#viewer', (v) => v.scrollLeft), Math.max(0, box.left - 60), 'dragging right shows more of the left');
  await page.setViewportSize({ width: 1500, height: 900 });
  await page.click('[data-zoom="fit"]');
  await settled();
  // Before shows the image without the effect; After the effect again.
  const canvasHash = () => page.$eval('#picture', (c) => c.toDataURL().length + ':' + c.toDataURL().slice(-200));
  const after = await canvasHash();
  await page.click('#before');
  await page.waitForFunction(() => document.querySelector('#viewer').classList.contains('before'));
  await page.waitForFunction((h) => { const c = document.querySelector('#picture'); return c.toDataURL().length + ':' + c.toDataURL().slice(-200) !== h; }, after);
  await page.click('#before');
  await page.waitForFunction((h) => { const c = document.querySelector('#picture'); return c.toDataURL().length + ':' + c.toDataURL().slice(-200) === h; }, after);
});

test('the layout at 1280 x 720 and 1920 x 1080: colour controls in view, every preset reachable', async () => {
  await page.setInputFiles('#file', join(process.cwd(), '../../examples/coffee.png'));
  await page.waitForFunction(() => document.querySelector('#image-info').textContent.startsWith('coffee.png'));
  await page.selectOption(`${row('Color Preset')} select`, 'Riso Blue + Pink');
  await setSize(9);
  await settled();
  // The page as it opens on this session (the groups earlier tests opened closed again).
  await page.reload();
  await page.waitForFunction(() => window.dwStudio && window.dwStudio.ready && window.dwStudio.shown.seq > 0);
  for (const [width, height] of [[1280, 720], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    await page.click('[data-zoom="fit"]');
    await settled();
    await page.waitForFunction(() => window.dwStudio.thumbsDone, null, { timeout: 60000 });
    // Every control of the Color group lies inside the controls panel without scrolling it.
    const hidden = await page.$$eval('.control[data-group="Color"]', (rows) => {
      const panel = document.querySelector('#controls').getBoundingClientRect();
      return rows.filter((r) => r.getBoundingClientRect().bottom > panel.bottom || r.getBoundingClientRect().bottom > innerHeight)
                 .map((r) => r.dataset.name);
    });
    assert.deepEqual(hidden, [], `colour controls below the fold at ${width} x ${height}`);
    assert.equal(await page.$eval('#controls', (c) => c.scrollTop), 0);
    // The last preset comes into view with the row's arrow.
    const last = '.preset:last-child';
    for (let i = 0; i < 12; i++) {
      const inView = await page.$eval(last, (t) => {
        const r = t.getBoundingClientRect(), row = document.querySelector('#presets').getBoundingClientRect();
        return r.right <= row.right + 1 && r.left >= row.left - 1;
      });
      if (inView) break;
      await page.click('#presets-right');
      await page.waitForTimeout(400);
    }
    assert.ok(await page.$eval(last, (t) => { const r = t.getBoundingClientRect(); return r.right <= document.querySelector('#presets').getBoundingClientRect().right + 1; }), 'the last preset can be brought into view');
    await page.$eval('#presets', (r) => { r.style.scrollBehavior = 'auto'; r.scrollLeft = 0; r.style.scrollBehavior = ''; });
    const shot = join(out, `studio-${width}x${height}.png`);
    await page.screenshot({ path: shot });
    if (process.env.DW_STUDIO_SCREENSHOTS) copyFileSync(shot, join(process.env.DW_STUDIO_SCREENSHOTS, `studio-${width}x${height}.png`));
  }
  await page.setViewportSize({ width: 1500, height: 900 });
  await page.click('[data-zoom="fit"]');
});

test('time from a control change to the new preview of a 1920 x 1080 image (figure for bench/README.md)', async () => {
  await page.setInputFiles('#file', big);
  await page.waitForFunction(() => document.querySelector('#image-info').textContent.startsWith('card1080.png · 1920 × 1080'));
  await settled();
  await page.waitForFunction(() => window.dwStudio.thumbsDone, null, { timeout: 30000 });
  const times = [];
  for (const size of [20, 24, 28, 32, 36, 40, 44, 48]) {
    await page.waitForTimeout(800);  // the thumbnails refresh after a change: let them finish first
    await page.waitForFunction(() => window.dwStudio.thumbsDone, null, { timeout: 30000 });
    const count = await page.evaluate(() => window.dwStudio.latencies.length);
    await setSize(size);
    const shown = await settled();
    assert.deepEqual([shown.width, shown.height], [960, 540], 'auto preview resolution is half');
    // Never fewer rendered pixels than the screen shows: the browser only reduces the picture.
    const css = await page.$eval('#picture', (c) => parseFloat(c.style.width) * devicePixelRatio);
    assert.ok(shown.width >= css && shown.width < 2 * css, `${shown.width} rendered for ${css} shown`);
    await page.waitForFunction((n) => window.dwStudio.latencies.length > n, count);
    times.push(await page.evaluate(() => window.dwStudio.latencies.at(-1)));
  }
  times.sort((a, b) => a - b);
  const median = (times[3] + times[4]) / 2;
  const figure = { image: '1920x1080', preview: '960x540', changes: times.length, median_ms: median, min_ms: times[0], max_ms: times.at(-1) };
  writeFileSync(join(out, 'latency.json'), JSON.stringify(figure, null, 2));
  console.log(`change to preview, 1920x1080 at 1/2: median ${median.toFixed(0)} ms (min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)})`);
});

test('saving a large image shows its progress and can be cancelled', async () => {
  // A studio of its own whose first export is held inside the effect until it is cancelled (a gate only
  // the tests set), so Cancel always comes while the image renders, however fast the machine is.
  const held = await startStudio(big, { DOTWRIGHT_STUDIO_HOLD: 'export' });
  const main = page;
  try {
    page = await openPage(held.at);
    let downloaded = false;
    const seen = () => { downloaded = true; };
    page.on('download', seen);
    await page.click('#save-image');
    await page.waitForFunction(() => !document.querySelector('#export').hidden);
    await page.waitForFunction(() => /saving the image… \d+ %/.test(document.querySelector('#status').textContent));
    assert.equal((await api('/api/export/progress')).running, true, 'the export is under way');
    await page.click('#export-cancel');
    await page.waitForFunction(() => document.querySelector('#note').textContent === 'Save image cancelled');
    await page.waitForFunction(() => document.querySelector('#export').hidden);
    assert.equal(await page.$eval('#save-image', (b) => b.disabled), false);
    const progress = await api('/api/export/progress');
    assert.equal(progress.running, false);
    assert.deepEqual([progress.done, progress.total], [0, 8], 'stopped in its first band');
    page.off('download', seen);
    assert.equal(downloaded, false, 'nothing downloaded');
    // The next one runs to the end.
    const saved = await saveDownload('#save-image', 'after-cancel.png');
    assert.deepEqual([decodePng(readFileSync(saved)).width, (await api('/api/export/progress')).done], [1920, 8]);
    assert.doesNotMatch(await page.$eval('#note', (e) => e.textContent), /cancelled/);
  } finally {
    if (page !== main) await page.close();
    page = main;
    await stopStudio(held.child);
  }
});

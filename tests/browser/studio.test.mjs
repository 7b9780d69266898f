// Browser tests of `dotwright studio`: the page in Debian's Chromium (headless), driven by playwright-core.
// Environment: DOTWRIGHT (the built command), DW_STUDIO_OUT (a folder for the files made), CHROMIUM (default
// /usr/bin/chromium), DW_STUDIO_SCREENSHOT (optional: also save the screenshot there).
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

let server, browser, page, address;
const exited = { code: null };

before(async () => {
  server = spawn(dotwright, ['studio', small], { stdio: ['ignore', 'pipe', 'inherit'] });
  server.on('exit', (code) => { exited.code = code; });
  address = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (chunk) => {
      text += chunk;
      const m = text.match(/dotwright studio: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})/);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error(`dotwright studio ended with ${code}: ${text}`)));
  });
  browser = await playwright.chromium.launch({ executablePath: chromium, args: ['--no-sandbox'], headless: true });
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1500, height: 900 } });
  page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(address);
  await page.waitForFunction(() => window.dwStudio && window.dwStudio.ready && window.dwStudio.shown.seq > 0);
});

after(async () => {
  if (browser) await browser.close();
  if (server && exited.code === null) {
    const ended = new Promise((resolve) => server.on('exit', resolve));
    server.kill('SIGINT');
    await ended;
  }
});

// Waits until every change is applied and the preview of the last one is on the page.
async function settled() {
  await page.waitForFunction(() => {
    const s = window.dwStudio;
    return s.pending() === 0 && !s.previewInFlight && s.shown.version === s.version();
  }, null, { timeout: 30000 });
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
  await page.fill('.control[data-name="Size"] input[type=number]', String(value));
  await page.press('.control[data-name="Size"] input[type=number]', 'Enter');
}

test('the page lists every control of the module with its group and collapsed state', async () => {
  assert.equal(await page.$eval('#upload-limit', (e) => e.textContent), 'up to 40 MP', 'the page states its image limit');
  for (const p of table) {
    if (p.kind === 'layer' || p.kind === 'group end') continue;
    if (p.kind === 'group start') {
      const open = await page.$eval(`details[data-group="${p.name}"]`, (d) => d.open);
      assert.equal(open, !p.collapsed, `group ${p.name} opens as declared`);
      continue;
    }
    const found = await page.$$eval(`.control[data-name="${p.name.replace(/"/g, '\\"')}"]`, (rows) =>
      rows.map((r) => ({ group: r.closest('details') ? r.closest('details').dataset.group : '', kind: r.dataset.kind })));
    assert.equal(found.length, 1, `one control for "${p.name}"`);
    assert.deepEqual(found[0], { group: p.group, kind: p.kind }, `"${p.name}" sits in its group`);
    if (p.kind.endsWith('slider')) {
      const shown = await page.$eval(`.control[data-name="${p.name}"] input[type=number]`, (i) => i.value);
      assert.equal(Number(shown), parseFloat(p.value), `"${p.name}" shows its value ${p.value}`);
      assert.notEqual(shown, '');
    }
  }
  const count = await page.$$eval('.control', (rows) => rows.length);
  assert.equal(count, table.filter((p) => !['layer', 'group start', 'group end'].includes(p.kind)).length);
  // The preset row: one thumbnail per colour preset, rendered on the image.
  const presets = table.find((p) => p.name === 'Color Preset').items.filter((i) => i !== '(-');
  await page.waitForFunction(() => window.dwStudio.thumbsDone, null, { timeout: 30000 });
  const thumbs = await page.$$eval('.preset img', (imgs) => imgs.map((i) => i.naturalWidth));
  assert.equal(thumbs.length, presets.length);
  assert.ok(thumbs.every((w) => w > 0), 'every preset thumbnail loaded');
});

test('choosing Pattern=Grain greys out the controls the effect disables', async () => {
  const before = await page.$eval('.control[data-name="Element Shape"]', (r) => r.dataset.enabled);
  assert.equal(before, 'yes');
  await page.selectOption('.control[data-name="Pattern"] select', 'Grain');
  await settled();
  const expected = JSON.parse(run(['params', '--json', '--set', 'Pattern=Grain'])).parameters;
  for (const p of expected) {
    if (p.enabled === undefined || ['group start', 'layer'].includes(p.kind)) continue;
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
  assert.equal(await page.$eval('.control[data-name="Size"] input[type=number]', (i) => i.value), '40');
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
  await page.fill('.control[data-name="Drift X (px/sec)"] input[type=number]', '40');
  await page.press('.control[data-name="Drift X (px/sec)"] input[type=number]', 'Enter');
  const at0 = await settled();
  await page.$eval('#time', (t) => { t.value = '0.5'; t.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.waitForFunction(() => window.dwStudio.shown.time === 0.5 && !window.dwStudio.previewInFlight);
  const at05 = await page.evaluate(() => ({ ...window.dwStudio.shown }));
  assert.notEqual(at05.hash, at0.hash);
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

  const shot = join(out, 'studio.png');
  await page.screenshot({ path: shot });
  if (process.env.DW_STUDIO_SCREENSHOT) copyFileSync(shot, process.env.DW_STUDIO_SCREENSHOT);
});

test('an image dropped on the page replaces the layer', async () => {
  const data = readFileSync(dropped).toString('base64');
  await page.evaluate((b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
    document.querySelector('#viewer').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, data);
  await page.waitForFunction(() => document.querySelector('#image-info').textContent.startsWith('dropped.png · 200 × 120'));
  const shown = await settled();
  assert.deepEqual([shown.width, shown.height], [200, 120]);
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
    await page.waitForFunction((n) => window.dwStudio.latencies.length > n, count);
    times.push(await page.evaluate(() => window.dwStudio.latencies.at(-1)));
  }
  times.sort((a, b) => a - b);
  const median = (times[3] + times[4]) / 2;
  const figure = { image: '1920x1080', preview: '960x540', changes: times.length, median_ms: median, min_ms: times[0], max_ms: times.at(-1) };
  writeFileSync(join(out, 'latency.json'), JSON.stringify(figure, null, 2));
  console.log(`change to preview, 1920x1080 at 1/2: median ${median.toFixed(0)} ms (min ${times[0].toFixed(0)}, max ${times.at(-1).toFixed(0)})`);
});

// shadowfx preview in a headless browser and at the HTTP level. Run by CTest with
// SHADOWFX (the program), SHADOWFX_TEST_OUT (a folder of the build for the screenshot) and
// optionally SHADOWFX_BROWSER (a Chromium); exits 77 (skipped) when the driver or the browser
// is missing.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

const run = promisify(execFile);
const SHADOWFX = process.env.SHADOWFX;
const OUT = process.env.SHADOWFX_TEST_OUT;
if (!SHADOWFX || !OUT) {
  console.error('preview.test: set SHADOWFX and SHADOWFX_TEST_OUT');
  process.exit(2);
}

function skip(why) {
  console.log('skipped: ' + why);
  process.exit(77);
}

function findChromium() {
  const candidates = process.env.SHADOWFX_BROWSER
    ? [process.env.SHADOWFX_BROWSER]
    : (process.env.PATH || '').split(':').flatMap((dir) => [
        path.join(dir, 'chromium'), path.join(dir, 'chromium-browser')]);
  for (const file of candidates) {
    try {
      accessSync(file, constants.X_OK);
      return file;
    } catch { /* next */ }
  }
  return null;
}

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  skip('playwright-core is not installed (npm ci in tests/browser)');
}
const browserPath = findChromium();
if (!browserPath) skip('no chromium on PATH');

// Everything the tests and the browser write goes here.
const scratch = mkdtempSync(path.join(os.tmpdir(), 'shadowfx-preview-test-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

async function sampleLayer(name, size) {
  await run(SHADOWFX, ['sample', name, '--size', size], { cwd: scratch });
}

// Servers still running when a test fails are ended with the run.
const running = new Set();
process.on('exit', () => { for (const child of running) child.kill('SIGKILL'); });

// A preview server on a free port of 127.0.0.1, as the program picks it.
async function startPreview(args) {
  const child = spawn(SHADOWFX, ['preview', ...args], {
    cwd: scratch, stdio: ['ignore', 'pipe', 'pipe'],
  });
  running.add(child);
  child.on('exit', () => running.delete(child));
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = stdout.match(/^(http:\/\/\S+\/)\n/);
      if (m) resolve(m[1]);
    });
    exited.then(({ code }) => reject(new Error(`preview exited (${code}) before serving: ${stderr}`)));
  });
  return {
    url,
    // Ctrl-C; the program then checks the host's accounting of the module's memory and
    // string tables and fails when anything is left.
    async stop() {
      child.kill('SIGINT');
      const end = await exited;
      return { ...end, stderr };
    },
  };
}

async function stopCleanly(server) {
  const end = await server.stop();
  assert.deepEqual(end, { code: 0, signal: null, stderr: '' });
}

// One raw request on its own connection; the reply as status, headers and body.
function rawRequest(url, text) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: hostname, port: Number(port) });
    const chunks = [];
    // Done at the end of the body, without waiting for the server to close.
    const parse = () => {
      const reply = Buffer.concat(chunks).toString('latin1');
      const split = reply.indexOf('\r\n\r\n');
      if (split < 0) return null;
      const head = reply.slice(0, split);
      const length = head.match(/\r\ncontent-length: (\d+)/i);
      const body = reply.slice(split + 4);
      if (length && body.length < Number(length[1])) return null;
      return { status: Number(head.split(' ')[1]), head, body };
    };
    socket.on('data', (d) => {
      chunks.push(d);
      const reply = parse();
      if (reply && /\r\ncontent-length:/i.test(reply.head)) {
        socket.destroy();
        resolve(reply);
      }
    });
    socket.on('error', reject);
    socket.on('end', () => resolve(parse() || { status: 0, head: '', body: '' }));
    socket.write(text);
  });
}

// The Host header that a page of the server sends.
const hostOf = (url) => new URL(url).host;
const get = (url, target) => `GET ${target} HTTP/1.1\r\nHost: ${hostOf(url)}\r\nConnection: close\r\n\r\n`;

// The controls as `shadowfx info` lists them.
async function infoControls() {
  const { stdout } = await run(SHADOWFX, ['info']);
  const section = stdout.split('\nControls\n')[1].split('\n\n')[0];
  const types = { colour: 'color', angle: 'angle', slider: 'slider' };
  return section.split('\n').map((line) => {
    const m = line.match(/^\s+(\S+)\s+--(\S+)\s+(\S+)\s+default (\S+)(?:.*valid (\S+) to (\S+), slider (\S+) to (\S+))?/);
    assert.ok(m, 'info line: ' + line);
    const c = { name: m[1], key: m[2], type: types[m[3]], default: m[4].replace(/^#/, '') };
    if (m[5] !== undefined) {
      Object.assign(c, { validMin: m[5], validMax: m[6], sliderMin: m[7], sliderMax: m[8] });
    }
    return c;
  });
}

// A browser of its own, its profile and home in the scratch folder.
function launch(name) {
  const home = path.join(scratch, name + '-home');
  return chromium.launchPersistentContext(path.join(scratch, name + '-profile'), {
    executablePath: browserPath,
    headless: true,
    // Chromium's sandbox cannot start as root; anyone else keeps it.
    chromiumSandbox: process.getuid() !== 0,
    viewport: { width: 1280, height: 800 },
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache') },
  });
}

describe('the page in a browser', () => {
  let server;
  let context;
  let page;
  const renders = [];  // every /api/render the page asks for, in order
  const times = [];    // the server's render and encode time of each frame answered
  const errors = [];   // what the page's script threw or logged as an error

  before(async () => {
    // Large enough that a full frame takes a while, so that drafts have a reason to exist.
    await sampleLayer('layer.png', '1600x900');
    server = await startPreview(['layer.png']);
    context = await launch('browser');
    page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    // The browser logs each refused request; the tests make some on purpose.
    page.on('console', (m) => {
      if (m.type() === 'error' && !/^Failed to load resource: the server responded with a status of 4\d\d/.test(m.text())) {
        errors.push(m.text());
      }
    });
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.pathname === '/api/render') renders.push(Object.fromEntries(u.searchParams));
    });
    // What each frame cost the server, for the run's record.
    page.on('response', (r) => {
      const u = new URL(r.url());
      if (u.pathname !== '/api/render' || r.status() !== 200) return;
      const h = r.headers();
      times.push({ quality: u.searchParams.get('quality'), downsample: u.searchParams.get('downsample'),
        ms: Number(h['x-render-ms']) + Number(h['x-encode-ms']) });
    });
    await page.goto(server.url);
    await shownHigh();
  });

  after(async () => {
    await context?.close();
    if (server) await stopCleanly(server);
  });

  // Waits until the picture is the full frame of the settings the panel holds now (query()
  // is the page's own request for them).
  async function shownHigh(on = page, timeout = 60000) {
    await on.waitForFunction(() => {
      const p = document.getElementById('picture');
      return p.complete && p.naturalWidth > 0 && p.dataset.draft === '0' &&
        p.dataset.query === query(false);
    }, null, { timeout }).catch(async (e) => {
      throw new Error(e.message + '\nstatus: ' + await on.textContent('#status'));
    });
  }

  // The settings of the picture shown.
  async function shownParams(on = page) {
    return Object.fromEntries(new URLSearchParams(await on.getAttribute('#picture', 'data-query')));
  }

  async function typeInto(selector, text, on = page) {
    await on.fill(selector, text);
    await on.press(selector, 'Tab');
  }

  // Where the layer (the stage is its rectangle) and the frame's picture are on screen.
  function places() {
    return page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
      const layer = box('stage');
      return { layer, picture: box('picture'), viewport: box('viewport'), scale: layer.width / effect.layer.width,
        originX: frame.originX * frame.factor, originY: frame.originY * frame.factor };
    });
  }

  async function shownBytes(on = page) {
    const base64 = await on.evaluate(async () => {
      const blob = shownFile;
      return await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result.split(',')[1]);
        reader.readAsDataURL(blob);
      });
    });
    return Buffer.from(base64, 'base64');
  }

  // A page of its own on a server of its own, both ended after body(page, server).
  async function ownPage(args, body) {
    const own = await startPreview(args);
    const other = await context.newPage();
    try {
      await body(other, own);
    } finally {
      await other.close();
      await stopCleanly(own);
    }
  }

  test('the panel holds the controls shadowfx info lists, with their defaults and ranges', async () => {
    const shown = await page.$$eval('.control', (boxes) => boxes.map((box) => {
      const c = { name: box.querySelector('.name').textContent, key: box.dataset.key,
        type: box.dataset.type };
      const head = box.querySelector('.head input');
      c.default = c.type === 'color' ? head.value.slice(1).toUpperCase() : head.value;
      const range = box.querySelector('input[type=range]');
      if (range) Object.assign(c, { validMin: head.min, validMax: head.max, sliderMin: range.min, sliderMax: range.max });
      return c;
    }));
    assert.deepEqual(shown, await infoControls());
    assert.equal(await page.getAttribute('input[type=color]', 'id'), 'control-color');
    assert.equal(await page.getAttribute('#control-angle', 'role'), 'slider');
    // A screen reader gets the dial's range and value as the server takes them.
    const angle = (await (await fetch(server.url + 'api/effect')).json()).controls.find((c) => c.key === 'angle');
    const aria = (name) => page.getAttribute('#control-angle', 'aria-' + name);
    assert.deepEqual([Number(await aria('valuemin')), Number(await aria('valuemax'))], [angle.validMin, angle.validMax]);
    assert.deepEqual([Number(await aria('valuenow')), await aria('valuetext')],
      [angle.default, angle.default + ' degrees clockwise from up']);
  });

  test('dragging Blur and Angle shows drafts; the release, or a typed value, renders the file shadowfx render writes', async (t) => {
    const before = renders.length;

    // Blur: from its default along the slider, a draft shown while the button is held.
    const blur = await page.locator('#control-blur').boundingBox();
    const y = blur.y + blur.height / 2;
    await page.mouse.move(blur.x + blur.width * 0.1, y);
    await page.mouse.down();
    await page.mouse.move(blur.x + blur.width * 0.3, y, { steps: 5 });
    await page.waitForFunction(() => document.getElementById('picture').dataset.draft === '1');
    await page.mouse.move(blur.x + blur.width * 0.45, y, { steps: 5 });
    await page.mouse.up();
    await shownHigh();

    // Angle: round the dial from straight up towards the right.
    const dial = await page.locator('#control-angle').boundingBox();
    const cx = dial.x + dial.width / 2;
    const cy = dial.y + dial.height / 2;
    const r = dial.width / 2 - 2;
    await page.mouse.move(cx, cy - r);
    await page.mouse.down();
    for (let deg = 10; deg <= 60; deg += 10) {
      const a = (deg * Math.PI) / 180;
      await page.mouse.move(cx + r * Math.sin(a), cy - r * Math.cos(a));
      if (deg === 30) {
        await page.waitForFunction(() => /(^|&)angle=30&.*quality=draft/.test(
          document.getElementById('picture').dataset.query));
      }
    }
    await page.mouse.up();
    await shownHigh();

    // A typed Distance, taken when the field is left.
    await page.fill('#control-distance-value', '24');
    await page.press('#control-distance-value', 'Tab');
    await shownHigh();

    const asked = renders.slice(before);
    const blurValue = Number(await page.inputValue('#control-blur-value'));
    const angleValue = Number(await page.inputValue('#control-angle-value'));
    assert.ok(blurValue > 5 && blurValue < 50, 'blur moved: ' + blurValue);
    assert.equal(angleValue, 60);
    // Drafts while either control moved, each followed by the full frame on release.
    const drafts = asked.filter((q) => q.quality === 'draft');
    assert.ok(drafts.some((q) => q.angle === '120' && q.blur !== '5'), 'a Blur draft');
    assert.ok(drafts.some((q) => q.angle !== '120' && q.angle !== '60'), 'an Angle draft');
    const fulls = asked.filter((q) => q.quality === 'high');
    assert.ok(fulls.some((q) => q.angle === '120' && q.blur === String(blurValue)), 'Blur released');
    const last = asked.at(-1);
    assert.deepEqual([last.quality, last.downsample, last.angle, last.blur, last.distance],
      ['high', '1', '60', String(blurValue), '24']);
    const costs = (quality) => times.filter((f) => f.quality === quality)
      .map((f) => `${f.ms.toFixed(1)} ms at 1/${f.downsample}`).join(', ');
    t.diagnostic('drafts: ' + costs('draft'));
    t.diagnostic('full frames: ' + costs('high'));

    // The picture the page shows, byte for byte the file of the command it offers (which
    // the page asks for with the fast compression).
    const command = (await page.inputValue('#command')).split(' ');
    assert.deepEqual(command.slice(0, 5), ['shadowfx', 'render', 'layer.png', '-o', 'shadow.png']);
    assert.ok(command.includes('--composite'));
    const renderTo = async (name, extra) => {
      const file = path.join(scratch, name);
      await run(SHADOWFX, [...command.slice(1, 4), file, ...command.slice(5), ...extra], { cwd: scratch });
      return readFile(file);
    };
    const shownFast = await renderTo('rendered-fast.png', ['--compression', 'fast']);
    assert.ok((await shownBytes()).equals(shownFast), 'shown picture = shadowfx render');

    // Save downloads the command's own file.
    const rendered = await renderTo('rendered.png', []);
    const save = await page.getAttribute('#save', 'href');
    const saved = Buffer.from(await (await fetch(new URL(save, server.url))).arrayBuffer());
    assert.ok(saved.equals(rendered), 'saved file = shadowfx render');

    // The settings file renders the command's own file.
    const settings = path.join(scratch, 'settings.json');
    await writeFile(settings, Buffer.from(await (await fetch(await page.getAttribute('#settings', 'href'))).arrayBuffer()));
    const fromSettings = path.join(scratch, 'from-settings.png');
    await run(SHADOWFX, ['render', 'layer.png', '-o', fromSettings, '--settings', settings], { cwd: scratch });
    assert.ok((await readFile(fromSettings)).equals(rendered), 'settings file = shadowfx render');

    const frame = await page.textContent('#info-frame');
    const m = frame.match(/^(\d+) × (\d+)$/);
    assert.equal(`${rendered.readUInt32BE(16)} × ${rendered.readUInt32BE(20)}`, `${m[1]} × ${m[2]}`);

    await mkdir(OUT, { recursive: true });
    await page.screenshot({ path: path.join(OUT, 'preview-page.png') });
  });

  test('Reset brings back the defaults; shadow alone renders as shadowfx render without --composite', async () => {
    await page.click('#reset');
    await shownHigh();
    assert.equal(await page.inputValue('#control-blur-value'), '5');
    assert.equal(await page.inputValue('#control-angle-value'), '120');
    await page.check('input[name=view][value=shadow]');
    await shownHigh();
    const command = (await page.inputValue('#command')).split(' ');
    assert.ok(!command.includes('--composite'));
    const file = path.join(scratch, 'shadow-alone.png');
    await run(SHADOWFX, ['render', 'layer.png', '-o', file, '--compression', 'fast'], { cwd: scratch });
    assert.ok((await shownBytes()).equals(await readFile(file)));
  });

  test('two pages at once each end on their own latest settings', async () => {
    // Another browser, so that both pages are in front and take input at once.
    const second = await launch('second-browser');
    try {
      await twoPages(second.pages()[0] || await second.newPage());
    } finally {
      await second.close();
    }
  });

  async function twoPages(other) {
    other.on('pageerror', (e) => errors.push(e.message));
    await other.goto(server.url);
    await shownHigh(other);
    const settle = async (on, to, distance) => {
      const blur = await on.locator('#control-blur').boundingBox();
      const y = blur.y + blur.height / 2;
      await on.mouse.move(blur.x + blur.width * 0.1, y);
      await on.mouse.down();
      await on.mouse.move(blur.x + blur.width * to, y, { steps: 12 });
      await on.mouse.up();
      await typeInto('#control-distance-value', distance, on);
    };
    await Promise.all([settle(page, 0.7, '40'), settle(other, 0.3, '80')]);
    await Promise.all([shownHigh(page), shownHigh(other)]);
    const [mine, theirs] = [await shownParams(page), await shownParams(other)];
    assert.deepEqual([mine.distance, mine.blur], ['40', await page.inputValue('#control-blur-value')]);
    assert.deepEqual([theirs.distance, theirs.blur], ['80', await other.inputValue('#control-blur-value')]);
    assert.notEqual(mine.page, theirs.page);
    assert.equal(await page.textContent('#status'), 'Ready');
    assert.equal(await other.textContent('#status'), 'Ready');
  }

  test('a typed mistake is marked at its control; the others render on; Save and Copy wait for a fix', async () => {
    await shownHigh();
    const before = await shownParams();
    await typeInto('#control-distance-value', '400');
    await page.waitForSelector('.control[data-key=distance].invalid');
    const error = '.control[data-key=distance] .problem';
    assert.equal(await page.textContent(error), 'Distance: 400 is outside the range 0 to 300');
    assert.equal(await page.getAttribute('#save', 'aria-disabled'), 'true');
    assert.equal(await page.getAttribute('#save', 'href'), null);
    assert.ok(await page.isDisabled('#copy'));
    assert.equal(await page.inputValue('#control-distance'), before.distance, 'the slider keeps the last good value');

    // Another control still renders, Distance at its last good value.
    await typeInto('#control-blur-value', '9');
    await shownHigh();
    const shown = await shownParams();
    assert.deepEqual([shown.blur, shown.distance], ['9', before.distance]);
    assert.ok(await page.isDisabled('#copy'));
    assert.ok(!(await page.inputValue('#command')).includes('400'));

    // The message reads whole, at the control and in the status line, wide or narrow.
    for (const width of [1280, 820]) {
      await page.setViewportSize({ width, height: 800 });
      for (const selector of [error, '#status']) {
        const whole = await page.$eval(selector, (el) => el.offsetHeight > 0 && el.scrollWidth <= el.clientWidth &&
          el.textContent.includes('400 is outside the range 0 to 300'));
        assert.ok(whole, selector + ' at ' + width + ' px');
      }
    }
    await page.setViewportSize({ width: 1280, height: 800 });

    await typeInto('#control-distance-value', '30');
    await shownHigh();
    assert.equal((await shownParams()).distance, '30');
    assert.equal(await page.getAttribute('#save', 'aria-disabled'), 'false');
    assert.ok(!(await page.isDisabled('#copy')));
    assert.equal(await page.$$eval('.invalid', (els) => els.length), 0);

    // A downsample is a whole number from 1 to the factor that makes the layer one pixel.
    for (const text of ['0', '2.5', '1601', 'two']) {
      await typeInto('#downsample', text);
      await page.waitForFunction((t) => document.getElementById('downsample-error').textContent.includes("'" + t + "'"), text);
      assert.equal(await page.textContent('#downsample-error'),
        `downsample: '${text}' must be a whole number from 1 to 1600, which makes the 1600x900 layer one pixel`);
      assert.equal((await shownParams()).downsample, '1');
    }
    await typeInto('#downsample', '1');
    await shownHigh();
    assert.equal(await page.$$eval('.invalid', (els) => els.length), 0);
  });

  test('the layer stays put on screen as Distance changes, at Fit and at 1:1, and the shadow moves', async () => {
    for (const zoom of ['#zoom-fit', '#zoom-1']) {
      await page.click(zoom);
      await typeInto('#control-distance-value', '0');
      await shownHigh();
      const near = await places();
      await typeInto('#control-distance-value', '300');
      await shownHigh();
      const far = await places();
      assert.deepEqual(far.layer, near.layer, zoom);
      assert.notDeepEqual(far.picture, near.picture, zoom);
      // The frame's layer origin lies on the layer's corner.
      for (const p of [near, far]) {
        assert.ok(Math.abs(p.picture.left + p.originX * p.scale - p.layer.left) < 0.5, zoom);
        assert.ok(Math.abs(p.picture.top + p.originY * p.scale - p.layer.top) < 0.5, zoom);
      }
      if (zoom === '#zoom-1') {
        assert.equal(far.scale, 1);
        const centre = (r) => [r.left + r.width / 2, r.top + r.height / 2];
        const [lx, ly] = centre(far.layer);
        const [vx, vy] = centre(far.viewport);
        assert.ok(Math.abs(lx - vx) < 1 && Math.abs(ly - vy) < 1, '1:1 centres the layer');
      }
    }
    await page.click('#zoom-fit');
    await typeInto('#control-distance-value', '24');
    await shownHigh();
  });

  test('zoom by wheel and buttons, drag to pan, the effect off and on, the title, Save\'s label', async () => {
    assert.equal(await page.title(), 'layer.png — shadowfx preview');
    await page.click('#zoom-1');
    const viewport = await page.locator('#viewport').boundingBox();
    const at = { x: viewport.x + viewport.width * 0.3, y: viewport.y + viewport.height * 0.4 };
    // The layer's pixel under the pointer, and the scale.
    const under = () => page.evaluate(([x, y]) => {
      const r = document.getElementById('stage').getBoundingClientRect();
      const s = r.width / effect.layer.width;
      return { s, x: (x - r.left) / s, y: (y - r.top) / s };
    }, [at.x, at.y]);
    const before = await under();
    await page.mouse.move(at.x, at.y);
    await page.mouse.wheel(0, -200);
    await page.waitForFunction((s) => document.getElementById('stage').getBoundingClientRect().width /
      effect.layer.width > s * 1.1, before.s);
    const after = await under();
    assert.ok(Math.abs(after.x - before.x) < 0.5 && Math.abs(after.y - before.y) < 0.5, 'the point under the wheel stays');

    const level = () => page.textContent('#zoom-level');
    await page.click('#zoom-1');
    assert.equal(await level(), '100%');
    await page.click('#zoom-in');
    assert.equal(await level(), '141%');
    await page.click('#zoom-out');
    await page.click('#zoom-out');
    assert.equal(await level(), '71%');

    const stage = () => page.locator('#stage').boundingBox();
    const start = await stage();
    await page.mouse.move(viewport.x + 100, viewport.y + 100);
    await page.mouse.down();
    await page.mouse.move(viewport.x + 160, viewport.y + 130, { steps: 4 });
    await page.mouse.up();
    const moved = await stage();
    assert.ok(Math.abs(moved.x - start.x - 60) < 0.5 && Math.abs(moved.y - start.y - 30) < 0.5, 'dragged by 60, 30');

    // Without the effect: the layer alone, where the layer is.
    await page.uncheck('#effect-on');
    await page.waitForFunction(() => {
      const l = document.getElementById('layer-image');
      return !l.hidden && l.complete && l.naturalWidth === effect.layer.width && l.naturalHeight === effect.layer.height;
    });
    assert.ok(await page.isHidden('#picture'));
    assert.deepEqual(await page.locator('#layer-image').boundingBox(), await stage());
    await page.check('#effect-on');
    assert.ok(await page.isVisible('#picture'));
    assert.ok(await page.isHidden('#layer-image'));

    await page.selectOption('#quality', 'draft');
    await shownHigh();
    assert.equal(await page.textContent('#save'), 'Save full quality');
    await page.selectOption('#quality', 'high');
    await shownHigh();
    assert.equal(await page.textContent('#save'), 'Save');
    await page.click('#zoom-fit');
  });

  test('a narrow window puts the panel under the picture, nothing cut off', async () => {
    await page.setViewportSize({ width: 480, height: 800 });
    try {
      const layout = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return { scroll: document.documentElement.scrollWidth, width: innerWidth, view: box('view').toJSON(),
          panel: box('panel').toJSON(),
          toolbar: [...document.querySelectorAll('#toolbar > *')].map((el) => el.getBoundingClientRect().right) };
      });
      assert.ok(layout.scroll <= layout.width, 'no sideways scrolling: ' + layout.scroll);
      assert.ok(layout.panel.top >= layout.view.bottom - 1, 'the panel below the picture');
      assert.ok(layout.view.height >= 300 && layout.panel.width >= 440);
      assert.ok(layout.toolbar.every((right) => right <= layout.width), 'the toolbar within the window');
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  test('Save\'s label and the panel stay put while a control is dragged', async () => {
    await shownHigh();
    const layout = () => page.evaluate(() => ['save', 'copy', 'command'].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];
    }));
    const resting = await layout();
    assert.equal(await page.textContent('#save'), 'Save');
    const blur = await page.locator('#control-blur').boundingBox();
    const y = blur.y + blur.height / 2;
    await page.mouse.move(blur.x + blur.width * 0.2, y);
    await page.mouse.down();
    await page.mouse.move(blur.x + blur.width * 0.4, y, { steps: 5 });
    await page.waitForFunction(() => document.getElementById('picture').dataset.draft === '1');
    assert.equal(await page.textContent('#save'), 'Save', 'a draft while dragging is not what Save gives');
    assert.deepEqual(await layout(), resting);
    await page.mouse.up();
    await shownHigh();
    // The longer label of a draft quality moves nothing either.
    await page.selectOption('#quality', 'draft');
    await shownHigh();
    assert.equal(await page.textContent('#save'), 'Save full quality');
    assert.deepEqual(await layout(), resting);
    await page.selectOption('#quality', 'high');
    await shownHigh();
  });

  test('with the effect off, an edit says why the picture does not change', async () => {
    await page.uncheck('#effect-on');
    assert.match(await page.textContent('#status'), /^Effect is off/);
    await typeInto('#control-distance-value', '33');
    await shownHigh();
    assert.match(await page.textContent('#status'), /^Effect is off: the layer is shown alone; turn Effect on/);
    await page.check('#effect-on');
    assert.equal(await page.textContent('#status'), 'Ready');
    await typeInto('#control-distance-value', '24');
    await shownHigh();
  });

  test('panning keeps part of the layer in the window; the keys pan and zoom', async () => {
    const viewport = await page.locator('#viewport').boundingBox();
    const inView = () => page.evaluate(() => {
      const v = document.getElementById('viewport').getBoundingClientRect();
      const s = document.getElementById('stage').getBoundingClientRect();
      return [Math.min(v.right, s.right) - Math.max(v.left, s.left), Math.min(v.bottom, s.bottom) - Math.max(v.top, s.top)];
    });
    // Dragged three windows' width or height away, each way.
    for (const [dx, dy] of [[-1, 0], [1, 0], [0, -1], [0, 1]]) {
      await page.click('#zoom-fit');
      for (let i = 0; i < 3; ++i) {
        const from = { x: viewport.x + viewport.width * (0.5 - 0.45 * dx), y: viewport.y + viewport.height * (0.5 - 0.45 * dy) };
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(from.x + dx * viewport.width * 0.9, from.y + dy * viewport.height * 0.9, { steps: 4 });
        await page.mouse.up();
      }
      const [x, y] = await inView();
      assert.ok(x >= 47.5 && y >= 47.5, `dragged ${dx}, ${dy}: ${x} x ${y} px of the layer in view`);
    }

    const stage = () => page.locator('#stage').boundingBox();
    const level = () => page.textContent('#zoom-level');
    await page.click('#zoom-1');
    await page.focus('#viewport');
    await page.keyboard.press('+');
    assert.equal(await level(), '141%');
    await page.keyboard.press('-');
    assert.equal(await level(), '100%');
    const start = await stage();
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Shift+ArrowUp');
    const moved = await stage();
    assert.ok(Math.abs(moved.x - start.x - 40) < 0.5 && Math.abs(moved.y - start.y - 160) < 0.5, 'panned by 40, 160');
    await page.keyboard.press('0');
    assert.equal(await page.getAttribute('#zoom-fit', 'aria-pressed'), 'true');
    await page.keyboard.press('1');
    assert.equal(await page.getAttribute('#zoom-1', 'aria-pressed'), 'true');
    assert.equal(await level(), '100%');
    await page.click('#zoom-fit');
  });

  test('Settings holds only what the server took, and waits like Save', async () => {
    await shownHigh();
    const settingsHeld = async () => [await page.getAttribute('#settings', 'aria-disabled'),
      await page.getAttribute('#settings', 'href')];
    for (const text of ['0x10', '', 'abc']) {
      await typeInto('#control-distance-value', text);
      await page.waitForFunction((t) => document.querySelector('.control[data-key=distance] .problem')
        .textContent.includes(`'${t}'`), text);
      assert.deepEqual(await settingsHeld(), ['true', null], `'${text}'`);
    }
    await typeInto('#control-distance-value', '12');
    await shownHigh();
    const href = await page.getAttribute('#settings', 'href');
    const settings = JSON.parse(decodeURIComponent(href.slice(href.indexOf(',') + 1)));
    assert.equal(settings.distance, '12');
    assert.equal(await page.getAttribute('#settings', 'aria-disabled'), 'false');
    await typeInto('#control-distance-value', '24');
    await shownHigh();
  });

  test('a hundred clients that promise a body and never send it hold back no frame', async () => {
    const { hostname, port } = new URL(server.url);
    const sockets = [];
    try {
      for (let i = 0; i < 100; ++i) {
        const socket = net.connect({ host: hostname, port: Number(port) });
        socket.on('error', () => {});
        await once(socket, 'connect');
        // Nothing the server answers is read.
        socket.pause();
        socket.write(`POST /api/render HTTP/1.1\r\nHost: ${hostOf(server.url)}\r\nContent-Length: 100\r\n\r\n`);
        sockets.push(socket);
      }
      // Each frame in far less time than the server gives a body to come.
      await typeInto('#control-distance-value', '41');
      await shownHigh(page, 5000);
      await typeInto('#control-blur-value', '12');
      await shownHigh(page, 5000);
    } finally {
      for (const socket of sockets) socket.destroy();
    }
    await typeInto('#control-distance-value', '24');
    await shownHigh();
  });

  test('the layer line breaks between words, never inside a number', async () => {
    await mkdir(path.join(scratch, 'shots-2024-05'), { recursive: true });
    const layer = path.join(scratch, 'shots-2024-05', 'shot_000123.png');
    await run(SHADOWFX, ['sample', layer, '--size', '1600x900']);
    await ownPage([layer], async (other, own) => {
      await other.goto(own.url);
      await shownHigh(other);
      // Narrow windows, where the panel is as wide as the window, wrap the line everywhere.
      for (let width = 480; width < 720; width += 8) {
        await other.setViewportSize({ width, height: 800 });
        const broken = await other.evaluate(() => {
          const line = document.getElementById('layer-name');
          const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
          const split = [];
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (const m of node.data.matchAll(/\d+/g)) {
              const range = document.createRange();
              range.setStart(node, m.index);
              range.setEnd(node, m.index + m[0].length);
              if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) split.push(m[0]);
            }
          }
          return split;
        });
        assert.deepEqual(broken, [], 'at ' + width + ' px');
      }
      assert.equal((await other.textContent('#layer-name')).replaceAll('\u200b', ''), layer + ' — 1600 × 900');
    });
  });

  test('under --memory-limit the first view is at a downsample that fits, and says so', async () => {
    await sampleLayer('memory-first.png', '3000x2000');
    await ownPage(['memory-first.png', '--memory-limit', '96M'], async (other, own) => {
      await other.goto(own.url);
      await shownHigh(other);
      const factor = Number(await other.inputValue('#downsample'));
      assert.ok(factor > 1, 'downsample ' + factor);
      assert.equal((await shownParams(other)).downsample, String(factor));
      assert.match(await other.textContent('#status'), new RegExp(`^Shown at 1/${factor}: at 1/1, the \\d+x\\d+ frame ` +
        'needs [\\d.]+M of memory, more than the 96M that --memory-limit allows$'));
      // Typed, the one below is refused, naming the one that fits.
      await typeInto('#downsample', String(factor - 1), other);
      await other.waitForSelector('.setting[data-key=downsample].invalid');
      assert.match(await other.textContent('#downsample-error'), new RegExp(`; 1/${factor} fits$`));
    });
  });

  test('a server started again with another layer is taken up by the open page, its settings kept', async () => {
    await sampleLayer('first.png', '320x200');
    await sampleLayer('second.png', '240x360');
    let own = await startPreview(['first.png']);
    const other = await context.newPage();
    try {
      await other.goto(own.url);
      await shownHigh(other);
      await typeInto('#control-distance-value', '17', other);
      await shownHigh(other);
      await stopCleanly(own);
      own = await startPreview(['second.png', '--port', new URL(own.url).port]);
      await other.waitForFunction(() => document.title === 'second.png — shadowfx preview', null, { timeout: 10000 });
      await shownHigh(other);
      assert.match(await other.textContent('#layer-name'), /second\.png — 240 × 360$/);
      assert.equal(await other.inputValue('#control-distance-value'), '17');
      const command = (await other.inputValue('#command')).split(' ');
      assert.deepEqual(command.slice(0, 3), ['shadowfx', 'render', 'second.png']);
      const file = path.join(scratch, 'second-shadow.png');
      await run(SHADOWFX, ['render', 'second.png', '-o', file, ...command.slice(5), '--compression', 'fast'], { cwd: scratch });
      assert.ok((await shownBytes(other)).equals(await readFile(file)), 'shown picture = shadowfx render of the new layer');
      // Placed by the new layer's frame, not the old one's.
      const layer = await other.locator('#stage').boundingBox();
      const scale = layer.width / 240;
      assert.ok(Math.abs(layer.height / scale - 360) < 0.5);
    } finally {
      await other.close();
      await stopCleanly(own);
    }
  });

  test('a link from a page of another site opens a page that says what to do', async () => {
    await ownPage(['first.png'], async (other, own) => {
      // The other site: the page of another server, on another port.
      await other.goto(own.url);
      await other.evaluate((url) => {
        const a = document.createElement('a');
        a.href = url;
        a.id = 'away';
        a.textContent = 'the preview';
        document.body.append(a);
      }, server.url);
      const [refused] = await Promise.all([other.waitForNavigation(), other.click('#away')]);
      assert.equal(refused.status(), 403);
      assert.match(refused.headers()['content-type'], /^text\/html/);
      assert.match(await other.textContent('body'), /opened from another page/);
      await Promise.all([other.waitForNavigation(), other.click('text=Open the preview')]);
      await shownHigh(other);
      assert.equal(await other.title(), 'layer.png — shadowfx preview');
    });
  });

  test('a stopped server is noticed at once, Save and Copy held', async () => {
    const own = await startPreview(['layer.png']);
    const other = await context.newPage();
    try {
      await other.goto(own.url);
      await shownHigh(other);
      // Stopped while the page holds connections to it.
      await stopCleanly(own);
      await other.waitForFunction(() => /server has stopped/.test(document.getElementById('status').textContent),
        null, { timeout: 5000 });
      assert.equal(await other.getAttribute('#save', 'aria-disabled'), 'true');
      assert.ok(await other.isDisabled('#copy'));
    } finally {
      await other.close();
    }
  });

  test('the page ran without an error of its own', () => {
    assert.deepEqual(errors, []);
  });
});

describe('the server at the HTTP level', () => {
  let server;

  before(async () => {
    await sampleLayer('http-layer.png', '200x120');
    server = await startPreview(['http-layer.png']);
  });
  after(async () => {
    if (server) await stopCleanly(server);
  });

  test('bad values get 400 with the control and its range', async () => {
    const cases = [
      // query, parameter, control, range
      ['blur=50.5', 'blur', 'Blur', [0, 50]],
      ['blur=abc', 'blur', 'Blur', [0, 50]],
      ['distance=-1', 'distance', 'Distance', [0, 300]],
      ['intensity=601', 'intensity', 'Intensity', [0, 600]],
      ['angle=40000', 'angle', 'Angle', [-32768, 32768 - 1 / 65536]],
      ['color=12345', 'color', 'Color', undefined],
      // Up to the factor that makes the 200x120 layer one pixel.
      ['downsample=0', 'downsample', undefined, [1, 200]],
      ['downsample=2.5', 'downsample', undefined, [1, 200]],
      ['downsample=201', 'downsample', undefined, [1, 200]],
      ['page=a%20b', 'page', undefined, undefined],
      ['quality=best', 'quality', undefined, undefined],
      ['view=both', 'view', undefined, undefined],
      ['save=yes', 'save', undefined, undefined],
      ['blur=1&blur=2', 'blur', undefined, undefined],
      ['size=10', 'size', undefined, undefined],
    ];
    for (const [query, parameter, control, range] of cases) {
      const reply = await fetch(server.url + 'api/render?' + query);
      assert.equal(reply.status, 400, query);
      assert.match(reply.headers.get('content-type'), /^application\/json/);
      const body = await reply.json();
      assert.equal(body.parameter, parameter, query);
      assert.equal(body.control, control, query);
      assert.deepEqual(body.range, range, query);
      assert.ok(body.error.startsWith((control || parameter) + ': '), body.error);
    }
  });

  test('only the page\'s own files are served; no path reaches the file system', async () => {
    for (const target of ['/', '/preview.js', '/preview.css']) {
      assert.equal((await rawRequest(server.url, get(server.url, target))).status, 200, target);
    }
    // The layer file in the test's folder stands for any file: no path may reach it.
    const layerFile = path.join(scratch, 'http-layer.png');
    const up = '/..'.repeat(layerFile.split('/').length);
    const outside = ['/../preview.js', up.replaceAll('..', '%2e%2e') + layerFile, up + layerFile,
      '/preview.js/../../http-layer.png', '/http-layer.png', '/page.js', '/' + layerFile,
      '/api/../../http-layer.png', '/api/effect/..'];
    for (const target of outside) {
      const reply = await rawRequest(server.url, get(server.url, target));
      assert.ok([400, 404].includes(reply.status), target + ': ' + reply.status);
      assert.ok(!reply.body.includes('PNG'), target);
    }
  });

  test('requests past the size limits are refused', async () => {
    const long = 'x'.repeat(10000);
    assert.equal((await rawRequest(server.url, get(server.url, '/api/render?blur=' + long))).status, 414);
    const header = `GET /api/effect HTTP/1.1\r\nHost: ${hostOf(server.url)}\r\nX-Long: ${long}\r\nConnection: close\r\n\r\n`;
    assert.equal((await rawRequest(server.url, header)).status, 431);
    const body = 'a'.repeat(4096);
    const post = `POST /api/render HTTP/1.1\r\nHost: ${hostOf(server.url)}\r\nContent-Length: ${body.length}\r\n` +
      `Connection: close\r\n\r\n${body}`;
    assert.equal((await rawRequest(server.url, post)).status, 413);
  });

  test('a page of another site under a name of its own is refused', async () => {
    const port = new URL(server.url).port;
    const reply = await rawRequest(server.url,
      `GET /api/effect HTTP/1.1\r\nHost: rebound.example:${port}\r\nConnection: close\r\n\r\n`);
    assert.equal(reply.status, 421);
  });

  test('it listens on 127.0.0.1 alone', async () => {
    // Another address of the loopback range reaches a server listening on every address.
    const error = await new Promise((resolve) => {
      const socket = net.connect({ host: '127.0.0.2', port: Number(new URL(server.url).port) });
      socket.on('connect', () => { socket.destroy(); resolve(null); });
      socket.on('error', resolve);
    });
    assert.equal(error?.code, 'ECONNREFUSED');
  });

  test('an empty --host is refused; every address is said to let other machines in', async (t) => {
    const empty = await run(SHADOWFX, ['preview', 'http-layer.png', '--host', ''], { cwd: scratch, timeout: 10000 })
      .then(() => ({ code: 0 }), (e) => e);
    assert.equal(empty.code, 2);
    assert.equal(empty.stderr, 'shadowfx: --host: empty; give the address to listen on (0.0.0.0 for every one)\n');
    // Every address of a network of its own, which no other machine reaches.
    try {
      await run('unshare', ['-rn', 'true']);
    } catch {
      t.skip('unshare -rn cannot make a network of its own here');
      return;
    }
    const child = spawn('unshare', ['-rn', SHADOWFX, 'preview', 'http-layer.png', '--host', '0.0.0.0'],
      { cwd: scratch, stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(child);
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    let stdout = '';
    await new Promise((resolve, reject) => {
      child.stdout.on('data', (d) => {
        stdout += d;
        if (stdout.split('\n').length > 2) resolve();
      });
      exited.then(() => reject(new Error('preview ended: ' + stdout)));
    });
    child.kill('SIGINT');
    assert.deepEqual(await exited, { code: 0, signal: null });
    running.delete(child);
    const [address, notice] = stdout.split('\n');
    assert.match(address, /^http:\/\/0\.0\.0\.0:\d+\/$/);
    assert.match(notice, /^Listening on every address: other machines can read the layer and start renders\. Open the page under localhost(, \S+)? or one of this machine's addresses; other host names are refused$/);
  });
});

describe('backgrounds', () => {
  before(() => sampleLayer('bg-layer.png', '200x120'));

  test('a colour is the one shadowfx render --background flattens onto', async () => {
    const server = await startPreview(['bg-layer.png', '--background', '336699']);
    try {
      const effect = await (await fetch(server.url + 'api/effect')).json();
      assert.deepEqual(effect.background, { kind: 'color', color: '336699' });
      const shown = Buffer.from(await (await fetch(server.url + 'api/render?blur=7&view=composite')).arrayBuffer());
      const file = path.join(scratch, 'on-colour.png');
      await run(SHADOWFX, ['render', 'bg-layer.png', '-o', file, '--blur', '7', '--composite',
        '--background', '336699'], { cwd: scratch });
      assert.ok(shown.equals(await readFile(file)));
    } finally {
      await stopCleanly(server);
    }
  });

  test('an image is served to the page as it was read', async () => {
    await sampleLayer('backdrop.png', '64x48');
    const server = await startPreview(['bg-layer.png', '--background', 'backdrop.png']);
    try {
      const effect = await (await fetch(server.url + 'api/effect')).json();
      assert.deepEqual(effect.background, { kind: 'image', url: '/api/background.png' });
      const reply = await fetch(new URL(effect.background.url, server.url));
      assert.equal(reply.headers.get('content-type'), 'image/png');
      const served = Buffer.from(await reply.arrayBuffer());
      assert.equal(served.readUInt32BE(16), 64);
      assert.equal(served.readUInt32BE(20), 48);
    } finally {
      await stopCleanly(server);
    }
  });

  test('neither a colour nor a readable PNG is one clear line and no server', async () => {
    const child = spawn(SHADOWFX, ['preview', 'bg-layer.png', '--background', 'nothing.png'],
      { cwd: scratch, stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const [code] = await new Promise((resolve) => child.on('exit', (...end) => resolve(end)));
    assert.notEqual(code, 0);
    assert.match(stderr, /^shadowfx: nothing\.png: .*\(--background takes RRGGBB or a PNG file\)\n$/);
  });
});

describe('the memory a frame may take', () => {
  test('a frame past --memory-limit is refused with 422 naming the limit; a draft that fits renders', async () => {
    await sampleLayer('memory-layer.png', '3000x2000');
    // The full frame takes well over 100M; at 1/8, little more than the encoder's state.
    const server = await startPreview(['memory-layer.png', '--memory-limit', '96M']);
    try {
      const refused = await fetch(server.url + 'api/render?blur=3');
      assert.equal(refused.status, 422);
      const body = await refused.json();
      assert.equal(body.parameter, 'downsample');
      assert.match(body.error, /^downsample: the \d+x\d+ frame needs [\d.]+M of memory, more than the 96M that --memory-limit allows$/);
      const draft = await fetch(server.url + 'api/render?blur=3&downsample=8');
      assert.equal(draft.status, 200);
    } finally {
      await stopCleanly(server);
    }
  });
});

describe('clients that go away mid-render', () => {
  test('the server renders on and ends with nothing of the module left', async () => {
    await sampleLayer('big-layer.png', '3000x2000');
    const server = await startPreview(['big-layer.png']);
    try {
      const query = 'api/render?blur=50&intensity=300&save=1';
      const started = performance.now();
      const whole = await fetch(server.url + query);
      assert.equal(whole.status, 200);
      const expected = Buffer.from(await whole.arrayBuffer());
      const took = performance.now() - started;
      // Closed at once, after about half a render, for a save and for a preview; whether
      // the render is then under way or not, the server must go on.
      const { hostname, port } = new URL(server.url);
      for (const target of [query, 'api/render?blur=50', query, 'api/render?blur=40']) {
        for (const wait of [0, took / 2]) {
          const socket = net.connect({ host: hostname, port: Number(port) });
          await new Promise((resolve) => socket.on('connect', resolve));
          socket.write(get(server.url, '/' + target));
          await new Promise((resolve) => setTimeout(resolve, wait));
          socket.destroy();
        }
      }
      const again = await fetch(server.url + query);
      assert.equal(again.status, 200);
      assert.ok(Buffer.from(await again.arrayBuffer()).equals(expected));
    } finally {
      await stopCleanly(server);
    }
  });
});

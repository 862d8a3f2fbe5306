// shadowfx preview in a headless browser and at the HTTP level. Run by CTest with
// SHADOWFX (the program), SHADOWFX_TEST_OUT (a folder of the build for the screenshot) and
// optionally SHADOWFX_BROWSER (a Chromium); exits 77 (skipped) when the driver or the browser
// is missing.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { mkdir, readFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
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
    const home = path.join(scratch, 'browser-home');
    context = await chromium.launchPersistentContext(path.join(scratch, 'browser-profile'), {
      executablePath: browserPath,
      headless: true,
      viewport: { width: 1280, height: 800 },
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
        XDG_CACHE_HOME: path.join(home, 'cache') },
    });
    page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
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
  async function shownHigh() {
    await page.waitForFunction(() => {
      const p = document.getElementById('picture');
      return p.complete && p.naturalWidth > 0 && p.dataset.draft === '0' &&
        p.dataset.query === query(false);
    }, null, { timeout: 60000 }).catch(async (e) => {
      throw new Error(e.message + '\nstatus: ' + await page.textContent('#status'));
    });
  }

  async function shownBytes() {
    const base64 = await page.evaluate(async () => {
      const blob = shownFile;
      return await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result.split(',')[1]);
        reader.readAsDataURL(blob);
      });
    });
    return Buffer.from(base64, 'base64');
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
      ['downsample=0', 'downsample', undefined, [1, 30000]],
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
    assert.equal((await rawRequest(server.url, header)).status, 400);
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

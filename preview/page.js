// The effect's panel: controls built from the module's declarations, renders asked of the
// server. While a control moves, draft frames at a downsample that keeps them near 30 ms;
// when it is let go, the frame at the chosen quality. One request is in flight at a time and
// only the latest settings wait behind it, so no backlog builds up.
'use strict';

const DRAFT_TARGET_MS = 30;
const MAX_DRAFT_FACTOR = 64;

const $ = (id) => document.getElementById(id);

let effect = null;         // /api/effect
const values = {};         // control key -> value (numbers; colour as RRGGBB)
let sent = 0;              // requests sent
let shownSeq = 0;          // the request whose picture is shown
let inFlight = null;       // {seq, query, draft}
let waiting = null;        // {query, draft}: the latest settings not yet sent
// Learnt from replies: the server's time per pixel of a draft frame, and what a request
// costs beyond it (HTTP, decoding, showing), which does not shrink with the frame.
let msPerPixel = null;
let overheadMs = null;
let pictureUrl = null;
let shownFile = null;      // the PNG file behind the picture

// Decimals as the server reads them: plain, at most six places.
function decimal(v) {
  let text = Number(v).toFixed(6).replace(/(\.\d*?)0+$/, '$1').replace(/\.$/, '');
  if (text === '-0') text = '0';
  return text;
}

function shellWord(text) {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(text) ? text : "'" + text.replace(/'/g, "'\\''") + "'";
}

function renderSettings() {
  const quality = $('quality').value;
  const downsample = Math.max(1, Math.floor(Number($('downsample').value)) || 1);
  const view = document.querySelector('input[name=view]:checked').value;
  return { quality, downsample, view };
}

function controlParams() {
  const p = new URLSearchParams();
  for (const c of effect.controls) {
    p.set(c.key, c.type === 'color' ? values[c.key] : decimal(values[c.key]));
  }
  return p;
}

// The downsample at which a draft frame takes about DRAFT_TARGET_MS.
function draftFactor(minimum) {
  const pixels = effect.layer.width * effect.layer.height;
  let n = minimum;
  if (msPerPixel !== null) {
    const room = Math.max(DRAFT_TARGET_MS - overheadMs, DRAFT_TARGET_MS / 3);
    n = Math.ceil(Math.sqrt((msPerPixel * pixels) / room));
  }
  return Math.min(MAX_DRAFT_FACTOR, Math.max(minimum, n, 1));
}

// What the page shows is encoded for speed (a larger file, the same pixels); Save and the
// command give the file of the default compression.
function query(draft) {
  const s = renderSettings();
  const p = controlParams();
  p.set('quality', draft ? 'draft' : s.quality);
  p.set('downsample', String(draft ? draftFactor(s.downsample) : s.downsample));
  p.set('view', s.view);
  p.set('compression', 'fast');
  return p.toString();
}

function updateCommand() {
  const s = renderSettings();
  const words = ['shadowfx', 'render', shellWord(effect.layer.path), '-o', 'shadow.png'];
  for (const c of effect.controls) {
    words.push('--' + c.key, c.type === 'color' ? values[c.key] : decimal(values[c.key]));
  }
  if (s.quality !== 'high') words.push('--quality', s.quality);
  if (s.downsample !== 1) words.push('--downsample', String(s.downsample));
  if (s.view === 'composite') words.push('--composite');
  if (effect.background.kind === 'color') words.push('--background', effect.background.color);
  $('command').value = words.join(' ');
  const save = controlParams();
  save.set('quality', 'high');
  save.set('downsample', '1');
  save.set('view', s.view);
  save.set('save', '1');
  $('save').href = '/api/render?' + save.toString();
}

function setStatus(text, error) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', Boolean(error));
}

function markInvalid(key) {
  for (const el of document.querySelectorAll('.control')) {
    el.classList.toggle('invalid', el.dataset.key === key);
  }
}

// Settings changed: draft while a control moves, the real frame once it is let go.
function changed(draft) {
  updateCommand();
  waiting = { query: query(draft), draft };
  pump();
}

function pump() {
  if (!waiting) return;
  // A draft reply comes soon; a full one may take long and is stopped by the server when a
  // newer request comes.
  if (inFlight) {
    if (waiting.query === inFlight.query) { waiting = null; return; }
    if (inFlight.draft) return;
  }
  const job = { seq: ++sent, query: waiting.query, draft: waiting.draft };
  waiting = null;
  inFlight = job;
  send(job).finally(() => {
    if (inFlight === job) inFlight = null;
    pump();
  });
}

async function send(job) {
  const started = performance.now();
  let reply;
  try {
    reply = await fetch('/api/render?' + job.query);
  } catch (e) {
    setStatus('The server cannot be reached: ' + e.message, true);
    return;
  }
  if (reply.status === 409) return;  // superseded by a newer request
  if (!reply.ok) {
    let message = 'HTTP ' + reply.status;
    let key = null;
    try {
      const body = await reply.json();
      message = body.error || message;
      key = body.parameter || null;
    } catch (e) { /* not JSON */ }
    if (job.seq >= shownSeq) {
      setStatus(message, true);
      markInvalid(key);
    }
    return;
  }
  const blob = await reply.blob();
  const roundTrip = performance.now() - started;
  const params = new URLSearchParams(job.query);
  const factor = Number(params.get('downsample'));
  // Until a draft has been timed, a full frame's cost stands in for it (an upper bound).
  const serverMs = Number(reply.headers.get('X-Render-Ms')) + Number(reply.headers.get('X-Encode-Ms'));
  const cost = serverMs / Math.max(1, (effect.layer.width * effect.layer.height) / (factor * factor));
  const overhead = Math.max(0, roundTrip - serverMs);
  const blend = (old, now) => (old === null ? now : 0.5 * old + 0.5 * now);
  if (job.draft) {
    msPerPixel = blend(msPerPixel, cost);
    overheadMs = blend(overheadMs, overhead);
  } else if (msPerPixel === null) {
    msPerPixel = cost;
    overheadMs = overhead;
  }
  // An older reply never replaces a newer picture.
  if (job.seq < shownSeq) return;
  shownSeq = job.seq;
  show(blob, reply.headers, job, factor, roundTrip);
}

function show(blob, headers, job, factor, roundTrip) {
  const frame = {
    width: Number(headers.get('X-Frame-Width')),
    height: Number(headers.get('X-Frame-Height')),
    originX: Number(headers.get('X-Layer-Origin-X')),
    originY: Number(headers.get('X-Layer-Origin-Y')),
  };
  const picture = $('picture');
  if (pictureUrl) URL.revokeObjectURL(pictureUrl);
  shownFile = blob;
  pictureUrl = URL.createObjectURL(blob);
  picture.src = pictureUrl;
  const params = new URLSearchParams(job.query);
  picture.dataset.query = job.query;
  picture.dataset.quality = params.get('quality');
  picture.dataset.downsample = String(factor);
  picture.dataset.draft = job.draft ? '1' : '0';
  picture.classList.toggle('draft', job.draft);

  const stage = $('stage');
  stage.dataset.width = String(frame.width * factor);
  stage.dataset.height = String(frame.height * factor);
  const bg = $('background-image');
  if (!bg.hidden) {
    bg.style.left = frame.originX * factor + 'px';
    bg.style.top = frame.originY * factor + 'px';
  }
  layout();

  $('info-frame').textContent = frame.width + ' × ' + frame.height;
  $('info-origin').textContent = frame.originX + ', ' + frame.originY;
  $('info-time').textContent = headers.get('X-Render-Ms') + ' ms render, ' +
      headers.get('X-Encode-Ms') + ' ms encode, ' + roundTrip.toFixed(1) + ' ms in all';
  $('info-shown').textContent = (params.get('quality') === 'high' ? 'high' : 'draft') +
      (factor > 1 ? ' at 1/' + factor : ', full resolution');
  setStatus(job.draft ? 'Drafting…' : 'Ready');
  markInvalid(null);
}

// The stage holds the frame at the layer's full size; fit scales it into the window.
function layout() {
  const stage = $('stage');
  const width = Number(stage.dataset.width || 0);
  const height = Number(stage.dataset.height || 0);
  if (!width || !height) return;
  const viewport = $('viewport');
  const fit = document.querySelector('input[name=zoom]:checked').value === 'fit';
  viewport.classList.toggle('fit', fit);
  let scale = 1;
  if (fit) {
    const room = viewport.getBoundingClientRect();
    scale = Math.min((room.width - 32) / width, (room.height - 32) / height);
    if (!(scale > 0)) scale = 1;
  }
  stage.style.width = width + 'px';
  stage.style.height = height + 'px';
  stage.style.transform = scale === 1 ? '' : 'scale(' + scale + ')';
  $('sizer').style.width = width * scale + 'px';
  $('sizer').style.height = height * scale + 'px';
}

// --- Controls

function rangeText(c) {
  return decimal(c.validMin) + ' to ' + decimal(c.validMax);
}

function element(tag, props, children) {
  const el = document.createElement(tag);
  Object.assign(el, props || {});
  for (const child of children || []) el.append(child);
  return el;
}

function buildSlider(c) {
  const range = element('input', {
    type: 'range', min: c.sliderMin, max: c.sliderMax, step: 'any', value: c.default,
  });
  const span = c.sliderMax - c.sliderMin;
  range.step = span > 100 ? '1' : span > 10 ? '0.5' : '0.01';
  const number = element('input', {
    type: 'number', min: c.validMin, max: c.validMax, step: 'any', value: c.default,
  });
  range.id = 'control-' + c.key;
  number.id = 'control-' + c.key + '-value';
  number.setAttribute('aria-label', c.name);
  range.setAttribute('aria-label', c.name);
  const set = (v) => { values[c.key] = v; };
  range.addEventListener('input', () => { set(Number(range.value)); number.value = range.value; changed(true); });
  range.addEventListener('change', () => { set(Number(range.value)); number.value = range.value; changed(false); });
  number.addEventListener('change', () => {
    const v = Number(number.value);
    if (number.value === '' || !Number.isFinite(v)) return;
    set(v);
    range.value = String(v);
    changed(false);
  });
  return {
    body: [range],
    head: number,
    reset() { number.value = String(c.default); range.value = String(c.default); set(c.default); },
  };
}

function buildAngle(c) {
  const needle = element('div', { className: 'needle' });
  const dial = element('div', { className: 'dial', tabIndex: 0 }, [needle]);
  dial.id = 'control-' + c.key;
  dial.setAttribute('role', 'slider');
  dial.setAttribute('aria-label', c.name);
  const number = element('input', {
    type: 'number', min: c.validMin, max: c.validMax, step: 'any', value: c.default,
  });
  number.id = 'control-' + c.key + '-value';
  number.setAttribute('aria-label', c.name);
  const set = (v) => {
    values[c.key] = v;
    needle.style.transform = 'rotate(' + v + 'deg)';
    dial.setAttribute('aria-valuenow', String(v));
  };
  // Degrees clockwise from up, whole degrees while dragging.
  const fromPointer = (e) => {
    const r = dial.getBoundingClientRect();
    const dx = e.clientX - (r.left + r.width / 2);
    const dy = e.clientY - (r.top + r.height / 2);
    const deg = Math.round((Math.atan2(dx, -dy) * 180) / Math.PI);
    return (deg + 360) % 360;
  };
  let dragging = false;
  dial.addEventListener('pointerdown', (e) => {
    dragging = true;
    dial.setPointerCapture(e.pointerId);
    const v = fromPointer(e);
    set(v); number.value = String(v); changed(true);
  });
  dial.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    const v = fromPointer(e);
    if (v === values[c.key]) return;
    set(v); number.value = String(v); changed(true);
  });
  const release = () => {
    if (!dragging) return;
    dragging = false;
    changed(false);
  };
  dial.addEventListener('pointerup', release);
  dial.addEventListener('pointercancel', release);
  dial.addEventListener('keydown', (e) => {
    const step = e.shiftKey ? 15 : 1;
    let v = null;
    if (e.key === 'ArrowRight' || e.key === 'ArrowUp') v = values[c.key] + step;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowDown') v = values[c.key] - step;
    if (v === null) return;
    e.preventDefault();
    set(v); number.value = String(v); changed(false);
  });
  number.addEventListener('change', () => {
    const v = Number(number.value);
    if (number.value === '' || !Number.isFinite(v)) return;
    set(v);
    changed(false);
  });
  set(c.default);
  return {
    body: [element('div', { className: 'angle-body' }, [dial, element('span', { className: 'range', textContent: 'degrees, clockwise from up' })])],
    head: number,
    reset() { number.value = String(c.default); set(c.default); },
  };
}

function buildColor(c) {
  const input = element('input', { type: 'color', value: '#' + c.default.toLowerCase() });
  input.id = 'control-' + c.key;
  input.setAttribute('aria-label', c.name);
  const set = () => { values[c.key] = input.value.slice(1).toUpperCase(); };
  input.addEventListener('input', () => { set(); changed(true); });
  input.addEventListener('change', () => { set(); changed(false); });
  set();
  return {
    body: [],
    head: input,
    reset() { input.value = '#' + c.default.toLowerCase(); set(); },
  };
}

const resets = [];

function buildControls() {
  const form = $('controls');
  for (const c of effect.controls) {
    const built = c.type === 'color' ? buildColor(c) : c.type === 'angle' ? buildAngle(c) : buildSlider(c);
    const head = element('div', { className: 'head' }, [
      element('label', { className: 'name', textContent: c.name, htmlFor: built.head.id }),
      built.head,
    ]);
    const box = element('div', { className: 'control' }, [head, ...built.body]);
    box.dataset.key = c.key;
    box.dataset.type = c.type;
    if (c.type === 'slider') {
      box.append(element('div', { className: 'range', textContent: 'default ' + decimal(c.default) + ', valid ' + rangeText(c) }));
    }
    form.append(box);
    resets.push(built.reset);
    if (c.type !== 'color') values[c.key] = c.default;
  }
}

function reset() {
  for (const r of resets) r();
  $('quality').value = 'high';
  $('downsample').value = '1';
  document.querySelector('input[name=view][value=composite]').checked = true;
  changed(false);
}

async function copyCommand() {
  const text = $('command').value;
  try {
    await navigator.clipboard.writeText(text);
    setStatus('Command copied');
  } catch (e) {
    $('command').select();
    setStatus(document.execCommand('copy') ? 'Command copied' : 'Select the command and copy it');
  }
}

async function start() {
  let reply;
  try {
    reply = await fetch('/api/effect');
    effect = await reply.json();
  } catch (e) {
    setStatus('The server cannot be reached: ' + e.message, true);
    return;
  }
  $('layer-name').textContent = effect.layer.path + ' — ' + effect.layer.width + ' × ' + effect.layer.height;
  $('downsample').max = String(effect.maxDownsample);
  const stage = $('stage');
  if (effect.background.kind === 'color') {
    stage.classList.remove('checkerboard');
    stage.style.backgroundColor = '#' + effect.background.color;
  } else if (effect.background.kind === 'image') {
    const bg = $('background-image');
    bg.src = effect.background.url;
    bg.hidden = false;
  }
  buildControls();
  $('reset').addEventListener('click', reset);
  $('copy').addEventListener('click', copyCommand);
  $('quality').addEventListener('change', () => changed(false));
  $('downsample').addEventListener('change', () => changed(false));
  for (const el of document.querySelectorAll('input[name=view]')) el.addEventListener('change', () => changed(false));
  for (const el of document.querySelectorAll('input[name=zoom]')) el.addEventListener('change', layout);
  window.addEventListener('resize', layout);
  changed(false);
}

start();

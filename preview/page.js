// The effect's panel: controls built from the module's declarations, renders asked of the
// server. While a control moves, draft frames at a downsample that keeps them near 30 ms;
// when it is let go, the frame at the chosen quality. One request is in flight at a time and
// only the latest settings wait behind it, so no backlog builds up; the page asks again
// until it shows its latest settings. Each request names this page, so that the server
// stops or replaces only this page's older requests, never another client's.
//
// Typed values go to the server as typed: it checks them. One it refuses is marked at its
// control and the others render with the last value the server took for it.
'use strict';

const DRAFT_TARGET_MS = 30;
const MAX_DRAFT_FACTOR = 64;
const HEARTBEAT_MS = 1000;
const MIN_SCALE = 1 / 64;
const MAX_SCALE = 32;
// Of the layer, this much stays in the window however far it is panned.
const KEEP_IN_VIEW_PX = 48;
const KEY_PAN_PX = 40;

const $ = (id) => document.getElementById(id);

// This page among the server's clients.
const PAGE_ID = Array.from(crypto.getRandomValues(new Uint8Array(12)),
  (b) => b.toString(16).padStart(2, '0')).join('');

let effect = null;         // /api/effect
let instance = null;       // the server's run the page works with
const values = {};         // key -> what the control holds: a number, RRGGBB, or typed text
const good = {};           // key -> the text the server last took for it
const invalid = {};        // key -> the server's message for the value the control holds
let sent = 0;              // requests sent
let shownSeq = 0;          // the request whose picture is shown
let shownQuery = null;
let inFlight = null;       // {seq, query, draft}
let wanted = null;         // {query, draft}: the latest settings
let refusedQuery = null;   // settings the server cannot render; not asked for again
let retryTimer = null;
let retryMs = 250;
let stopped = false;       // the server cannot be reached
let rereading = null;      // the effect being read again from another run of the server
let autoDownsample = true; // the downsample is the page's own choice, not the user's
let downsampleNote = '';   // why the page chose it
// Learnt from replies: the server's time per pixel of a draft frame, and what a request
// costs beyond it (HTTP, decoding, showing), which does not shrink with the frame.
let msPerPixel = null;
let overheadMs = null;
let pictureUrl = null;
let shownFile = null;      // the PNG file behind the picture
let frame = null;          // the shown frame: size, layer origin and downsample
const view = { mode: 'fit', scale: 1, x: 0, y: 0 };  // the layer's corner on screen

// Decimals as the server reads them: plain, at most six places.
function decimal(v) {
  let text = Number(v).toFixed(6).replace(/(\.\d*?)0+$/, '$1').replace(/\.$/, '');
  if (text === '-0') text = '0';
  return text;
}

function shellWord(text) {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(text) ? text : "'" + text.replace(/'/g, "'\\''") + "'";
}

function textOf(v) {
  return typeof v === 'number' ? decimal(v) : String(v);
}

// What a request carries for key: the control's value, or while the server refuses that,
// the last one it took.
function paramText(key) {
  return key in invalid && key in good ? good[key] : textOf(values[key]);
}

function renderSettings() {
  const quality = $('quality').value;
  const downsample = paramText('downsample');
  const view = document.querySelector('input[name=view]:checked').value;
  return { quality, downsample, view };
}

function controlParams() {
  const p = new URLSearchParams();
  for (const c of effect.controls) p.set(c.key, paramText(c.key));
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
  return Math.min(MAX_DRAFT_FACTOR, effect.maxDownsample, Math.max(minimum, n, 1));
}

// What the page shows is encoded for speed (a larger file, the same pixels); Save and the
// command give the file of the default compression.
function query(draft) {
  const s = renderSettings();
  const p = controlParams();
  p.set('quality', draft ? 'draft' : s.quality);
  const chosen = Number(s.downsample);
  p.set('downsample', draft && Number.isInteger(chosen) ? String(draftFactor(chosen)) : s.downsample);
  p.set('view', s.view);
  p.set('compression', 'fast');
  p.set('page', PAGE_ID);
  return p.toString();
}

function anyInvalid() {
  return Object.keys(invalid).length > 0;
}

function updateCommand() {
  const s = renderSettings();
  const words = ['shadowfx', 'render', shellWord(effect.layer.path), '-o', 'shadow.png'];
  for (const c of effect.controls) words.push('--' + c.key, paramText(c.key));
  if (s.quality !== 'high') words.push('--quality', s.quality);
  if (s.downsample !== '1') words.push('--downsample', s.downsample);
  if (s.view === 'composite') words.push('--composite');
  if (effect.background.kind === 'color') words.push('--background', effect.background.color);
  $('command').value = words.join(' ');
  // The same settings as a file for shadowfx render --settings, in the keys of our requests.
  const settings = {};
  for (const c of effect.controls) settings[c.key] = paramText(c.key);
  Object.assign(settings, { quality: s.quality, downsample: s.downsample, view: s.view });
  if (effect.background.kind === 'color') settings.background = effect.background.color;
  const save = controlParams();
  save.set('quality', 'high');
  save.set('downsample', '1');
  save.set('view', s.view);
  save.set('save', '1');
  // None carries a value the server refused.
  const blocked = anyInvalid() || stopped;
  const why = stopped ? 'The server has stopped' : 'Fix the value marked in red first';
  const links = [
    [$('save'), '/api/render?' + save.toString(), 'The full-quality PNG of these settings'],
    [$('settings'), 'data:application/json;charset=utf-8,' + encodeURIComponent(JSON.stringify(settings)),
      'The settings as a file for shadowfx render --settings'],
  ];
  for (const [link, href, title] of links) {
    if (blocked) {
      link.removeAttribute('href');
    } else {
      link.href = href;
    }
    link.setAttribute('aria-disabled', String(blocked));
    link.title = blocked ? why : title;
  }
  $('copy').disabled = blocked;
}

// Save always gives the full frame at high quality; the label says so when the chosen
// settings are less (not while a draft is shown for a control being dragged).
function updateSaveLabel() {
  const s = renderSettings();
  const full = s.quality === 'high' && s.downsample === '1';
  $('save').textContent = full ? 'Save' : 'Save full quality';
}

// What the status line says once a picture is shown.
function readyText(draft) {
  if (!$('effect-on').checked) return 'Effect is off: the layer is shown alone; turn Effect on to see these settings';
  if (draft) return 'Drafting…';
  return downsampleNote || 'Ready';
}

function setStatus(text, error) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', Boolean(error));
}

function showInvalid() {
  for (const el of document.querySelectorAll('.control, .setting')) {
    const key = el.dataset.key;
    el.classList.toggle('invalid', key in invalid);
    const line = el.querySelector('.problem');
    if (line) line.textContent = invalid[key] || '';
  }
  if (anyInvalid()) {
    setStatus(Object.values(invalid)[0], true);
  }
}

// A control's value changed: draft while it moves, the real frame once it is let go.
function edited(key, value, draft) {
  values[key] = value;
  if (key in invalid) {
    delete invalid[key];
    showInvalid();
  }
  changed(draft);
}

function changed(draft) {
  updateCommand();
  updateSaveLabel();
  wanted = { query: query(draft), draft };
  if (!$('effect-on').checked && !anyInvalid() && !stopped) setStatus(readyText(draft));
  pump();
}

function pump() {
  if (!wanted || stopped || retryTimer || rereading) return;
  // A draft reply comes soon; a full one may take long and is stopped by the server when a
  // newer request of this page comes.
  if (inFlight && (inFlight.query === wanted.query || inFlight.draft)) return;
  if (wanted.query === shownQuery || wanted.query === refusedQuery) return;
  const job = { seq: ++sent, query: wanted.query, draft: wanted.draft };
  inFlight = job;
  if (!job.draft && frame && !anyInvalid()) setStatus('Rendering…');
  send(job).finally(() => {
    if (inFlight === job) inFlight = null;
    pump();
  });
}

function retryLater(ms) {
  if (retryTimer) return;
  retryTimer = setTimeout(() => { retryTimer = null; pump(); }, ms);
}

async function send(job) {
  const started = performance.now();
  let reply;
  try {
    reply = await fetch('/api/render?' + job.query, { cache: 'no-store' });
  } catch (e) {
    serverLost();
    return;
  }
  // Another server on this address: what it answers is not for the settings of this page.
  const from = reply.headers.get('X-Preview-Instance');
  if (from !== null && from !== instance) {
    serverChanged();
    return;
  }
  // Stopped or replaced by a newer request of this page; the newest is asked for anyway.
  if (reply.status === 409) return;
  if (reply.status === 503) {
    const seconds = Number(reply.headers.get('Retry-After'));
    retryLater(seconds > 0 ? Math.min(seconds * 1000, retryMs) : retryMs);
    retryMs = Math.min(retryMs * 2, 2000);
    setStatus('The server is busy; asking again…');
    return;
  }
  retryMs = 250;
  if (!reply.ok) {
    let message = 'HTTP ' + reply.status;
    let key = null;
    let fits = 0;
    try {
      const body = await reply.json();
      message = body.error || message;
      key = body.parameter || null;
      fits = body.fits || 0;
    } catch (e) { /* not JSON */ }
    // The frame does not fit in the memory the server may use: while the downsample is
    // the page's own, it takes one that fits and says so.
    if (key === 'downsample' && fits > 0) {
      const at = Number(new URLSearchParams(job.query).get('downsample'));
      if (autoDownsample && Number(values.downsample) < fits) {
        downsampleNote = 'Shown at 1/' + fits + ': at 1/' + at + ', ' + message.replace(/^downsample: /, '');
        $('downsample').value = String(fits);
        edited('downsample', String(fits), job.draft);
        setStatus(downsampleNote);
        return;
      }
      message += '; 1/' + fits + ' fits';
    }
    const asked = new URLSearchParams(job.query).get(key);
    if (key && key in values && asked === textOf(values[key]) && !(key in invalid) &&
        (!(key in good) || good[key] !== asked)) {
      // The value the control holds is refused: marked there, and the others go on with
      // the last value taken for it.
      invalid[key] = message;
      showInvalid();
      updateCommand();
      wanted = { query: query(job.draft), draft: job.draft };
    } else if (job.query === wanted.query) {
      refusedQuery = job.query;
      setStatus(message, true);
    }
    return;
  }
  const blob = await reply.blob();
  const roundTrip = performance.now() - started;
  const params = new URLSearchParams(job.query);
  const factor = Number(params.get('downsample'));
  for (const key of Object.keys(values)) {
    // A draft's downsample is the page's own choice, not the control's.
    if (key === 'downsample' && job.draft) continue;
    if (params.has(key) && !(key in invalid)) good[key] = params.get(key);
  }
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
  frame = {
    width: Number(headers.get('X-Frame-Width')),
    height: Number(headers.get('X-Frame-Height')),
    originX: Number(headers.get('X-Layer-Origin-X')),
    originY: Number(headers.get('X-Layer-Origin-Y')),
    factor,
    draft: job.draft,
  };
  const picture = $('picture');
  if (pictureUrl) URL.revokeObjectURL(pictureUrl);
  shownFile = blob;
  shownQuery = job.query;
  pictureUrl = URL.createObjectURL(blob);
  picture.src = pictureUrl;
  const params = new URLSearchParams(job.query);
  picture.dataset.query = job.query;
  picture.dataset.quality = params.get('quality');
  picture.dataset.downsample = String(factor);
  picture.dataset.draft = job.draft ? '1' : '0';
  picture.classList.toggle('draft', job.draft);
  // The frame around the layer: its corner at the layer's origin before the layer's own.
  picture.style.left = -frame.originX * factor + 'px';
  picture.style.top = -frame.originY * factor + 'px';
  picture.style.width = frame.width * factor + 'px';
  picture.style.height = frame.height * factor + 'px';

  $('info-frame').textContent = frame.width + ' × ' + frame.height;
  $('info-origin').textContent = frame.originX + ', ' + frame.originY;
  $('info-time').textContent = headers.get('X-Render-Ms') + ' ms render, ' +
      headers.get('X-Encode-Ms') + ' ms encode, ' + roundTrip.toFixed(1) + ' ms in all';
  $('info-shown').textContent = (params.get('quality') === 'high' ? 'high' : 'draft') +
      (factor > 1 ? ' at 1/' + factor : ', full resolution');
  updateSaveLabel();
  if (anyInvalid()) {
    showInvalid();
  } else {
    setStatus(readyText(job.draft));
  }
  syncSliders();
}

// Typed values the server took move their slider or dial to match.
function syncSliders() {
  for (const c of effect.controls) {
    const el = document.querySelector('.control[data-key=' + c.key + ']');
    if (el && el.syncFromGood) el.syncFromGood(good[c.key]);
  }
}

// --- The view: the layer's rectangle fixed on screen, zoomed and panned.

function layerSize() {
  return { width: effect.layer.width, height: effect.layer.height };
}

function viewportSize() {
  const r = $('viewport').getBoundingClientRect();
  return { width: r.width, height: r.height };
}

function placeView() {
  if (!effect) return;
  const room = viewportSize();
  const layer = layerSize();
  if (view.mode === 'fit') {
    // Room around the layer for its shadow.
    const pad = Math.max(24, 0.08 * Math.min(room.width, room.height));
    const s = Math.min((room.width - 2 * pad) / layer.width, (room.height - 2 * pad) / layer.height);
    view.scale = s > 0 ? Math.min(MAX_SCALE, s) : 1;
  }
  if (view.mode !== 'free') {
    view.x = (room.width - layer.width * view.scale) / 2;
    view.y = (room.height - layer.height * view.scale) / 2;
  }
  // However it is panned or zoomed, a part of the layer stays in the window.
  const keep = (position, size, span) => {
    const margin = Math.min(KEEP_IN_VIEW_PX, size, span);
    return Math.min(span - margin, Math.max(margin - size, position));
  };
  view.x = keep(view.x, layer.width * view.scale, room.width);
  view.y = keep(view.y, layer.height * view.scale, room.height);
  const stage = $('stage');
  stage.style.width = layer.width + 'px';
  stage.style.height = layer.height + 'px';
  stage.style.transform = 'translate(' + view.x + 'px, ' + view.y + 'px) scale(' + view.scale + ')';
  $('zoom-level').textContent = Math.round(view.scale * 100) + '%';
  $('zoom-fit').setAttribute('aria-pressed', String(view.mode === 'fit'));
  $('zoom-1').setAttribute('aria-pressed', String(view.mode === '1:1'));
}

// Zoom by factor about a point of the viewport, which stays where it is.
function zoomAt(factor, px, py) {
  const s = Math.min(MAX_SCALE, Math.max(MIN_SCALE, view.scale * factor));
  view.x = px - ((px - view.x) * s) / view.scale;
  view.y = py - ((py - view.y) * s) / view.scale;
  view.scale = s;
  view.mode = 'free';
  placeView();
}

function zoomAtCentre(factor) {
  const room = viewportSize();
  zoomAt(factor, room.width / 2, room.height / 2);
}

function setupView() {
  const viewport = $('viewport');
  $('zoom-fit').addEventListener('click', () => { view.mode = 'fit'; placeView(); });
  $('zoom-1').addEventListener('click', () => { view.mode = '1:1'; view.scale = 1; placeView(); });
  $('zoom-in').addEventListener('click', () => zoomAtCentre(Math.SQRT2));
  $('zoom-out').addEventListener('click', () => zoomAtCentre(Math.SQRT1_2));
  viewport.addEventListener('wheel', (e) => {
    e.preventDefault();
    const r = viewport.getBoundingClientRect();
    const lines = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? 400 : 1;
    zoomAt(Math.exp(-e.deltaY * lines * 0.002), e.clientX - r.left, e.clientY - r.top);
  }, { passive: false });
  let drag = null;
  viewport.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    drag = { id: e.pointerId, x: e.clientX, y: e.clientY };
    viewport.setPointerCapture(e.pointerId);
    viewport.classList.add('panning');
  });
  viewport.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    view.x += e.clientX - drag.x;
    view.y += e.clientY - drag.y;
    drag.x = e.clientX;
    drag.y = e.clientY;
    view.mode = 'free';
    placeView();
  });
  const end = () => { drag = null; viewport.classList.remove('panning'); };
  viewport.addEventListener('pointerup', end);
  viewport.addEventListener('pointercancel', end);
  // The keys of the GIMP plug-in's preview: arrows pan, + and − zoom, 0 fits, 1 is 1:1.
  viewport.addEventListener('keydown', (e) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    const step = e.shiftKey ? 4 * KEY_PAN_PX : KEY_PAN_PX;
    const pans = { ArrowLeft: [step, 0], ArrowRight: [-step, 0], ArrowUp: [0, step], ArrowDown: [0, -step] };
    if (e.key in pans) {
      view.x += pans[e.key][0];
      view.y += pans[e.key][1];
      view.mode = 'free';
      placeView();
    } else if (e.key === '+' || e.key === '=') {
      zoomAtCentre(Math.SQRT2);
    } else if (e.key === '-' || e.key === '_') {
      zoomAtCentre(Math.SQRT1_2);
    } else if (e.key === '0') {
      view.mode = 'fit';
      placeView();
    } else if (e.key === '1') {
      view.mode = '1:1';
      view.scale = 1;
      placeView();
    } else {
      return;
    }
    e.preventDefault();
  });
  window.addEventListener('resize', placeView);
}

function setEffectShown(on) {
  $('picture').hidden = !on;
  $('layer-image').hidden = on;
  if (!anyInvalid() && !stopped && frame) setStatus(readyText(frame.draft));
}

// --- The server's life: a stop is noticed by the next request, or the heartbeat.

function serverLost() {
  if (stopped) return;
  stopped = true;
  document.body.classList.add('stopped');
  setStatus('The preview server has stopped; start shadowfx preview again to go on', true);
  updateCommand();
}

function serverBack(text) {
  if (!stopped && !text) return;
  stopped = false;
  document.body.classList.remove('stopped');
  setStatus(text || 'The server is back');
  updateCommand();
  pump();
}

// Another run of the server answers (a restart, perhaps with another layer): the effect is
// read again, and the page carries on with it, keeping its settings.
function serverChanged() {
  if (!rereading) {
    rereading = reread().finally(() => {
      rereading = null;
      pump();
    });
  }
  return rereading;
}

async function reread() {
  let reply;
  let next;
  try {
    reply = await fetch('/api/effect', { cache: 'no-store' });
    next = await reply.json();
  } catch (e) {
    serverLost();
    return;
  }
  // Controls of another module: this page's settings may mean nothing to it.
  if (JSON.stringify(next.controls) !== JSON.stringify(effect.controls)) {
    location.reload();
    return;
  }
  const before = effect;
  instance = reply.headers.get('X-Preview-Instance');
  effect = next;
  // Whatever is shown came from the other run; the layer may have changed even under its name.
  shownQuery = null;
  refusedQuery = null;
  msPerPixel = overheadMs = null;
  const otherLayer = JSON.stringify([before.layer, before.background, before.maxDownsample]) !==
    JSON.stringify([next.layer, next.background, next.maxDownsample]);
  if (otherLayer) {
    frame = null;
    $('picture').removeAttribute('src');
    delete $('picture').dataset.query;
  }
  showLayer();
  wanted = { query: query(false), draft: false };
  serverBack(otherLayer ? 'The server now previews ' + next.layer.path + ', ' + next.layer.width + ' × ' +
    next.layer.height + '; the settings are kept' : 'The server is back');
}

async function heartbeat() {
  try {
    const reply = await fetch('/api/effect', { method: 'HEAD', cache: 'no-store' });
    const from = reply.headers.get('X-Preview-Instance');
    if (from !== null && from !== instance) {
      await serverChanged();
    } else {
      serverBack();
    }
  } catch (e) {
    serverLost();
  }
  setTimeout(heartbeat, HEARTBEAT_MS);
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

function valueField(c) {
  const number = element('input', { type: 'text', className: 'value', value: decimal(c.default),
    inputMode: 'decimal', spellcheck: false });
  number.min = String(c.validMin);
  number.max = String(c.validMax);
  number.id = 'control-' + c.key + '-value';
  number.setAttribute('aria-label', c.name);
  return number;
}

function buildSlider(c) {
  const range = element('input', {
    type: 'range', min: c.sliderMin, max: c.sliderMax, step: 'any', value: c.default,
  });
  const span = c.sliderMax - c.sliderMin;
  range.step = span > 100 ? '1' : span > 10 ? '0.5' : '0.01';
  const number = valueField(c);
  range.id = 'control-' + c.key;
  range.setAttribute('aria-label', c.name);
  range.addEventListener('input', () => { number.value = range.value; edited(c.key, Number(range.value), true); });
  range.addEventListener('change', () => { number.value = range.value; edited(c.key, Number(range.value), false); });
  number.addEventListener('change', () => edited(c.key, number.value.trim(), false));
  return {
    body: [range],
    head: number,
    sync(text) { if (text !== undefined && Number.isFinite(Number(text))) range.value = text; },
    reset() { number.value = decimal(c.default); range.value = String(c.default); values[c.key] = c.default; },
  };
}

function buildAngle(c) {
  const needle = element('div', { className: 'needle' });
  const dial = element('div', { className: 'dial', tabIndex: 0 }, [needle]);
  dial.id = 'control-' + c.key;
  dial.setAttribute('role', 'slider');
  dial.setAttribute('aria-label', c.name);
  dial.setAttribute('aria-valuemin', String(c.validMin));
  dial.setAttribute('aria-valuemax', String(c.validMax));
  const number = valueField(c);
  const turn = (v) => {
    needle.style.transform = 'rotate(' + v + 'deg)';
    dial.setAttribute('aria-valuenow', String(v));
    dial.setAttribute('aria-valuetext', decimal(v) + ' degrees clockwise from up');
  };
  const set = (v, draft) => { turn(v); number.value = String(v); edited(c.key, v, draft); };
  // Degrees clockwise from up, whole degrees while dragging.
  const fromPointer = (e) => {
    const r = dial.getBoundingClientRect();
    const dx = e.clientX - (r.left + r.width / 2);
    const dy = e.clientY - (r.top + r.height / 2);
    const deg = Math.round((Math.atan2(dx, -dy) * 180) / Math.PI);
    return (deg + 360) % 360;
  };
  // The angle the dial shows: the control's own when it is a number, else the last taken.
  const current = () => (typeof values[c.key] === 'number' ? values[c.key] : Number(good[c.key]) || 0);
  let dragging = false;
  dial.addEventListener('pointerdown', (e) => {
    dragging = true;
    dial.setPointerCapture(e.pointerId);
    set(fromPointer(e), true);
  });
  dial.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    const v = fromPointer(e);
    if (v !== values[c.key]) set(v, true);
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
    if (e.key === 'ArrowRight' || e.key === 'ArrowUp') v = current() + step;
    if (e.key === 'ArrowLeft' || e.key === 'ArrowDown') v = current() - step;
    if (v === null) return;
    e.preventDefault();
    set(v, false);
  });
  number.addEventListener('change', () => edited(c.key, number.value.trim(), false));
  turn(c.default);
  return {
    body: [element('div', { className: 'angle-body' }, [dial, element('span', { className: 'range', textContent: 'degrees, clockwise from up' })])],
    head: number,
    sync(text) { if (text !== undefined && Number.isFinite(Number(text))) turn(Number(text)); },
    reset() { number.value = decimal(c.default); turn(c.default); values[c.key] = c.default; },
  };
}

function buildColor(c) {
  const input = element('input', { type: 'color', value: '#' + c.default.toLowerCase() });
  input.id = 'control-' + c.key;
  input.setAttribute('aria-label', c.name);
  const hex = () => input.value.slice(1).toUpperCase();
  input.addEventListener('input', () => edited(c.key, hex(), true));
  input.addEventListener('change', () => edited(c.key, hex(), false));
  values[c.key] = hex();
  return {
    body: [],
    head: input,
    reset() { input.value = '#' + c.default.toLowerCase(); values[c.key] = hex(); },
  };
}

const resets = [];

function buildControls() {
  const form = $('controls');
  for (const c of effect.controls) {
    if (c.type !== 'color') values[c.key] = c.default;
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
    box.append(element('p', { className: 'problem', role: 'alert' }));
    if (built.sync) box.syncFromGood = built.sync;
    form.append(box);
    resets.push(built.reset);
  }
}

function reset() {
  for (const r of resets) r();
  for (const key of Object.keys(invalid)) delete invalid[key];
  $('quality').value = 'high';
  $('downsample').value = '1';
  values.downsample = '1';
  autoDownsample = true;
  downsampleNote = '';
  refusedQuery = null;
  document.querySelector('input[name=view][value=composite]').checked = true;
  showInvalid();
  changed(false);
}

// Save fetches the file itself, so that a refusal is shown rather than downloaded.
async function saveFile(e) {
  e.preventDefault();
  const link = $('save');
  if (!link.hasAttribute('href')) return;
  setStatus('Saving the full-quality frame…');
  let reply;
  try {
    reply = await fetch(link.href, { cache: 'no-store' });
  } catch (error) {
    serverLost();
    return;
  }
  if (!reply.ok) {
    let message = 'HTTP ' + reply.status;
    try { message = (await reply.json()).error || message; } catch (error) { /* not JSON */ }
    setStatus('Not saved: ' + message, true);
    return;
  }
  const url = URL.createObjectURL(await reply.blob());
  const a = element('a', { href: url, download: 'shadow.png' });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  setStatus('Saved shadow.png');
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

// What the page shows of the layer and its background, from the effect's description.
function showLayer() {
  const name = effect.layer.path.split('/').pop();
  document.title = name + ' — shadowfx preview';
  // The path may break after a folder (or anywhere in a name too long for a line), the
  // size never.
  const line = $('layer-name');
  line.replaceChildren();
  effect.layer.path.split('/').forEach((part, i) => {
    if (i > 0) line.append('/', document.createElement('wbr'));
    line.append(part);
  });
  line.append(' ', element('span', { className: 'size',
    textContent: '— ' + effect.layer.width + ' × ' + effect.layer.height }));
  $('downsample').title = 'A whole number from 1 to ' + effect.maxDownsample;
  const viewport = $('viewport');
  const bg = $('background-image');
  viewport.classList.toggle('checkerboard', effect.background.kind !== 'color');
  viewport.style.backgroundColor = effect.background.kind === 'color' ? '#' + effect.background.color : '';
  if (effect.background.kind === 'image') {
    bg.src = effect.background.url + '?' + instance;
  } else {
    bg.removeAttribute('src');
  }
  bg.hidden = effect.background.kind !== 'image';
  const layerImage = $('layer-image');
  layerImage.style.width = effect.layer.width + 'px';
  layerImage.style.height = effect.layer.height + 'px';
  // Fetched again the next time the effect is turned off.
  layerImage.removeAttribute('src');
  if (!$('effect-on').checked) layerImage.src = effect.layer.image + '?' + instance;
  placeView();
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
  instance = reply.headers.get('X-Preview-Instance');
  values.downsample = '1';
  const layerImage = $('layer-image');
  buildControls();
  setupView();
  showLayer();
  $('reset').addEventListener('click', reset);
  $('copy').addEventListener('click', copyCommand);
  $('save').addEventListener('click', saveFile);
  $('quality').addEventListener('change', () => changed(false));
  $('downsample').addEventListener('change', () => {
    autoDownsample = false;
    downsampleNote = '';
    edited('downsample', $('downsample').value.trim(), false);
  });
  $('effect-on').addEventListener('change', () => {
    // The layer image is fetched the first time it is asked for.
    if (!layerImage.getAttribute('src')) layerImage.src = effect.layer.image + '?' + instance;
    setEffectShown($('effect-on').checked);
  });
  for (const el of document.querySelectorAll('input[name=view]')) el.addEventListener('change', () => changed(false));
  changed(false);
  setTimeout(heartbeat, HEARTBEAT_MS);
}

start();

// The native menu end to end: keys and menu navigation go to the real GTK window through the X
// server (XTEST via xdotool), so the menu item is activated by GTK itself; the page must receive the
// item's event. A screenshot of the whole screen shows the window with its menu bar.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { Harness } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function x(program, args) {
  const r = spawnSync(program, args, { env: h.env, encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${r.stderr || r.error || r.status}`);
  return r.stdout.trim();
}

// The main window, raised and focused, so that XTEST keys reach it.
function focusMain() {
  const ids = x('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Lumora$']).split('\n');
  try {
    x('xdotool', ['windowactivate', '--sync', ids[0]]);
  } catch {
    // Without a window manager there is nobody to activate it; the X server can still focus it.
    x('xdotool', ['windowfocus', '--sync', ids[0]]);
  }
  return ids[0];
}

function screenshot(name) {
  const file = join(artifacts, `${name}.png`);
  x('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-video_size', '1600x1000', '-i', h.display,
    '-frames:v', '1', '-y', file]);
  return file;
}

// Records every arrival of the named events in the page, payload included.
const recordEvents = (names) =>
  h.run(async (list) => {
    window.__menuEvents = [];
    for (const name of list) {
      await window.__LUMORA__.listen(name, (e) => window.__menuEvents.push({ event: e.event, payload: e.payload }));
    }
    return true;
  }, names);

const eventsSeen = () => h.run(() => window.__menuEvents);

const scenario = (name, fn) =>
  test(name, async () => {
    try {
      await fn();
    } catch (error) {
      try {
        error.message += ` (screenshot: ${screenshot(`failed-${name.replace(/[^a-z0-9]+/gi, '-')}`)})`;
      } catch {
        // no screenshot either
      }
      throw error;
    }
  });

describe('the native menu', () => {
  before(async () => {
    await h.start();
    await h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__, { what: 'the page' });
    // The page opens the catalogue itself; the call makes sure it has, so that no menu event is dropped.
    const init = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(init.ok, true, JSON.stringify(init));
    await recordEvents(['uninstall', 'toggle-server-analyses', 'open-preferences', 'server-analyses']);
  });
  after(async () => {
    await h.stop();
  });

  scenario('Deinstallieren is chosen in the help menu by keyboard and reaches the page', async () => {
    focusMain();
    // F10 opens the first menu; Left wraps round to "Hilfe"; Up reaches its last item.
    for (const key of ['F10', 'Left', 'Up']) {
      x('xdotool', ['key', '--clearmodifiers', key]);
      await sleep(300);
    }
    screenshot('menu-help-open');
    x('xdotool', ['key', 'Return']);
    await h.waitFor(() => window.__menuEvents.length > 0, { what: 'the uninstall event' });
    await sleep(300);
    assert.deepEqual((await eventsSeen()).value, [{ event: 'uninstall', payload: null }]);
  });

  scenario('the accelerators choose their items', async () => {
    await h.run(() => {
      window.__menuEvents = [];
      return true;
    });
    focusMain();
    x('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+b']);
    x('xdotool', ['key', '--clearmodifiers', 'ctrl+comma']);
    await h.waitFor(() => window.__menuEvents.length >= 2, { what: 'two menu events' });
    await sleep(300);
    assert.deepEqual((await eventsSeen()).value, [
      { event: 'toggle-server-analyses', payload: null },
      { event: 'open-preferences', payload: null },
    ]);
    // The page mirrors its setting back into the check mark.
    for (const visible of [false, true]) {
      const r = await h.run((v) => window.__LUMORA__.invoke('set_server_analyses_visible', { visible: v }), visible);
      assert.deepEqual(r, { ok: true, value: null });
    }
  });

  scenario('the window with its menu bar and the open View menu', async () => {
    focusMain();
    // Lumora → Ablage → Edit → View.
    for (const key of ['F10', 'Right', 'Right', 'Right']) {
      x('xdotool', ['key', '--clearmodifiers', key]);
      await sleep(300);
    }
    screenshot('menu-bar');
    x('xdotool', ['key', 'Escape']);
    x('xdotool', ['key', 'Escape']);
  });
});

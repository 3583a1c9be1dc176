// End-to-end scenarios against the real application: the page from the app scheme, the command bridge
// with the real dispatcher, back-end events, full screen, the security policy, navigation, storage.
// Run by ctest through run.mjs (LUMORA_APP names the executable, LUMORA_ARTIFACTS the folder for
// screenshots and logs).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Harness, scenarioOf } from './harness.mjs';

const app = process.env.LUMORA_APP;
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
if (!app) throw new Error('LUMORA_APP must name the lumora executable');

const h = new Harness({ app, artifacts });

// A failing scenario leaves a screenshot named after it.
const scenario = scenarioOf(h);

const pageReady = () =>
  h.waitFor(() => document.readyState === 'complete' && !!window.__LUMORA__ && location.href, {
    what: 'the page and its bridge',
  });

describe('lumora under WebDriver', () => {
  before(async () => {
    await h.start();
    await pageReady();
  });
  after(async () => {
    await h.stop();
  });

  scenario('the window shows the embedded page from the app scheme', async () => {
    const r = await h.run(() => ({
      href: location.href,
      title: document.title,
      lang: document.documentElement.lang,
      script: document.querySelector('script[type=module]')?.getAttribute('src'),
    }));
    assert.equal(r.ok, true);
    assert.match(r.value.href, /^lumora:\/\/localhost\/(index\.html)?$/);
    assert.equal(r.value.title, 'Lumora');
    assert.equal(r.value.lang, 'de');
    assert.match(r.value.script, /^\/assets\/index-[\w-]+\.js$/);
    // Embedded files load by their keys; a path without an entry is not found.
    const load = (tag, src) =>
      h.run(
        (t, s) =>
          new Promise((resolve) => {
            const el = document.createElement(t);
            el.onload = () => resolve('loaded');
            el.onerror = () => resolve('failed');
            el.src = s;
            document.head.appendChild(el);
          }),
        tag,
        src,
      );
    const icon = await h.run(() => document.querySelector('img')?.getAttribute('src'));
    assert.match(icon.value, /^\/assets\/app-icon-[\w-]+\.png$/);
    assert.deepEqual(await load('img', icon.value), { ok: true, value: 'loaded' });
    assert.deepEqual(await load('script', '/assets/nothing-here.js'), { ok: true, value: 'failed' });
  });

  scenario('initialize_app resolves and the boot page passes its gate', async () => {
    const r = await h.run(() => window.__LUMORA__.invoke('initialize_app', {}));
    assert.equal(r.ok, true, JSON.stringify(r));
    await h.waitFor(() => !!document.querySelector('[data-ready=true]'), { what: 'the boot page to open' });
  });

  scenario('failed calls reject with the exact English framework text as a plain string', async () => {
    const cases = [
      ['asset_data', {}, 'invalid args `id` for command `asset_data`: command asset_data missing required key id'],
      ['asset_datA', {}, 'Command asset_datA not found'],
      ['asset_dat', { id: 1 }, 'Command asset_dat not found'],
    ];
    for (const [cmd, args, message] of cases) {
      const r = await h.run((c, a) => window.__LUMORA__.invoke(c, a), cmd, args);
      assert.deepEqual(r, { ok: false, message, type: 'string' }, cmd);
    }
    const bytes = await h.run(() => window.__LUMORA__.invoke('asset_data', new Uint8Array([1, 2])));
    assert.deepEqual(bytes, {
      ok: false,
      message:
        'invalid args `id` for command `asset_data`: command asset_data expected a value for key id but the IPC call used a bytes payload',
      type: 'string',
    });
    // A value of the wrong type: the JSON reader's own reason after the framework's prefix.
    const wrongType = await h.run(() => window.__LUMORA__.invoke('asset_data', { id: 'eins' }));
    assert.equal(wrongType.ok, false);
    assert.equal(wrongType.type, 'string');
    assert.ok(wrongType.message.startsWith('invalid args `id` for command `asset_data`: '), wrongType.message);
  });

  scenario('a message nested past the limit is refused with the framework text, and the app goes on', async () => {
    const r = await h.run(async () => {
      const outcome = (p) => p.then((v) => ({ resolved: v }), (e) => ({ type: typeof e, error: e }));
      let deep = [];
      for (let i = 0; i < 100000; i++) deep = [deep];
      const text = '{"kind":"invoke","cmd":"count_assets","args":' + '['.repeat(100000) + ']'.repeat(100000) + '}';
      return {
        raw: await outcome(window.webkit.messageHandlers.lumora.postMessage(text)),
        invoke: await outcome(window.__LUMORA__.invoke('count_assets', { query: '', assetIds: deep })),
        emit: await outcome(window.__LUMORA__.emit('e2e-deep', deep)),
        garbage: await outcome(window.webkit.messageHandlers.lumora.postMessage('kein json')),
        after: await outcome(window.__LUMORA__.invoke('asset_dat', {})),
      };
    });
    const refused = { type: 'string', error: 'malformed bridge message' };
    assert.deepEqual(r, {
      ok: true,
      value: {
        raw: { resolved: '{"ok":false,"error":"malformed bridge message"}' },
        invoke: refused,
        emit: refused,
        garbage: { resolved: '{"ok":false,"error":"malformed bridge message"}' },
        after: { type: 'string', error: 'Command asset_dat not found' },
      },
    });
  });

  scenario('a lone surrogate reaches the back-end as U+FFFD and rejections stay plain strings', async () => {
    const r = await h.run(async () => {
      const outcome = (p) => p.then((v) => ({ resolved: v }), (e) => ({ type: typeof e, error: e }));
      return {
        command: await outcome(window.__LUMORA__.invoke('asset_dat\ud800', {})),
        low: await outcome(window.__LUMORA__.invoke('\udc00asset_dat', { '\ud800': '\udfff' })),
        escaped: await outcome(window.__LUMORA__.invoke('asset_dat\\ud800', {})),
        pair: await outcome(window.__LUMORA__.invoke('asset_dat\ud83d\ude00', {})),
      };
    });
    assert.deepEqual(r, {
      ok: true,
      value: {
        command: { type: 'string', error: 'Command asset_dat\uFFFD not found' },
        low: { type: 'string', error: 'Command \uFFFDasset_dat not found' },
        escaped: { type: 'string', error: 'Command asset_dat\\ud800 not found' },
        pair: { type: 'string', error: 'Command asset_dat\u{1F600} not found' },
      },
    });
  });

  scenario('window sizes and positions are kept within the work area', async () => {
    await h.run(() => window.__LUMORA__.window.current().setFullscreen(false));
    await h.waitFor(async () => !(await window.__LUMORA__.window.current().isFullscreen()), { what: 'normal size' });
    try {
      const r = await h.run(async () => {
        const w = window.__LUMORA__.window.current();
        const monitor = await w.currentMonitor();
        await w.setSize(1e9, 1e9);
        await w.setPosition(-1e12, 1e300);
        const started = performance.now();
        await window.__LUMORA__.invoke('asset_dat', {}).catch(() => {});
        const next = performance.now() - started;
        await new Promise((resolve) => setTimeout(resolve, 500));
        const size = await w.innerSize();
        const wrongType = await w.setSize('breit', 1).then(() => 'accepted', (e) => typeof e);
        return { next, size, work: monitor.workArea.size, wrongType };
      });
      assert.equal(r.ok, true, JSON.stringify(r));
      assert.ok(r.value.next < 2000, `the next call took ${r.value.next} ms`);
      assert.ok(r.value.size.width <= r.value.work.width && r.value.size.height <= r.value.work.height, JSON.stringify(r.value));
      assert.equal(r.value.wrongType, 'string');
    } finally {
      await h.run(() => window.__LUMORA__.window.current().setFullscreen(true));
    }
  });

  scenario('an event the back-end emits reaches the page listener', async () => {
    const r = await h.run(async () => {
      const got = new Promise((resolve) => {
        window.__LUMORA__.listen('thumbnail-progress', (e) => resolve(e));
      });
      await window.__LUMORA__.invoke('cancel_thumbnail_backfill', {});
      const event = await Promise.race([got, new Promise((_, no) => setTimeout(() => no('no event'), 5000))]);
      // The page's start-up backfill may have run: the record keeps whatever message it ended with.
      const record = await window.__LUMORA__.invoke('thumbnail_progress', {});
      return { event: event.event, same: event.payload.message === record.message, running: event.payload.running };
    });
    assert.deepEqual(r, { ok: true, value: { event: 'thumbnail-progress', same: true, running: false } });
    // Page events go through the back-end to every window, the sender's own included, in order.
    const relayed = await h.run(async () => {
      const seen = [];
      const unlisten = await window.__LUMORA__.listen('e2e-ping', (e) => seen.push(e.payload.n));
      for (let n = 1; n <= 5; n++) await window.__LUMORA__.emit('e2e-ping', { n });
      await new Promise((resolve) => setTimeout(resolve, 300));
      unlisten();
      await window.__LUMORA__.emit('e2e-ping', { n: 6 });
      await new Promise((resolve) => setTimeout(resolve, 200));
      return seen;
    });
    assert.deepEqual(relayed, { ok: true, value: [1, 2, 3, 4, 5] });
  });

  scenario('the main window is full screen shortly after start', async () => {
    await h.waitFor(() => window.__LUMORA__.window.current().isFullscreen(), { what: 'full screen', timeoutMs: 10000 });
    const r = await h.run(async () => ({
      width: window.innerWidth,
      screen: screen.width,
      monitor: await window.__LUMORA__.currentMonitor(),
    }));
    assert.equal(r.ok, true);
    assert.equal(r.value.monitor.size.width, 1600);
    assert.equal(r.value.monitor.workArea.size.width > 0, true);
    await h.screenshot('fullscreen');
  });

  scenario('a fetch to a foreign origin is blocked by the content security policy', async () => {
    const r = await h.run(
      () =>
        new Promise((resolve) => {
          document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
          fetch('https://example.com/').catch(() => {});
          setTimeout(() => resolve('no violation'), 3000);
        }),
    );
    assert.deepEqual(r, { ok: true, value: 'connect-src' });
  });

  scenario('navigation to a file: URL is refused and the page stays', async () => {
    await h.run(() => {
      location.href = 'file:///etc/hostname';
      return true;
    });
    await new Promise((resolve) => setTimeout(resolve, 500));
    const r = await h.run(() => location.href);
    assert.match(r.value, /^lumora:\/\/localhost\//);
  });

  scenario('a web link opens in the default browser and the app stays on its page', async () => {
    // A stand-in browser registered as the user's https handler writes down what it was asked to open.
    const opened = join(h.home, 'opened.txt');
    mkdirSync(join(h.home, 'data', 'applications'), { recursive: true });
    writeFileSync(
      join(h.home, 'data', 'applications', 'e2e-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=E2E Browser\nExec=sh -c 'echo "$1" > ${opened}' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
    );
    writeFileSync(
      join(h.home, 'config', 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/http=e2e-browser.desktop\n',
    );
    await h.run(() => {
      const a = document.createElement('a');
      a.href = 'https://example.com/hilfe?x=1';
      document.body.appendChild(a);
      a.click();
      a.remove();
      return true;
    });
    const end = Date.now() + 5000;
    while (!existsSync(opened) && Date.now() < end) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(existsSync(opened) ? readFileSync(opened, 'utf8').trim() : 'nothing opened', 'https://example.com/hilfe?x=1');
    const r = await h.run(() => location.href);
    assert.match(r.value, /^lumora:\/\/localhost\//);
  });

  scenario('the page keeps its local storage across a reload', async () => {
    await h.run(() => localStorage.setItem('lumora-e2e', 'bleibt'));
    await h.run(() => {
      setTimeout(() => location.reload(), 10);
      return true;
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    await pageReady();
    const r = await h.run(() => localStorage.getItem('lumora-e2e'));
    assert.deepEqual(r, { ok: true, value: 'bleibt' });
  });

  scenario('the asset protocol serves files of the source folders only, not the rest of HOME, links included', async () => {
    const icon = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'icons', '32x32.png');
    const outside = mkdtempSync(join(tmpdir(), 'lumora-e2e-outside-'));
    try {
      mkdirSync(join(h.home, 'Bilder Ä#?'), { recursive: true });
      const inside = join(h.home, 'Bilder Ä#?', 'bild 1.png');
      copyFileSync(icon, inside);
      copyFileSync(icon, join(h.home, 'privat.png'));
      copyFileSync(icon, join(outside, 'fremd.png'));
      symlinkSync(join(outside, 'fremd.png'), join(h.home, 'Bilder Ä#?', 'link.png'));
      // The folder is a source folder of the catalogue, as an import records it.
      const catalog = join(h.home, 'data', 'de.lumora.app', 'catalog.sqlite3');
      const folder = join(h.home, 'Bilder Ä#?').replaceAll("'", "''");
      const added = spawnSync('sqlite3', [catalog, `INSERT INTO roots(path, display_name) VALUES('${folder}', 'Bilder')`]);
      assert.equal(added.status, 0, String(added.stderr));
      const load = (path) =>
        h.run(
          (p) =>
            new Promise((resolve) => {
              const img = new Image();
              img.onload = () => resolve(`loaded ${img.naturalWidth}`);
              img.onerror = () => resolve('refused');
              img.src = window.__LUMORA__.convertFileSrc(p);
            }),
          path,
        );
      assert.deepEqual(await load(inside), { ok: true, value: 'loaded 32' });
      assert.deepEqual(await load(join(h.home, 'privat.png')), { ok: true, value: 'refused' });
      assert.deepEqual(await load(join(outside, 'fremd.png')), { ok: true, value: 'refused' });
      assert.deepEqual(await load(join(h.home, 'Bilder Ä#?', 'link.png')), { ok: true, value: 'refused' });
      assert.deepEqual(await load(join(h.home, 'Bilder Ä#?', '..', '..', 'etc', 'hostname')), { ok: true, value: 'refused' });
      // Hidden folders and files under HOME are not served, and only the host localhost is the protocol's.
      mkdirSync(join(h.home, '.ssh'), { recursive: true });
      copyFileSync(icon, join(h.home, '.ssh', 'schluessel.png'));
      copyFileSync(icon, join(h.home, '.versteckt.png'));
      assert.deepEqual(await load(join(h.home, '.ssh', 'schluessel.png')), { ok: true, value: 'refused' });
      assert.deepEqual(await load(join(h.home, '.versteckt.png')), { ok: true, value: 'refused' });
      const foreignHost = await h.run(
        (p) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve('loaded');
            img.onerror = () => resolve('refused');
            img.src = window.__LUMORA__.convertFileSrc(p).replace('asset://localhost/', 'asset://evil.example/');
          }),
        inside,
      );
      assert.deepEqual(foreignHost, { ok: true, value: 'refused' });
    } finally {
      rmSync(outside, { recursive: true, force: true });
    }
  });

  scenario('emitTo reaches only the window it names', async () => {
    const r = await h.run(async () => {
      const seen = [];
      const unlisten = await window.__LUMORA__.listen('e2e-to', (e) => seen.push(e.payload));
      await window.__LUMORA__.emitTo('full', 'e2e-to', 'not for main');
      await window.__LUMORA__.emitTo('main', 'e2e-to', 'for main');
      await new Promise((resolve) => setTimeout(resolve, 300));
      unlisten();
      return seen;
    });
    assert.deepEqual(r, { ok: true, value: ['for main'] });
  });

  scenario('the page creates, shows, finds and closes a second window', async () => {
    const r = await h.run(async () => {
      const w = window.__LUMORA__.window;
      const created = await w.create('full', { url: 'index.html?full=1', visible: false, decorations: false });
      const hidden = await created.isVisible();
      await created.show();
      const shown = await created.isVisible();
      const duplicate = await w.create('full', {}).then(() => 'created twice', (e) => e);
      const malformed = await w.create('spare', { width: 'breit' }).then(() => 'created', (e) => typeof e);
      const labels = (await w.getAll()).map((x) => x.label);
      await created.close();
      await new Promise((resolve) => setTimeout(resolve, 300));
      const after = await w.getByLabel('full');
      return { hidden, shown, duplicate, malformed, labels, after };
    });
    assert.deepEqual(r, {
      ok: true,
      value: {
        hidden: false,
        shown: true,
        duplicate: 'a window with label `full` already exists',
        malformed: 'string',
        labels: ['main', 'full'],
        after: null,
      },
    });
  });

  scenario('a window with another label may call commands but not the framework', async () => {
    const before = await h.request('GET', h.s('/window/handles'));
    await h.run(() => window.__LUMORA__.window.create('spare', {}));
    const handles = await h.request('GET', h.s('/window/handles'));
    const spare = handles.find((x) => !before.includes(x));
    assert.ok(spare, 'the new window has a WebDriver handle');
    await h.request('POST', h.s('/window'), { handle: spare });
    try {
      await pageReady();
      const r = await h.run(async () => {
        const outcome = (p) => p.then(() => 'allowed', (e) => e);
        return {
          label: window.__LUMORA_WINDOW_LABEL__,
          command: await outcome(window.__LUMORA__.invoke('initialize_app', {})),
          listen: await outcome(window.__LUMORA__.listen('catalog-changed', () => {})),
          emit: await outcome(window.__LUMORA__.emit('catalog-changed', {})),
          window: await outcome(window.__LUMORA__.window.current().isFullscreen()),
        };
      });
      assert.deepEqual(r, {
        ok: true,
        value: {
          label: 'spare',
          command: 'allowed',
          listen: 'window `spare` is not allowed to use listen',
          emit: 'window `spare` is not allowed to use emit',
          window: 'window `spare` is not allowed to use window',
        },
      });
    } finally {
      await h.request('POST', h.s('/window'), { handle: before[0] });
      await h.run(() => window.__LUMORA__.window.getByLabel('spare').then((w) => w && w.close()));
    }
  });

  scenario('a close request the page prevents keeps the window open', async () => {
    const r = await h.run(async () => {
      const current = window.__LUMORA__.window.current();
      let asked = 0;
      const unlisten = await current.onCloseRequested((event) => {
        asked += 1;
        event.preventDefault();
      });
      await current.close();
      await new Promise((resolve) => setTimeout(resolve, 300));
      unlisten();
      return { asked, stillThere: !!(await window.__LUMORA__.window.getByLabel('main')) };
    });
    assert.deepEqual(r, { ok: true, value: { asked: 1, stillThere: true } });
  });

  scenario('a file dropped from outside the app reaches the page with its path', async () => {
    const file = join(h.home, 'Import', 'urlaub 1.jpg');
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, 'x');
    // A name that is not UTF-8 (Latin-1 "ä") arrives with U+FFFD in its place, and does not stop the drop.
    writeFileSync(Buffer.from(join(h.home, 'Import', 'urlaub-\xe4.jpg'), 'latin1'), 'x');
    // Out of full screen, so the source window can lie above the app window.
    await h.run(() => window.__LUMORA__.window.current().setFullscreen(false));
    await h.waitFor(async () => !(await window.__LUMORA__.window.current().isFullscreen()), { what: 'normal size' });
    await h.run(() => {
      window.__e2eDrops = [];
      return window.__LUMORA__.window.current().onDragDropEvent((e) => window.__e2eDrops.push(e.payload)).then(() => true);
    });
    const source = await h.startDragSource(dirname(file));
    try {
      await h.dragAcrossWindow();
      const drops = await h.waitFor(() => window.__e2eDrops.some((d) => d.type === 'drop') && window.__e2eDrops, {
        what: 'the drop event',
        timeoutMs: 5000,
      });
      const types = [...new Set(drops.map((d) => d.type))];
      assert.equal(types[0], 'enter');
      assert.ok(types.includes('drop'), JSON.stringify(drops));
      assert.ok(!types.includes('leave'), 'a drop is not also a leave');
      const drop = drops.find((d) => d.type === 'drop');
      assert.deepEqual(drop.paths, [file, join(h.home, 'Import', 'urlaub-\uFFFD.jpg')]);
      assert.ok(drop.position.x > 0 && drop.position.y > 0);
    } finally {
      source.kill();
      await h.run(() => window.__LUMORA__.window.current().setFullscreen(true));
    }
  });

  scenario('a second window shares the local storage', async () => {
    await h.run(() => localStorage.setItem('lumora-shared', 'beide'));
    const before = await h.request('GET', h.s('/window/handles'));
    const created = await h.request('POST', h.s('/window/new'), { type: 'window' });
    await h.request('POST', h.s('/window'), { handle: created.handle });
    try {
      await pageReady();
      const r = await h.run(() => ({ value: localStorage.getItem('lumora-shared'), label: window.__LUMORA_WINDOW_LABEL__ }));
      assert.deepEqual(r, { ok: true, value: { value: 'beide', label: 'full' } });
    } finally {
      await h.request('POST', h.s('/window'), { handle: before[0] });
    }
  });
});

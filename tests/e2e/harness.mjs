// Starts what an end-to-end run needs and stops all of it again: a private X server (with a window
// manager when one is installed, so that full screen works), WebKitWebDriver, and through it the real
// `lumora` in a temporary HOME. Speaks the W3C WebDriver protocol over fetch; nothing to install.
import { spawn, spawnSync } from 'node:child_process';
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function which(program) {
  const r = spawnSync('sh', ['-c', `command -v ${program}`], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts Xvfb on the first free display; Xvfb itself reports which one it took.
function startXvfb(children, onSpawn, screen = '1600x1000x24') {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
      detached: true,
    });
    children.push(xvfb);
    onSpawn();
    let text = '';
    let stderr = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 15000);
    xvfb.stderr.on('data', (d) => (stderr += d));
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
    xvfb.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended with ${code}: ${stderr}`));
    });
  });
}

// A test that leaves a screenshot of the window when it fails, named after the test. `harness` is the
// harness or a function giving it, for suites that start their app in `before`.
export function scenarioOf(harness, prefix = '') {
  return (name, fn) =>
    test(name, async () => {
      try {
        await fn();
      } catch (error) {
        const h = typeof harness === 'function' ? harness() : harness;
        const shot = await h.screenshot(`failed-${prefix}${name.replace(/[^a-z0-9]+/gi, '-')}`);
        error.message += ` (screenshot: ${shot})${h.logTail()}`;
        throw error;
      }
    });
}

// Runs a helper program of a scenario (a generator, ffmpeg, exiftool) and fails with its error text.
export function runTool(program, args) {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${program} failed: ${r.stderr}`);
  return r.stdout;
}

export class Harness {
  // `env` adds to or replaces variables of the app's environment (PATH with stand-in tools, say).
  // `home` reuses a home folder of an earlier run (kept after stop, as a restart of the app would find
  // it); `prepare(home)` runs after the folders exist and before the app starts. `screen` is the X
  // screen's size and depth.
  constructor({ app, artifacts, env = {}, home = null, prepare = null, screen = '1600x1000x24' }) {
    this.screenSize = screen;
    this.app = app;
    this.extraEnv = env;
    this.artifacts = artifacts;
    this.givenHome = home;
    this.prepare = prepare;
    this.children = [];
    this.session = null;
  }

  // The last lines the app and the driver wrote, for the message of a failed scenario: a CI run keeps
  // only what the runner printed.
  logTail(lines = 40) {
    if (!this.artifacts) return '';
    for (const name of ['webdriver.log', 'app.log']) {
      try {
        const text = readFileSync(join(this.artifacts, name), 'utf8').trimEnd();
        if (text) return `\n--- last lines of ${name} ---\n${text.split('\n').slice(-lines).join('\n')}`;
      } catch {
        // not written by this run
      }
    }
    return '';
  }

  // The runner (run.mjs) reads this file to stop our process groups if it is stopped itself.
  recordGroups() {
    if (!this.artifacts) return;
    const file = join(this.artifacts, `.groups-${process.pid}`);
    const live = this.children.map((c) => c.pid);
    if (live.length) writeFileSync(file, live.join('\n'));
    else rmSync(file, { force: true });
  }

  // If this process is stopped (Ctrl+C, a signal), the process groups go with it.
  killAllNow() {
    for (const child of this.children) {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
  }

  // A temporary HOME, a private X server and a window manager: what every run needs before the app.
  async prepareRun() {
    process.once('exit', () => this.killAllNow());
    for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
      process.once(signal, () => {
        this.killAllNow();
        process.exit(128);
      });
    }
    this.home = this.givenHome ?? mkdtempSync(join(tmpdir(), 'lumora-e2e-'));
    for (const d of ['data', 'config', 'cache']) mkdirSync(join(this.home, d), { recursive: true });
    if (this.prepare) await this.prepare(this.home);
    mkdirSync(this.artifacts, { recursive: true });
    this.display = await startXvfb(this.children, () => this.recordGroups(), this.screenSize);
    this.env = {
      PATH: process.env.PATH,
      HOME: this.home,
      XDG_DATA_HOME: join(this.home, 'data'),
      XDG_CONFIG_HOME: join(this.home, 'config'),
      XDG_CACHE_HOME: join(this.home, 'cache'),
      XDG_RUNTIME_DIR: this.home,
      DISPLAY: this.display,
      LANG: 'C.UTF-8',
      LUMORA_WEBDRIVER: '1',
      // Tests only: no bubblewrap sandbox for the web process, no GPU paths that Xvfb lacks.
      WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      LIBGL_ALWAYS_SOFTWARE: '1',
      GDK_BACKEND: 'x11',
      NO_AT_BRIDGE: '1',
      ...this.extraEnv,
    };
    const wm = which('openbox');
    if (wm) {
      this.spawnChild(wm, ['--sm-disable'], 'openbox');
      await sleep(300);
    }
  }

  async start() {
    await this.prepareRun();
    this.port = await freePort();
    this.driver = this.spawnChild('WebKitWebDriver', [`--port=${this.port}`], 'webdriver');
    await this.waitForDriver();
    const answer = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: this.app, args: ['--automation'] },
        },
      },
    });
    this.session = answer.sessionId;
  }

  // The app on its own, without WebDriver and without automation: `env` is added to the run's
  // environment, `beforeLaunch` runs once HOME exists, and every line the app writes goes to `onLine`.
  async startWithoutDriver({ env = {}, onLine = () => {}, beforeLaunch = async () => {} } = {}) {
    await this.prepareRun();
    await beforeLaunch();
    delete this.env.LUMORA_WEBDRIVER;
    Object.assign(this.env, env);
    const log = createWriteStream(join(this.artifacts, 'app.log'));
    const child = spawn(this.app, [], { env: this.env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    this.children.push(child);
    this.recordGroups();
    // WebKit writes console messages to standard error, so both streams are read line by line.
    for (const stream of [child.stdout, child.stderr]) {
      let pending = '';
      stream.on('data', (d) => {
        log.write(d);
        pending += d;
        let nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
          onLine(pending.slice(0, nl));
          pending = pending.slice(nl + 1);
        }
      });
    }
    this.appChild = child;
    return child;
  }

  // The process id of the app: the one started without a driver, or the driver's child.
  appPid() {
    if (this.appChild) return this.appChild.pid;
    if (!this.driver) return null;
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (Number(fields[1]) === this.driver.pid) return Number(name);
      } catch {
        // gone meanwhile
      }
    }
    return null;
  }

  // Resident memory of a process in KiB, or null when it is gone.
  static residentKiB(pid) {
    try {
      const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      return m ? Number(m[1]) : null;
    } catch {
      return null;
    }
  }

  spawnChild(program, args, name) {
    const log = openSync(join(this.artifacts, `${name}.log`), 'w');
    const child = spawn(program, args, { env: this.env, stdio: ['ignore', log, log], detached: true });
    this.children.push(child);
    this.recordGroups();
    return child;
  }

  async waitForDriver() {
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`http://127.0.0.1:${this.port}/status`);
        if (r.ok) return;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    throw new Error('WebKitWebDriver did not answer');
  }

  async request(method, path, body, timeoutMs = 30000) {
    const r = await fetch(`http://127.0.0.1:${this.port}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await r.json();
    if (!r.ok || (json.value && json.value.error)) {
      throw new Error(`${method} ${path}: ${json.value ? `${json.value.error}: ${json.value.message}` : r.status}`);
    }
    return json.value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  // Runs `fn` (a function source) in the page with the arguments; a returned promise is awaited.
  // Answers {ok: true, value} or {ok: false, message, type} with the rejection's text and its type.
  async run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.from(arguments).slice(0, -1)))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, message: typeof error === 'string' ? error : String(error && error.message || error), type: typeof error }));`;
    return this.request('POST', this.s('/execute/async'), { script, args });
  }

  async waitFor(fn, { timeoutMs = 15000, what = 'condition' } = {}) {
    const end = Date.now() + timeoutMs;
    let last;
    while (Date.now() < end) {
      try {
        last = await this.run(fn);
        if (last.ok && last.value) return last.value;
      } catch (error) {
        last = error;
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}: ${JSON.stringify(last && last.message ? last.message : last)}`);
  }

  // A second X client (drag_source.py) that offers the files of `folder` for dragging; answers once it
  // is ready. The caller kills it.
  async startDragSource(folder) {
    const source = spawn('/usr/bin/python3', [join(dirname(fileURLToPath(import.meta.url)), 'drag_source.py'), folder], {
      env: this.env,
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    await new Promise((resolve, reject) => {
      source.stdout.on('data', (d) => String(d).includes('ready') && resolve());
      source.on('exit', (code) => reject(new Error(`drag source ended with ${code}`)));
    });
    await sleep(500);
    return source;
  }

  // Drags with the real pointer from the drag source's corner across the window and lets go.
  async dragAcrossWindow() {
    const xdo = (...args) => spawnSync('xdotool', args, { env: this.env });
    xdo('mousemove', '100', '100');
    xdo('mousedown', '1');
    for (let i = 1; i <= 20; i++) {
      xdo('mousemove', String(100 + i * 30), String(100 + i * 20));
      await sleep(40);
    }
    await sleep(200);
    xdo('mouseup', '1');
  }

  // The app's windows as WebDriver knows them; scripts and keys go to the one switched to.
  windowHandles() {
    return this.request('GET', this.s('/window/handles'));
  }

  currentWindow() {
    return this.request('GET', this.s('/window'));
  }

  switchToWindow(handle) {
    return this.request('POST', this.s('/window'), { handle });
  }

  // Waits for a window beside the handles in `known` and switches to it; answers its handle.
  async switchToNewWindow(known, { timeoutMs = 15000, what = 'a new window' } = {}) {
    const end = Date.now() + timeoutMs;
    while (Date.now() < end) {
      const fresh = (await this.windowHandles()).filter((handle) => !known.includes(handle));
      if (fresh.length > 0) {
        await this.switchToWindow(fresh[0]);
        return fresh[0];
      }
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  }

  async screenshot(name) {
    try {
      // WebKit takes the picture at the next repaint; a still page under Xvfb may never repaint, so
      // give it a few frames of a one-pixel change while the request waits.
      await this.request('POST', this.s('/execute/sync'), {
        script: `const dot = document.createElement('div');
          dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
          document.documentElement.appendChild(dot);
          let n = 0;
          const tick = setInterval(() => {
            dot.style.opacity = n % 2 ? '0' : '0.01';
            if (++n > 40) { clearInterval(tick); dot.remove(); }
          }, 50);`,
        args: [],
      });
      const data = await this.request('GET', this.s('/screenshot'), undefined, 10000);
      const file = join(this.artifacts, `${name}.png`);
      writeFileSync(file, Buffer.from(data, 'base64'));
      return file;
    } catch (error) {
      return `no screenshot: ${error.message}`;
    }
  }

  async stop() {
    if (this.session) {
      try {
        await this.request('DELETE', this.s(''), undefined, 5000);
      } catch {
        // the app may already be gone
      }
      this.session = null;
    }
    // Every child runs in its own process group; the group takes the app the driver started with it.
    for (const child of this.children.reverse()) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    const deadline = Date.now() + 3000;
    for (const child of this.children) {
      while (child.exitCode === null && child.signalCode === null && Date.now() < deadline) await sleep(50);
      if (child.exitCode === null && child.signalCode === null) {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
    }
    this.children = [];
    this.recordGroups();
    if (this.home && !this.givenHome && existsSync(this.home)) rmSync(this.home, { recursive: true, force: true });
  }
}


// ctest entry: runs every *.test.mjs scenario file here with node's test runner, one file at a time
// (each starts its own X server, driver and app; the harness stops everything it started).
// `node run.mjs SUFFIX TIMEOUT_MS` runs the files with another suffix (the long soak runs, *.soak.mjs).
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { appendFileSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { basename, dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const suffix = process.argv[2] || '.test.mjs';
const timeout = Number(process.argv[3] || 240000);
// `K/N` as the third argument runs the K-th of N shares of the files, so that ctest can run the shares
// side by side (each file starts its own X server, driver and app in its own HOME).
const [shard, shards] = (process.argv[4] || '1/1').split('/').map(Number);
// LUMORA_SCENARIO_DIR runs the files of another folder (the runner's own self-test).
const scenarios = process.env.LUMORA_SCENARIO_DIR || here;
const allFiles = readdirSync(scenarios)
  .filter((f) => f.endsWith(suffix))
  .sort();
const files = shareOf(allFiles, shard, shards).map((f) => join(scenarios, f));

// Seconds a file took on a two-core machine, to balance the shares; a file missing here counts as a
// short one. A stale figure only makes the shares less even.
function shareOf(names, k, n) {
  const seconds = {
    'ui_grid_status.test.mjs': 115,
    'ui_full_window.test.mjs': 60,
    'ui_cut_editor.test.mjs': 85,
    'ui_texture_maps.test.mjs': 57,
    'ui_party.test.mjs': 52,
    'editor_preparation.test.mjs': 50,
    'ui_grid.test.mjs': 35,
    'import.test.mjs': 32,
    'ui_import.test.mjs': 31,
    'ui_collections_pane.test.mjs': 30,
    'ui_slideshow.test.mjs': 28,
    'full_disk.test.mjs': 27,
    'collection_transfer.test.mjs': 27,
    'ui_newcomer.test.mjs': 25,
    'ui_full_window_screens.test.mjs': 24,
    'ui_info.test.mjs': 21,
    'ui_rotate.test.mjs': 20,
    'ui_asset_actions.test.mjs': 19,
    'ui_keys.test.mjs': 18,
    'app.test.mjs': 18,
  };
  if (n <= 1) return names;
  const load = new Array(n).fill(0);
  const share = new Map();
  const byWeight = [...names].sort((a, b) => (seconds[b] ?? 10) - (seconds[a] ?? 10) || a.localeCompare(b));
  for (const name of byWeight) {
    const lightest = load.indexOf(Math.min(...load));
    load[lightest] += seconds[name] ?? 10;
    share.set(name, lightest + 1);
  }
  return names.filter((name) => share.get(name) === k);
}
// Scenario files run in child processes; if this runner is stopped, stop the X servers, drivers and
// apps they started, which they list in the artifacts folder.
const artifacts = process.env.LUMORA_ARTIFACTS || 'test-artifacts/e2e';
const stopLeftovers = () => {
  let names = [];
  try {
    names = readdirSync(artifacts).filter((n) => n.startsWith('.groups-'));
  } catch {
    return;
  }
  for (const name of names) {
    const file = join(artifacts, name);
    for (const pid of readFileSync(file, 'utf8').split('\n').map(Number).filter(Boolean)) {
      try {
        process.kill(-pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    rmSync(file, { force: true });
  }
};
// Lists left by an earlier run name processes that are long gone (their ids may be reused): drop them.
try {
  for (const n of readdirSync(artifacts)) if (n.startsWith('.groups-')) rmSync(join(artifacts, n), { force: true });
} catch {
  // no artifacts folder yet
}
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => {
    stopLeftovers();
    process.exit(128);
  });
}
process.once('exit', stopLeftovers);

// The last line of what a failed test said, for the list of tests that passed only on a second run.
function lastLineOf(error) {
  const text = String(error?.cause?.message ?? error?.cause ?? error?.message ?? error ?? '');
  const lines = text.split('\n').filter((line) => line.trim() !== '');
  return lines.length > 0 ? lines[lines.length - 1].trim() : '(no output)';
}

// Runs the files one after another and answers the ones with a failing test, each with its first
// failure (test name and the last line of its error).
function runFiles(list) {
  return new Promise((resolve) => {
    const stream = run({ files: list, concurrency: 1, timeout });
    const failedFiles = new Map();
    stream.on('test:fail', (data) => {
      const file = data.file ?? list.join(', ');
      if (!failedFiles.has(file)) failedFiles.set(file, `${data.name}: ${lastLineOf(data.details?.error)}`);
    });
    stream.compose(spec).pipe(process.stdout, { end: false });
    stream.on('end', () => resolve(failedFiles));
  });
}

// A scenario file that failed runs once more on its own, so that one timing fault under a loaded
// machine does not hide the rest; a file that passes only then is named, and a file that fails twice
// fails the run. A failing test reports the file it was declared in, which may be a helper module
// (the harness declares the scenarios): the scenario file's own suite fails with it.
// A file that passed only on its second run is also written to LUMORA_RETRIED_FILE (when set), where
// the test command lists it at the end, since ctest shows nothing of a test that passed.
const firstFailures = await runFiles(files);
const failedNames = [...firstFailures.keys()];
const failedOnce = failedNames.filter((f) => files.includes(f));
let failed = failedNames.length > 0 && failedOnce.length === 0;
if (failedOnce.length > 0) {
  console.log(`\nrunning again after a failure: ${failedOnce.join(', ')}`);
  const failedTwice = await runFiles(failedOnce);
  failed = failedTwice.size > 0;
  for (const f of failedOnce.filter((f) => !failedTwice.has(f))) {
    console.log(`FLAKY: ${f} failed once and passed on its second run`);
    if (process.env.LUMORA_RETRIED_FILE) {
      const line = `e2e ${basename(f)}\t${firstFailures.get(f).replace(/[\t\n]/g, ' ')}\n`;
      appendFileSync(process.env.LUMORA_RETRIED_FILE, line);
    }
  }
}
process.exit(failed ? 1 : 0);

// Runs the grid benchmark on two builds of the app in turn (A B A B …) and prints, per measure, the
// median of each build's medians and the ratio B / A. Alternating spreads the machine's noise over
// both. Usage: node bench_ui_grid_compare.mjs APP_A APP_B [ROUNDS]
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [a, b, roundsText] = process.argv.slice(2);
if (!a || !b) throw new Error('usage: bench_ui_grid_compare.mjs APP_A APP_B [ROUNDS]');
const rounds = Number(roundsText || 3);
const script = join(dirname(fileURLToPath(import.meta.url)), 'bench_ui_grid.mjs');
const median = (xs) => {
  const s = [...xs].sort((x, y) => x - y);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const runs = { a: { jump: [], search: [] }, b: { jump: [], search: [] } };
for (let round = 0; round < rounds; round++) {
  for (const [name, app] of [
    ['a', a],
    ['b', b],
  ]) {
    const out = execFileSync(process.execPath, [script], {
      env: { ...process.env, LUMORA_APP: app },
      encoding: 'utf8',
    });
    const jump = Number(/scroll jump[^\n]*?median ([0-9.]+) ms/.exec(out)?.[1]);
    const search = Number(/first page drawn: median ([0-9.]+) ms/.exec(out)?.[1]);
    runs[name].jump.push(jump);
    runs[name].search.push(search);
    console.log(`round ${round + 1} ${name.toUpperCase()}: scroll jump ${jump} ms, search ${search} ms`);
  }
}
for (const measure of ['jump', 'search']) {
  const ma = median(runs.a[measure]);
  const mb = median(runs.b[measure]);
  const label = measure === 'jump' ? 'scroll jump → visible cards drawn' : 'debounce end → first page drawn';
  console.log(`${label}: A ${ma.toFixed(1)} ms, B ${mb.toFixed(1)} ms, ratio B/A ${(mb / ma).toFixed(3)}`);
}

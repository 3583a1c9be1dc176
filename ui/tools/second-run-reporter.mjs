// A Vitest reporter beside the usual one: every test that failed and then passed on its retry is
// appended to the file named by LUMORA_RETRIED_FILE as "ui FILE > TEST<TAB>last line of its first
// error", so that the test command can list it at the end (a passing run shows nothing of it).
import { appendFileSync } from 'node:fs';
import { relative } from 'node:path';

function lastLine(error) {
  const text = String(error?.message ?? error ?? '');
  const lines = text.split('\n').filter((line) => line.trim() !== '');
  return lines.length > 0 ? lines[lines.length - 1].trim() : '(no output)';
}

export default class SecondRunReporter {
  onTestCaseResult(testCase) {
    const file = process.env.LUMORA_RETRIED_FILE;
    const result = testCase.result();
    const diagnostic = testCase.diagnostic();
    if (!file || result.state !== 'passed' || !diagnostic || diagnostic.retryCount === 0) return;
    const where = relative(testCase.project.config.root, testCase.module.moduleId);
    const name = `ui ${where} > ${testCase.fullName}`.replace(/[\t\n]/g, ' ');
    appendFileSync(file, `${name}\t${lastLine(result.errors?.[0]).replace(/\t/g, ' ')}\n`);
  }
}

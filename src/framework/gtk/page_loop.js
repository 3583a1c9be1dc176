// A self-test of the bridge for runs without WebDriver (LUMORA_TEST_PAGE_LOOP=<pages>): once the page
// has loaded, it opens the catalogue and pages through it in pages of 200, like the grid, and writes its
// progress to the console, which WebKit writes to standard error in this mode only. Installed only then.
(() => {
  'use strict';
  const pages = Number(window.__LUMORA_PAGE_LOOP__) || 0;
  const report = (text) => console.log(`lumora page loop: ${text}`);
  const pause = () => new Promise((resolve) => setTimeout(resolve, 0));
  window.addEventListener('load', async () => {
    const bridge = window.__LUMORA__;
    try {
      await bridge.invoke('initialize_app', {});
    } catch (error) {
      report(`failed initialize_app: ${error}`);
      return;
    }
    const total = await bridge.invoke('count_assets', { query: '' });
    let failed = 0;
    let first = '';
    for (let i = 0; i < pages; i += 1) {
      const offset = (i % 2) * 200;
      try {
        const page = await bridge.invoke('list_assets', { offset, limit: 200, query: '', sortOrder: 'modified_desc' });
        const expected = Math.max(0, Math.min(200, total - offset));
        if (!Array.isArray(page) || page.length !== expected) throw `page ${i}: ${page && page.length} records, not ${expected}`;
      } catch (error) {
        failed += 1;
        if (!first) first = String(error);
      }
      if ((i + 1) % 100 === 0) report(`${i + 1}/${pages}`);
      await pause();
    }
    report(`done ${pages} pages of ${total} assets, ${failed} failed${first ? `: ${first}` : ''}`);
  });
})();

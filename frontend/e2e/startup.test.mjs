// Start-up of the production page: each start-up command once, and the
// readiness report 300 ms after both steps settle (5,000 ms after a failed database).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, useServedApp } from './harness.mjs';

const env = useServedApp();

const count = (page, cmd) => page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.cmd === c).length, cmd);

describe('start-up', () => {
  for (const { name, outcome, earliest, latest } of [
    { name: 'database answers after the image library', outcome: 'settle', earliest: 250, latest: 4000 },
    { name: 'database fails', outcome: 'fail', earliest: 4500, latest: 12_000 },
  ]) {
    it(`${name}: one call of each start-up command; readiness after ${earliest}+ ms`, async () => {
      const { page, context, errors } = await openApp(env.browser, env.url, {
        answers: { get_current_platform: 'windows', 'plugin:window|is_maximized': false },
        deferred: ['init_photo_database'],
      });
      await page.waitForFunction(() => window.__fakeBridge.pending('init_photo_database').length === 1, null, { timeout: 30_000 });
      await page.waitForFunction(() => typeof window.cv === 'object' && window.cv !== null && 'Mat' in window.cv, null, { timeout: 45_000 });
      await page.waitForTimeout(200);
      assert.equal(await page.locator('nav').count(), 0, 'nothing is shown before the database answers');

      const settledAt = await page.evaluate((how) => {
        const { index } = window.__fakeBridge.pending('init_photo_database')[0];
        if (how === 'settle') window.__fakeBridge.settle(index, null);
        else window.__fakeBridge.fail(index, 'Failed to initialize photo database: disk');
        return performance.now();
      }, outcome);
      await page.waitForSelector('nav', { timeout: 10_000 });
      await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'set_complete'), null, { timeout: latest + 5000, polling: 20 });
      const reportedAt = await page.evaluate(() => performance.now());
      const waited = reportedAt - settledAt;
      assert.ok(waited >= earliest && waited <= latest + 500, `set_complete ${waited.toFixed(0)} ms after the database answered`);
      await page.waitForTimeout(500);
      assert.deepEqual(
        await page.evaluate(() => window.__fakeBridge.calls.find((c) => c.cmd === 'set_complete').args),
        { task: 'frontend' },
      );
      for (const cmd of ['get_debug_info', 'init_photo_database', 'set_complete', 'get_current_platform']) {
        assert.equal(await count(page, cmd), 1, cmd);
      }
      const order = await page.evaluate(() => window.__fakeBridge.calls.map((c) => c.cmd).filter((c) => c.startsWith('get_debug') || c.startsWith('init_')));
      assert.deepEqual(order, ['get_debug_info', 'init_photo_database']);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

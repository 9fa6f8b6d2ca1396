// Start-up of the production page: each start-up command once, nothing shown before
// the database answers, and the readiness report 300 ms after both steps settle
// (5,000 ms after a failed database), timed on the page's own paused clock.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, useServedApp } from './harness.mjs';

const env = useServedApp();

const count = (page, cmd) => page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.cmd === c).length, cmd);

/** Polls `predicate` in the page until it holds (the page's clock may be paused, so the polling is done from here). */
async function until(page, predicate, what, arg) {
  const deadline = Date.now() + 30_000;
  while (!(await page.evaluate(predicate, arg))) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** One posted-message task turn in the page: work React scheduled before it has run. */
const taskTurn = (page) =>
  page.evaluate(() => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  }));

describe('start-up', () => {
  for (const { name, outcome, delay } of [
    { name: 'database answers after the image library', outcome: 'settle', delay: 300 },
    { name: 'database fails', outcome: 'fail', delay: 5000 },
  ]) {
    it(`${name}: one call of each start-up command; readiness ${delay} ms after the database answered`, async () => {
      const { page, context, errors } = await openApp(env.browser, env.url, {
        answers: { get_current_platform: 'windows', 'plugin:window|is_maximized': false },
        deferred: ['init_photo_database'],
      });
      await page.waitForFunction(() => window.__fakeBridge.pending('init_photo_database').length === 1, null, { timeout: 30_000 });
      await page.waitForFunction(() => typeof window.cv === 'object' && window.cv !== null && 'Mat' in window.cv, null, { timeout: 45_000 });
      await taskTurn(page);
      assert.equal(await page.locator('nav').count(), 0, 'nothing is shown before the database answers');

      // From here the page's timers run only when the test moves its clock.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      await page.evaluate((how) => {
        const { index } = window.__fakeBridge.pending('init_photo_database')[0];
        if (how === 'settle') window.__fakeBridge.settle(index, null);
        else window.__fakeBridge.fail(index, 'Failed to initialize photo database: disk');
      }, outcome);
      await until(page, () => !!document.querySelector('nav'), 'the home page');
      // The readiness timer is set by the same commit's effects that ask for the platform.
      await until(page, () => window.__fakeBridge.calls.some((c) => c.cmd === 'get_current_platform'), 'the platform question');
      await page.clock.runFor(delay - 1);
      assert.equal(await count(page, 'set_complete'), 0, `no readiness report ${delay - 1} ms after the database answered`);
      await page.clock.runFor(1);
      assert.deepEqual(
        await page.evaluate(() => window.__fakeBridge.calls.filter((c) => c.cmd === 'set_complete').map((c) => c.args)),
        [{ task: 'frontend' }],
      );
      await page.clock.runFor(10_000);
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

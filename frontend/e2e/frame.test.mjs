// The page frame, dialog kit, tooltip and stylesheet in a real engine.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, useServedApp } from './harness.mjs';
import { decodePng } from './png.mjs';

const answers = { 'plugin:window|is_maximized': false, get_current_platform: 'windows', get_all_photos: { photos: [], total_count: 0, total_size: 0 } };
const env = useServedApp();

async function ready(viewport) {
  const app = await openApp(env.browser, env.url, { answers, viewport });
  await app.page.waitForSelector('nav', { timeout: 45_000 });
  return app;
}

const panelRect = (page) => page.evaluate(() => {
  const r = document.querySelector('[role="dialog"]').getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
});

describe('page frame', () => {
  for (const viewport of [{ width: 1200, height: 800 }, { width: 800, height: 400 }]) {
    it(`shows no window scrollbar at ${viewport.width}×${viewport.height}`, async () => {
      const { page, context, errors } = await ready(viewport);
      const sizes = await page.evaluate(() => {
        const root = document.scrollingElement;
        return { sw: root.scrollWidth, sh: root.scrollHeight, cw: root.clientWidth, ch: root.clientHeight, iw: innerWidth, ih: innerHeight };
      });
      assert.ok(sizes.sw <= sizes.iw && sizes.sh <= sizes.ih, JSON.stringify(sizes));
      assert.equal(sizes.cw, sizes.iw);
      assert.equal(sizes.ch, sizes.ih);
      for (const label of ['Library', 'Size', 'Print', 'Help', 'About']) {
        assert.ok(await page.locator(`nav button[title="${label}"]`).isVisible(), label);
      }
      assert.equal(await page.locator('h1').textContent(), 'Korvale');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe('dialog kit', () => {
  it('a header drag released partly outside glides back inside and leaves the dialog open; reopening centres it', async () => {
    const { page, context } = await ready({ width: 1200, height: 800 });
    await page.click('nav button[title="Help"]');
    const start = await panelRect(page);
    const header = await page.locator('[data-dialog-header]').boundingBox();
    const from = { x: header.x + 40, y: header.y + 20 };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    // Far enough left that the panel's left edge ends at -50, released over the dimmed area.
    const dx = -(start.x + 50);
    await page.mouse.move(from.x + dx / 2, from.y + 10, { steps: 3 });
    await page.mouse.move(from.x + dx, from.y + 10, { steps: 3 });
    const during = await panelRect(page);
    assert.ok(Math.abs(during.x + 50) < 1, `during the drag x=${during.x}`);
    await page.mouse.up();
    // It glides back: wait until it stands inside the window (the checks below give its place on a time-out).
    await page
      .waitForFunction((y) => {
        const r = document.querySelector('[role="dialog"]').getBoundingClientRect();
        return Math.abs(r.left) < 0.5 && Math.abs(r.top - y) < 0.5;
      }, start.y + 10, { timeout: 10_000 })
      .catch(() => {});
    const end = await panelRect(page);
    assert.ok(Math.abs(end.x) < 0.5, `after release x=${end.x}`);
    assert.ok(Math.abs(end.y - (start.y + 10)) < 0.5, `after release y=${end.y}`);
    assert.equal(await page.locator('[role="dialog"]').count(), 1);

    await page.keyboard.press('Escape');
    assert.equal(await page.locator('[role="dialog"]').count(), 0);
    await page.click('nav button[title="Help"]');
    const again = await panelRect(page);
    assert.ok(Math.abs(again.x - start.x) < 0.5 && Math.abs(again.y - start.y) < 0.5, JSON.stringify({ again, start }));
    await context.close();
  });

  it('the close button never starts a drag; a click beside the panel closes the guide', async () => {
    const { page, context } = await ready({ width: 1200, height: 800 });
    await page.click('nav button[title="Help"]');
    const start = await panelRect(page);
    const close = await page.getByRole('dialog').getByRole('button', { name: 'Close' }).boundingBox();
    await page.mouse.move(close.x + close.width / 2, close.y + close.height / 2);
    await page.mouse.down();
    await page.mouse.move(close.x - 200, close.y + 100, { steps: 3 });
    assert.deepEqual(await panelRect(page), start);
    await page.mouse.up();
    await page.mouse.click(20, 780);
    assert.equal(await page.locator('[role="dialog"]').count(), 0);
    await context.close();
  });

  it('in a low window the guide keeps its header in view and scrolls its body', async () => {
    const { page, context } = await ready({ width: 800, height: 400 });
    await page.click('nav button[title="Help"]');
    const layout = await page.evaluate(() => {
      const panel = document.querySelector('[role="dialog"]').getBoundingClientRect();
      const header = document.querySelector('[data-dialog-header]').getBoundingClientRect();
      const body = document.querySelector('[role="dialog"] [data-testid="dialog-body"]');
      return { top: panel.top, bottom: panel.bottom, headerTop: header.top, scrolls: body.scrollHeight > body.clientHeight };
    });
    assert.ok(layout.headerTop >= 0 && layout.bottom <= 400, JSON.stringify(layout));
    assert.equal(layout.scrolls, true);
    await context.close();
  });
});

describe('tooltip', () => {
  it('shows 200 ms after the pointer enters: not at 150 ms, shown at 250 ms; never when left before', async () => {
    const { page, context } = await ready({ width: 1200, height: 800 });
    const anchor = page.locator('[data-testid="phone-upload-button"]');
    await anchor.waitFor();
    // Installed clocks still run in real time until paused; paused, only runFor moves them.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await anchor.hover();
    await page.clock.runFor(150);
    assert.equal(await page.locator('[role="tooltip"]').count(), 0);
    await page.clock.runFor(100);
    assert.equal(await page.locator('[role="tooltip"]').textContent(), 'Upload from phone');
    const [tip, button] = await Promise.all([page.locator('[role="tooltip"]').boundingBox(), anchor.boundingBox()]);
    assert.ok(Math.abs(tip.y - (button.y + button.height + 8)) < 1, 'placed 8 px below its anchor');

    await page.mouse.move(600, 600);
    assert.equal(await page.locator('[role="tooltip"]').count(), 0);
    await anchor.hover();
    await page.clock.runFor(150);
    await page.mouse.move(600, 600);
    await page.clock.runFor(500);
    assert.equal(await page.locator('[role="tooltip"]').count(), 0);
    await context.close();
  });
});

describe('drop-down list', () => {
  it('stays attached to its button while the side panel scrolls', async () => {
    const printers = [{ name: 'Office Jet', is_default: true, status: 'Ready' }];
    const { page, context } = await openApp(env.browser, env.url, {
      answers: { ...answers, get_printers_cross_platform: printers },
      viewport: { width: 800, height: 400 },
    });
    await page.waitForSelector('nav', { timeout: 45_000 });
    await page.click('nav button[title="Print"]');
    const button = page.locator('aside button[aria-haspopup="listbox"]').first();
    await button.click();
    const gap = () => page.evaluate(() => {
      const b = document.querySelector('aside button[aria-haspopup="listbox"]').getBoundingClientRect();
      const l = document.querySelector('[role="listbox"]').getBoundingClientRect();
      return { dy: l.top - b.bottom, dx: l.left - b.left, dw: l.width - b.width, top: b.top };
    });
    const before = await gap();
    assert.deepEqual([before.dy, before.dx, before.dw], [4, 0, 0]);
    const scrolled = await page.evaluate(() => {
      const scroller = [...document.querySelectorAll('aside, aside *')].find((e) => e.scrollHeight > e.clientHeight + 20);
      if (!scroller) return false;
      scroller.scrollTop = 30;
      return true;
    });
    assert.ok(scrolled, 'the print panel scrolls in a 400 px window');
    // The list follows on the next frame; the checks below give its place on a time-out.
    await page
      .waitForFunction((top) => {
        const b = document.querySelector('aside button[aria-haspopup="listbox"]').getBoundingClientRect();
        const l = document.querySelector('[role="listbox"]').getBoundingClientRect();
        return b.top < top && l.top - b.bottom === 4;
      }, before.top, { timeout: 10_000 })
      .catch(() => {});
    const after = await gap();
    assert.ok(after.top < before.top, 'the button moved with the panel');
    assert.deepEqual([after.dy, after.dx, after.dw], [4, 0, 0]);
    await context.close();
  });
});

describe('stylesheet', () => {
  it('every slider has the 4 px #e5e5ea track and the white 20 px thumb, whatever its own classes', async () => {
    const { page, context } = await ready({ width: 1200, height: 800 });
    const own = await page.evaluate(() => {
      const slider = document.createElement('input');
      Object.assign(slider, { type: 'range', min: 0, max: 100, value: 0, className: 'h-8 bg-red-500 rounded-none' });
      slider.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;z-index:100';
      document.body.append(slider);
      const style = getComputedStyle(slider);
      const box = slider.getBoundingClientRect();
      return { height: style.height, background: style.backgroundColor, radius: style.borderRadius, top: box.top, middle: box.top + box.height / 2 };
    });
    assert.deepEqual([own.height, own.background, own.radius], ['4px', 'rgb(229, 229, 234)', '2px']);
    const shot = decodePng(await page.screenshot({ clip: { x: 300, y: 270, width: 200, height: 60 } }));
    const row = Math.round(own.middle - 270);
    assert.deepEqual(shot.at(150, row), [229, 229, 234], 'track');
    assert.notDeepEqual(shot.at(150, row - 6), [239, 68, 68], 'no red track from the classes');
    assert.deepEqual(shot.at(10, row), [255, 255, 255], 'thumb centre');
    // The thumb is 20 px across: white 8 px from its centre, not 12 px out.
    assert.deepEqual(shot.at(10, row - 8), [255, 255, 255], 'thumb edge');
    assert.notDeepEqual(shot.at(10, row - 12), [255, 255, 255], 'beyond the thumb');
    await context.close();
  });
});

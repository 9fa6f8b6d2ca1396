// The library panel in a real engine: the QR block's wait, placeholders, the drop overlay.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, useServedApp } from './harness.mjs';

const QR = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==';
const photo = (id) => ({
  id, original_name: `${id}.jpg`, file_path: `/p/${id}.jpg`, thumbnail_path: `/p/thum_${id}.jpg`, file_size: 1,
  upload_time: '2026-01-01T00:00:00Z', last_selected_time: null, print_count: 0, last_print_time: null,
  print_score: null, width: 1, height: 1, format: 'jpg',
});
const answers = {
  'plugin:window|is_maximized': false,
  get_current_platform: 'windows',
  get_all_photos: { photos: [photo('a')], total_count: 1, total_size: 1 },
  start_http_server: 'http://localhost:9181',
  get_server_qr_code: QR,
  select_photo_files: ['/in/one.jpg', '/in/two.jpg', '/in/three.jpg'],
};
const env = useServedApp();

async function ready(deferred = []) {
  const app = await openApp(env.browser, env.url, { answers, deferred });
  await app.page.waitForSelector('[data-testid=library-panel] [data-photo-id=a]', { timeout: 45_000 });
  return app;
}

describe('library panel', () => {
  it('shows "Loading..." for at least a second before the QR code', async () => {
    const { page, context, errors } = await ready();
    const started = await page.evaluate(() => {
      document.querySelector('[data-testid=phone-upload-button]').click();
      return performance.now();
    });
    await page.waitForSelector('img[alt="QR Code"]', { timeout: 10_000 });
    const waited = (await page.evaluate(() => performance.now())) - started;
    assert.ok(waited >= 1000, `QR code after ${waited} ms`);
    assert.ok(await page.locator('[data-testid=phone-upload-button]').isDisabled());
    await page.locator('[aria-label="Stop mobile upload"]').click();
    await page.waitForSelector('[data-testid=qr-block]', { state: 'detached' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('placeholders show "Processing..." first and leave when their photos arrive', async () => {
    const { page, context } = await ready(['import_photos_batch']);
    await page.getByText('Add Photos').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-placeholder]').length === 3);
    assert.equal(await page.getByText('Processing...').count(), 3);
    const box = await page.locator('[data-placeholder]').first().boundingBox();
    assert.ok(Math.abs(box.width - box.height) < 1, 'cards are square');
    const [held] = await page.evaluate(() => window.__fakeBridge.pending('import_photos_batch'));
    const arrived = ['one', 'two', 'three'].map((n) => ({ ...photo(n) }));
    await page.evaluate(([i, v]) => window.__fakeBridge.settle(i, v), [held.index, arrived]);
    await page.waitForFunction(() => document.querySelectorAll('[data-placeholder]').length === 0);
    assert.deepEqual(
      await page.evaluate(() => [...document.querySelectorAll('[data-photo-id]')].map((e) => e.dataset.photoId)),
      ['three', 'two', 'one', 'a'],
    );
    await page.getByText('Successfully uploaded 3 photos.').waitFor();
    await context.close();
  });

  it('Tab reaches a card and then its delete button, which shows while focused; Enter on the card selects it', async () => {
    const { page, context, errors } = await ready();
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return el?.dataset.photoId ?? el?.getAttribute('aria-label') ?? el?.tagName;
    });
    for (let i = 0; i < 30 && (await focused()) !== 'a'; i++) await page.keyboard.press('Tab');
    assert.equal(await focused(), 'a');
    const opacity = () => page.evaluate(() => getComputedStyle(document.querySelector('[data-photo-id=a] .delete-button')).opacity);
    assert.equal(await opacity(), '0');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Remove photo');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-photo-id=a] .delete-button')).opacity === '1');
    await page.keyboard.press('Shift+Tab');
    await page.waitForFunction(() => getComputedStyle(document.querySelector('[data-photo-id=a] .delete-button')).opacity === '0');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('[data-photo-id=a]').className.includes('border-theme-blue'));
    assert.equal(await page.getByText('Remove Photo').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('dragging files over the window shows the drop overlay over the visible panel until they leave', async () => {
    // A library long enough to scroll: the overlay covers what is in view, not the top of the list.
    const many = Array.from({ length: 30 }, (_, i) => photo(`p${i}`));
    const { page, context } = await openApp(env.browser, env.url, {
      answers: { ...answers, get_all_photos: { photos: many, total_count: many.length, total_size: many.length } },
    });
    await page.waitForSelector('[data-testid=library-panel] [data-photo-id=p29]', { timeout: 45_000 });
    const scrolled = await page.evaluate(() => {
      const el = document.querySelector('[data-testid=library-panel]');
      el.scrollTop = el.scrollHeight;
      return el.scrollTop;
    });
    assert.ok(scrolled > 200, `the panel scrolls (${scrolled} px)`);
    const emit = (event, payload) => page.evaluate(([e, p]) => window.__fakeBridge.emit(e, p), [event, payload]);
    await emit('korvale://drag-enter', { paths: ['/x/y.jpg'], position: { x: 10, y: 10 } });
    await page.getByText('Drop photos here').waitFor();
    const panel = await page.locator('[data-testid=library-panel]').boundingBox();
    const overlay = await page.getByText('Drop photos here').locator('..').boundingBox();
    assert.deepEqual(
      [overlay.y - panel.y, overlay.x - panel.x, panel.x + panel.width - (overlay.x + overlay.width), panel.y + panel.height - (overlay.y + overlay.height)].map(Math.round),
      [64, 12, 12, 12],
    );
    await emit('korvale://drag-leave', null);
    await page.getByText('Drop photos here').waitFor({ state: 'detached' });
    await context.close();
  });
});

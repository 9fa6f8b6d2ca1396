// The library panel in a real engine: the QR block's wait, placeholders, the drop overlay,
// and a selected photo's preview decoded for the canvas.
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

async function ready(deferred = [], extra = {}) {
  const app = await openApp(env.browser, env.url, { answers: { ...answers, ...extra }, deferred });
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

/** A small JPEG drawn in the browser, as base64. */
async function smallJpeg() {
  const page = await env.browser.newPage();
  const base64 = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 60;
    c.height = 40;
    const g = c.getContext('2d');
    g.fillStyle = 'rgb(30, 110, 200)';
    g.fillRect(0, 0, 60, 40);
    return c.toDataURL('image/jpeg', 0.9).split(',')[1];
  });
  await page.close();
  return base64;
}

describe('selected photo preview', () => {
  // What the engine makes of the photo's preview source decides the canvas's message.
  const failures = [
    {
      what: 'a preview whose bytes are no picture',
      answers: { read_file_as_base64: Buffer.from('not a picture at all').toString('base64') },
      error: 'Image data is corrupted or in an unsupported format',
    },
    {
      what: 'a thumbnail file that cannot be read',
      answers: { read_file_as_base64: { error: 'Failed to read file /p/thum_a.jpg: No such file or directory (os error 2)' } },
      error: 'Thumbnail file is corrupted, missing, or in an unsupported format',
    },
    {
      what: 'a photo without a thumbnail',
      answers: { get_all_photos: { photos: [{ ...photo('a'), thumbnail_path: '' }], total_count: 1, total_size: 1 } },
      error: 'No valid image data available',
    },
  ];

  /** Opens the app with `extra` answers, clicks the photo, and records toasts and the preview's console lines. */
  async function selectPhoto(extra) {
    const app = await ready([], { get_large_thumbnail: '', get_printers_cross_platform: [], ...extra });
    const logged = [];
    app.page.on('console', (m) => {
      if (m.text().startsWith('Preview Load:')) logged.push(m.text());
    });
    await app.page.evaluate(() => {
      window.__toasts = [];
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            const toast = node.nodeType === 1 && (node.matches('[role=status]') ? node : node.querySelector('[role=status]'));
            if (toast) window.__toasts.push(toast.innerText.split('\n').filter(Boolean));
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await app.page.locator('[data-photo-id=a]').click();
    return { ...app, logged };
  }

  for (const { what, answers: extra, error } of failures) {
    it(`${what}: "${error}"`, async () => {
      const { page, context, errors, logged } = await selectPhoto(extra);
      await page.waitForFunction(() => window.__toasts.length > 0, null, { timeout: 30_000 });
      assert.deepEqual(await page.evaluate(() => window.__toasts), [
        ['Image Processing Error', `Failed to load image: ${error}. Please try selecting the photo again.`],
      ]);
      // The preview's own decode refused it, not a later step.
      assert.ok(logged.length > 0 && logged.every((l) => l.startsWith('Preview Load: Failed to load image:')), logged.join('\n'));
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it('a preview that decodes is drawn on the canvas without a message', async () => {
    const base64 = await smallJpeg();
    const { page, context, errors, logged } = await selectPhoto({ read_file_as_base64: base64 });
    // Drawn, and the canvas's tools usable again: the preview's load has ended.
    await page.waitForFunction(
      (src) =>
        window.Konva?.stages?.[0]?.findOne('Image')?.image()?.src === src &&
        [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Crop & Rotate' && !b.disabled),
      `data:image/jpeg;base64,${base64}`,
      { timeout: 30_000 },
    );
    assert.deepEqual(await page.evaluate(() => window.__toasts), []);
    assert.deepEqual(logged, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});


// A mat of half the frame's short side in a real engine: the photo loads into an empty
// window without an error, and the printed page holds what the print preview shows.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openApp, serve } from './harness.mjs';

let server;
let browser;
before(async () => {
  server = await serve();
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

/** A plain blue JPEG of w × h as base64. */
async function bluePhoto(w, h) {
  const page = await browser.newPage();
  const base64 = await page.evaluate(({ w, h }) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = 'rgb(30,110,200)';
    g.fillRect(0, 0, w, h);
    return c.toDataURL('image/jpeg', 0.95).split(',')[1];
  }, { w, h });
  await page.close();
  return base64;
}

describe('4×6 frame with a 2 in mat', () => {
  it('shows an empty window with no error toast and prints a white page with the frame marks', async () => {
    const answers = {
      'plugin:window|is_maximized': false,
      get_current_platform: 'windows',
      get_all_photos: {
        photos: [{
          id: 'p1', original_name: 'blue.jpg', file_path: '/photos/p1.jpg', thumbnail_path: '/thumbs/p1.jpg',
          file_size: 1000, upload_time: '2026-01-01T00:00:00Z', last_selected_time: null, print_count: 0,
          last_print_time: null, print_score: null, width: 1000, height: 1500, format: 'jpg',
        }],
        total_count: 1,
        total_size: 1000,
      },
      get_large_thumbnail: '/thumbs/p1_large.jpg',
      read_file_as_base64: await bluePhoto(1000, 1500),
      get_printers_cross_platform: [{ name: 'Office', status: 'Ready', is_default: true }],
      get_printer_dpi_cross_platform: [300, 300],
    };
    const { page, context, errors } = await openApp(browser, server.url, { answers, storage: { photo_print_mat_width: 2 } });
    try {
      await page.waitForSelector('nav', { timeout: 45_000 });
      await page.click('nav button[title="Size"]');
      await page.locator('[data-testid="frame-size-grid"] button', { hasText: '4\u00d76"' }).click();
      await page.click('nav button[title="Library"]');
      await page.locator('img[alt="blue.jpg"]').click({ timeout: 60_000 });
      // The thumbnail and then the large preview have loaded.
      await page.waitForFunction(() => window.__fakeBridge.calls.filter((c) => c.cmd === 'read_file_as_base64').length >= 2, null, { timeout: 30_000 });
      await page.waitForTimeout(1500);
      assert.equal(await page.getByText('Image Processing Error').count(), 0);

      await page.click('nav button[title="Print"]');
      await page.waitForSelector('[data-panel="print"]');
      await page.locator('[data-panel="print"] button', { hasText: /^\s*Print\s*$/ }).click();
      await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'print_photo_cross_platform'), null, { timeout: 120_000 });
      const { imageBase64, settings } = await page.evaluate(
        () => window.__fakeBridge.calls.find((c) => c.cmd === 'print_photo_cross_platform').args,
      );
      // The photo area is the frame less the mat, held to at least 1 mm.
      assert.equal(settings.photo_width_mm, 1);
      assert.ok(Math.abs(settings.photo_height_mm - 50.8) < 1e-6, `photo height ${settings.photo_height_mm}`);

      // Letter at 300 dpi: the photo is a 12 × 600 px band in the middle, the 4×6 frame
      // (1200 × 1800 px at 675, 750) is marked in red, the rest is white.
      const probe = await page.evaluate(async (base64) => {
        const image = new Image();
        image.src = `data:image/jpeg;base64,${base64}`;
        await image.decode();
        const c = document.createElement('canvas');
        c.width = image.naturalWidth;
        c.height = image.naturalHeight;
        const g = c.getContext('2d');
        g.drawImage(image, 0, 0);
        const { data } = g.getImageData(0, 0, c.width, c.height);
        let blue = 0;
        let minX = Infinity;
        let maxX = -1;
        let minY = Infinity;
        let maxY = -1;
        for (let y = 0; y < c.height; y++) {
          for (let x = 0; x < c.width; x++) {
            const i = (y * c.width + x) * 4;
            if (data[i + 2] > 150 && data[i] < 100) {
              blue++;
              minX = Math.min(minX, x);
              maxX = Math.max(maxX, x);
              minY = Math.min(minY, y);
              maxY = Math.max(maxY, y);
            }
          }
        }
        const at = (x, y) => Array.from(data.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 3));
        return { size: [c.width, c.height], blue, box: [minX, minY, maxX, maxY], mark: at(673, 760), inside: at(900, 1650) };
      }, imageBase64);
      assert.deepEqual(probe.size, [2550, 3300]);
      assert.ok(probe.blue > 0 && probe.blue <= 13 * 601, `blue pixels ${probe.blue}`);
      const [x0, y0, x1, y1] = probe.box;
      assert.ok(x1 - x0 <= 13 && Math.abs((x0 + x1) / 2 - 1275) <= 2, `band x ${x0}..${x1}`);
      assert.ok(Math.abs(y1 - y0 - 599) <= 2 && Math.abs((y0 + y1) / 2 - 1650) <= 2, `band y ${y0}..${y1}`);
      assert.ok(probe.mark[0] > 200 && probe.mark[1] < 60 && probe.mark[2] < 60, `mark rgb(${probe.mark})`);
      assert.ok(probe.inside.every((v) => v > 245), `inside rgb(${probe.inside})`);
      assert.equal(await page.getByText('Print Failed').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

// The canvas in a real engine: the drawn frame probed on screenshots, dragging,
// zooming by keys and wheel, panning a zoomed view and the print view's marks.
import { afterEach, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, useServedApp } from './harness.mjs';
import { decodePng } from './png.mjs';

const PHOTO_BLUE = [30, 110, 200];
const SUN = [250, 200, 0];
const LEFT_STRIPE = [220, 0, 220];
const CREAM = [245, 245, 220];

const env = useServedApp();

/** A JPEG of w × h: blue, a yellow disc in the middle, a magenta stripe on the left sixteenth. */
async function makePhoto(w, h) {
  const page = await env.browser.newPage();
  const base64 = await page.evaluate(
    ({ w, h, blue, sun, stripe }) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      g.fillStyle = `rgb(${blue})`;
      g.fillRect(0, 0, w, h);
      g.fillStyle = `rgb(${stripe})`;
      g.fillRect(0, 0, Math.round(w / 16), h);
      g.fillStyle = `rgb(${sun})`;
      g.beginPath();
      g.arc(w / 2, h / 2, Math.min(w, h) * 0.15, 0, Math.PI * 2);
      g.fill();
      return c.toDataURL('image/jpeg', 0.95).split(',')[1];
    },
    { w, h, blue: PHOTO_BLUE.join(','), sun: SUN.join(','), stripe: LEFT_STRIPE.join(',') },
  );
  await page.close();
  return base64;
}

const near = (got, want, tolerance) => got.every((v, i) => Math.abs(v - want[i]) <= tolerance);
const assertColour = (got, want, tolerance, what) =>
  assert.ok(near(got, want, tolerance), `${what}: got rgb(${got}) want rgb(${want}) ±${tolerance}`);

const libraryPhoto = (w, h) => ({
  id: 'p1',
  original_name: 'sunny.jpg',
  file_path: '/photos/p1.jpg',
  thumbnail_path: '/thumbs/p1.jpg',
  file_size: 1000,
  upload_time: '2026-01-01T00:00:00Z',
  last_selected_time: null,
  print_count: 0,
  last_print_time: null,
  print_score: null,
  width: w,
  height: h,
  format: 'jpg',
});

/** The app with one photo selected, `storage` in local storage, the canvas settled. */
async function withPhoto({ w = 1500, h = 1000, storage = {}, viewport = { width: 1200, height: 800 } } = {}) {
  const base64 = await makePhoto(w, h);
  const answers = {
    'plugin:window|is_maximized': false,
    get_current_platform: 'windows',
    get_all_photos: { photos: [libraryPhoto(w, h)], total_count: 1, total_size: 1000 },
    get_large_thumbnail: '/thumbs/p1_large.jpg',
    read_file_as_base64: base64,
    get_printers_cross_platform: [],
  };
  const app = await openApp(env.browser, env.url, { answers, viewport, storage });
  await trackPictureLoads(app.page);
  await app.page.locator('img[alt="sunny.jpg"]').click({ timeout: 60_000 });
  await settled(app.page);
  return app;
}

/** A fresh app for each test of the calling describe block, so that no test depends on another. */
function freshApp(options) {
  const app = {};
  beforeEach(async () => Object.assign(app, await withPhoto(options)));
  afterEach(async () => app.context?.close());
  return app;
}

/** Keeps the image elements whose picture is still being fetched or decoded in window.__picturesLoading. */
const trackPictureLoads = (page) =>
  page.evaluate(() => {
    const loading = new Set();
    const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
    Object.defineProperty(HTMLImageElement.prototype, 'src', {
      ...src,
      set(value) {
        const done = () => loading.delete(this);
        loading.add(this);
        this.addEventListener('load', done, { once: true });
        this.addEventListener('error', done, { once: true });
        src.set.call(this, value);
      },
    });
    window.__picturesLoading = loading;
  });

/**
 * Waits until the canvas is at rest: the stage shown at full opacity with no overlay, the
 * toolbar enabled (no processing), no picture loading, nothing waiting to be drawn, and
 * the stage, the photo's place and the scroll position the same on two frames running.
 */
async function settled(page) {
  await page.waitForFunction(
    () => {
      const stage = document.querySelector('[data-testid="canvas-stage"]');
      const konva = window.Konva?.stages?.[0];
      const image = konva?.findOne('Image');
      const crop = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Crop & Rotate');
      const scroll = document.querySelector('[data-testid="canvas-scroll"]');
      const ready =
        stage && getComputedStyle(stage).opacity === '1' && !document.querySelector('[data-testid="canvas-overlay"]') &&
        image && crop && !crop.disabled && window.__picturesLoading.size === 0 &&
        !konva.getLayers().some((layer) => layer._waitingForDraw);
      const now = ready
        ? JSON.stringify([konva.width(), konva.height(), image.x(), image.y(), image.width(), image.height(),
          image.image()?.src.slice(-64), scroll.scrollLeft, scroll.scrollTop])
        : '';
      const still = now !== '' && now === window.__canvasLastSeen;
      window.__canvasLastSeen = now;
      return still;
    },
    null,
    { timeout: 60_000, polling: 'raf' },
  );
}

/**
 * Opens the Print panel and waits for the print view at rest: the stage is the Letter paper,
 * and the rebuild that entering the panel asks for has ended (the stage is shown again).
 */
async function openPrintView(page) {
  await page.click('nav button[title="Print"]');
  await page.waitForFunction(
    () => {
      const stage = window.Konva?.stages?.[0];
      return !!stage && Math.abs(stage.width() / stage.height() - 215.9 / 279.4) < 0.01;
    },
    null,
    { timeout: 60_000 },
  );
  await settled(page);
}

const stageBox = (page) => page.locator('[data-testid="canvas-stage"] canvas').first().boundingBox();
const shot = async (page) => decodePng(await page.screenshot());
const zoomText = (page) => page.locator('button[aria-haspopup="listbox"]').first().innerText();
/** Waits until the zoom control reads `want`, then checks it (the last reading shows on a time-out). */
async function zoomReads(page, want) {
  await page
    .waitForFunction((w) => document.querySelector('button[aria-haspopup="listbox"]')?.innerText === w, want, { timeout: 10_000 })
    .catch(() => {});
  assert.equal(await zoomText(page), want);
}
const pageScale = (page) => page.evaluate(() => window.visualViewport.scale);

describe('frame view with a 2 in Cream mat', () => {
  const app = freshApp({ storage: { photo_print_mat_width: 2 } });

  it('draws the Cream mat with its bevel around the photo, which keeps its aspect', async () => {
    const { page, errors } = app;
    const box = await stageBox(page);
    // A landscape photo turns the 8×10 frame to 10×8.
    assert.ok(box.width > box.height);
    const s = box.width / 254;
    assert.ok(Math.abs(box.height / s - 203.2) < 1, `stage ${box.width}×${box.height}`);
    const m = 50.8 * s;
    const { x, y, width: W, height: H } = box;
    const img = await shot(page);
    assertColour(img.at(x + m / 2, y + H / 2), CREAM, 2, 'mat');
    assertColour(img.at(x + W / 2, y + m / 3), CREAM, 2, 'top band');
    assertColour(img.at(x + m + 2.5, y + H / 2), [187, 187, 187], 3, 'left bevel');
    assertColour(img.at(x + W / 2, y + m + 2.5), [187, 187, 187], 3, 'top bevel');
    assertColour(img.at(x + W - m - 2.5, y + H / 2), [255, 255, 255], 3, 'right bevel');
    assertColour(img.at(x + W / 2, y + H - m - 2.5), [255, 255, 255], 3, 'bottom bevel');
    assertColour(img.at(x + W / 2, y + H / 2), SUN, 14, 'window centre');
    assertColour(img.at(x + m + (W - 2 * m) / 3, y + H / 2), PHOTO_BLUE, 14, 'photo');

    // The disc is as wide as it is high, and as large as the window's scale makes it.
    const run = (from, to, probe) => {
      let n = 0;
      for (let i = Math.round(from); i <= to; i++) if (near(probe(i), SUN, 40)) n++;
      return n;
    };
    const across = run(x + m, x + W - m, (i) => img.at(i, y + H / 2));
    const down = run(y + m, y + H - m, (i) => img.at(x + W / 2, i));
    const expected = 300 * ((W - 2 * m) / 1500);
    assert.ok(Math.abs(across - down) <= 2, `disc ${across}×${down}`);
    assert.ok(Math.abs(across - expected) <= 3, `disc ${across} want ${expected}`);
    assert.equal(await pageScale(page), 1);
    assert.deepEqual(errors, []);
  });

  it('zooms by keys and Ctrl+wheel; the page itself never zooms', async () => {
    const { page } = app;
    const box = await stageBox(page);
    const fit = Math.floor((box.width / 254 / 3.78) * 100 + 0.5);
    const up = Math.floor(fit / 25) * 25 + 25;
    await page.keyboard.press('+');
    await zoomReads(page, `${up}%`);
    await page.keyboard.press('-');
    await page.keyboard.press('-');
    await zoomReads(page, `${up - 50}%`);
    await page.keyboard.press('0');
    await zoomReads(page, '100%');
    await page.mouse.move(box.x + 20, box.y + 20);
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.down('Shift');
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Shift');
    await page.keyboard.up('Control');
    await zoomReads(page, '120%');
    assert.equal(await pageScale(page), 1);
    await page.keyboard.press('f');
    await zoomReads(page, 'Fit');
    await page.keyboard.press('Control+=');
    assert.equal(await zoomText(page), 'Fit');
  });

  it('types "f" into a form field instead of fitting', async () => {
    const { page } = app;
    await page.keyboard.press('0');
    await zoomReads(page, '100%');
    await page.evaluate(() => {
      const input = document.createElement('input');
      input.id = 'probe-field';
      document.body.appendChild(input);
    });
    await page.focus('#probe-field');
    await page.keyboard.type('fF0');
    assert.equal(await page.inputValue('#probe-field'), 'fF0');
    assert.equal(await zoomText(page), '100%');
    await page.evaluate(() => document.getElementById('probe-field').remove());
  });

  it('gives the same picture when an unchanged crop is applied a second time', async () => {
    const { page } = app;
    const cropOnce = async () => {
      await page.click('text=Crop & Rotate');
      await page.locator('img[alt="Crop me"]').waitFor();
      await page.locator('button', { hasText: /^Apply$/ }).click();
      await settled(page);
      return page.evaluate(() => {
        const img = window.Konva.stages[0].findOne('Image').image();
        const c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
        return { w: c.width, h: c.height, edge: at(2, c.height >> 1), centre: at(c.width >> 1, c.height >> 1) };
      });
    };
    const once = await cropOnce();
    // The default crop of the 10x8 frame's aspect on the 1500×1000 picture.
    assert.ok(Math.abs(once.w / once.h - 1.25) < 0.01, JSON.stringify(once));
    assert.ok(once.w < 1500 && once.h <= 1000, JSON.stringify(once));
    const twice = await cropOnce();
    assert.equal(twice.w, once.w);
    assert.equal(twice.h, once.h);
    assertColour(twice.edge, once.edge, 4, 'left edge');
    assertColour(twice.centre, once.centre, 4, 'centre');
  });
});

describe('crop ratios', () => {
  const app = freshApp({ storage: { photo_print_mat_width: 0 } });

  it('crops exactly to the chosen ratio, so a square crop stands in the upright frame', async () => {
    const { page } = app;
    // The 1500×1000 picture shows at 400 × 266.67 pixels: the crop must not follow rounded sizes.
    for (const [ratio, w, h] of [['1:1', 1, 1], ['8x10', 4, 5]]) {
      await page.click('text=Crop & Rotate');
      await page.locator('img[alt="Crop me"]').waitFor();
      await page.locator('button', { hasText: new RegExp(`^${ratio}$`) }).click();
      await page.locator('button', { hasText: /^Apply$/ }).click();
      await settled(page);
      const got = await page.evaluate(() => {
        const st = window.Konva.stages[0];
        const img = st.findOne('Image').image();
        return { w: img.naturalWidth, h: img.naturalHeight, stageW: st.width(), stageH: st.height() };
      });
      assert.equal(got.w * h, got.h * w, `${ratio}: ${JSON.stringify(got)}`);
      assert.ok(got.stageH > got.stageW, `${ratio}: the 8×10 frame stays upright ${JSON.stringify(got)}`);
    }
  });
});

describe('frame view without a mat', () => {
  const app = freshApp({ storage: { photo_print_mat_width: 0 } });

  it('lets the photo be dragged across the window, springing back vertically', async () => {
    const { page } = app;
    const { x, y, width: W, height: H } = await stageBox(page);
    const before = await shot(page);
    assertColour(before.at(x + 3, y + H / 2), PHOTO_BLUE, 14, 'left edge before');
    await page.mouse.move(x + W / 2, y + H / 2);
    await page.mouse.down();
    await page.mouse.move(x + W / 2 + 150, y + H / 2 + 60, { steps: 5 });
    await page.mouse.move(x + W / 2 + 400, y + H / 2 + 90, { steps: 5 });
    await page.mouse.up();
    await settled(page);
    const after = await shot(page);
    assertColour(after.at(x + 3, y + H / 2), LEFT_STRIPE, 20, 'left edge after dragging right');
    assertColour(after.at(x + W / 2, y + 3), PHOTO_BLUE, 14, 'top edge still covered');
    assertColour(after.at(x + W - 3, y + H - 3), PHOTO_BLUE, 14, 'bottom right still covered');
  });

  it('pans a zoomed view by dragging on the photo, which stays in place', async () => {
    const { page } = app;
    await page.keyboard.press('0');
    await page.keyboard.press('+');
    await page.keyboard.press('+');
    await page.keyboard.press('+');
    await zoomReads(page, '175%');
    await settled(page);
    const scroll = page.locator('[data-testid="canvas-scroll"]');
    const start = await scroll.evaluate((el) => ({ left: el.scrollLeft, top: el.scrollTop, cursor: el.style.cursor }));
    assert.equal(start.cursor, 'grab');
    const view = await scroll.boundingBox();
    const before = await stageBox(page);
    const probeAt = { dx: view.x + view.width / 2 - before.x, dy: view.y + view.height / 2 - before.y };
    const colourBefore = (await shot(page)).at(before.x + probeAt.dx, before.y + probeAt.dy);
    await page.mouse.move(view.x + view.width / 2, view.y + view.height / 2);
    await page.mouse.down();
    await page.mouse.move(view.x + view.width / 2 - 60, view.y + view.height / 2 - 40, { steps: 4 });
    await page.mouse.move(view.x + view.width / 2 - 120, view.y + view.height / 2 - 80, { steps: 4 });
    await page.mouse.up();
    const end = await scroll.evaluate((el) => ({ left: el.scrollLeft, top: el.scrollTop }));
    assert.equal(end.left - start.left, 120);
    assert.equal(end.top - start.top, 80);
    const after = await stageBox(page);
    assert.equal(Math.round(before.x - after.x), 120);
    const colourAfter = (await shot(page)).at(after.x + probeAt.dx, after.y + probeAt.dy);
    assertColour(colourAfter, colourBefore, 6, 'the photo did not move on the stage');
  });
});

describe('print view', () => {
  const reds = (img, box) => {
    let n = 0;
    for (let j = Math.ceil(box.y); j < box.y + box.height; j += 1)
      for (let i = Math.ceil(box.x); i < box.x + box.width; i += 1) if (near(img.at(i, j), [255, 0, 0], 30)) n++;
    return n;
  };

  describe('with a 2 in mat', () => {
    const app = freshApp({ w: 1000, h: 1500, storage: { photo_print_mat_width: 2 } });
    it('puts red crop marks where the printed Letter page has them for an 8×10 frame', async () => {
    const { page } = app;
    await openPrintView(page);
    const box = await stageBox(page);
    const s = box.width / 215.9;
    assert.ok(Math.abs(box.height / s - 279.4) < 1, `paper ${box.width}×${box.height}`);
    // The printed page's frame corner: (215.9 − 203.2) / 2 and (279.4 − 254) / 2 mm.
    const left = box.x + 6.35 * s;
    const top = box.y + 12.7 * s;
    const right = box.x + (215.9 - 6.35) * s;
    const bottom = box.y + (279.4 - 12.7) * s;
    const img = await shot(page);
    for (const [px, py, what] of [
      [left + 5, top - 1, 'top left, lying'],
      [left - 1, top + 5, 'top left, upright'],
      [right - 5, top - 1, 'top right, lying'],
      [right + 1, bottom - 5, 'bottom right, upright'],
      [left + 5, bottom + 1, 'bottom left, lying'],
    ]) {
      assertColour(img.at(px, py), [255, 0, 0], 30, what);
    }
    assertColour(img.at(left + 5, top + 4), [255, 255, 255], 3, 'inside the frame');
    assert.ok(reds(img, box) > 100);
    });
  });

  describe('without a mat', () => {
    const app = freshApp({ w: 1000, h: 1500, storage: { photo_print_mat_width: 0 } });
    it('shows no marks when the photo area is the frame', async () => {
      const { page } = app;
      await openPrintView(page);
      const box = await stageBox(page);
      assert.equal(reds(await shot(page), box), 0);
    });
  });
});

describe('a crop after a drag', () => {
  const app = freshApp({ storage: { photo_print_mat_width: 0 } });
  const photoNode = (page) =>
    page.evaluate(() => {
      const st = window.Konva.stages[0];
      const node = st.findOne('Image');
      return { dx: node.x() + node.width() / 2 - st.width() / 2, dy: node.y() + node.height() / 2 - st.height() / 2, src: node.image().src };
    });

  it('centres the cropped photo again, whatever offset the drag left', async () => {
    const { page } = app;
    const { x, y, width: W, height: H } = await stageBox(page);
    await page.mouse.move(x + W / 2, y + H / 2);
    await page.mouse.down();
    await page.mouse.move(x + W / 2 + 200, y + H / 2, { steps: 5 });
    await page.mouse.up();
    await page.waitForFunction(() => {
      const st = window.Konva.stages[0];
      const node = st.findOne('Image');
      return node.x() + node.width() / 2 - st.width() / 2 > 20;
    });
    const dragged = await photoNode(page);
    // A square crop still overflows the (now upright) frame sideways, so a kept offset would show.
    await page.click('text=Crop & Rotate');
    await page.locator('img[alt="Crop me"]').waitFor();
    await page.locator('button', { hasText: /^1:1$/ }).click();
    await page.locator('button', { hasText: /^Apply$/ }).click();
    await page.waitForFunction((before) => window.Konva.stages[0].findOne('Image')?.image().src !== before, dragged.src);
    await settled(page);
    const cropped = await photoNode(page);
    assert.ok(Math.abs(cropped.dx) < 0.5 && Math.abs(cropped.dy) < 0.5, `photo centre off by ${cropped.dx}, ${cropped.dy}`);
  });
});

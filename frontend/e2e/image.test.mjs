// The image library in a real engine: the production build's chunk and loader,
// then the image modules built the same way on a bare page for EXIF
// orientation, Mat encoding and a whole printed page, whose pixels are read
// back by djpeg, not by the code under test; and pages of edited photos
// against the same pages rendered the slow way.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { DIST, launch, openApp, serve } from './harness.mjs';
import { buildImageHarness } from './image-harness/build.mjs';
import { makeEditedPhotos } from './image-harness/fixtures.mjs';

let browser;
let work;
let harness;
let page;

/** Decodes a JPEG with djpeg into { width, height, at(x, y) → [r, g, b] }. */
function decodeJpeg(buffer) {
  const file = path.join(work, `page-${Date.now()}.jpg`);
  writeFileSync(file, buffer);
  const ppm = execFileSync('djpeg', ['-pnm', file], { maxBuffer: 1 << 28 });
  rmSync(file);
  const header = ppm.toString('latin1', 0, 64).match(/^P([56])\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  assert.ok(header, 'djpeg wrote a PNM');
  const channels = header[1] === '6' ? 3 : 1;
  const width = Number(header[2]);
  const height = Number(header[3]);
  const data = ppm.subarray(header[0].length);
  return {
    width,
    height,
    channels,
    at(x, y) {
      const i = (y * width + x) * channels;
      return channels === 3 ? [data[i], data[i + 1], data[i + 2]] : [data[i], data[i], data[i]];
    },
  };
}

const near = (actual, expected, tolerance, what) =>
  assert.ok(actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance), `${what}: ${actual} is not near ${expected}`);

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'kv-image-e2e-'));
  browser = await launch();
});
after(async () => {
  await browser?.close();
  await harness?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('production build', () => {
  it('keeps the library in a chunk of its own with its WebAssembly beside it, out of index.html and the main script', () => {
    const assets = readdirSync(path.join(DIST, 'assets'));
    const chunks = assets.filter((f) => /^opencv-.*\.js$/.test(f));
    const wasm = assets.filter((f) => /^opencv-.*\.wasm$/.test(f));
    assert.equal(chunks.length, 1);
    assert.equal(wasm.length, 1);
    // The script no longer carries the WebAssembly as base64 text.
    assert.ok(statSync(path.join(DIST, 'assets', chunks[0])).size < 500_000);
    const binary = readFileSync(path.join(DIST, 'assets', wasm[0]));
    assert.ok(binary.length > 7_000_000);
    assert.equal(binary.subarray(0, 4).toString('latin1'), '\0asm');
    const html = readFileSync(path.join(DIST, 'index.html'), 'utf8');
    assert.ok(!html.includes('opencv'), 'index.html does not name the library');
    for (const main of assets.filter((f) => /^index-.*\.js$/.test(f))) {
      assert.ok(statSync(path.join(DIST, 'assets', main)).size < 2_000_000, `${main} stays small`);
    }
  });

  it('loads the library in the background after start, fetching its WebAssembly once', async () => {
    const server = await serve();
    try {
      const app = await openApp(browser, server.url);
      await app.page.waitForFunction(() => typeof window.cv?.Mat === 'function' && typeof window.cv?.imread === 'function', null, { timeout: 60_000 });
      const fetched = await app.page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('.wasm')).length);
      assert.equal(fetched, 1);
      assert.deepEqual(app.errors, []);
      await app.context.close();
    } finally {
      await server.close();
    }
  });
});

describe('image helpers and the print renderer', () => {
  before(async () => {
    const out = path.join(work, 'harness');
    await buildImageHarness(out);
    harness = await serve(out);
    const context = await browser.newContext();
    page = await context.newPage();
    await page.goto(harness.url);
    await page.waitForFunction(() => window.__image);
    await page.evaluate(() => window.__image.loadImageLibrary());
  });

  it('shows an EXIF orientation-6 JPEG upright', async () => {
    // Stored 40×20, left half blue; orientation 6 means "turn clockwise to view": 20×40, blue on top.
    const file = path.join(work, 'exif6.jpg');
    execFileSync('convert', ['-size', '40x20', 'xc:rgb(220,30,30)', '-fill', 'rgb(30,30,220)', '-draw', 'rectangle 0,0 19,19', file]);
    execFileSync('exiftool', ['-q', '-n', '-Orientation=6', '-overwrite_original', file]);
    assert.match(execFileSync('identify', ['-format', '%[orientation] %wx%h', file]).toString(), /RightTop 40x20/);
    const dataUrl = 'data:image/jpeg;base64,' + readFileSync(file).toString('base64');
    const seen = await page.evaluate(async (url) => {
      const { loadImageElement, imageToMat, safeDeleteMat } = window.__image;
      const mat = imageToMat(await loadImageElement(url));
      try {
        const px = (x, y) => Array.from(mat.data.slice((y * mat.cols + x) * 4, (y * mat.cols + x) * 4 + 3));
        return { size: [mat.cols, mat.rows], top: px(10, 5), bottom: px(10, 34) };
      } finally {
        safeDeleteMat(mat);
      }
    }, dataUrl);
    assert.deepEqual(seen.size, [20, 40]);
    near(seen.top, [30, 30, 220], 40, 'top');
    near(seen.bottom, [220, 30, 30], 40, 'bottom');
  });

  it('encodes one-, three- and four-channel Mats', async () => {
    const urls = await page.evaluate(() => {
      const { requireCv, matToDataURL } = window.__image;
      const cv = requireCv();
      const out = {};
      for (const [name, type, value] of [['grey', cv.CV_8UC1, [90]], ['rgb', cv.CV_8UC3, [200, 40, 10]], ['rgba', cv.CV_8UC4, [10, 200, 40, 255]]]) {
        const mat = new cv.Mat(16, 24, type, new cv.Scalar(...value));
        out[name] = matToDataURL(mat);
        mat.delete();
      }
      return out;
    });
    const decoded = Object.fromEntries(Object.entries(urls).map(([k, v]) => [k, decodeJpeg(Buffer.from(v.split(',')[1], 'base64'))]));
    for (const d of Object.values(decoded)) assert.deepEqual([d.width, d.height], [24, 16]);
    const grey = decoded.grey.at(12, 8);
    assert.ok(Math.max(...grey) - Math.min(...grey) <= 1, `grey stays grey: ${grey}`);
    near(decoded.rgb.at(12, 8), [200, 40, 10], 8, 'rgb');
    near(decoded.rgba.at(12, 8), [10, 200, 40], 8, 'rgba');
  });

  it('refuses a deleted Mat and a paper without size', async () => {
    const messages = await page.evaluate(async () => {
      const { requireCv, matToDataURL, renderPrintImage } = window.__image;
      const cv = requireCv();
      const mat = new cv.Mat(2, 2, cv.CV_8UC1);
      mat.delete();
      const texts = [];
      try {
        matToDataURL(mat);
      } catch (e) {
        texts.push(e.message);
      }
      await renderPrintImage('data:image/jpeg;base64,not-decoded', null, { paper_width_mm: 0, paper_height_mm: 279.4 }).catch((e) => texts.push(e.message));
      await renderPrintImage('data:image/jpeg;base64,AAAA', null, { paper_width_mm: 100, paper_height_mm: 100 }).catch((e) => texts.push(e.message));
      return texts;
    });
    assert.deepEqual(messages, ['Mat object is invalid or deleted', 'Paper size is not set', 'Failed to load image']);
  });

  it('fits inside the photo area on white paper, transparent parts white, without marks when the frame is the paper', async () => {
    // 300×100: left half opaque blue, right half transparent. Paper 100×100 mm at 150 dpi: 591×591.
    const url = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 300;
      c.height = 100;
      const g = c.getContext('2d');
      g.fillStyle = 'rgb(20,60,200)';
      g.fillRect(0, 0, 150, 100);
      return window.__image.renderPrintImage(c.toDataURL('image/png'), null,
        { paper_width_mm: 100, paper_height_mm: 100, dpi: 150, fit_mode: 'Fit', print_brightness_compensation: 15 },
        { sharpen: false, viewport: { offsetX_mm: 30, offsetY_mm: 0 }, frameSize: { width_mm: 100, height_mm: 100 } });
    });
    const img = decodeJpeg(Buffer.from(url.split(',')[1], 'base64'));
    assert.deepEqual([img.width, img.height], [591, 591]);
    // Fit: 591×197 centred at y 197; the viewport offset is ignored outside "Fill".
    near(img.at(20, 295), [20, 60, 200], 30, 'photo starts at the left edge');
    near(img.at(280, 295), [20, 60, 200], 30, 'blue half');
    near(img.at(450, 295), [255, 255, 255], 6, 'transparent half shows the paper');
    near(img.at(295, 150), [255, 255, 255], 6, 'white band above');
    near(img.at(295, 440), [255, 255, 255], 6, 'white band below');
    near(img.at(2, 2), [255, 255, 255], 6, 'no crop marks');
  });

  it('fills from the crop and the window the offsets chose', async () => {
    // 400×200, left half red, right half blue; square paper 100 mm at 150 dpi (591×591), the photo fills it.
    const urls = await page.evaluate(async () => {
      const c = document.createElement('canvas');
      c.width = 400;
      c.height = 200;
      const g = c.getContext('2d');
      g.fillStyle = 'rgb(220,20,20)';
      g.fillRect(0, 0, 200, 200);
      g.fillStyle = 'rgb(20,20,220)';
      g.fillRect(200, 0, 200, 200);
      const photo = c.toDataURL('image/png');
      const { renderPrintImage } = window.__image;
      const settings = { paper_width_mm: 100, paper_height_mm: 100, dpi: 150, fit_mode: 'Fill', print_brightness_compensation: 15 };
      const state = { adjustments: { brightness: 0, contrast: 0, saturation: 0 }, rotation: 0, autoEnhance: false };
      return [
        await renderPrintImage(photo, { ...state, cropRect: { x: 0.5, y: 0, width: 0.5, height: 1, rotate: 0 } }, settings, { sharpen: false }),
        await renderPrintImage(photo, null, settings, { sharpen: false, viewport: { offsetX_mm: 30, offsetY_mm: 0 } }),
      ];
    });
    const [cropped, moved] = urls.map((url) => decodeJpeg(Buffer.from(url.split(',')[1], 'base64')));
    const RED = [222, 23, 23];
    const BLUE = [23, 23, 222];
    // The crop keeps the blue half only.
    for (const x of [5, 295, 585]) near(cropped.at(x, 295), BLUE, 30, `cropped at ${x}`);
    // 30 mm to the right moves the 200-pixel window to 40..240: red up to x ≈ 473, blue after it.
    for (const x of [5, 295, 460]) near(moved.at(x, 295), RED, 30, `moved at ${x}`);
    for (const x of [490, 585]) near(moved.at(x, 295), BLUE, 30, `moved at ${x}`);
  });

  it('renders an 8×10 in frame with a 0.75 in mat on Letter at 300 dpi', async () => {
    const PHOTO = [40, 90, 160];
    const url = await page.evaluate(async (rgb) => {
      const c = document.createElement('canvas');
      c.width = 1200;
      c.height = 1600;
      const g = c.getContext('2d');
      g.fillStyle = `rgb(${rgb})`;
      g.fillRect(0, 0, c.width, c.height);
      const photo = c.toDataURL('image/png');
      const { renderPrintImage } = window.__image;
      return renderPrintImage(photo, null, {
        paper_width_mm: 215.9,
        paper_height_mm: 279.4,
        photo_width_mm: 165.1,
        photo_height_mm: 215.9,
        dpi: 300,
        fit_mode: 'Fill',
        print_brightness_compensation: 0,
      }, { frameSize: { width_mm: 203.2, height_mm: 254 } });
    }, PHOTO);
    assert.match(url, /^data:image\/jpeg;base64,/);
    const img = decodeJpeg(Buffer.from(url.split(',')[1], 'base64'));
    assert.deepEqual([img.width, img.height, img.channels], [2550, 3300, 3]);
    const WHITE = [255, 255, 255];
    const RED = [255, 0, 0];
    // The photo: 1950×2550 at (300, 375).
    for (const [x, y] of [[303, 378], [2246, 378], [303, 2921], [2246, 2921], [1275, 1650]]) near(img.at(x, y), PHOTO, 12, `photo at ${x},${y}`);
    for (const [x, y] of [[296, 1650], [2254, 1650], [1275, 371], [1275, 2929], [5, 5], [2544, 3294], [1275, 100]]) near(img.at(x, y), WHITE, 12, `paper at ${x},${y}`);
    // Crop marks around the 2400×3000 frame at (75, 150): 4 px thick, 35 long, just outside.
    const marks = [
      [72, 165], [90, 147], // top left: upright, lying
      [2477, 165], [2460, 147], // top right
      [72, 3135], [90, 3152], // bottom left
      [2477, 3135], [2460, 3152], // bottom right
    ];
    for (const [x, y] of marks) near(img.at(x, y), RED, 40, `mark at ${x},${y}`);
    for (const [x, y] of [[72, 195], [120, 147], [78, 165], [1275, 147], [72, 1650]]) near(img.at(x, y), WHITE, 40, `no mark at ${x},${y}`);
  });

  it('prints turned, cropped, adjusted and EXIF-oriented photos as the whole-image road does', async () => {
    const results = await page.evaluate((photos) => window.__edited.compareEditedPages(photos), makeEditedPhotos(work));
    assert.equal(results.length, 10);
    for (const r of results) {
      assert.deepEqual(r.size, r.referenceSize, r.name);
      // The print road's tolerance for one page reached two ways, a mean of 4 levels, and the
      // page test's 12 levels for all but 1 % of the values: a window one pixel off fails it.
      assert.ok(r.mean < 4 && r.far < 0.01, `${r.name}: mean difference ${r.mean.toFixed(2)} levels, ${(r.far * 100).toFixed(2)} % over 12 (max ${r.max})`);
      // The fixture shows a lost edit: the page moves far more than that without its edits.
      assert.ok(r.unedited > 12, `${r.name}: an unedited page differs by only ${r.unedited.toFixed(2)} levels`);
    }
  });

  it('prints photo areas larger than the paper as the whole enlargement would, cut by the paper', async () => {
    const results = await page.evaluate((photos) => window.__edited.compareEditedPages(photos, undefined, window.__edited.LARGE_AREA_CASES), makeEditedPhotos(work));
    assert.equal(results.length, 5);
    for (const r of results) {
      assert.deepEqual(r.size, [787, 1181], r.name);
      assert.deepEqual(r.size, r.referenceSize, r.name);
      assert.ok(r.mean < 4 && r.far < 0.01, `${r.name}: mean difference ${r.mean.toFixed(2)} levels, ${(r.far * 100).toFixed(2)} % over 12 (max ${r.max})`);
    }
  });

  it('renders a 40×60 in frame on 4×6 in paper at 600 dpi from no Mat larger than the page', async () => {
    // 1200×1800, its centre tenth (what lands on the paper) red left of the middle, green right of it.
    const seen = await page.evaluate(async () => {
      const { paintedPicture, requireCv, renderPrintImage } = window.__image;
      const photo = paintedPicture(1200, 1800, [['rgb(30,30,200)', 0, 0, 1200, 1800], ['rgb(220,30,30)', 520, 780, 80, 240], ['rgb(30,200,30)', 600, 780, 80, 240]]);
      const cv = requireCv();
      // Every Mat the render makes is freed: its size then is the most it held.
      const proto = cv.Mat.prototype;
      const free = proto.delete;
      let largest = 0;
      proto.delete = function () {
        largest = Math.max(largest, this.rows * this.cols);
        return free.call(this);
      };
      const settings = { paper_width_mm: 101.6, paper_height_mm: 152.4, photo_width_mm: 1016, photo_height_mm: 1524, dpi: 600, fit_mode: 'Fill', print_brightness_compensation: 15 };
      try {
        return { url: await renderPrintImage(photo, null, settings, {}), largest };
      } finally {
        proto.delete = free;
      }
    });
    const img = decodeJpeg(Buffer.from(seen.url.split(',')[1], 'base64'));
    assert.deepEqual([img.width, img.height], [2400, 3600]);
    // The page and the sharpening's reach of 5 pixels around it; the whole enlargement is 24000×36000.
    assert.ok(seen.largest <= 2410 * 3610, `the largest Mat had ${seen.largest} pixels`);
    // The photo covers the paper: the left of its centre is red, the right green, up to every edge.
    for (const [x, y] of [[3, 3], [600, 1800], [1100, 3596]]) near(img.at(x, y), [222, 34, 34], 30, `red at ${x},${y}`);
    for (const [x, y] of [[1300, 3], [1800, 1800], [2396, 3596]]) near(img.at(x, y), [34, 203, 34], 30, `green at ${x},${y}`);
  });

  it('turns an exception of the image library into the render\'s failure, never a number', async () => {
    const message = await page.evaluate(async () => {
      const { requireCv, renderPrintImage } = window.__image;
      const cv = requireCv();
      const resize = cv.resize;
      cv.resize = () => {
        throw 1926360;
      };
      try {
        await renderPrintImage(document.createElement('canvas').toDataURL('image/png'), null, { paper_width_mm: 101.6, paper_height_mm: 152.4, dpi: 300 });
        return 'rendered';
      } catch (error) {
        return error instanceof Error ? error.message : `thrown ${error}`;
      } finally {
        cv.resize = resize;
      }
    });
    assert.equal(message, 'Failed to render print image (1200x1800px). Try a lower printer resolution.');
  });
});

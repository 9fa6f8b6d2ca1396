#!/usr/bin/env node
// Print page renderer benchmark (not a test): renderPrintImage on a 24-megapixel
// JPEG, Letter with an 8x10 in frame and 0.75 in mat, Fill, 15 % compensation,
// sharpening, at 300 and 600 dpi, in headless Chromium (the image modules built
// as the browser tests build them), against the same operations in native
// one-thread OpenCV (Debian python3-opencv) in the same run, as a ratio. Each
// figure is the median of the repeats; the step rows are the renderer's own
// step measures ("print:decode" ...) beside the same steps done natively.
//
//   node bench/print_road/bench_renderer.mjs [--repeat N] [--photo FILE]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir, loadavg } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.join(here, '..', '..', 'frontend');
const { launch, serve } = await import(path.join(frontend, 'e2e', 'harness.mjs'));
const { buildImageHarness } = await import(path.join(frontend, 'e2e', 'image-harness', 'build.mjs'));

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const repeat = Number(option('--repeat', '3'));
let photo = option('--photo', path.join(tmpdir(), 'korvale-bench-photos', 'photo00.jpg'));
if (!existsSync(photo)) {
  execFileSync('/usr/bin/python3', ['-c', `import sys; sys.path.insert(0, ${JSON.stringify(path.join(here, '..'))}); import benchlib, tempfile, os; print(benchlib.photos_in(os.path.join(tempfile.gettempdir(), "korvale-bench-photos"), 1)[0])`]);
}

// The renderer's operations in native OpenCV on one thread: decode to RGBA,
// compensation table, Fill window and resize (area when reducing, Lanczos when
// enlarging), unsharp mask with threshold (grey of the absolute difference),
// white page, JPEG at 95.
const NATIVE = String.raw`
import sys, time, json
import cv2, numpy as np
cv2.setNumThreads(1)
path, dpi = sys.argv[1], int(sys.argv[2])
px = lambda mm: max(1, int(mm / 25.4 * dpi + 0.5))
t = {}
t0 = time.perf_counter()
img = cv2.imdecode(np.fromfile(path, np.uint8), cv2.IMREAD_COLOR)
img = cv2.cvtColor(img, cv2.COLOR_BGR2RGBA)
t['decode'] = time.perf_counter() - t0
t0 = time.perf_counter()
g = max(0.8, 1 - 15 / 100 * 0.4)
table = np.clip(np.floor(np.power(np.arange(256) / 255, g) * 255 + 0.5), 0, 255).astype(np.uint8)
lut = np.stack([table, table, table, np.arange(256, dtype=np.uint8)], axis=1).reshape(1, 256, 4)
img = cv2.LUT(img, lut)
t['edits'] = time.perf_counter() - t0
t0 = time.perf_counter()
tw, th = px(165.1), px(215.9)
C, R = img.shape[1], img.shape[0]
s = max(tw / C, th / R)
sw, sh = min(C, tw / s), min(R, th / s)
x, y = max(0, int(np.floor(C / 2 - sw / 2))), max(0, int(np.floor(R / 2 - sh / 2)))
window = img[y:y + min(R - y, int(np.ceil(sh))), x:x + min(C - x, int(np.ceil(sw)))]
mode = cv2.INTER_AREA if min(tw / window.shape[1], th / window.shape[0]) < 1 else cv2.INTER_LANCZOS4
fit = cv2.resize(window, (tw, th), interpolation=mode)
del img, window
t['fit'] = time.perf_counter() - t0
t0 = time.perf_counter()
radius = min(1.6, max(0.5, 0.8 * dpi / 300)); k = max(3, int(3 * radius + 0.5) * 2 + 1)
amount = 0.8 if fit.shape[0] / R > 1.5 else 0.6
blur = cv2.GaussianBlur(fit, (k, k), radius, sigmaY=radius, borderType=cv2.BORDER_REPLICATE)
sharp = cv2.addWeighted(fit, 1 + amount, blur, -amount, 0)
keep = cv2.threshold(cv2.cvtColor(cv2.absdiff(fit, blur), cv2.COLOR_RGBA2GRAY), 3, 255, cv2.THRESH_BINARY_INV)[1]
cv2.copyTo(fit, keep, sharp)
page = np.full((px(279.4), px(215.9), 4), 255, np.uint8)
oy, ox = (page.shape[0] - th + 1) // 2, (page.shape[1] - tw + 1) // 2
page[oy:oy + th, ox:ox + tw] = sharp
t['page'] = time.perf_counter() - t0
t0 = time.perf_counter()
ok, jpeg = cv2.imencode('.jpg', cv2.cvtColor(page, cv2.COLOR_RGBA2BGR), [cv2.IMWRITE_JPEG_QUALITY, 95])
t['encode'] = time.perf_counter() - t0
print(json.dumps(t))
`;

const settingsFor = (dpi) => ({
  paper_width_mm: 215.9,
  paper_height_mm: 279.4,
  photo_width_mm: 165.1,
  photo_height_mm: 215.9,
  printer_dpi_x: dpi,
  fit_mode: 'Fill',
  print_brightness_compensation: 15,
});
const OPTIONS = { sharpen: true, frameSize: { width_mm: 203.2, height_mm: 254 } };

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const work = mkdtempSync(path.join(tmpdir(), 'kv-bench-renderer-'));
const browser = await launch();
let harness;
try {
  const out = path.join(work, 'harness');
  await buildImageHarness(out);
  harness = await serve(out);
  const page = await (await browser.newContext()).newPage();
  await page.goto(harness.url);
  await page.waitForFunction(() => window.__image);
  await page.evaluate(() => window.__image.loadImageLibrary());
  const dataUrl = 'data:image/jpeg;base64,' + readFileSync(photo).toString('base64');
  await page.evaluate((url) => {
    window.__photo = url;
  }, dataUrl);

  const rows = [];
  for (const dpi of [300, 600]) {
    const renders = [];
    const natives = [];
    const steps = {};
    const nativeSteps = {};
    for (let i = 0; i < repeat; i++) {
      renders.push(
        await page.evaluate(
          async ([settings, options]) => {
            performance.clearMeasures();
            const t0 = performance.now();
            const url = await window.__image.renderPrintImage(window.__photo, null, settings, options);
            if (!url.startsWith('data:image/jpeg')) throw new Error('no page');
            return (performance.now() - t0) / 1000;
          },
          [settingsFor(dpi), OPTIONS],
        ),
      );
      const native = JSON.parse(execFileSync('/usr/bin/python3', ['-c', NATIVE, photo, String(dpi)]).toString());
      natives.push(Object.values(native).reduce((a, b) => a + b, 0));
      for (const [k, v] of Object.entries(native)) (nativeSteps[k] ??= []).push(v);
      const stepTimes = await page.evaluate(() =>
        Object.fromEntries(performance.getEntriesByType('measure').filter((m) => m.name.startsWith('print:')).map((m) => [m.name.slice(6), m.duration / 1000])),
      );
      for (const [k, v] of Object.entries(stepTimes)) (steps[k] ??= []).push(v);
    }
    rows.push({ dpi, render: median(renders), native: median(natives), steps, nativeSteps });
  }

  const [l1, l5] = loadavg();
  console.log(`renderPrintImage, 24-MP JPEG on Letter (8x10 frame, 0.75 in mat), headless Chromium; median of ${repeat}; load ${l1.toFixed(1)} / ${l5.toFixed(1)}`);
  console.log('  dpi   render   native   render/native');
  for (const r of rows) console.log(`  ${r.dpi}  ${r.render.toFixed(2).padStart(7)}  ${r.native.toFixed(2).padStart(7)}  ${(r.render / r.native).toFixed(2).padStart(14)}`);
  // Native decode is the renderer's decode (loading) and pixels (decoding, reading the window).
  console.log('the renderer\'s steps, seconds, renderer / native (decode: decode + pixels):');
  for (const r of rows) {
    const ours = Object.fromEntries(Object.entries(r.steps).map(([k, v]) => [k, median(v)]));
    ours.decode = (ours.decode ?? 0) + (ours.pixels ?? 0);
    delete ours.pixels;
    const cells = Object.keys(ours).map((k) => `${k} ${ours[k].toFixed(2)}/${median(r.nativeSteps[k] ?? [0]).toFixed(2)}`);
    console.log(`  ${r.dpi}: ${cells.join('  ')}`);
  }
} finally {
  await browser.close();
  await harness?.close();
  rmSync(work, { recursive: true, force: true });
}

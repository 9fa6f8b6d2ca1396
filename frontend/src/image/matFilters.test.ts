// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { resizeToSize, type CV, type Mat } from './opencv';
import {
  applyBrightnessCompensation,
  compensationTable,
  fitImageToTarget,
  forEachSharpenedBand,
  printSharpenOptions,
  resizedRegion,
  unsharpKernelSize,
  unsharpMask,
} from './matFilters';
import { makeMat, patternMat, pixelAt, withTrackedCv } from '../../test/opencvNode';

describe('with the image library', () => {
  let cv: CV;
  const { keep, live } = withTrackedCv((loaded) => {
    cv = loaded;
  });

  it.each([
    ['Fit', 1500, 1125],
    ['Stretch', 1500, 2100],
    ['Fill', 1500, 2100],
  ])('%s of 4000×3000 into 1500×2100 is %d×%d', (mode, w, h) => {
    const src = keep(new cv.Mat(3000, 4000, cv.CV_8UC1, new cv.Scalar(9)));
    const out = keep(fitImageToTarget(src, 1500, 2100, mode));
    expect([out.cols, out.rows]).toEqual([w, h]);
  });

  it('Fill shows the window the offsets chose', () => {
    // Left half dark, right half light: moving the picture right shows more of its left.
    const src = keep(makeMat(cv, 400, 300, 1, (x) => (x < 200 ? 0 : 250)));
    const centred = keep(fitImageToTarget(src, 150, 210));
    const shifted = keep(fitImageToTarget(src, 150, 210, 'Fill', 40, 0));
    const darkColumns = (m: Mat) => Array.from({ length: m.cols }, (_, x) => pixelAt(m, x, 100)[0]).filter((v) => v < 125).length;
    expect(darkColumns(centred)).toBe(75);
    expect(darkColumns(shifted)).toBe(115);
  });

  // A photo area larger than the paper is enlarged only where the page shows it.
  it.each([
    // source, enlarged to, region of the enlargement
    [[53, 37], [371, 259], { x: 0, y: 0, width: 371, height: 259 }],
    [[53, 37], [371, 259], { x: 120, y: 77, width: 90, height: 60 }],
    [[53, 37], [530, 185], { x: 500, y: 150, width: 30, height: 35 }],
    [[40, 60], [2400, 3600], { x: 1100, y: 1700, width: 200, height: 150 }],
  ])('a region of %o enlarged to %o is the same region of the whole enlargement', ([cols, rows], [width, height], region) => {
    const src = keep(patternMat(cv, cols, rows));
    const whole = keep(resizeToSize(src, width, height));
    const part = keep(resizedRegion(src, width, height, region));
    expect([part.cols, part.rows, part.channels()]).toEqual([region.width, region.height, 4]);
    // Each pixel sampled where the whole resize samples it: only the rounding of the two
    // differs (a window one pixel off is about 3 levels off on average here).
    let [max, sum] = [0, 0];
    for (let y = 0; y < region.height; y++) {
      for (let x = 0; x < region.width; x++) {
        const b = pixelAt(whole, region.x + x, region.y + y);
        for (const [c, v] of pixelAt(part, x, y).entries()) {
          max = Math.max(max, Math.abs(v - b[c]));
          sum += Math.abs(v - b[c]);
        }
      }
    }
    expect(max).toBeLessThanOrEqual(10);
    expect(sum / (region.width * region.height * 4)).toBeLessThan(0.5);
  });

  it.each([
    [0, 64, 64, 128, 128],
    [15, 64, 70, 128, 133],
    [50, 64, 84, 128, 147],
    [80, 64, 84, 128, 147],
  ])('compensation %d%% maps %d→%d and %d→%d, keeps 0, 255 and alpha', (p, a, a2, b, b2) => {
    const table = compensationTable(p);
    expect([table[a], table[b], table[0], table[255]]).toEqual([a2, b2, 0, 255]);
    const src = keep(makeMat(cv, 3, 1, 4, (x, _y, c) => (c === 3 ? 77 : [a, b, 255][x])));
    const out = keep(applyBrightnessCompensation(src, p));
    expect([pixelAt(out, 0, 0), pixelAt(out, 1, 0)]).toEqual([
      [a2, a2, a2, 77],
      [b2, b2, b2, 77],
    ]);
    expect(pixelAt(src, 0, 0)[0]).toBe(a);
  });

  it.each([
    [150, 1, 0.5, 5, 0.6],
    [300, 2, 0.8, 5, 0.8],
    [600, 0.3, 1.6, 11, 0.45],
    [1200, 1.5, 1.6, 11, 0.6],
  ])('sharpening at %d dpi, fit scale %d: radius %d, kernel %d, amount %d', (dpi, scale, radius, kernel, amount) => {
    const o = printSharpenOptions(dpi, scale);
    expect(o.radius).toBeCloseTo(radius, 10);
    expect(unsharpKernelSize(o.radius)).toBe(kernel);
    expect(o.amount).toBe(amount);
    expect(o.threshold).toBe(3);
  });

  // Print pages are four-channel: the edge must be sharpened there as in three channels.
  it.each([3, 4])('sharpens edges but leaves gentle gradients under the threshold alone (%d channels)', (channels) => {
    // A ramp of one level per pixel, then a hard edge; opaque where there is alpha.
    const src = keep(makeMat(cv, 40, 8, channels, (x, _y, c) => (c === 3 ? 255 : x < 20 ? 100 + x : 200)));
    const out = keep(unsharpMask(src, { amount: 0.6, radius: 0.8, threshold: 3 }));
    expect([out.cols, out.rows, out.channels()]).toEqual([40, 8, channels]);
    for (let x = 2; x < 15; x++) expect(pixelAt(out, x, 4)).toEqual(pixelAt(src, x, 4));
    const rgb = (x: number) => pixelAt(out, x, 4).slice(0, 3);
    for (const v of rgb(19)) expect(v).toBeLessThan(119);
    for (const v of rgb(20)) expect(v).toBeGreaterThan(200);
    if (channels === 4) expect([pixelAt(out, 19, 4)[3], pixelAt(out, 20, 4)[3]]).toEqual([255, 255]);
    const plain = keep(unsharpMask(src, { amount: 0.6, radius: 0.8 }));
    expect(pixelAt(plain, 20, 4)).toEqual(pixelAt(out, 20, 4));
    const none = keep(unsharpMask(src, { amount: 0 }));
    expect(none).not.toBe(src);
    expect(pixelAt(none, 20, 4)).toEqual(pixelAt(src, 20, 4));
  });

  // The page is sharpened a band of rows at a time (opaque bands as RGB): the seams must not show.
  it.each([
    // dpi (kernel), rows per band, image rows, opaque
    [300, 16, 70, false],
    [600, 16, 70, false],
    [600, 5, 37, false],
    [600, 100, 37, false],
    [300, 16, 70, true],
    [600, 5, 37, true],
  ])('bands at %d dpi, %d rows each, give the whole image sharpened (%d rows, opaque: %s)', (dpi, rows, height, opaque) => {
    const src = keep(patternMat(cv, 53, height));
    if (opaque) for (let i = 3; i < src.data.length; i += 4) src.data[i] = 255;
    const options = printSharpenOptions(dpi, 1);
    const whole = keep(unsharpMask(src, options));
    const joined = keep(new cv.Mat(height, 53, cv.CV_8UC4));
    const tops: number[] = [];
    forEachSharpenedBand(src, options, rows, (band, top) => {
      tops.push(top);
      expect(band.channels()).toBe(4);
      joined.data.set(band.data.subarray(0, band.cols * band.rows * 4), top * 53 * 4);
    });
    expect(tops).toEqual(Array.from({ length: Math.ceil(height / rows) }, (_, i) => i * rows));
    expect(Array.from(joined.data)).toEqual(Array.from(whole.data));
    const plain: number[] = [];
    forEachSharpenedBand(src, null, rows, (band) => plain.push(...band.data.subarray(0, band.cols * band.rows * 4)));
    expect(plain).toEqual(Array.from(src.data));
  });

  // Painting a band may fail part way through the page: what the bands were made of must go all the same.
  it.each([false, true])('leaves no Mat alive when the band painter throws (sharpened: %s)', (sharpened) => {
    const src = keep(patternMat(cv, 53, 40));
    const before = live();
    let calls = 0;
    const paint = () => {
      if (++calls === 2) throw new Error('paint failed');
    };
    expect(() => forEachSharpenedBand(src, sharpened ? printSharpenOptions(600, 1) : null, 16, paint)).toThrow('paint failed');
    expect([calls, live()]).toEqual([2, before]);
  });
});

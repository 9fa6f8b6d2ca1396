// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { CV, Mat } from './opencv';
import {
  adjustmentsForStatistics,
  analyzeImage,
  applyImageAdjustments,
  computeAutoEnhance,
  computeBrightnessContrast,
  rotateMat,
} from './algorithms';
import { makeMat, patternMat, pixelAt, withTrackedCv } from '../../test/opencvNode';

let cv: CV;
const { keep, live } = withTrackedCv((loaded) => {
  cv = loaded;
});

const solid = (w: number, h: number, rgba: number[]) => keep(makeMat(cv, w, h, rgba.length, (_x, _y, c) => rgba[c]));

describe('gain and offset', () => {
  it.each([
    [20, 0, 1, 51],
    [0, 20, 1.2, -25.6],
    [0, -100, 0, 128],
    [30, -100, 0, 204.5],
    [100, 0, 1, 255],
    [-300, 500, 3, -511],
  ])('brightness %d, contrast %d → alpha %d, beta %d', (b, c, alpha, beta) => {
    const out = computeBrightnessContrast(b, c);
    expect(out.alpha).toBeCloseTo(alpha, 10);
    expect(out.beta).toBeCloseTo(beta, 10);
  });
});

describe('applyImageAdjustments', () => {
  it.each([
    // adjustments, input pixel, expected pixel
    [{ brightness: 0, contrast: 0, saturation: 0 }, [10, 100, 200, 77], [10, 100, 200, 77]],
    [{ brightness: 20, contrast: 0, saturation: 0 }, [10, 100, 220, 77], [61, 151, 255, 77]],
    [{ brightness: 0, contrast: 20, saturation: 0 }, [10, 128, 200, 5], [0, 128, 214, 5]],
    [{ brightness: 10, contrast: -100, saturation: 0 }, [0, 90, 255, 200], [154, 154, 154, 200]],
    [{ brightness: 100, contrast: 0, saturation: 0 }, [0, 1, 2, 9], [255, 255, 255, 9]],
    [{ brightness: -100, contrast: 0, saturation: 0 }, [253, 254, 255, 9], [0, 0, 0, 9]],
    [{ brightness: 0, contrast: 0, saturation: -100 }, [200, 100, 50, 255], [200, 200, 200, 255]],
    // HSV saturation 191 doubles to 255 (clamped): the smallest channel drops to 0, hue kept.
    [{ brightness: 0, contrast: 0, saturation: 100 }, [200, 100, 50, 255], [200, 67, 0, 255]],
  ])('%o on %o gives %o', (adjustments, input, expected) => {
    const src = solid(4, 3, input);
    const out = keep(applyImageAdjustments(src, adjustments));
    expect(out).not.toBe(src);
    expect([out.cols, out.rows, out.channels()]).toEqual([4, 3, 4]);
    expect(pixelAt(out, 3, 2)).toEqual(expected);
    expect(pixelAt(src, 3, 2)).toEqual(input); // input untouched
  });

  it('keeps three-channel images three-channel', () => {
    const out = keep(applyImageAdjustments(solid(2, 2, [100, 50, 25]), { brightness: 10, contrast: 0, saturation: 0 }));
    expect(out.channels()).toBe(3);
    // 125.5, 75.5, 50.5: the library rounds halves to even.
    expect(pixelAt(out, 1, 1)).toEqual([126, 76, 50]);
  });

  it('refuses a bad input with a readable message and leaks nothing', () => {
    const before = live();
    const gray = solid(2, 2, [9]);
    expect(() => applyImageAdjustments(gray, { brightness: 0, contrast: 0, saturation: 50 })).toThrow(/^Image adjustment failed: .+/);
    expect(live()).toBe(before + 1);
  });
});

describe('auto enhance', () => {
  it.each([
    [0.3, 0.15, 0.25, 15, 6, 30],
    [0.7, 0.3, 0.6, -9, -3, -10],
    [0.45, 0.2, 0.4, 6, 3, 25],
    [0.55, 0.25, 0.5, 0, 0, 0],
    [0, 0, 0, 15, 15, 30],
  ])('statistics %d %d %d → %d %d %d', (brightness, contrast, saturation, b, c, s) => {
    expect(adjustmentsForStatistics({ brightness, contrast, saturation })).toEqual({ brightness: b, contrast: c, saturation: s });
  });

  it('analyses value mean, spread and saturation of the HSV image', () => {
    // Half black, half pure red: V is 0 or 255, S is 0 or 255.
    const img = keep(makeMat(cv, 8, 8, 4, (x, _y, c) => (x < 4 ? (c === 3 ? 255 : 0) : c === 0 || c === 3 ? 255 : 0)));
    const stats = analyzeImage(img);
    expect(stats.brightness).toBeCloseTo(0.5, 6);
    expect(stats.contrast).toBeCloseTo(0.5, 6);
    expect(stats.saturation).toBeCloseTo(0.5, 6);
  });

  it('gives a grey image +30 saturation and analyses a reduced copy of a large one', () => {
    const grey = solid(1200, 900, [140, 140, 140, 255]);
    const out = computeAutoEnhance(grey);
    expect(out.saturation).toBe(30);
    expect(out.contrast).toBe(15);
    expect(out.brightness).toBe(0);
  });
});

describe('unchanged results are copies, never the input', () => {
  it.each([
    ['no adjustments', (m: Mat) => applyImageAdjustments(m, { brightness: 0, contrast: 0, saturation: 0 })],
    ['rotation by 360', (m: Mat) => rotateMat(m, 360)],
  ])('%s', (_name, operation) => {
    const src = solid(3, 2, [1, 2, 3, 4]);
    const out = keep(operation(src));
    out.data.fill(200);
    expect(pixelAt(src, 0, 0)).toEqual([1, 2, 3, 4]);
  });
});

describe('rotateMat', () => {
  it.each([
    [100, 50, 45, 106, 106],
    [4000, 3000, 10, 4460, 3649],
    [4000, 3000, -5, 4246, 3337],
    [4000, 3000, 90, 3000, 4000],
    [4000, 3000, -90, 3000, 4000],
    [4000, 3000, 180, 4000, 3000],
    [40, 30, 360, 40, 30],
    [40, 30, 450, 30, 40],
    [40, 30, NaN, 40, 30],
    [40, 30, -Infinity, 40, 30],
  ])('%d×%d by %d° → %d×%d', (w, h, angle, ow, oh) => {
    // Large pictures in one channel keep the test quick; sizes do not depend on channels.
    const channels = w * h > 1e6 ? 1 : 4;
    const src = keep(new cv.Mat(h, w, channels === 1 ? cv.CV_8UC1 : cv.CV_8UC4, new cv.Scalar(10, 20, 30, 255)));
    const out = rotateMat(src, angle);
    try {
      expect([out.cols, out.rows]).toEqual([ow, oh]);
      expect(out.channels()).toBe(channels);
    } finally {
      out.delete();
    }
  });

  it('turns quarter turns clockwise exactly and fills the added corners with opaque white', () => {
    const src = keep(patternMat(cv, 6, 4));
    const quarter = keep(rotateMat(src, 90));
    // Clockwise: the source's bottom-left pixel becomes the top-left one.
    expect(pixelAt(quarter, 0, 0)).toEqual(pixelAt(src, 0, 3));
    expect(pixelAt(quarter, 3, 5)).toEqual(pixelAt(src, 5, 0));
    const back = keep(rotateMat(src, -90));
    expect(pixelAt(back, 0, 0)).toEqual(pixelAt(src, 5, 0));

    const dark = solid(100, 50, [0, 0, 0, 0]);
    const turned = keep(rotateMat(dark, 45));
    expect(pixelAt(turned, 0, 0)).toEqual([255, 255, 255, 255]);
    expect(pixelAt(turned, 53, 53)).toEqual([0, 0, 0, 0]);
    const grey = solid(100, 50, [0]);
    expect(pixelAt(keep(rotateMat(grey, 30)), 0, 0)).toEqual([255]);
  });

  it('turns clockwise for positive angles: a mark right of centre moves down', () => {
    const src = keep(makeMat(cv, 101, 101, 1, (x, y) => (x >= 80 && x <= 90 && Math.abs(y - 50) <= 5 ? 0 : 200)));
    const out = keep(rotateMat(src, 30));
    const cx = out.cols / 2;
    const cy = out.rows / 2;
    // The mark at 35 px right of centre, turned 30° clockwise on screen (rows run down).
    const x = Math.round(cx + 35 * Math.cos(Math.PI / 6));
    const y = Math.round(cy + 35 * Math.sin(Math.PI / 6));
    expect(pixelAt(out, x, y)[0]).toBeLessThan(20);
    expect(pixelAt(out, x, Math.round(cy - 35 * Math.sin(Math.PI / 6)))[0]).toBe(200);
  });
});

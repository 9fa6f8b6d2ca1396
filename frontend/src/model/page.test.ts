// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { computePrintTarget, fillWindow, fitSize, pageRegion, viewportOffsetPx } from './page';

const LETTER = { paper_width_mm: 215.9, paper_height_mm: 279.4 };
const inches = (w: number, h: number) => ({ paper_width_mm: w * 25.4, paper_height_mm: h * 25.4 });

describe('computePrintTarget', () => {
  it.each([
    // paper, requested printer dpi / dpi, expected dpi, page pixels
    [inches(8, 10), 600, undefined, 600, 4800, 6000],
    [LETTER, 600, undefined, 566, 4811, 6226],
    [{ paper_width_mm: 210, paper_height_mm: 297 }, 600, undefined, 557, 4605, 6513],
    [inches(11, 14), 600, undefined, 441, 4851, 6174],
    [inches(16, 20), 600, undefined, 306, 4896, 6120],
    [inches(20, 30), 600, undefined, 223, 4460, 6690],
    [inches(20, 30), 300, undefined, 223, 4460, 6690],
    [LETTER, 1200, undefined, 566, 4811, 6226],
    [LETTER, 100, undefined, 150, 1275, 1650],
    [LETTER, 0, 300, 300, 2550, 3300],
    [LETTER, 0, 0, 300, 2550, 3300],
    [LETTER, undefined, 200, 200, 1700, 2200],
    // Past ~1,333 square inches the 150 dpi floor wins over the pixel budget.
    [inches(40, 40), 300, undefined, 150, 6000, 6000],
  ])('%o at %s/%s dpi → %d dpi, %d×%d', (paper, printer, dpi, expectedDpi, w, h) => {
    const t = computePrintTarget({ ...paper, printer_dpi_x: printer, dpi });
    expect([t.dpi, t.paperWidthPx, t.paperHeightPx]).toEqual([expectedDpi, w, h]);
    // Without a photo size the photo area is the whole paper.
    expect([t.targetWidthPx, t.targetHeightPx]).toEqual([w, h]);
    expect([t.targetWidthMm, t.targetHeightMm]).toEqual([paper.paper_width_mm, paper.paper_height_mm]);
  });

  it('sizes the photo area and refuses a paper without size', () => {
    const t = computePrintTarget({ ...LETTER, dpi: 300, photo_width_mm: 165.1, photo_height_mm: 215.9 });
    expect([t.targetWidthPx, t.targetHeightPx]).toEqual([1950, 2550]);
    expect(computePrintTarget({ ...LETTER, dpi: 300, photo_width_mm: 0.01, photo_height_mm: -5 }).targetWidthPx).toBe(1);
    for (const paper of [{ paper_width_mm: 0, paper_height_mm: 279.4 }, { paper_width_mm: 215.9, paper_height_mm: -1 }, { paper_width_mm: NaN, paper_height_mm: 10 }]) {
      expect(() => computePrintTarget(paper)).toThrow('Paper size is not set');
    }
  });
});
describe('Fill window and offsets', () => {
  it.each([
    // offset x in target pixels → window
    [0, { x: 928, y: 0, width: 2143, height: 3000 }],
    [118, { x: 759, y: 0, width: 2143, height: 3000 }],
    [5000, { x: 0, y: 0, width: 2143, height: 3000 }],
    [-5000, { x: 1857, y: 0, width: 2143, height: 3000 }],
  ])('4000×3000 into 1500×2100 with offset %d', (ox, expected) => {
    expect(fillWindow(4000, 3000, 1500, 2100, ox, 0)).toEqual(expected);
  });

  it.each([
    ['Fill', { offsetX_mm: 10, offsetY_mm: -2.5 }, { x: 118, y: -30 }],
    ['Fit', { offsetX_mm: 10, offsetY_mm: 2 }, { x: 0, y: 0 }],
    ['Stretch', { offsetX_mm: 10 }, { x: 0, y: 0 }],
    ['Fill', null, { x: 0, y: 0 }],
    ['Fill', { offsetX_mm: NaN }, { x: 0, y: 0 }],
  ])('%s with viewport %o → %o', (fit_mode, viewport, expected) => {
    expect(viewportOffsetPx({ ...LETTER, fit_mode }, viewport, 300)).toEqual(expected);
  });
});

describe('the fitted image on the page', () => {
  it.each([
    // C × R into w × h → Fit size
    [4000, 3000, 1500, 2100, 1500, 1125],
    [1200, 750, 2362, 3543, 2362, 1476],
    [3, 1000, 100, 100, 1, 100],
  ])('Fit of %d×%d into %d×%d is %d×%d', (cols, rows, w, h, fw, fh) => {
    expect(fitSize(cols, rows, w, h)).toEqual({ width: fw, height: fh });
  });

  it.each([
    // fitted image, page, reach → its corner on the page, the region to render
    ['an 8×10 in photo area on Letter at 300 dpi', [1950, 2550], [2550, 3300], 2, [300, 375], [0, 0, 1950, 2550]],
    ['a 40×60 in frame on 4×6 in paper at 600 dpi', [24000, 36000], [2400, 3600], 5, [-10800, -16200], [10795, 16195, 2410, 3610]],
    ['an odd width over the page', [24001, 36000], [2400, 3600], 5, [-10800, -16200], [10795, 16195, 2410, 3610]],
    ['wider than the page only, unsharpened', [3000, 1000], [2000, 2000], 0, [-500, 500], [500, 0, 2000, 1000]],
    ['over the page by less than the reach', [2010, 1000], [2000, 2000], 5, [-5, 500], [0, 0, 2010, 1000]],
  ])('%s', (_, [width, height], [pw, ph], reach, [ax, ay], [x, y, w, h]) => {
    const { at, region } = pageRegion({ width, height }, { width: pw, height: ph }, reach);
    expect(at).toEqual({ x: ax, y: ay });
    expect(region).toEqual({ x, y, width: w, height: h });
    // Never more than the page and the reach around it, whatever the photo area.
    expect(region.width).toBeLessThanOrEqual(pw + 2 * reach);
    expect(region.height).toBeLessThanOrEqual(ph + 2 * reach);
  });
});

import { describe, expect, it } from 'vitest';
import { computeCropMarkRect } from '../model/cropMarks';
import { fitScale, matShapes, screenCropMarks, stageLayout, zoomOptions, zoomStep } from './geometry';

const frame8x10 = { name: '8×10"', width_mm: 203.2, height_mm: 254, width_inches: 8, height_inches: 10 };

describe('stage size and scale', () => {
  it.each([
    // [box, frame mm, mode, scale, stage w, stage h]
    [{ width: 1000, height: 700 }, { width_mm: 254, height_mm: 203.2 }, 'Fit', 652 / 203.2, 815, 652],
    [{ width: 2000, height: 1500 }, { width_mm: 254, height_mm: 203.2 }, 'Fit', 3.78, 960.12, 768.096],
    [{ width: 1000, height: 700 }, { width_mm: 203.2, height_mm: 254 }, '100%', 3.78, 768.096, 960.12],
    [{ width: 1000, height: 700 }, { width_mm: 203.2, height_mm: 254 }, '50%', 1.89, 384.048, 480.06],
    [{ width: 1000, height: 700 }, { width_mm: 0, height_mm: 0 }, '100%', 3.78, 768.096, 960.12],
  ])('box %o, frame %o, %s', (box, frame, mode, scale, w, h) => {
    const s = stageLayout({ name: 'x', ...frame }, mode, false, {}, box);
    expect(s.scale).toBeCloseTo(scale, 6);
    expect(s.width).toBeCloseTo(w, 0);
    expect(s.height).toBeCloseTo(h, 0);
  });

  it('has a default stage without a frame and turns a landscape frame', () => {
    expect(stageLayout(null, 'Fit', false, {}, { width: 1000, height: 700 })).toEqual({ width: 800, height: 600, scale: 3.78 });
    const turned = stageLayout(frame8x10, '100%', true, {}, { width: 1, height: 1 });
    expect(turned.width).toBeCloseTo(254 * 3.78);
    expect(turned.height).toBeCloseTo(203.2 * 3.78);
  });

  it.each([
    ['Portrait', 215.9, 279.4, 215.9, 279.4],
    ['Portrait', 279.4, 215.9, 215.9, 279.4],
    ['Landscape', 215.9, 279.4, 279.4, 215.9],
    ['Landscape', 279.4, 215.9, 279.4, 215.9],
  ])('paper %s %d×%d is shown %d×%d', (orientation, pw, ph, w, h) => {
    const preview = { name: 'Print Preview', width_mm: pw, height_mm: ph };
    const s = stageLayout(preview, '100%', true, { orientation, paper_width_mm: pw, paper_height_mm: ph }, { width: 1, height: 1 });
    expect(s.width / s.scale).toBeCloseTo(w);
    expect(s.height / s.scale).toBeCloseTo(h);
  });

  it('fit never goes beyond the available area and stays finite in a tiny box', () => {
    for (const box of [{ width: 300, height: 2000 }, { width: 2000, height: 300 }, { width: 48, height: 48 }, { width: 10, height: 10 }]) {
      const s = fitScale(box, { width: 203.2, height: 254 });
      expect(Number.isFinite(s)).toBe(true);
      expect(203.2 * s).toBeLessThanOrEqual(Math.max(0, box.width - 48) + 1e-9);
      expect(254 * s).toBeLessThanOrEqual(Math.max(0, box.height - 48) + 1e-9);
    }
  });
});

describe('mat drawing in an empty window', () => {
  it('draws no negative bands and no bevel when the mat covers the frame', () => {
    for (const mat of [2, 3, 10]) {
      const m = matShapes({ width: 101.6 * 3.78, height: 152.4 * 3.78 }, mat * 25.4 * 3.78, '#f5f5dc');
      expect(m.bands.every((r) => r.width >= 0 && r.height >= 0)).toBe(true);
      expect(m.bevel).toEqual([]);
    }
  });
});

describe('mat drawing', () => {
  it('places bands, outline and bevel of a 2 in mat', () => {
    const W = 200;
    const H = 300;
    const m = matShapes({ width: W, height: H }, 40, '#f5f5dc');
    expect(m.bands).toEqual([
      { x: 0, y: 0, width: W, height: 40 },
      { x: 0, y: H - 40, width: W, height: 40 },
      { x: 0, y: 0, width: 40, height: H },
      { x: W - 40, y: 0, width: 40, height: H },
    ]);
    expect(m.outline).toEqual({ x: 40, y: 40, width: 120, height: 220 });
    expect(m.bevel.map((b) => b.fill)).toEqual(['#bbbbbb', '#bbbbbb', '#ffffff', '#ffffff']);
    expect(m.bevel[0].points).toEqual([40, 40, 44, 44, 44, 256, 40, 260]);
    expect(m.bevel[3].points).toEqual([160, 40, 156, 44, 156, 256, 160, 260]);
  });
});

describe('zoom', () => {
  it.each([
    ['Fit', 2.1, true, false, '75%'],
    ['Fit', 2.1, false, false, '50%'],
    ['Fit', 2.1, true, true, '60%'],
    ['Fit', 2.1, false, true, '55%'],
    ['100%', 3.78, true, false, '125%'],
    ['100%', 3.78, false, false, '75%'],
    ['400%', 0, true, false, '400%'],
    ['25%', 0, false, false, '25%'],
    ['abc', 0, true, false, '125%'],
    ['0%', 0, false, false, '75%'],
  ])('%s at %d px/mm, up %s fine %s → %s', (mode, scale, up, fine, out) => {
    expect(zoomStep(mode, scale, up, fine)).toBe(out);
  });

  it.each([
    ['Fit', ['Fit', '100%', '150%', '200%']],
    ['75%', ['Fit', '75%', '100%', '150%', '200%']],
    ['150%', ['Fit', '100%', '150%', '200%']],
    ['300%', ['Fit', '100%', '150%', '200%', '300%']],
  ])('options at %s', (mode, options) => {
    expect(zoomOptions(mode)).toEqual(options);
  });
});

describe('print view crop marks', () => {
  const letter = { paper_width_mm: 215.9, paper_height_mm: 279.4, orientation: 'Portrait' };
  const stageAt = (s: number) => ({ width: 215.9 * s, height: 279.4 * s });
  const windowAt = (s: number, pw: number, ph: number) => ({ x: ((215.9 - pw) / 2) * s, y: ((279.4 - ph) / 2) * s, width: pw * s, height: ph * s });

  it.each([
    // photo area, frame, marks expected
    [101.6, 152.4, frame8x10, true],
    [152.4, 101.6, frame8x10, true],
    [203.2, 254, frame8x10, false],
    [254, 203.2, frame8x10, false],
    [101.6, 152.4, { width_mm: 300, height_mm: 300 }, false],
    [101.6, 152.4, { width_mm: 300, height_mm: 100 }, true],
    [101.6, 152.4, null, false],
  ])('area %d×%d in frame %o', (pw, ph, frame, expected) => {
    const s = 2.5;
    const marks = screenCropMarks({ ...letter, photo_width_mm: pw, photo_height_mm: ph }, frame, stageAt(s), s, windowAt(s, pw, ph));
    expect(marks.length).toBe(expected ? 8 : 0);
    const printed = computeCropMarkRect({ ...letter, photo_width_mm: pw, photo_height_mm: ph }, frame, 2550, 3300, 300);
    expect(printed !== null).toBe(expected);
  });

  it('puts the marks where the printed page has them, in millimetres', () => {
    const settings = { ...letter, photo_width_mm: 165.1, photo_height_mm: 215.9 };
    for (const s of [1.5, 2.1, 3.78, 7.56]) {
      const marks = screenCropMarks(settings, frame8x10, stageAt(s), s, windowAt(s, 165.1, 215.9));
      // Inner corner of the top-left L: the frame's corner, 6.35 mm and 12.7 mm in on Letter.
      expect(marks[1].x / s).toBeCloseTo(6.35, 0);
      expect((marks[1].y + marks[1].height) / s).toBeCloseTo(12.7, 0);
      expect(Math.abs(marks[1].x / s - 6.35)).toBeLessThan(1 / s);
      expect(marks[0]).toMatchObject({ width: 2, height: 12 });
      expect(marks[1]).toMatchObject({ width: 10, height: 2 });
    }
    const printed = computeCropMarkRect(settings, frame8x10, 2550, 3300, 300)!;
    expect(((2550 - printed.width) / 2 / 300) * 25.4).toBeCloseTo(6.35);
    expect(((3300 - printed.height) / 2 / 300) * 25.4).toBeCloseTo(12.7);
  });

  it('draws none for a window without size', () => {
    expect(screenCropMarks({ ...letter, photo_width_mm: 101.6, photo_height_mm: 152.4 }, frame8x10, stageAt(2), 2, { x: 0, y: 0, width: 0, height: 0 })).toEqual([]);
  });
});

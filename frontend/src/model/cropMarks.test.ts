// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { computeCropMarkRect, cropMarkRects } from './cropMarks';
import type { PhotoAreaSettings } from './print';

const LETTER = { paper_width_mm: 215.9, paper_height_mm: 279.4 };

describe('crop marks', () => {
  const mat075: PhotoAreaSettings = { ...LETTER, photo_width_mm: 165.1, photo_height_mm: 215.9 };
  const frame8x10 = { width_mm: 203.2, height_mm: 254 };

  it.each([
    ['a frame around the matted photo', mat075, frame8x10, { width: 2400, height: 3000 }],
    ['the frame given the other way round', mat075, { width_mm: 254, height_mm: 203.2 }, { width: 2400, height: 3000 }],
    ['no frame', mat075, null, null],
    ['a frame without size', mat075, { width_mm: 0, height_mm: 254 }, null],
    ['no mat: photo area equals the frame', { ...LETTER, photo_width_mm: 203.2, photo_height_mm: 254 }, frame8x10, null],
    ['no mat, other orientation', { ...LETTER, photo_width_mm: 254.05, photo_height_mm: 203.2 }, frame8x10, null],
    ['whole-paper photo with a smaller frame', LETTER, frame8x10, { width: 2400, height: 3000 }],
    ['a frame covering the page', mat075, { width_mm: 300, height_mm: 300 }, null],
    ['a frame wider than the page but shorter', mat075, { width_mm: 230, height_mm: 250 }, { width: 2717, height: 2953 }],
  ])('%s', (_name, settings, frame, expected) => {
    expect(computeCropMarkRect(settings, frame, 2550, 3300, 300)).toEqual(expected);
  });

  it('places eight bars just outside the frame corners', () => {
    const bars = cropMarkRects({ x: 75, y: 150, width: 2400, height: 3000 }, 35, 4);
    expect(bars).toEqual([
      { x: 71, y: 146, width: 4, height: 39 },
      { x: 75, y: 146, width: 35, height: 4 },
      { x: 2475, y: 146, width: 4, height: 39 },
      { x: 2440, y: 146, width: 35, height: 4 },
      { x: 71, y: 3115, width: 4, height: 39 },
      { x: 75, y: 3150, width: 35, height: 4 },
      { x: 2475, y: 3115, width: 4, height: 39 },
      { x: 2440, y: 3150, width: 35, height: 4 },
    ]);
  });
});

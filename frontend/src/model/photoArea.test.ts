// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { photoWindow } from './photoArea';

describe('photo window', () => {
  const preview = { name: 'Print Preview', width_mm: 215.9, height_mm: 279.4 };
  const stage = { width: 215.9 * 2, height: 279.4 * 2 };

  it('centres the print view photo area on the paper', () => {
    const w = photoWindow({ stage, scale: 2, frame: preview, settings: { photo_width_mm: 101.6, photo_height_mm: 152.4 }, matInches: 2 });
    expect(w).toEqual({ x: 215.9 - 101.6, y: 279.4 - 152.4, width: 203.2, height: 304.8 });
    const whole = photoWindow({ stage, scale: 2, frame: preview, settings: { photo_width_mm: 0 }, matInches: null });
    expect(whole.width).toBeCloseTo(215.9 * 2);
  });

  it('is the mat opening in the frame view, else the whole stage', () => {
    const frame = { name: '8×10"', width_mm: 203.2, height_mm: 254 };
    const framed = { width: 203.2 * 2, height: 254 * 2 };
    const near = (v: number) => expect.closeTo(v, 9);
    expect(photoWindow({ stage: framed, scale: 2, frame, settings: {}, matInches: 1 })).toEqual({
      x: near(50.8),
      y: near(50.8),
      width: near(304.8),
      height: near(406.4),
    });
    expect(photoWindow({ stage: framed, scale: 2, frame, settings: {}, matInches: null })).toEqual({ x: 0, y: 0, ...framed });
  });
});

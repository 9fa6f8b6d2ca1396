// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DEFAULT_MAT_BOARD } from './frame';
import { layoutPhoto, photoWindow, placementViewport } from './photoArea';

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

describe('photo placement', () => {
  const frame8x10 = { name: '8×10"', width_mm: 203.2, height_mm: 254 };
  const frame4x6 = { name: '4×6"', width_mm: 101.6, height_mm: 152.4 };
  const square = { name: '10×10"', width_mm: 254, height_mm: 254 };
  const portrait = { width: 1000, height: 1500 };
  const landscape = { width: 1500, height: 1000 };
  const centred = { x: 0, y: 0 };

  it.each([
    // frame, picture, mat inches, inner x, y, w, h (mm)
    [frame8x10, portrait, 2, 50.8, 50.8, 101.6, 152.4],
    [frame8x10, portrait, 0, 0, 0, 203.2, 254],
    [frame8x10, landscape, 0, 0, 0, 254, 203.2],
    [frame8x10, landscape, 0.75, 19.05, 19.05, 215.9, 165.1],
    [square, landscape, 1, 25.4, 25.4, 203.2, 203.2],
    [frame4x6, portrait, 2, 50.8, 50.8, 0, 50.8],
    [frame4x6, portrait, 3, 50.8, 76.2, 0, 0],
    [frame4x6, portrait, 100, 50.8, 76.2, 0, 0],
  ])('%o with a %o picture and a %s in mat', (frame, image, mat, x, y, w, h) => {
    const v = placementViewport({ frame, matBoard: DEFAULT_MAT_BOARD, matWidth: mat, image, offset: { x: 5, y: -5 } })!;
    expect(v.innerX_mm).toBeCloseTo(x);
    expect(v.innerY_mm).toBeCloseTo(y);
    expect(v.innerWidth_mm).toBeCloseTo(w);
    expect(v.innerHeight_mm).toBeCloseTo(h);
    expect(Object.values(v).every(Number.isFinite)).toBe(true);
  });

  it('is none until the picture is known, and without a frame', () => {
    expect(placementViewport({ frame: frame8x10, matBoard: null, matWidth: 0, image: null, offset: centred })).toBeNull();
    expect(placementViewport({ frame: frame8x10, matBoard: null, matWidth: 0, image: { width: 0, height: 10 }, offset: centred })).toBeNull();
    expect(placementViewport({ frame: null, matBoard: null, matWidth: 0, image: landscape, offset: centred })).toBeNull();
  });

  it('keeps the offset the opening allows: only along the side the photo overhangs', () => {
    // The landscape photo in the turned 8x10 frame without a mat is 304.8 mm wide in a 254 mm opening.
    const at = (offset: { x: number; y: number }, mat = 0) =>
      placementViewport({ frame: frame8x10, matBoard: DEFAULT_MAT_BOARD, matWidth: mat, image: landscape, offset })!;
    expect([at({ x: 12, y: 7 }).offsetX_mm, at({ x: 12, y: 7 }).offsetY_mm]).toEqual([12, 0]);
    expect(at({ x: 100, y: 0 }).offsetX_mm).toBeCloseTo(25.4);
    expect(at({ x: -100, y: 0 }).offsetX_mm).toBeCloseTo(-25.4);
    // With a 3/4 in mat the 247.65 mm wide photo overhangs the 215.9 mm opening by 15.875 mm a side.
    expect(at({ x: 25.4, y: 0 }, 0.75).offsetX_mm).toBeCloseTo(15.875);
    expect(at({ x: 25.4, y: 0 }).imageScale).toBeCloseTo(304.8 / 1500);
  });

  it('keeps the chosen part of the photo across a zoom', () => {
    const mm = { width: 254, height: 203.2 };
    const at = (s: number) => ({ x: 0, y: 0, width: mm.width * s, height: mm.height * s });
    const first = layoutPhoto(landscape, at(2), 2, { x: 20, y: 10 });
    expect(first.offset.y).toBe(0);
    expect(first.offset.x).toBeCloseTo(20);
    const zoomed = layoutPhoto(landscape, at(7.56), 7.56, first.offset);
    expect(zoomed.offset.x).toBeCloseTo(first.offset.x);
    const far = layoutPhoto(landscape, at(2), 2, { x: 1000, y: 0 });
    expect(far.photo.x).toBeCloseTo(0);
    expect(far.offset.x).toBeCloseTo(((1500 / 1000) * 203.2 - 254) / 2);
  });

  it('lays out a photo in an empty window without NaN', () => {
    const l = layoutPhoto(portrait, { x: 50, y: 50, width: 0, height: 0 }, 3.78, { x: 5, y: -5 });
    expect([...Object.values(l.photo), l.offset.x, l.offset.y].every(Number.isFinite)).toBe(true);
  });
});

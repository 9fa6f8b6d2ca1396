import { describe, expect, it } from 'vitest';
import {
  angleFromSlider,
  applyRegion,
  cropRectFromRegion,
  defaultCrop,
  frameAspect,
  frameSizeKey,
  previewRegion,
  previewSize,
  sliderParts,
  storedCropToPercent,
  toggledKey,
  toPixelCrop,
  turnedSize,
} from './cropMath';
import { normalizeAngle } from '../model/angles';

describe('angles', () => {
  it.each([
    // angle, slider value shown
    [350, -10], [45, -45], [0, 0], [80, -10], [269, -1], [315, -45],
  ])('angle %d shows the slider at %d', (angle, value) => {
    expect(sliderParts(angle).value).toBe(value);
  });

  it('moves the slider and turns by quarters', () => {
    expect(angleFromSlider(350, 5)).toBe(5);
    expect(angleFromSlider(90, -45)).toBe(45);
    expect(normalizeAngle(350 + 90)).toBe(80);
  });
});

describe('turned sizes', () => {
  it.each([
    [1500, 1000, 0, 1500, 1000],
    [1500, 1000, 90, 1000, 1500],
    [1500, 1000, 180, 1500, 1000],
    [1500, 1000, 270, 1000, 1500],
    [1500, 1000, 30, 1799, 1616],
    [1500, 1000, -30, 1799, 1616],
  ])('%d×%d at %d° → %d×%d', (w, h, a, tw, th) => {
    expect(turnedSize(w, h, a)).toEqual({ width: tw, height: th });
  });
});

describe('aspects and presets', () => {
  const custom = { name: 'Custom 9x12', width_inches: 9, height_inches: 12 };
  it.each([
    [{ width_inches: 8, height_inches: 10 }, false, 0.8, '8x10'],
    [{ width_inches: 8, height_inches: 10 }, true, 1.25, '10x8'],
    [{ width_inches: 8.04, height_inches: 9.96 }, false, 8.04 / 9.96, '8x10'],
    [custom, false, 0.75, 'custom'],
    [{ width_inches: 0, height_inches: 10 }, false, null, 'custom'],
    [null, false, null, 'custom'],
  ])('frame %o landscape %s', (frame, landscape, aspect, key) => {
    const a = frameAspect(frame, landscape);
    if (aspect === null) expect(a).toBeNull();
    else expect(a).toBeCloseTo(aspect);
    expect(frameSizeKey(frame, landscape)).toBe(key);
  });

  it.each([['8x10', '10x8'], ['20x16', '16x20'], ['11x8.5', '8.5x11'], ['free', 'free'], ['1:1', '1:1'], ['custom', 'custom']])(
    'toggle %s → %s',
    (a, b) => expect(toggledKey(a)).toBe(b),
  );
});

describe('crops', () => {
  it('centres a 0.8 crop on a 400×320 picture at 256×320, x 72', () => {
    const c = defaultCrop(0.8, 400, 320);
    const px = toPixelCrop(c, 400, 320)!;
    expect(px.width).toBeCloseTo(256);
    expect(px.height).toBeCloseTo(320);
    expect(px.x).toBeCloseTo(72);
    expect(px.y).toBeCloseTo(0);
  });

  it('uses the picture ratio for a free crop', () => {
    const px = toPixelCrop(defaultCrop(null, 400, 300), 400, 300)!;
    expect(px).toMatchObject({ width: 360, height: 270, x: 20, y: 15 });
  });

  it.each([
    [null, 10, 10, null],
    [{ unit: '%' as const, x: 10, y: 20, width: 50, height: 50 }, 0, 10, null],
    [{ unit: '%' as const, x: 10, y: 20, width: 50, height: 50 }, 200, 100, { unit: 'px', x: 20, y: 20, width: 100, height: 50 }],
    [{ unit: 'px' as const, x: 1, y: 2, width: 3, height: 4 }, 200, 100, { unit: 'px', x: 1, y: 2, width: 3, height: 4 }],
  ])('toPixelCrop(%o, %d, %d)', (crop, w, h, out) => {
    expect(toPixelCrop(crop, w, h)).toEqual(out);
  });

  it.each([
    [{ x: 0.1, y: 0.2, width: 0.5, height: 0.6 }, { unit: '%', x: 10, y: 20, width: 50, height: 60 }],
    [{ x: -0.1, y: 1.2, width: 0.001, height: 2 }, { unit: '%', x: 0, y: 100, width: 1, height: 100 }],
    [{ x: 0, y: 0, width: 0, height: 0.5 }, null],
    [{ x: NaN, y: 0, width: 0.5, height: 0.5 }, { unit: '%', x: 0, y: 0, width: 50, height: 50 }],
  ])('stored crop %o', (c, out) => {
    expect(storedCropToPercent(c)).toEqual(out);
  });

  it('maps the displayed crop to the turned canvas', () => {
    const shown = { width: 400, height: 250 };
    const canvas = { width: 1500, height: 1000 };
    const crop = { unit: 'px' as const, x: 40, y: 25, width: 80, height: 100 };
    const r = applyRegion(crop, shown, canvas)!;
    expect(r).toEqual({ x: 150, y: 100, width: 300, height: 400 });
    expect(cropRectFromRegion(r, canvas, -90)).toEqual({ x: 0.1, y: 0.1, width: 0.2, height: 0.4, rotate: 270, rotated: false });
    expect(previewRegion(crop, shown, canvas)).toEqual({ x: 150, y: 100, width: 300, height: 400 });
    expect(previewRegion(null, shown, canvas)).toEqual({ x: 0, y: 0, width: 1500, height: 1000 });
    expect(previewSize({ width: 1500, height: 1000 })).toEqual({ width: 400, height: 267 });
    expect(previewSize({ width: 300, height: 200 })).toEqual({ width: 300, height: 200 });
  });

  it.each([
    // region size → rotated
    [{ x: 0, y: 0, width: 300, height: 200 }, true],
    [{ x: 0, y: 0, width: 200, height: 300 }, false],
  ])('region %o rotated %s', (r, rotated) => {
    expect(cropRectFromRegion(r, { width: 1000, height: 1000 }, 0).rotated).toBe(rotated);
  });

  it('keeps the region inside the canvas and refuses an empty crop', () => {
    const r = applyRegion({ unit: 'px', x: 395, y: 300, width: 100, height: 100 }, { width: 400, height: 300 }, { width: 800, height: 600 })!;
    expect(r).toEqual({ x: 790, y: 599, width: 10, height: 1 });
    expect(applyRegion({ unit: 'px', x: 0, y: 0, width: 0, height: 10 }, { width: 400, height: 300 }, { width: 800, height: 600 })).toBeNull();
    expect(applyRegion(null, { width: 400, height: 300 }, { width: 800, height: 600 })).toBeNull();
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { centredRect, clampPosition, coverPlacement } from './rect';

describe('cover placement and clamping', () => {
  const window = { x: 10, y: 20, width: 100, height: 200 };
  it.each([
    // image, expected rect
    [{ width: 300, height: 200 }, { x: 10 - 100, y: 20, width: 300, height: 200 }],
    [{ width: 100, height: 400 }, { x: 10, y: 20 - 100, width: 100, height: 400 }],
    [{ width: 50, height: 100 }, { x: 10, y: 20, width: 100, height: 200 }],
    [{ width: 0, height: 100 }, { x: 10, y: 20, width: 0, height: 0 }],
  ])('image %o covers the window', (image, rect) => {
    const r = coverPlacement(image, window);
    expect(r.x).toBeCloseTo(rect.x);
    expect(r.y).toBeCloseTo(rect.y);
    expect(r.width).toBeCloseTo(rect.width);
    expect(r.height).toBeCloseTo(rect.height);
  });

  it.each([
    // position, size, expected
    [{ x: 50, y: 20 }, { width: 300, height: 200 }, { x: 10, y: 20 }],
    [{ x: -500, y: 99 }, { width: 300, height: 200 }, { x: -190, y: 20 }],
    [{ x: -100, y: 20 }, { width: 300, height: 200 }, { x: -100, y: 20 }],
    [{ x: 0, y: 0 }, { width: 50, height: 50 }, { x: 35, y: 95 }],
  ])('position %o of %o', (pos, size, out) => {
    expect(clampPosition(pos, size, window)).toEqual(out);
  });

  it('centres a rectangle, halves not rounded', () => {
    expect(centredRect({ width: 101, height: 200 }, { width: 400, height: 500 })).toEqual({ x: 149.5, y: 150, width: 101, height: 200 });
  });
});

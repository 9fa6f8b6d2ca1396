// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { normalizeAngle, reduceAngle } from './angles';

describe('angles', () => {
  it.each([
    [-90, 270], [360, 0], [0, 0], [359.6, 0], [450, 90], [-0.5, 0], [-1, 359], [NaN, 0], [Infinity, 0],
  ])('normalizeAngle(%d) = %d: whole degrees', (a, out) => {
    expect(normalizeAngle(a)).toBe(out);
  });

  it.each([
    [-90, 270],
    [450, 90],
    [12.5, 12.5],
    [-370, 350],
  ])('reduceAngle(%d) = %d: fractions kept', (angle, expected) => {
    expect(reduceAngle(angle)).toBeCloseTo(expected, 10);
  });
});

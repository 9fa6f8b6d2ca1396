import { describe, expect, it } from 'vitest';
import { splitFieldClasses, stepNumber } from './stepper';

describe('stepNumber', () => {
  it.each([
    // value, step, min, max, direction, expected
    ['', '0.125', '0.125', undefined, 1, 0.125],
    [0.125, '0.125', '0.125', undefined, -1, null],
    [0.2, '0.125', '0.125', undefined, -1, null],
    [0.2, '0.1', undefined, undefined, 1, 0.30000000000000004],
    [1000, undefined, '50', '1000', 1, null],
    [50, undefined, '50', '1000', -1, null],
    [999, undefined, '50', '1000', 1, 1000],
    ['abc', '0', undefined, undefined, 1, 1],
    [undefined, 'x', undefined, undefined, -1, -1],
    ['2.5', 2, 0, 10, 1, 4.5],
  ] as const)('%o step %o in [%o, %o] by %i gives %o', (value, step, min, max, direction, expected) => {
    expect(stepNumber(value, step, min, max, direction)).toBe(expected);
  });

  // Snapping, as the custom paper sides step: whole millimetres from 50 to 1000.
  it.each([
    // value, step, min, max, direction, expected
    [63.5, 1, 50, 1000, 1, 64],
    [63.5, 1, 50, 1000, -1, 63],
    ['88.9', 1, 50, 1000, 1, 89],
    ['88.9', 1, 50, 1000, -1, 88],
    [64, 1, 50, 1000, 1, 65],
    [64, 1, 50, 1000, -1, 63],
    [50.5, 1, 50, 1000, -1, 50],
    [50, 1, 50, 1000, -1, null],
    [999.5, 1, 50, 1000, 1, 1000],
    [1000, 1, 50, 1000, 1, null],
    [49.2, 1, 50, 1000, -1, null],
    // The grid starts at min, else at 0.
    [0.2, '0.125', '0.125', undefined, 1, 0.25],
    [0.2, '0.125', '0.125', undefined, -1, 0.125],
    [2.5, 2, undefined, undefined, 1, 4],
    [2.5, 2, undefined, undefined, -1, 2],
  ] as const)('snapped: %o step %o in [%o, %o] by %i gives %o', (value, step, min, max, direction, expected) => {
    expect(stepNumber(value, step, min, max, direction, true)).toBe(expected);
  });

  it('writes the stepped value as its shortest decimal text', () => {
    expect(String(stepNumber('0.2', '0.1', undefined, undefined, 1))).toBe('0.30000000000000004');
  });
});

describe('splitFieldClasses', () => {
  it.each([
    ['text-sm px-1 py-1.5 pr-1.5', { width: 'w-full', height: 'h-10', field: ['text-sm'], padding: ['px-1', 'py-1.5', 'pr-1.5'] }],
    ['w-24 w-32 h-8 !h-9 font-bold', { width: 'w-24', height: 'h-8', field: ['font-bold'], padding: [] }],
    ['!w-20 p-2', { width: '!w-20', height: 'h-10', field: [], padding: ['p-2'] }],
    [undefined, { width: 'w-full', height: 'h-10', field: [], padding: [] }],
  ])('%o', (className, expected) => {
    expect(splitFieldClasses(className)).toEqual(expected);
  });
});

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { drawCropMarks } from './printRenderer';

describe('crop marks', () => {
  it.each([
    [300, 35, 4],
    [150, 18, 2],
    [600, 71, 7],
  ])('at %d dpi draws red bars %d long and %d thick, centred on the page', (dpi, length, thickness) => {
    const rects: number[][] = [];
    const context = { fillStyle: '', fillRect: (...r: number[]) => rects.push(r) } as unknown as CanvasRenderingContext2D;
    drawCropMarks(context, 101, 200, 400, 500, dpi);
    expect(context.fillStyle).toBe('#ff0000');
    expect(rects).toHaveLength(8);
    expect(rects[0]).toEqual([149.5 - thickness, 150 - thickness, thickness, length + thickness]);
    expect(rects[1]).toEqual([149.5, 150 - thickness, length, thickness]);
  });
});

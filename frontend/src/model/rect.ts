// Sizes and rectangles in any one unit (millimetres or stage pixels), and the
// placements the canvas and the print share.
export interface Size {
  width: number;
  height: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface Rect extends Size, Point {}

/** A rectangle of `size` centred in `outer` (not rounded). */
export function centredRect(size: Size, outer: Size): Rect {
  return { x: (outer.width - size.width) / 2, y: (outer.height - size.height) / 2, width: size.width, height: size.height };
}

/** The picture covering the window, matching it on one axis and centred on the other. */
export function coverPlacement(image: Size, window: Rect): Rect {
  if (!(image.width > 0) || !(image.height > 0)) return { x: window.x, y: window.y, width: 0, height: 0 };
  const a = image.width / image.height;
  const b = window.height > 0 ? window.width / window.height : 0;
  if (a > b) {
    const height = window.height;
    const width = a * height;
    return { x: window.x + (window.width - width) / 2, y: window.y, width, height };
  }
  const width = window.width;
  const height = width / a;
  return { x: window.x, y: window.y + (window.height - height) / 2, width, height };
}

/**
 * On one axis: a piece longer than the span may start anywhere that keeps the
 * span covered; a shorter one is centred on it.
 */
export function clampAxis(pos: number, length: number, start: number, span: number): number {
  if (length > span) return Math.min(start, Math.max(start - (length - span), pos));
  return start + (span - length) / 2;
}

/** Brings a position into the range that keeps `rect` covered (or centres it), each axis apart. */
export function clampPosition(pos: Point, size: Size, rect: Rect): Point {
  return {
    x: clampAxis(pos.x, size.width, rect.x, rect.width),
    y: clampAxis(pos.y, size.height, rect.y, rect.height),
  };
}

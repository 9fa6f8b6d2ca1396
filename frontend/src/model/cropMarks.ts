// Crop marks: an L at each corner of the frame, just outside it, on the printed
// page and, by the same rule, on the print view's screen.
import { photoAreaMm, type PhotoAreaSettings } from './print';
import type { Rect, Size } from './rect';
import { isPositive, MM_PER_INCH, roundHalfUp } from './units';

export const CROP_MARK_COLOR = '#ff0000';

/**
 * The eight bars of the crop marks around a frame rectangle: an L at each
 * corner, just outside the frame, whose inner edges touch the frame's edges.
 * Lying bars are `length` long, upright bars `length + thickness` (closing the
 * corner). Order: top left, top right, bottom left, bottom right; upright bar first.
 */
export function cropMarkRects(frame: Rect, length: number, thickness: number): Rect[] {
  const { x: left, y: top, width: w, height: h } = frame;
  const t = thickness;
  const l = length;
  return [
    { x: left - t, y: top - t, width: t, height: l + t },
    { x: left, y: top - t, width: l, height: t },
    { x: left + w, y: top - t, width: t, height: l + t },
    { x: left + w - l, y: top - t, width: l, height: t },
    { x: left - t, y: top + h - l, width: t, height: l + t },
    { x: left, y: top + h, width: l, height: t },
    { x: left + w, y: top + h - l, width: t, height: l + t },
    { x: left + w - l, y: top + h, width: l, height: t },
  ];
}

/**
 * The frame's size in page pixels when crop marks help, else null: no frame,
 * a frame equal to the photo area (either orientation), or a frame that covers
 * the whole page. The frame is turned to the photo area's orientation.
 */
export function computeCropMarkRect(
  settings: PhotoAreaSettings,
  frameSize: { width_mm: number; height_mm: number } | null | undefined,
  pageWidthPx: number,
  pageHeightPx: number,
  dpi: number,
): Size | null {
  if (!frameSize || !isPositive(frameSize.width_mm) || !isPositive(frameSize.height_mm)) return null;
  const area = photoAreaMm(settings);
  let fw = frameSize.width_mm;
  let fh = frameSize.height_mm;
  const near = (a: number, b: number) => Math.abs(a - b) < 0.1;
  if ((near(area.width, fw) && near(area.height, fh)) || (near(area.width, fh) && near(area.height, fw))) return null;
  if (area.width > area.height !== fw > fh) [fw, fh] = [fh, fw];
  const width = roundHalfUp((fw / MM_PER_INCH) * dpi);
  const height = roundHalfUp((fh / MM_PER_INCH) * dpi);
  if (width >= pageWidthPx && height >= pageHeightPx) return null;
  return { width, height };
}

/** Mark length and thickness in page pixels at a resolution. */
export function cropMarkSize(dpi: number): { length: number; thickness: number } {
  return {
    length: Math.max(8, roundHalfUp((3 / MM_PER_INCH) * dpi)),
    thickness: Math.max(2, roundHalfUp((0.3 / MM_PER_INCH) * dpi)),
  };
}

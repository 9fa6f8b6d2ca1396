// The page that goes to the printer: the photo's full-resolution file with its
// edits replayed, fitted to the photo area at the printer's resolution,
// compensated, sharpened, centred on a white page with red crop marks.
import { roundHalfUp } from './opencv';

export const MIN_PRINT_DPI = 150;
export const MAX_PRINT_DPI = 600;
export const MAX_PRINT_PIXELS = 30_000_000;
export const MM_PER_INCH = 25.4;
export const CROP_MARK_COLOR = '#ff0000';

/** The fields of the print settings record this renderer reads. */
export interface PrintTargetSettings {
  paper_width_mm: number;
  paper_height_mm: number;
  photo_width_mm?: number | null;
  photo_height_mm?: number | null;
  printer_dpi_x?: number | null;
  dpi?: number | null;
  fit_mode?: string | null;
  print_brightness_compensation?: number | null;
}

export interface FrameSizeMm {
  width_mm: number;
  height_mm: number;
}

export interface PrintTarget {
  targetWidthPx: number;
  targetHeightPx: number;
  paperWidthPx: number;
  paperHeightPx: number;
  dpi: number;
  targetWidthMm: number;
  targetHeightMm: number;
}

const positive = (value: number | null | undefined): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value > 0;

const mmToPx = (mm: number, dpi: number) => Math.max(1, roundHalfUp((mm / MM_PER_INCH) * dpi));

/** The photo area in millimetres: the photo size where set, else the whole paper. */
export function photoAreaMm(settings: PrintTargetSettings): { width: number; height: number } {
  return {
    width: positive(settings.photo_width_mm) ? settings.photo_width_mm : settings.paper_width_mm,
    height: positive(settings.photo_height_mm) ? settings.photo_height_mm : settings.paper_height_mm,
  };
}

/** Resolution and pixel sizes of the page and the photo area; refuses a paper without size. */
export function computePrintTarget(settings: PrintTargetSettings): PrintTarget {
  if (!positive(settings.paper_width_mm) || !positive(settings.paper_height_mm)) {
    throw new Error('Paper size is not set');
  }
  const requested = positive(settings.printer_dpi_x) ? settings.printer_dpi_x : positive(settings.dpi) ? settings.dpi : 300;
  let dpi = Math.min(MAX_PRINT_DPI, Math.max(MIN_PRINT_DPI, requested));
  const areaSqIn = (settings.paper_width_mm / MM_PER_INCH) * (settings.paper_height_mm / MM_PER_INCH);
  const budgetDpi = Math.floor(Math.sqrt(MAX_PRINT_PIXELS / areaSqIn));
  if (dpi > budgetDpi) dpi = Math.max(MIN_PRINT_DPI, budgetDpi);
  const area = photoAreaMm(settings);
  return {
    targetWidthPx: mmToPx(area.width, dpi),
    targetHeightPx: mmToPx(area.height, dpi),
    paperWidthPx: mmToPx(settings.paper_width_mm, dpi),
    paperHeightPx: mmToPx(settings.paper_height_mm, dpi),
    dpi,
    targetWidthMm: area.width,
    targetHeightMm: area.height,
  };
}

export interface MarkRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * The eight bars of the crop marks around a frame rectangle, shared by the
 * printed page and the on-screen print preview: an L at each corner, just
 * outside the frame, whose inner edges touch the frame's edges. Lying bars are
 * `length` long, upright bars `length + thickness` (closing the corner).
 * Order: top left, top right, bottom left, bottom right; upright bar first.
 */
export function cropMarkRects(frame: MarkRect, length: number, thickness: number): MarkRect[] {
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
  settings: PrintTargetSettings,
  frameSize: FrameSizeMm | null | undefined,
  pageWidthPx: number,
  pageHeightPx: number,
  dpi: number,
): { width: number; height: number } | null {
  if (!frameSize || !positive(frameSize.width_mm) || !positive(frameSize.height_mm)) return null;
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

/** Draws red crop marks around a frame centred on the page. */
export function drawCropMarks(
  context: CanvasRenderingContext2D,
  frameWidthPx: number,
  frameHeightPx: number,
  pageWidthPx: number,
  pageHeightPx: number,
  dpi: number,
): void {
  const { length, thickness } = cropMarkSize(dpi);
  const frame = {
    x: (pageWidthPx - frameWidthPx) / 2,
    y: (pageHeightPx - frameHeightPx) / 2,
    width: frameWidthPx,
    height: frameHeightPx,
  };
  context.fillStyle = CROP_MARK_COLOR;
  for (const bar of cropMarkRects(frame, length, thickness)) context.fillRect(bar.x, bar.y, bar.width, bar.height);
}

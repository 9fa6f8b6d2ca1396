// The printed page in pixels: the resolution it is rendered at, the sizes of
// the page and the photo area, the window of the image a "Fill" keeps and the
// operator's placement of it.
import type { CanvasViewport } from './photoArea';
import { photoAreaMm } from './print';
import type { Point, Rect, Size } from './rect';
import { isPositive, MM_PER_INCH, roundHalfUp } from './units';

export const MIN_PRINT_DPI = 150;
export const MAX_PRINT_DPI = 600;
export const MAX_PRINT_PIXELS = 30_000_000;

/** The fields of the print settings record the page is rendered from. */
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

const mmToPx = (mm: number, dpi: number) => Math.max(1, roundHalfUp((mm / MM_PER_INCH) * dpi));

/**
 * Resolution and pixel sizes of the page and the photo area; refuses a paper without size.
 * The pixel budget counts the paper: a photo area larger than it is rendered only where it
 * lands on the page (pageRegion).
 */
export function computePrintTarget(settings: PrintTargetSettings): PrintTarget {
  if (!isPositive(settings.paper_width_mm) || !isPositive(settings.paper_height_mm)) {
    throw new Error('Paper size is not set');
  }
  const requested = isPositive(settings.printer_dpi_x) ? settings.printer_dpi_x : isPositive(settings.dpi) ? settings.dpi : 300;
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

/** The Fill window of a C × R image for a w × h target at offsets (ox, oy) in target pixels. */
export function fillWindow(cols: number, rows: number, width: number, height: number, offsetX = 0, offsetY = 0) {
  const s = Math.max(width / cols, height / rows);
  const sw = Math.min(cols, width / s);
  const sh = Math.min(rows, height / s);
  const clamp = (v: number, low: number, high: number) => Math.min(high, Math.max(low, v));
  const cx = clamp(cols / 2 - offsetX / s, sw / 2, cols - sw / 2);
  const cy = clamp(rows / 2 - offsetY / s, sh / 2, rows - sh / 2);
  const left = Math.max(0, Math.floor(cx - sw / 2));
  const top = Math.max(0, Math.floor(cy - sh / 2));
  return {
    x: left,
    y: top,
    width: Math.max(1, Math.min(cols - left, Math.ceil(sw))),
    height: Math.max(1, Math.min(rows - top, Math.ceil(sh))),
  };
}

/** The size "Fit" gives a C × R image inside a w × h target: scaled to fit, proportions kept. */
export function fitSize(cols: number, rows: number, width: number, height: number): Size {
  const s = Math.min(width / cols, height / rows);
  return { width: Math.max(1, roundHalfUp(cols * s)), height: Math.max(1, roundHalfUp(rows * s)) };
}

/**
 * What of a fitted image centred on the page lands on it: `at`, the image's top
 * left corner on the page, and `region`, the part of the image over the page and
 * `reach` pixels around it (what sharpening the visible pixels reads), within the image.
 */
export function pageRegion(image: Size, page: Size, reach = 0): { at: Point; region: Rect } {
  const at = { x: roundHalfUp((page.width - image.width) / 2), y: roundHalfUp((page.height - image.height) / 2) };
  const span = (start: number, length: number, pageLength: number) => {
    const from = Math.max(0, -start - reach);
    return [from, Math.max(from, Math.min(length, pageLength - start + reach)) - from];
  };
  const [x, width] = span(at.x, image.width, page.width);
  const [y, height] = span(at.y, image.height, page.height);
  return { at, region: { x, y, width, height } };
}

/** The operator's placement of the photo in the photo area, in millimetres. */
export type PrintViewport = Pick<CanvasViewport, 'offsetX_mm' | 'offsetY_mm'>;

/** Offsets of the operator's placement in target pixels; used only by "Fill". */
export function viewportOffsetPx(settings: PrintTargetSettings, viewport: PrintViewport | null | undefined, dpi: number) {
  if (!viewport || settings.fit_mode !== 'Fill') return { x: 0, y: 0 };
  const px = (mm: number | undefined) => (typeof mm === 'number' && Number.isFinite(mm) ? roundHalfUp((mm / MM_PER_INCH) * dpi) : 0);
  return { x: px(viewport.offsetX_mm), y: px(viewport.offsetY_mm) };
}

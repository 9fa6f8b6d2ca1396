// The page that goes to the printer: the photo's full-resolution file with its
// edits replayed, fitted to the photo area at the printer's resolution,
// compensated, sharpened, centred on a white page with red crop marks.
import { CROP_MARK_COLOR, computeCropMarkRect, cropMarkRects, cropMarkSize } from '../model/cropMarks';
import type { OperationState } from '../model/photo';
import type { CanvasViewport } from '../model/photoArea';
import { photoAreaMm } from '../model/print';
import type { Rect as MarkRect } from '../model/rect';
import { MM_PER_INCH, roundHalfUp } from '../model/units';
import { applyImageAdjustments } from './algorithms';
import { applyGeometry, cropRectToPixels, effectiveCrop, getTotalRotation, isZeroAdjustments } from './editState';
import {
  checkImageLibraryReady,
  copyMat,
  createLogger,
  drawMatToCanvas,
  imageToMat,
  loadImageElement,
  loadImageLibrary,
  NOT_READY,
  releaseCanvas,
  requireCv,
  resizeToSize,
  safeDeleteMat,
  type CV,
  type Mat,
} from './opencv';

export const MIN_PRINT_DPI = 150;
export const MAX_PRINT_DPI = 600;
export const MAX_PRINT_PIXELS = 30_000_000;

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

export type FitMode = 'Fill' | 'Fit' | 'Stretch' | string;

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

/**
 * A new Mat fitted to width × height: "Stretch" to exactly that size, "Fit"
 * inside it keeping proportions, any other mode ("Fill") covering it, cut
 * around the centre moved by the offsets.
 */
export function fitImageToTarget(mat: Mat, width: number, height: number, fitMode: FitMode = 'Fill', offsetX = 0, offsetY = 0): Mat {
  const cv = requireCv();
  if (fitMode === 'Stretch') return resizeToSize(mat, width, height);
  if (fitMode === 'Fit') {
    const s = Math.min(width / mat.cols, height / mat.rows);
    return resizeToSize(mat, Math.max(1, roundHalfUp(mat.cols * s)), Math.max(1, roundHalfUp(mat.rows * s)));
  }
  const w = fillWindow(mat.cols, mat.rows, width, height, offsetX, offsetY);
  const view = mat.roi(new cv.Rect(w.x, w.y, w.width, w.height));
  try {
    return resizeToSize(view, width, height);
  } finally {
    view.delete();
  }
}

/** The 256 levels after brightness compensation of `percent` (0..50). */
export function compensationTable(percent: number): number[] {
  const p = Math.min(50, Math.max(0, Number.isFinite(percent) ? percent : 0));
  const g = Math.max(0.8, 1 - (p / 100) * 0.4);
  return Array.from({ length: 256 }, (_, v) => Math.min(255, Math.max(0, roundHalfUp(Math.pow(v / 255, g) * 255))));
}

/** A new Mat with the mid-tones lifted for prints that come out dark; alpha kept. */
export function applyBrightnessCompensation(mat: Mat, percent: number | null | undefined): Mat {
  const cv = requireCv();
  const p = Math.min(50, Math.max(0, typeof percent === 'number' && Number.isFinite(percent) ? percent : 0));
  if (p === 0) return copyMat(mat);
  const table = compensationTable(p);
  const channels = mat.channels();
  const lut = new cv.Mat(1, 256, [cv.CV_8UC1, cv.CV_8UC2, cv.CV_8UC3, cv.CV_8UC4][channels - 1]);
  const out = new cv.Mat();
  try {
    for (let v = 0; v < 256; v++) {
      for (let c = 0; c < channels; c++) lut.data[v * channels + c] = channels === 4 && c === 3 ? v : table[v];
    }
    cv.LUT(mat, lut, out);
    return out;
  } catch (error) {
    out.delete();
    throw error;
  } finally {
    lut.delete();
  }
}

export interface UnsharpOptions {
  amount?: number;
  radius?: number;
  threshold?: number;
}

/** Gaussian kernel side of the unsharp mask for a radius. */
export function unsharpKernelSize(radius: number): number {
  const sigma = Math.max(0.3, radius);
  return Math.max(3, roundHalfUp(3 * sigma) * 2 + 1);
}

function toGray(cv: CV, mat: Mat): Mat {
  const out = new cv.Mat();
  try {
    const channels = mat.channels();
    if (channels === 4) cv.cvtColor(mat, out, cv.COLOR_RGBA2GRAY);
    else if (channels === 3) cv.cvtColor(mat, out, cv.COLOR_RGB2GRAY);
    else mat.copyTo(out);
    return out;
  } catch (error) {
    out.delete();
    throw error;
  }
}

/**
 * A new, sharpened Mat; with a threshold only pixels differing from their blur
 * by more than it change. Intermediates are freed as soon as they are used:
 * this runs on whole print pages.
 */
export function unsharpMask(mat: Mat, options: UnsharpOptions = {}): Mat {
  const cv = requireCv();
  const amount = options.amount ?? 1;
  const radius = options.radius ?? 1;
  const threshold = options.threshold ?? 0;
  if (!(amount > 0)) return copyMat(mat);
  const sigma = Math.max(0.3, radius);
  const k = unsharpKernelSize(radius);
  let blur: Mat | null = new cv.Mat();
  let sharp: Mat | null = new cv.Mat();
  let diff: Mat | null = null;
  let gray: Mat | null = null;
  let keep: Mat | null = null;
  try {
    cv.GaussianBlur(mat, blur, new cv.Size(k, k), sigma, sigma, cv.BORDER_REPLICATE);
    cv.addWeighted(mat, 1 + amount, blur, -amount, 0, sharp);
    if (threshold > 0) {
      diff = new cv.Mat();
      cv.absdiff(mat, blur, diff);
      blur.delete();
      blur = null;
      gray = toGray(cv, diff);
      diff.delete();
      diff = null;
      // Pixels at or below the threshold keep their original value.
      keep = new cv.Mat();
      cv.threshold(gray, keep, threshold, 255, cv.THRESH_BINARY_INV);
      mat.copyTo(sharp, keep);
    }
    const out = sharp;
    sharp = null;
    return out;
  } finally {
    for (const m of [blur, sharp, diff, gray, keep]) safeDeleteMat(m);
  }
}

/** Unsharp-mask settings for the printed size: radius grows with the resolution. */
export function printSharpenOptions(dpi: number, fitScale: number): Required<UnsharpOptions> {
  const radius = Math.min(1.6, Math.max(0.5, (0.8 * dpi) / 300));
  const amount = fitScale > 1.5 ? 0.8 : fitScale < 0.5 ? 0.45 : 0.6;
  return { amount, radius, threshold: 3 };
}

export function sharpenForPrint(mat: Mat, dpi: number, fitScale: number): Mat {
  return unsharpMask(mat, printSharpenOptions(dpi, fitScale));
}

export interface RenderOptions {
  sharpen?: boolean;
  viewport?: Pick<CanvasViewport, 'offsetX_mm' | 'offsetY_mm'> | null;
  frameSize?: FrameSizeMm | null;
}

const logger = createLogger('ReplayOps');

/** Offsets of the operator's placement in target pixels; used only by "Fill". */
export function viewportOffsetPx(settings: PrintTargetSettings, viewport: RenderOptions['viewport'], dpi: number) {
  if (!viewport || settings.fit_mode !== 'Fill') return { x: 0, y: 0 };
  const px = (mm: number | undefined) => (typeof mm === 'number' && Number.isFinite(mm) ? roundHalfUp((mm / MM_PER_INCH) * dpi) : 0);
  return { x: px(viewport.offsetX_mm), y: px(viewport.offsetY_mm) };
}

function hasAdjustments(state: OperationState | null | undefined): boolean {
  const a = state?.adjustments;
  return !!a && !isZeroAdjustments({ brightness: a.brightness || 0, contrast: a.contrast || 0, saturation: a.saturation || 0 });
}

/**
 * The part of a decoded image that reaches the print, as a new RGBA Mat:
 * the pixels of `region` (whole pixels, inside the image) exactly as
 * `imageToMat` would give them for the whole image, without reading the rest.
 */
function imageRegionToMat(image: HTMLImageElement, region: MarkRect): Mat {
  const width = image.naturalWidth || image.width;
  const height = image.naturalHeight || image.height;
  if (!width || !height) throw new Error('Image element has no decoded pixels');
  if (region.x === 0 && region.y === 0 && region.width === width && region.height === height) return imageToMat(image);
  const cv = requireCv();
  const canvas = document.createElement('canvas');
  try {
    canvas.width = region.width;
    canvas.height = region.height;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) throw new Error('Cannot get canvas context');
    // One to one at whole-pixel offsets: a plain copy of the region's pixels.
    context.imageSmoothingEnabled = false;
    context.drawImage(image, region.x, region.y, region.width, region.height, 0, 0, region.width, region.height);
    const pixels = context.getImageData(0, 0, region.width, region.height);
    const mat = new cv.Mat(region.height, region.width, cv.CV_8UC4);
    mat.data.set(pixels.data);
    return mat;
  } finally {
    releaseCanvas(canvas);
  }
}

/** True when every pixel of an RGBA Mat is opaque (other Mats are drawn through a canvas anyway). */
function isOpaqueRgba(mat: Mat): boolean {
  if (mat.channels() !== 4 || !mat.isContinuous()) return false;
  const data = mat.data;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) return false;
  return true;
}

/**
 * Paints the image centred on the page. An opaque RGBA image is written
 * straight from the library's memory (for opaque pixels that is what drawing
 * it over white gives); anything else goes through a temporary canvas and is
 * drawn over the white page.
 */
function paintCentred(context: CanvasRenderingContext2D, mat: Mat, pageWidth: number, pageHeight: number): void {
  const x = roundHalfUp((pageWidth - mat.cols) / 2);
  const y = roundHalfUp((pageHeight - mat.rows) / 2);
  if (isOpaqueRgba(mat)) {
    const view = new Uint8ClampedArray(mat.data.buffer as ArrayBuffer, mat.data.byteOffset, mat.cols * mat.rows * 4);
    context.putImageData(new ImageData(view, mat.cols, mat.rows), x, y);
    return;
  }
  let layer: HTMLCanvasElement | null = document.createElement('canvas');
  try {
    drawMatToCanvas(mat, layer);
    context.drawImage(layer, x, y);
  } finally {
    releaseCanvas(layer);
    layer = null;
  }
}

/**
 * The whole page as a JPEG data URL: the photo's file with its edits
 * replayed, fitted, compensated and sharpened at the print resolution,
 * centred on white paper, with crop marks at the frame size where they help.
 *
 * Every step after the geometry works pixel by pixel up to the fit, and
 * "Fill" keeps only a window of the image, so only that window is read from
 * the file (when there is no turn), adjusted and compensated: the same pixels
 * as doing it all on the whole image and cutting the window afterwards.
 */
export async function renderPrintImage(
  imageDataUrl: string,
  operationState: OperationState | null | undefined,
  settings: PrintTargetSettings,
  options: RenderOptions = {},
): Promise<string> {
  await loadImageLibrary();
  if (!checkImageLibraryReady()) throw new Error(NOT_READY);
  const cv = requireCv();
  const target = computePrintTarget(settings);
  logger.debug('print target', target);
  const image = await loadImageElement(imageDataUrl);

  let working: Mat | null = null;
  const replace = (next: Mat) => {
    safeDeleteMat(working);
    working = next;
  };
  let page: HTMLCanvasElement | null = null;
  try {
    const fitMode = settings.fit_mode || 'Fill';
    const fill = fitMode !== 'Fit' && fitMode !== 'Stretch';
    const offset = viewportOffsetPx(settings, options.viewport, target.dpi);
    const windowOf = (cols: number, rows: number) => fillWindow(cols, rows, target.targetWidthPx, target.targetHeightPx, offset.x, offset.y);

    // Size of the edited image (after turn and crop) and the window of it that the fit uses.
    let longerBefore: number;
    let windowed = false;
    if (getTotalRotation(operationState) === 0) {
      const width = image.naturalWidth || image.width;
      const height = image.naturalHeight || image.height;
      const crop = effectiveCrop(operationState);
      const region = crop && width && height ? cropRectToPixels(width, height, crop) : { x: 0, y: 0, width, height };
      longerBefore = Math.max(1, region.width, region.height);
      if (fill && region.width && region.height) {
        const w = windowOf(region.width, region.height);
        working = imageRegionToMat(image, { x: region.x + w.x, y: region.y + w.y, width: w.width, height: w.height });
        windowed = true;
      } else {
        working = imageRegionToMat(image, region);
      }
    } else {
      working = imageToMat(image);
      replace(applyGeometry(working, operationState));
      longerBefore = Math.max(1, working.cols, working.rows);
    }

    // Adjustments and compensation are per pixel: on the window only, cut from the image by the first of them.
    let view: Mat | null = null;
    if (fill && !windowed && (hasAdjustments(operationState) || (settings.print_brightness_compensation ?? 0) > 0)) {
      const w = windowOf(working.cols, working.rows);
      view = working.roi(new cv.Rect(w.x, w.y, w.width, w.height));
      windowed = true;
    }
    const step = (run: (source: Mat) => Mat) => {
      const next = run(view ?? working!);
      safeDeleteMat(view);
      view = null;
      replace(next);
    };
    try {
      if (hasAdjustments(operationState)) step((m) => applyImageAdjustments(m, operationState!.adjustments));
      const compensation = settings.print_brightness_compensation ?? 0;
      if (compensation > 0) step((m) => applyBrightnessCompensation(m, compensation));
    } finally {
      safeDeleteMat(view);
    }

    if (windowed) {
      if (working.cols !== target.targetWidthPx || working.rows !== target.targetHeightPx) replace(resizeToSize(working, target.targetWidthPx, target.targetHeightPx));
    }
    else replace(fitImageToTarget(working, target.targetWidthPx, target.targetHeightPx, fitMode, offset.x, offset.y));
    const fitScale = Math.max(working.cols, working.rows) / longerBefore;
    if (options.sharpen !== false) replace(sharpenForPrint(working, target.dpi, fitScale));

    page = document.createElement('canvas');
    page.width = target.paperWidthPx;
    page.height = target.paperHeightPx;
    const context = page.getContext('2d');
    if (!context) throw new Error('Failed to create paper canvas');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, page.width, page.height);
    paintCentred(context, working, page.width, page.height);
    safeDeleteMat(working);
    working = null;

    const frame = computeCropMarkRect(settings, options.frameSize, page.width, page.height, target.dpi);
    if (frame) drawCropMarks(context, frame.width, frame.height, page.width, page.height, target.dpi);

    let url: string | null = null;
    try {
      url = page.toDataURL('image/jpeg', 0.95);
    } catch (error) {
      logger.debug('encode failed', error);
    }
    releaseCanvas(page);
    page = null;
    if (!url || url.length < 256 || !url.startsWith('data:image/jpeg')) {
      throw new Error(`Failed to render print image (${target.paperWidthPx}x${target.paperHeightPx}px). Try a lower printer resolution.`);
    }
    return url;
  } finally {
    safeDeleteMat(working);
    releaseCanvas(page);
  }
}

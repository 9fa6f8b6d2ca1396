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
import { newMat, withMats } from './matScope';
import { measureStep, stepClock } from './stepTiming';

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
  context: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D,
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

// The compensation table as a LUT for a Mat of `channels` channels; the fourth (alpha) keeps its levels.
function compensationLut(cv: CV, channels: number, percent: number): Mat {
  const table = compensationTable(percent);
  return withMats((mats) => {
    const lut = mats.own(new cv.Mat(1, 256, [cv.CV_8UC1, cv.CV_8UC2, cv.CV_8UC3, cv.CV_8UC4][channels - 1]));
    for (let v = 0; v < 256; v++) {
      for (let c = 0; c < channels; c++) lut.data[v * channels + c] = channels === 4 && c === 3 ? v : table[v];
    }
    return mats.release(lut);
  });
}

const compensationPercent = (percent: number | null | undefined) =>
  Math.min(50, Math.max(0, typeof percent === 'number' && Number.isFinite(percent) ? percent : 0));

/** A new Mat with the mid-tones lifted for prints that come out dark; alpha kept. */
export function applyBrightnessCompensation(mat: Mat, percent: number | null | undefined): Mat {
  const cv = requireCv();
  const p = compensationPercent(percent);
  if (p === 0) return copyMat(mat);
  return withMats((mats) => {
    const lut = mats.own(compensationLut(cv, mat.channels(), p));
    return newMat(cv, (out) => cv.LUT(mat, lut, out));
  });
}

// The same on the renderer's own working Mat, in place: no second copy of the image.
function compensateInPlace(cv: CV, mat: Mat, percent: number): void {
  const p = compensationPercent(percent);
  if (p === 0) return;
  withMats((mats) => {
    const lut = mats.own(compensationLut(cv, mat.channels(), p));
    cv.LUT(mat, lut, mat);
  });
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
  return newMat(cv, (out) => {
    const channels = mat.channels();
    if (channels === 4) cv.cvtColor(mat, out, cv.COLOR_RGBA2GRAY);
    else if (channels === 3) cv.cvtColor(mat, out, cv.COLOR_RGB2GRAY);
    else mat.copyTo(out);
  });
}

// Gaussian blur of the unsharp mask, edges replicated. `flags` may add BORDER_ISOLATED.
function unsharpBlur(cv: CV, mat: Mat, radius: number, flags = 0): Mat {
  const sigma = Math.max(0.3, radius);
  const k = unsharpKernelSize(radius);
  return newMat(cv, (out) => cv.GaussianBlur(mat, out, new cv.Size(k, k), sigma, sigma, cv.BORDER_REPLICATE | flags));
}

/**
 * (1 + amount) × image − amount × blur, and with a threshold only where the
 * grey difference of image and blur exceeds it; per pixel, so it gives the
 * same on a band of rows as on the whole.
 */
function unsharpFromBlur(cv: CV, mat: Mat, blur: Mat, amount: number, threshold: number): Mat {
  return withMats((mats) => {
    const sharp = mats.own(newMat(cv, (out) => cv.addWeighted(mat, 1 + amount, blur, -amount, 0, out)));
    if (threshold > 0) {
      const diff = mats.own(newMat(cv, (out) => cv.absdiff(mat, blur, out)));
      const gray = mats.own(toGray(cv, diff));
      mats.free(diff);
      // Pixels at or below the threshold keep their original value.
      const keep = mats.own(newMat(cv, (out) => cv.threshold(gray, out, threshold, 255, cv.THRESH_BINARY_INV)));
      mat.copyTo(sharp, keep);
    }
    return mats.release(sharp);
  });
}

/** A new, sharpened Mat; with a threshold only pixels differing from their blur by more than it change. */
export function unsharpMask(mat: Mat, options: UnsharpOptions = {}): Mat {
  const cv = requireCv();
  const amount = options.amount ?? 1;
  const radius = options.radius ?? 1;
  const threshold = options.threshold ?? 0;
  if (!(amount > 0)) return copyMat(mat);
  return withMats((mats) => unsharpFromBlur(cv, mat, mats.own(unsharpBlur(cv, mat, radius)), amount, threshold));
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

// Rows of pixels handled at a time when reading, sharpening and painting: bands
// of about this many bytes keep every intermediate small.
const BAND_BYTES = 4 << 20;
const bandRows = (width: number) => Math.max(16, Math.floor(BAND_BYTES / (Math.max(1, width) * 4)));

function base64Bytes(text: string): Uint8Array {
  const fromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
  if (typeof fromBase64 === 'function') return fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/**
 * Decodes an image URL (a base64 data URL in practice) into an image element,
 * or refuses with "Failed to load image". The bytes go to the element as a
 * blob: a large data URL costs the program a second copy of its text and a
 * trip through the shell.
 */
async function decodeImage(url: string): Promise<HTMLImageElement> {
  let objectUrl: string | null = null;
  try {
    const comma = url.indexOf(',');
    const header = comma > 0 ? url.slice(0, comma) : '';
    if (!/^data:[^,]*;base64$/i.test(header)) return await loadImageElement(url);
    const bytes = base64Bytes(url.slice(comma + 1)) as Uint8Array<ArrayBuffer>;
    objectUrl = URL.createObjectURL(new Blob([bytes], { type: header.slice(5, -7) }));
    return await loadImageElement(objectUrl);
  } catch {
    throw new Error('Failed to load image');
  } finally {
    if (objectUrl) URL.revokeObjectURL(objectUrl);
  }
}

function offscreenCanvas(width: number, height: number): OffscreenCanvas | HTMLCanvasElement {
  if (typeof OffscreenCanvas === 'function') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

type Context2d = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/**
 * The pixels of `region` (whole pixels, inside the upright picture) as a new
 * RGBA Mat, exactly as reading the whole picture from a canvas gives them,
 * read a band of rows at a time so that no canvas or pixel array the size of
 * the region is made. Each band is the whole picture drawn at an offset and
 * cut by the band's canvas: drawing a window of an EXIF-oriented image element
 * takes it from the stored picture in some engines, not from the upright one.
 */
function imageRegionToMat(image: HTMLImageElement, region: MarkRect): Mat {
  if (!(image.naturalWidth || image.width) || !(image.naturalHeight || image.height)) throw new Error('Image element has no decoded pixels');
  const cv = requireCv();
  const rows = Math.min(region.height, bandRows(region.width));
  const canvas = offscreenCanvas(region.width, rows);
  try {
    const context = canvas.getContext('2d', { willReadFrequently: true }) as Context2d | null;
    if (!context) throw new Error('Cannot get canvas context');
    // One to one at whole-pixel offsets, replacing the band's pixels: a plain copy.
    context.imageSmoothingEnabled = false;
    context.globalCompositeOperation = 'copy';
    return withMats((mats) => {
      const mat = mats.own(new cv.Mat(region.height, region.width, cv.CV_8UC4));
      if (mat.empty()) throw new Error('Failed to create Mat from pixels');
      for (let top = 0; top < region.height; top += rows) {
        const height = Math.min(rows, region.height - top);
        context.drawImage(image, -region.x, -(region.y + top));
        mat.data.set(context.getImageData(0, 0, region.width, height).data, top * region.width * 4);
      }
      return mats.release(mat);
    });
  } finally {
    releaseCanvas(canvas);
  }
}

/** True when every pixel of a continuous RGBA Mat is opaque. */
function isOpaqueRgba(mat: Mat): boolean {
  if (mat.channels() !== 4 || !mat.isContinuous()) return false;
  const data = mat.data;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) return false;
  return true;
}

/**
 * Paints a band of the image at (x, y) on the page. An opaque RGBA band is
 * written straight from the library's memory (for opaque pixels that is what
 * drawing it over white gives); anything else is drawn over the white page
 * through the layer canvas.
 */
function paintBand(context: Context2d, band: Mat, x: number, y: number, layer: () => HTMLCanvasElement): void {
  if (isOpaqueRgba(band)) {
    const view = new Uint8ClampedArray(band.data.buffer as ArrayBuffer, band.data.byteOffset, band.cols * band.rows * 4);
    context.putImageData(new ImageData(view, band.cols, band.rows), x, y);
    return;
  }
  const canvas = layer();
  drawMatToCanvas(band, canvas);
  context.drawImage(canvas, x, y);
}

/**
 * Hands `each` the image, sharpened unless `sharpen` is null, as bands of
 * `rows` rows from the top; a band lives only during its call. Each band's
 * blur is taken over the band and the kernel's reach above and below it and
 * looks no further (an edge of the image is replicated as before), so every
 * pixel is the one sharpening the whole image gives, while no intermediate is
 * larger than a band. An opaque RGBA band is sharpened as RGB, a quarter less
 * work, and made opaque RGBA again: sharpening leaves an alpha of 255 as it is.
 */
export function forEachSharpenedBand(mat: Mat, sharpen: Required<UnsharpOptions> | null, rows: number, each: (band: Mat, top: number) => void): void {
  const cv = requireCv();
  const reach = sharpen && sharpen.amount > 0 ? (unsharpKernelSize(sharpen.radius) - 1) / 2 : 0;
  for (let top = 0; top < mat.rows; top += rows) {
    const height = Math.min(rows, mat.rows - top);
    withMats((mats) => {
      const band = mats.own(mat.roi(new cv.Rect(0, top, mat.cols, height)));
      if (!sharpen || reach === 0) return each(band, top);
      const from = Math.max(0, top - reach);
      const to = Math.min(mat.rows, top + height + reach);
      const padded = mats.own(mat.roi(new cv.Rect(0, from, mat.cols, to - from)));
      const opaque = isOpaqueRgba(padded);
      const region = opaque ? mats.own(newMat(cv, (out) => cv.cvtColor(padded, out, cv.COLOR_RGBA2RGB))) : padded;
      const source = opaque ? mats.own(region.roi(new cv.Rect(0, top - from, mat.cols, height))) : band;
      const regionBlur = mats.own(unsharpBlur(cv, region, sharpen.radius, cv.BORDER_ISOLATED));
      const blur = mats.own(regionBlur.roi(new cv.Rect(0, top - from, mat.cols, height)));
      const sharp = mats.own(unsharpFromBlur(cv, source, blur, sharpen.amount, sharpen.threshold));
      each(opaque ? mats.own(newMat(cv, (out) => cv.cvtColor(sharp, out, cv.COLOR_RGB2RGBA))) : sharp, top);
    });
  }
}

/** Sharpens the image (unless `sharpen` is null) and paints it with its top left corner at (x, y). */
function paintSharpened(context: Context2d, mat: Mat, x: number, y: number, sharpen: Required<UnsharpOptions> | null): void {
  let layer: HTMLCanvasElement | null = null;
  const layerCanvas = () => (layer ??= document.createElement('canvas'));
  try {
    forEachSharpenedBand(mat, sharpen, bandRows(mat.cols), (band, top) => paintBand(context, band, x, y + top, layerCanvas));
  } finally {
    releaseCanvas(layer);
  }
}

/**
 * The page as a JPEG data URL, or null when the encoder gives nothing. The
 * canvas is released as soon as the encoder has its pixels, before the data
 * URL's text is made.
 */
async function encodePage(page: OffscreenCanvas | HTMLCanvasElement, quality: number): Promise<string | null> {
  try {
    const blob =
      page instanceof HTMLCanvasElement
        ? await new Promise<Blob | null>((resolve) => page.toBlob(resolve, 'image/jpeg', quality))
        : await page.convertToBlob({ type: 'image/jpeg', quality });
    releaseCanvas(page);
    if (!blob) return null;
    return await new Promise<string | null>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : null);
      reader.onerror = () => resolve(null);
      reader.readAsDataURL(blob);
    });
  } catch (error) {
    logger.debug('encode failed', error);
    return null;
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
 * as doing it all on the whole image and cutting the window afterwards. The
 * decoded picture is dropped once its pixels are read; sharpening and
 * painting go a band of rows at a time.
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
  // Steps timed for the benchmark: decode, pixels, edits, fit, page (sharpened and painted), encode.
  let clock = stepClock();
  let image: HTMLImageElement | null = await decodeImage(imageDataUrl);
  clock = measureStep('decode', clock);

  let working: Mat | null = null;
  const replace = (next: Mat) => {
    safeDeleteMat(working);
    working = next;
  };
  let page: OffscreenCanvas | HTMLCanvasElement | null = null;
  try {
    const fitMode = settings.fit_mode || 'Fill';
    const fill = fitMode !== 'Fit' && fitMode !== 'Stretch';
    const offset = viewportOffsetPx(settings, options.viewport, target.dpi);
    const windowOf = (cols: number, rows: number) => fillWindow(cols, rows, target.targetWidthPx, target.targetHeightPx, offset.x, offset.y);

    // Size of the edited image (after turn and crop) and the window of it that the fit uses.
    let longerBefore = 1;
    let windowed = false;
    const turned = getTotalRotation(operationState) !== 0;
    const whole = { x: 0, y: 0, width: image.naturalWidth || image.width, height: image.naturalHeight || image.height };
    if (!turned) {
      const crop = effectiveCrop(operationState);
      const region = crop && whole.width && whole.height ? cropRectToPixels(whole.width, whole.height, crop) : whole;
      longerBefore = Math.max(1, region.width, region.height);
      if (fill && region.width && region.height) {
        const w = windowOf(region.width, region.height);
        working = imageRegionToMat(image, { x: region.x + w.x, y: region.y + w.y, width: w.width, height: w.height });
        windowed = true;
      } else {
        working = imageRegionToMat(image, region);
      }
    } else {
      working = imageRegionToMat(image, whole);
    }
    // Let the decoded picture go now, not when the page is done.
    image.removeAttribute('src');
    image = null;
    clock = measureStep('pixels', clock);
    if (turned) {
      replace(applyGeometry(working, operationState));
      longerBefore = Math.max(1, working.cols, working.rows);
    }

    // Adjustments and compensation are per pixel: on the window only, cut from the image by the first of them.
    let view: Mat | null = null;
    const compensation = settings.print_brightness_compensation ?? 0;
    if (fill && !windowed && (hasAdjustments(operationState) || compensation > 0)) {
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
      if (compensation > 0) {
        if (view) step((m) => applyBrightnessCompensation(m, compensation));
        else compensateInPlace(cv, working, compensation);
      }
    } finally {
      safeDeleteMat(view);
    }

    clock = measureStep('edits', clock);
    if (windowed) {
      if (working.cols !== target.targetWidthPx || working.rows !== target.targetHeightPx) replace(resizeToSize(working, target.targetWidthPx, target.targetHeightPx));
    }
    else replace(fitImageToTarget(working, target.targetWidthPx, target.targetHeightPx, fitMode, offset.x, offset.y));
    const fitScale = Math.max(working.cols, working.rows) / longerBefore;
    clock = measureStep('fit', clock);

    // Kept in main memory: the encoder reads the whole page back.
    page = offscreenCanvas(target.paperWidthPx, target.paperHeightPx);
    const context = page.getContext('2d', { willReadFrequently: true }) as Context2d | null;
    if (!context) throw new Error('Failed to create paper canvas');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, page.width, page.height);
    const x = roundHalfUp((page.width - working.cols) / 2);
    const y = roundHalfUp((page.height - working.rows) / 2);
    paintSharpened(context, working, x, y, options.sharpen !== false ? printSharpenOptions(target.dpi, fitScale) : null);
    safeDeleteMat(working);
    working = null;
    clock = measureStep('page', clock);

    const frame = computeCropMarkRect(settings, options.frameSize, page.width, page.height, target.dpi);
    if (frame) drawCropMarks(context, frame.width, frame.height, page.width, page.height, target.dpi);

    const url = await encodePage(page, 0.95);
    releaseCanvas(page);
    page = null;
    measureStep('encode', clock);
    if (!url || url.length < 256 || !url.startsWith('data:image/jpeg')) {
      throw new Error(`Failed to render print image (${target.paperWidthPx}x${target.paperHeightPx}px). Try a lower printer resolution.`);
    }
    return url;
  } finally {
    image?.removeAttribute('src');
    safeDeleteMat(working);
    releaseCanvas(page);
  }
}

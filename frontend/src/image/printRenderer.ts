// The page that goes to the printer: the photo's full-resolution file with its
// edits replayed, fitted to the photo area at the printer's resolution,
// compensated, sharpened, centred on a white page with red crop marks.
import { CROP_MARK_COLOR, computeCropMarkRect, cropMarkRects, cropMarkSize } from '../model/cropMarks';
import {
  computePrintTarget,
  fillWindow,
  fitSize,
  pageRegion,
  viewportOffsetPx,
  type FrameSizeMm,
  type PrintTargetSettings,
  type PrintViewport,
} from '../model/page';
import type { OperationState } from '../model/photo';
import type { Rect as MarkRect } from '../model/rect';
import { applyImageAdjustments } from './algorithms';
import { applyGeometry, cropRectToPixels, effectiveCrop, getTotalRotation, isZeroAdjustments } from './editState';
import {
  applyBrightnessCompensation,
  compensateInPlace,
  fitImageToTarget,
  forEachSharpenedBand,
  isOpaqueRgba,
  printSharpenOptions,
  resizedRegion,
  sharpenReach,
  type UnsharpOptions,
} from './matFilters';
import { MatScope, withMats } from './matScope';
import {
  checkImageLibraryReady,
  createLogger,
  drawMatToCanvas,
  errorMessage,
  loadImageElement,
  loadImageLibrary,
  NOT_READY,
  releaseCanvas,
  requireCv,
  resizeToSize,
  type Mat,
} from './opencv';
import { readAsDataUrl } from '../shell';
import { measureStep, stepClock } from './stepTiming';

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

export interface RenderOptions {
  sharpen?: boolean;
  viewport?: PrintViewport | null;
  frameSize?: FrameSizeMm | null;
}

const logger = createLogger('ReplayOps');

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
 * Decodes an image URL (the shell's one-time address of the original's bytes
 * when printing; a base64 data URL otherwise) into an image element, or refuses
 * with "Failed to load image". A data URL's bytes go to the element as a blob:
 * a large data URL costs the program a second copy of its text and a trip
 * through the shell.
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
 * The page as a JPEG, or null when the encoder gives nothing. The canvas is
 * released as soon as the encoder has its pixels.
 */
async function encodePage(page: OffscreenCanvas | HTMLCanvasElement, quality: number): Promise<Blob | null> {
  try {
    const blob =
      page instanceof HTMLCanvasElement
        ? await new Promise<Blob | null>((resolve) => page.toBlob(resolve, 'image/jpeg', quality))
        : await page.convertToBlob({ type: 'image/jpeg', quality });
    releaseCanvas(page);
    return blob;
  } catch (error) {
    logger.debug('encode failed', error);
    return null;
  }
}

/** The page's bytes as a data URL, or null when they cannot be read. */
const renderFailure = (settings: PrintTargetSettings): Error => {
  const target = computePrintTarget(settings);
  return new Error(`Failed to render print image (${target.paperWidthPx}x${target.paperHeightPx}px). Try a lower printer resolution.`);
};

/**
 * The whole page as a JPEG data URL; see renderPrintPage.
 */
export async function renderPrintImage(
  imageDataUrl: string,
  operationState: OperationState | null | undefined,
  settings: PrintTargetSettings,
  options: RenderOptions = {},
): Promise<string> {
  const url = await readAsDataUrl(await renderPrintPage(imageDataUrl, operationState, settings, options)).catch(() => null);
  if (!url || url.length < 256 || !url.startsWith('data:image/jpeg')) throw renderFailure(settings);
  return url;
}

/**
 * The whole page as a JPEG: the photo's file with its edits
 * replayed, fitted, compensated and sharpened at the print resolution,
 * centred on white paper, with crop marks at the frame size where they help.
 *
 * Every step after the geometry works pixel by pixel up to the fit, and
 * "Fill" keeps only a window of the image, so only that window is read from
 * the file (when there is no turn), adjusted and compensated: the same pixels
 * as doing it all on the whole image and cutting the window afterwards. The
 * decoded picture is dropped once its pixels are read; sharpening and
 * painting go a band of rows at a time. A photo area larger than the paper is
 * enlarged only where it lands on the page (and the sharpening's reach).
 */
export async function renderPrintPage(
  imageDataUrl: string,
  operationState: OperationState | null | undefined,
  settings: PrintTargetSettings,
  options: RenderOptions = {},
): Promise<Blob> {
  await loadImageLibrary();
  if (!checkImageLibraryReady()) throw new Error(NOT_READY);
  const cv = requireCv();
  const target = computePrintTarget(settings);
  logger.debug('print target', target);
  // Steps timed for the benchmark: decode, pixels, edits, fit, page (sharpened and painted), encode.
  let clock = stepClock();
  let image: HTMLImageElement | null = await decodeImage(imageDataUrl);
  clock = measureStep('decode', clock);

  // Owns every Mat of the render; each step's result takes the place of the image before it, which goes at once.
  const mats = new MatScope();
  const swap = (previous: Mat, result: Mat): Mat => {
    if (result !== previous) {
      mats.own(result);
      mats.free(previous);
    }
    return result;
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
    let working: Mat;
    if (!turned) {
      const crop = effectiveCrop(operationState);
      const region = crop && whole.width && whole.height ? cropRectToPixels(whole.width, whole.height, crop) : whole;
      longerBefore = Math.max(1, region.width, region.height);
      if (fill && region.width && region.height) {
        const w = windowOf(region.width, region.height);
        working = mats.own(imageRegionToMat(image, { x: region.x + w.x, y: region.y + w.y, width: w.width, height: w.height }));
        windowed = true;
      } else {
        working = mats.own(imageRegionToMat(image, region));
      }
    } else {
      working = mats.own(imageRegionToMat(image, whole));
    }
    // Let the decoded picture go now, not when the page is done.
    image.removeAttribute('src');
    image = null;
    clock = measureStep('pixels', clock);
    if (turned) {
      working = swap(working, applyGeometry(working, operationState));
      longerBefore = Math.max(1, working.cols, working.rows);
    }

    // Adjustments and compensation are per pixel: on the window only, cut from the image by the first of them.
    let view: Mat | null = null;
    const compensation = settings.print_brightness_compensation ?? 0;
    if (fill && !windowed && (hasAdjustments(operationState) || compensation > 0)) {
      const w = windowOf(working.cols, working.rows);
      view = mats.own(working.roi(new cv.Rect(w.x, w.y, w.width, w.height)));
      windowed = true;
    }
    const step = (run: (source: Mat) => Mat) => {
      const result = run(view ?? working);
      if (view) mats.free(view);
      view = null;
      working = swap(working, result);
    };
    if (hasAdjustments(operationState)) step((m) => applyImageAdjustments(m, operationState!.adjustments));
    if (compensation > 0) {
      if (view) step((m) => applyBrightnessCompensation(m, compensation));
      else compensateInPlace(working, compensation);
    }

    clock = measureStep('edits', clock);
    // The fitted image (the window, or the whole image, resized) is centred on the page. An
    // enlargement larger than the paper is made only where it lands on the page.
    const { targetWidthPx: width, targetHeightPx: height } = target;
    const fitted = windowed || fitMode !== 'Fit' ? { width, height } : fitSize(working.cols, working.rows, width, height);
    const source = windowed || !fill ? { x: 0, y: 0, width: working.cols, height: working.rows } : windowOf(working.cols, working.rows);
    const sharpen = options.sharpen !== false ? printSharpenOptions(target.dpi, Math.max(fitted.width, fitted.height) / longerBefore) : null;
    const paper = { width: target.paperWidthPx, height: target.paperHeightPx };
    const { at, region } = pageRegion(fitted, paper, sharpenReach(sharpen));
    const cut = region.width < fitted.width || region.height < fitted.height;
    let x = at.x;
    let y = at.y;
    // A reduction is made whole: it is no larger than the pixels already read.
    if (cut && (fitted.width > source.width || fitted.height > source.height)) {
      const part = mats.own(working.roi(new cv.Rect(source.x, source.y, source.width, source.height)));
      working = swap(working, resizedRegion(part, fitted.width, fitted.height, region));
      mats.free(part);
      x += region.x;
      y += region.y;
    } else if (!windowed) working = swap(working, fitImageToTarget(working, width, height, fitMode, offset.x, offset.y));
    else if (working.cols !== width || working.rows !== height) working = swap(working, resizeToSize(working, width, height));
    clock = measureStep('fit', clock);

    // Kept in main memory: the encoder reads the whole page back.
    page = offscreenCanvas(paper.width, paper.height);
    const context = page.getContext('2d', { willReadFrequently: true }) as Context2d | null;
    if (!context) throw new Error('Failed to create paper canvas');
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, page.width, page.height);
    paintSharpened(context, working, x, y, sharpen);
    mats.free(working);
    clock = measureStep('page', clock);

    const frame = computeCropMarkRect(settings, options.frameSize, page.width, page.height, target.dpi);
    if (frame) drawCropMarks(context, frame.width, frame.height, page.width, page.height, target.dpi);

    const jpeg = await encodePage(page, 0.95);
    releaseCanvas(page);
    page = null;
    measureStep('encode', clock);
    // No page is this small (a data URL of under 256 characters): what a failed encoder gives.
    if (!jpeg || jpeg.size < 175 || jpeg.type !== 'image/jpeg') throw renderFailure(settings);
    return jpeg;
  } catch (error) {
    // The image library throws bare numbers (its exceptions): the operator gets the render's failure.
    if (typeof error !== 'number') throw error;
    logger.error('image library failed:', errorMessage(error));
    throw renderFailure(settings);
  } finally {
    image?.removeAttribute('src');
    mats.dispose();
    releaseCanvas(page);
  }
}

// Pages of edited photos, each rendered twice in the engine at hand: by the
// print renderer, and the slow way it stands for (the whole image decoded,
// turned and cut, adjusted and compensated, then fitted, sharpened and placed),
// and compared pixel by pixel. Run by the Chromium image tests and by the
// print road tests in the real program's web view.
import { computeCropMarkRect } from '../../src/model/cropMarks';
import { computePrintTarget, viewportOffsetPx, type PrintTargetSettings } from '../../src/model/page';
import type { OperationState } from '../../src/model/photo';
import { roundHalfUp } from '../../src/model/units';
import { applyImageAdjustments } from '../../src/image/algorithms';
import { applyGeometry } from '../../src/image/editState';
import {
  drawMatToCanvas,
  imageToMat,
  loadImageElement,
  loadImageLibrary,
  releaseCanvas,
  safeDeleteMat,
  type Mat,
} from '../../src/image/opencv';
import { applyBrightnessCompensation, fitImageToTarget, sharpenForPrint } from '../../src/image/matFilters';
import { drawCropMarks, renderPrintImage, type RenderOptions } from '../../src/image/printRenderer';

/** The fixtures: `plain` an upright JPEG, `exif6` one stored on its side with EXIF orientation 6. */
export interface EditedPhotos {
  plain: string;
  exif6: string;
}

export interface EditedCase {
  name: string;
  photo: keyof EditedPhotos;
  state: OperationState | null;
  settings: PrintTargetSettings;
  options: RenderOptions;
}

const NONE = { brightness: 0, contrast: 0, saturation: 0 };
const ADJUSTED = { brightness: 18, contrast: -22, saturation: 35 };
const edits = (extra: Partial<OperationState>): OperationState => ({ adjustments: NONE, rotation: 0, autoEnhance: false, ...extra });
const crop = (x: number, y: number, width: number, height: number, rotate = 0) => ({ x, y, width, height, rotate, rotated: rotate !== 0 });

// 100 × 150 mm paper at 200 dpi with an 80 × 120 mm photo area inside a 90 × 130 mm frame.
const PAPER: PrintTargetSettings = {
  paper_width_mm: 100,
  paper_height_mm: 150,
  photo_width_mm: 80,
  photo_height_mm: 120,
  dpi: 200,
  fit_mode: 'Fill',
  print_brightness_compensation: 15,
};
const FRAME = { width_mm: 90, height_mm: 130 };

export const EDITED_CASES: EditedCase[] = [
  { name: 'turned 10°, adjusted, offset', photo: 'plain', state: edits({ rotation: 10, adjustments: ADJUSTED }), settings: PAPER, options: { frameSize: FRAME, viewport: { offsetX_mm: 6, offsetY_mm: -4 } } },
  { name: 'turned 90° in the crop dialog, cropped', photo: 'plain', state: edits({ cropRect: crop(0.1, 0.05, 0.75, 0.8, 90) }), settings: PAPER, options: { frameSize: FRAME } },
  { name: 'turned 90°, cropped, adjusted, Fit', photo: 'plain', state: edits({ rotation: 90, adjustments: ADJUSTED, cropRect: crop(0.2, 0.1, 0.6, 0.7) }), settings: { ...PAPER, fit_mode: 'Fit' }, options: { frameSize: FRAME } },
  { name: 'cropped, offset', photo: 'plain', state: edits({ cropRect: crop(0.3, 0.15, 0.55, 0.8) }), settings: PAPER, options: { frameSize: FRAME, viewport: { offsetX_mm: -9, offsetY_mm: 3 } } },
  { name: 'cropped and adjusted, no compensation', photo: 'plain', state: edits({ adjustments: ADJUSTED, cropRect: crop(0.05, 0.2, 0.9, 0.6) }), settings: { ...PAPER, print_brightness_compensation: 0 }, options: { frameSize: FRAME } },
  { name: 'brightness, contrast and saturation, offset', photo: 'plain', state: edits({ adjustments: ADJUSTED }), settings: PAPER, options: { frameSize: FRAME, viewport: { offsetX_mm: 12, offsetY_mm: 0 } } },
  { name: 'adjusted, Stretch', photo: 'plain', state: edits({ adjustments: { brightness: -12, contrast: 30, saturation: -40 } }), settings: { ...PAPER, fit_mode: 'Stretch' }, options: {} },
  { name: 'EXIF-oriented, Fill with an offset', photo: 'exif6', state: null, settings: PAPER, options: { frameSize: FRAME, viewport: { offsetX_mm: 15, offsetY_mm: 4 } } },
  { name: 'EXIF-oriented, cropped, adjusted, offset', photo: 'exif6', state: edits({ adjustments: ADJUSTED, cropRect: crop(0.1, 0.3, 0.8, 0.5) }), settings: PAPER, options: { frameSize: FRAME, viewport: { offsetX_mm: -5, offsetY_mm: 7 } } },
  { name: 'EXIF-oriented, turned 10°', photo: 'exif6', state: edits({ rotation: 10 }), settings: PAPER, options: { frameSize: FRAME, viewport: { offsetX_mm: 3, offsetY_mm: 3 } } },
];

// The same paper with photo areas larger than it: the renderer enlarges only what lands on the page.
const LARGE: PrintTargetSettings = { ...PAPER, photo_width_mm: 300, photo_height_mm: 450 };

export const LARGE_AREA_CASES: EditedCase[] = [
  { name: 'three times the paper, adjusted, offset', photo: 'plain', state: edits({ adjustments: ADJUSTED }), settings: LARGE, options: { frameSize: FRAME, viewport: { offsetX_mm: 20, offsetY_mm: -10 } } },
  { name: 'three times the paper, EXIF-oriented, cropped', photo: 'exif6', state: edits({ cropRect: crop(0.1, 0.3, 0.8, 0.5) }), settings: LARGE, options: { frameSize: FRAME } },
  { name: 'three times the paper, turned 10°, no compensation', photo: 'plain', state: edits({ rotation: 10 }), settings: { ...LARGE, print_brightness_compensation: 0 }, options: {} },
  { name: 'wider than the paper, turned 10°, Fit (a reduction)', photo: 'plain', state: edits({ rotation: 10 }), settings: { ...LARGE, photo_height_mm: 100, fit_mode: 'Fit' }, options: {} },
  { name: 'twice the paper, Stretch', photo: 'plain', state: null, settings: { ...LARGE, photo_width_mm: 200, photo_height_mm: 300, fit_mode: 'Stretch' }, options: {} },
];

/** The page the slow way: every edit on the whole image, the fit's window cut only at the end. */
export async function referencePage(url: string, state: OperationState | null, settings: PrintTargetSettings, options: RenderOptions): Promise<string> {
  await loadImageLibrary();
  const target = computePrintTarget(settings);
  const image = await loadImageElement(url);
  let working: Mat | null = imageToMat(image);
  const replace = (next: Mat) => {
    safeDeleteMat(working);
    working = next;
  };
  let layer: HTMLCanvasElement | null = null;
  let page: HTMLCanvasElement | null = null;
  try {
    replace(applyGeometry(working, state));
    const a = state?.adjustments;
    if (a && (a.brightness || a.contrast || a.saturation)) replace(applyImageAdjustments(working, a));
    const compensation = settings.print_brightness_compensation ?? 0;
    if (compensation > 0) replace(applyBrightnessCompensation(working, compensation));
    const offset = viewportOffsetPx(settings, options.viewport, target.dpi);
    const longer = Math.max(1, working.cols, working.rows);
    replace(fitImageToTarget(working, target.targetWidthPx, target.targetHeightPx, settings.fit_mode || 'Fill', offset.x, offset.y));
    if (options.sharpen !== false) replace(sharpenForPrint(working, target.dpi, Math.max(working.cols, working.rows) / longer));
    page = document.createElement('canvas');
    page.width = target.paperWidthPx;
    page.height = target.paperHeightPx;
    const context = page.getContext('2d')!;
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, page.width, page.height);
    layer = document.createElement('canvas');
    drawMatToCanvas(working, layer);
    context.drawImage(layer, roundHalfUp((page.width - layer.width) / 2), roundHalfUp((page.height - layer.height) / 2));
    const frame = computeCropMarkRect(settings, options.frameSize, page.width, page.height, target.dpi);
    if (frame) drawCropMarks(context, frame.width, frame.height, page.width, page.height, target.dpi);
    return page.toDataURL('image/jpeg', 0.95);
  } finally {
    safeDeleteMat(working);
    releaseCanvas(layer);
    releaseCanvas(page);
  }
}

async function pixelsOf(url: string): Promise<ImageData> {
  const image = await loadImageElement(url);
  const canvas = document.createElement('canvas');
  try {
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d', { willReadFrequently: true })!;
    context.drawImage(image, 0, 0);
    return context.getImageData(0, 0, canvas.width, canvas.height);
  } finally {
    releaseCanvas(canvas);
  }
}

export interface PageDifference {
  name: string;
  size: [number, number];
  referenceSize: [number, number];
  /** The same JPEG, byte for byte. */
  identical: boolean;
  /** Mean absolute difference over R, G and B, in levels. */
  mean: number;
  max: number;
  /** Share of the R, G and B values more than 12 levels apart. */
  far: number;
  /** Mean absolute difference between the reference and the same page left unedited: how far a lost edit moves the page. */
  unedited: number;
}

function difference(a: ImageData, b: ImageData): { mean: number; max: number; far: number } {
  let sum = 0;
  let max = 0;
  let far = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    for (let c = 0; c < 3; c++) {
      const d = Math.abs(a.data[i + c] - b.data[i + c]);
      sum += d;
      if (d > max) max = d;
      if (d > 12) far++;
    }
  }
  const values = (a.data.length / 4) * 3;
  return { mean: sum / values, max, far: far / values };
}

/** Every case (or those named) rendered both ways and compared; photos are data URLs. */
export async function compareEditedPages(photos: EditedPhotos, names?: string[], cases = EDITED_CASES): Promise<PageDifference[]> {
  const out: PageDifference[] = [];
  for (const c of cases.filter((c) => !names || names.includes(c.name))) {
    const url = photos[c.photo];
    const rendered = await renderPrintImage(url, c.state, c.settings, c.options);
    const reference = await referencePage(url, c.state, c.settings, c.options);
    const unedited = await renderPrintImage(url, null, { ...c.settings, print_brightness_compensation: 0 }, { ...c.options, viewport: null });
    const [a, b, u] = [await pixelsOf(rendered), await pixelsOf(reference), await pixelsOf(unedited)];
    const same = a.width === b.width && a.height === b.height;
    const { mean, max, far } = same ? difference(a, b) : { mean: Infinity, max: Infinity, far: 1 };
    out.push({
      name: c.name,
      size: [a.width, a.height],
      referenceSize: [b.width, b.height],
      identical: rendered === reference,
      mean,
      max,
      far,
      unedited: b.width === u.width && b.height === u.height ? difference(b, u).mean : Infinity,
    });
  }
  return out;
}

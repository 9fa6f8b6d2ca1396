// The filters of the printed page, each a Mat in and a new Mat out: the fit
// to the photo area, brightness compensation for prints that come out dark,
// and the unsharp mask, whole or a band of rows at a time.
import { fillWindow, fitSize } from '../model/page';
import type { Rect } from '../model/rect';
import { roundHalfUp } from '../model/units';
import { newMat, withMats } from './matScope';
import { copyMat, requireCv, resizeToSize, type CV, type Mat } from './opencv';

export type FitMode = 'Fill' | 'Fit' | 'Stretch' | string;

/**
 * A new Mat fitted to width × height: "Stretch" to exactly that size, "Fit"
 * inside it keeping proportions, any other mode ("Fill") covering it, cut
 * around the centre moved by the offsets.
 */
export function fitImageToTarget(mat: Mat, width: number, height: number, fitMode: FitMode = 'Fill', offsetX = 0, offsetY = 0): Mat {
  const cv = requireCv();
  if (fitMode === 'Stretch') return resizeToSize(mat, width, height);
  if (fitMode === 'Fit') {
    const size = fitSize(mat.cols, mat.rows, width, height);
    return resizeToSize(mat, size.width, size.height);
  }
  const w = fillWindow(mat.cols, mat.rows, width, height, offsetX, offsetY);
  return withMats((mats) => resizeToSize(mats.own(mat.roi(new cv.Rect(w.x, w.y, w.width, w.height))), width, height));
}

/**
 * The part `region` of the image enlarged to width × height, made without the
 * rest of the enlargement: each pixel is sampled where resizing the whole image
 * samples it (Lanczos, edges replicated), so it costs the region's pixels only.
 */
export function resizedRegion(mat: Mat, width: number, height: number, region: Rect): Mat {
  const cv = requireCv();
  const sx = mat.cols / width;
  const sy = mat.rows / height;
  return withMats((mats) => {
    // Page pixel → image position, as resize maps pixel centres.
    const map = mats.own(new cv.Mat(2, 3, cv.CV_64FC1));
    map.data64F.set([sx, 0, (region.x + 0.5) * sx - 0.5, 0, sy, (region.y + 0.5) * sy - 0.5]);
    const flags = (cv.INTER_LANCZOS4 ?? cv.INTER_CUBIC) | cv.WARP_INVERSE_MAP;
    const size = new cv.Size(region.width, region.height);
    return newMat(cv, (out) => cv.warpAffine(mat, out, map, size, flags, cv.BORDER_REPLICATE, new cv.Scalar()));
  });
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

/** The same in place, for a working Mat of the caller's: no second copy of the image. */
export function compensateInPlace(mat: Mat, percent: number | null | undefined): void {
  const p = compensationPercent(percent);
  if (p === 0) return;
  const cv = requireCv();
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

/** How far from a pixel sharpening looks: half the blur's kernel, 0 without sharpening. */
export function sharpenReach(sharpen: Required<UnsharpOptions> | null): number {
  return sharpen && sharpen.amount > 0 ? (unsharpKernelSize(sharpen.radius) - 1) / 2 : 0;
}

/** True when every pixel of a continuous RGBA Mat is opaque. */
export function isOpaqueRgba(mat: Mat): boolean {
  if (mat.channels() !== 4 || !mat.isContinuous()) return false;
  const data = mat.data;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) return false;
  return true;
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
  const reach = sharpenReach(sharpen);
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

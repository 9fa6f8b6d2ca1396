// Brightness, contrast, saturation, auto enhance and rotation on image Mats.
// Every operation returns a new Mat and leaves its input as it was.
import { reduceAngle, rotatedSize } from '../model/angles';
import type { Adjustments } from '../model/photo';
import { roundHalfUp } from '../model/units';
import { newMat, withMats, type MatScope } from './matScope';
import { copyMat, errorMessage, requireCv, resizeToMaxSide, type CV, type Mat } from './opencv';

export interface ImageStatistics {
  brightness: number;
  contrast: number;
  saturation: number;
}

export interface AutoEnhanceOptions {
  targetBrightness?: number;
  targetContrast?: number;
  targetSaturation?: number;
  analysisMaxSize?: number;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** Gain and offset: each level v becomes alpha × (v − 128) + 128 + 2.55 × brightness. */
export function computeBrightnessContrast(brightness: number, contrast: number): { alpha: number; beta: number } {
  const alpha = clamp(1 + contrast / 100, 0, 3);
  const offset = clamp(2.55 * brightness, -255, 255);
  return { alpha, beta: 128 * (1 - alpha) + offset };
}

/** The channels of a Mat as new one-channel Mats, owned by `mats`. */
function splitChannels(cv: CV, mat: Mat, mats: MatScope): Mat[] {
  return withMats((local) => {
    const vector = local.own(new cv.MatVector());
    cv.split(mat, vector);
    const out: Mat[] = [];
    for (let i = 0; i < vector.size(); i++) out.push(mats.own(vector.get(i)));
    return out;
  });
}

function mergeChannels(cv: CV, channels: Mat[]): Mat {
  return withMats((local) => {
    const vector = local.own(new cv.MatVector());
    for (const channel of channels) vector.push_back(channel);
    return newMat(cv, (out) => cv.merge(vector, out));
  });
}

/**
 * Brightness and contrast, then saturation; the alpha channel, if any, is
 * carried through. Works in place on one RGB copy and frees every
 * intermediate as soon as it is used: these run on full-resolution photos.
 */
export function applyImageAdjustments(mat: Mat, adjustments: Adjustments): Mat {
  const cv = requireCv();
  try {
    return withMats((mats) => {
      const freeAll = (list: Mat[]) => list.forEach((m) => mats.free(m));
      let working: Mat;
      let alphaChannel: Mat | null = null;
      if (mat.channels() === 4) {
        const channels = splitChannels(cv, mat, mats);
        alphaChannel = channels.pop()!;
        freeAll(channels);
        working = mats.own(new cv.Mat());
        cv.cvtColor(mat, working, cv.COLOR_RGBA2RGB);
      } else {
        working = mats.own(copyMat(mat));
      }
      const { alpha, beta } = computeBrightnessContrast(adjustments.brightness || 0, adjustments.contrast || 0);
      if (alpha !== 1 || beta !== 0) working.convertTo(working, -1, alpha, beta);
      const saturation = adjustments.saturation || 0;
      if (saturation !== 0) {
        cv.cvtColor(working, working, cv.COLOR_RGB2HSV);
        const hsv = splitChannels(cv, working, mats);
        hsv[1].convertTo(hsv[1], -1, clamp(1 + saturation / 100, 0, 3), 0);
        mats.free(working);
        working = mats.own(mergeChannels(cv, hsv));
        freeAll(hsv);
        cv.cvtColor(working, working, cv.COLOR_HSV2RGB);
      }
      if (alphaChannel) {
        const rgb = splitChannels(cv, working, mats);
        mats.free(working);
        working = mats.own(mergeChannels(cv, [...rgb, alphaChannel]));
        freeAll([...rgb, alphaChannel]);
      }
      return mats.release(working);
    });
  } catch (error) {
    console.error('Failed to apply image adjustments:', error);
    throw new Error('Image adjustment failed: ' + errorMessage(error));
  }
}

function toRgb(cv: CV, mat: Mat): Mat {
  return newMat(cv, (rgb) => {
    if (mat.channels() === 4) cv.cvtColor(mat, rgb, cv.COLOR_RGBA2RGB);
    else mat.copyTo(rgb);
  });
}

/** Mean value, its spread and mean saturation of the HSV image, each as a fraction of 255. */
export function analyzeImage(mat: Mat): ImageStatistics {
  const cv = requireCv();
  return withMats((mats) => {
    const rgb = mats.own(toRgb(cv, mat));
    const hsv = mats.own(newMat(cv, (out) => cv.cvtColor(rgb, out, cv.COLOR_RGB2HSV)));
    const channels = splitChannels(cv, hsv, mats);
    const mean = mats.own(new cv.Mat());
    const deviation = mats.own(new cv.Mat());
    cv.meanStdDev(channels[2], mean, deviation);
    const brightness = mean.doubleAt(0, 0) / 255;
    const contrast = deviation.doubleAt(0, 0) / 255;
    cv.meanStdDev(channels[1], mean, deviation);
    const saturation = mean.doubleAt(0, 0) / 255;
    return { brightness, contrast, saturation };
  });
}

/** The adjustments that move the image's statistics toward the targets, within small limits. */
export function adjustmentsForStatistics(stats: ImageStatistics, options: AutoEnhanceOptions = {}): Adjustments {
  const targetBrightness = options.targetBrightness ?? 0.55;
  const targetContrast = options.targetContrast ?? 0.25;
  const targetSaturation = options.targetSaturation ?? 0.5;
  const limit = 0.25;
  const db = clamp(targetBrightness - stats.brightness, -limit, limit);
  const dc = clamp(targetContrast - stats.contrast, -limit, limit);
  const f = clamp(targetSaturation / Math.max(stats.saturation, 0.02), 0.9, 1.3);
  return {
    brightness: roundHalfUp(db * 100 * 0.6),
    contrast: roundHalfUp(dc * 100 * 0.6),
    saturation: roundHalfUp((f - 1) * 100),
  };
}

/** Auto enhance: analyse a reduced copy and derive the adjustments. */
export function computeAutoEnhance(mat: Mat, options: AutoEnhanceOptions = {}): Adjustments {
  requireCv();
  return withMats((mats) => {
    const reduced = mats.own(resizeToMaxSide(mat, options.analysisMaxSize ?? 512));
    return adjustmentsForStatistics(analyzeImage(reduced), options);
  });
}

/**
 * Turns the picture clockwise by `angle` degrees into its bounding box. Quarter
 * turns are exact; other angles are resampled bilinearly with white corners.
 */
export function rotateMat(mat: Mat, angle: number): Mat {
  const cv = requireCv();
  // A non-finite angle is no turn at all.
  const a = Number.isFinite(angle) ? reduceAngle(angle) : 0;
  if (a === 0) return copyMat(mat);
  if (a === 90) return newMat(cv, (out) => cv.rotate(mat, out, cv.ROTATE_90_CLOCKWISE));
  if (a === 180) return newMat(cv, (out) => cv.rotate(mat, out, cv.ROTATE_180));
  if (a === 270) return newMat(cv, (out) => cv.rotate(mat, out, cv.ROTATE_90_COUNTERCLOCKWISE));
  return withMats((mats) => {
    const width = mat.cols;
    const height = mat.rows;
    const size = rotatedSize(width, height, a);
    const matrix = mats.own(cv.getRotationMatrix2D(new cv.Point(width / 2, height / 2), -a, 1));
    matrix.data64F[2] += (size.width - width) / 2;
    matrix.data64F[5] += (size.height - height) / 2;
    const white = new cv.Scalar(255, 255, 255, 255);
    return newMat(cv, (out) =>
      cv.warpAffine(mat, out, matrix, new cv.Size(size.width, size.height), cv.INTER_LINEAR, cv.BORDER_CONSTANT, white),
    );
  });
}

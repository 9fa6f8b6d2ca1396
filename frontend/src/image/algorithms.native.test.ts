// @vitest-environment node
// The page's operations against Debian's native OpenCV (python3-opencv) on the
// same pixels: equal, or at most one level apart.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { CV, Mat } from './opencv';
import { analyzeImage, applyImageAdjustments, rotateMat } from './algorithms';
import { LIBRARY_LOAD_MS, loadCv, patternMat } from '../../test/opencvNode';

const PYTHON = '/usr/bin/python3';
const hasNative = existsSync(PYTHON) && (() => {
  try {
    execFileSync(PYTHON, ['-c', 'import cv2, numpy'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

// Reads raw RGBA pixels once, applies every requested operation, writes one
// file per operation (raw pixels after a JSON size line, or JSON statistics).
const SCRIPT = String.raw`
import sys, json, math, numpy as np, cv2
w, h, src, outdir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
img = np.fromfile(src, dtype=np.uint8).reshape(h, w, 4)
def rotate(p):
    a = p['angle'] % 360
    t = math.radians(a); s, c = abs(math.sin(t)), abs(math.cos(t))
    W, H = int(math.floor(w * c + h * s + 0.5)), int(math.floor(w * s + h * c + 0.5))
    m = cv2.getRotationMatrix2D((w / 2, h / 2), -a, 1.0)
    m[0, 2] += (W - w) / 2; m[1, 2] += (H - h) / 2
    return cv2.warpAffine(img, m, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=(255, 255, 255, 255))
def scale(channel, alpha, beta):
    return np.clip(np.rint(channel.astype(np.float32) * np.float32(alpha) + np.float32(beta)), 0, 255).astype(np.uint8)
def adjust(p):
    alpha = min(3, max(0, 1 + p['contrast'] / 100))
    beta = 128 * (1 - alpha) + min(255, max(-255, 2.55 * p['brightness']))
    rgb = scale(img[:, :, :3], alpha, beta)
    if p['saturation']:
        hsv = cv2.cvtColor(rgb, cv2.COLOR_RGB2HSV)
        hsv[:, :, 1] = scale(hsv[:, :, 1], min(3, max(0, 1 + p['saturation'] / 100)), 0)
        rgb = cv2.cvtColor(hsv, cv2.COLOR_HSV2RGB)
    return np.dstack([rgb, img[:, :, 3]])
for i, (op, p) in enumerate(json.loads(sys.argv[5])):
    target = outdir + '/' + str(i)
    if op == 'analyze':
        hsv = cv2.cvtColor(np.ascontiguousarray(img[:, :, :3]), cv2.COLOR_RGB2HSV)
        mv, sv = cv2.meanStdDev(hsv[:, :, 2]); ms, _ = cv2.meanStdDev(hsv[:, :, 1])
        open(target, 'w').write(json.dumps([mv[0][0] / 255, sv[0][0] / 255, ms[0][0] / 255]))
        continue
    out = np.ascontiguousarray(rotate(p) if op == 'rotate' else adjust(p))
    open(target, 'wb').write(json.dumps(list(out.shape[:2])).encode() + b'\n' + out.tobytes())
`;

let cv: CV;
let dir: string;
let source: Mat;

beforeAll(async () => {
  cv = await loadCv();
  dir = mkdtempSync(path.join(tmpdir(), 'kv-native-'));
  source = patternMat(cv, 61, 43);
  writeFileSync(path.join(dir, 'src.raw'), source.data);
  writeFileSync(path.join(dir, 'op.py'), SCRIPT);
  if (hasNative) {
    execFileSync(PYTHON, [path.join(dir, 'op.py'), '61', '43', path.join(dir, 'src.raw'), dir, JSON.stringify(OPERATIONS)]);
  }
}, LIBRARY_LOAD_MS);

afterAll(() => {
  source?.delete();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const ANGLES = [10, -5, 45, 137];
const ADJUSTMENTS = [
  { brightness: 15, contrast: -20, saturation: 40 },
  { brightness: -30, contrast: 35, saturation: -60 },
  { brightness: 0, contrast: 0, saturation: 100 },
];
const OPERATIONS: Array<[string, object]> = [
  ...ANGLES.map((angle): [string, object] => ['rotate', { angle }]),
  ...ADJUSTMENTS.map((a): [string, object] => ['adjust', a]),
  ['analyze', {}],
];

/** The native answer to one of OPERATIONS (all computed in one run). */
function native(op: string, params: object): Buffer {
  const index = OPERATIONS.findIndex(([o, p]) => o === op && JSON.stringify(p) === JSON.stringify(params));
  return readFileSync(path.join(dir, String(index)));
}

function expectClose(mat: Mat, reply: Buffer) {
  const newline = reply.indexOf(10);
  const [h, w] = JSON.parse(reply.subarray(0, newline).toString()) as number[];
  expect([mat.cols, mat.rows]).toEqual([w, h]);
  const theirs = reply.subarray(newline + 1);
  let worst = 0;
  for (let i = 0; i < theirs.length; i++) worst = Math.max(worst, Math.abs(theirs[i] - mat.data[i]));
  expect(worst).toBeLessThanOrEqual(1);
}

// Without it the comparison is skipped, except under CI=true, where that is a failure.
it.runIf(!hasNative && process.env.CI === 'true')('has the native OpenCV it compares against', () => {
  expect.fail(`missing under CI: ${PYTHON} with cv2 and numpy (python3-opencv)`);
});

describe.skipIf(!hasNative)('against native OpenCV', () => {
  it.each(ANGLES)('rotation by %d°', (angle) => {
    const out = rotateMat(source, angle);
    try {
      expectClose(out, native('rotate', { angle }));
    } finally {
      out.delete();
    }
  });

  it.each(ADJUSTMENTS)('adjustments %o', (adjustments) => {
    const out = applyImageAdjustments(source, adjustments);
    try {
      expectClose(out, native('adjust', adjustments));
    } finally {
      out.delete();
    }
  });

  it('image statistics', () => {
    const [brightness, contrast, saturation] = JSON.parse(native('analyze', {}).toString()) as number[];
    const ours = analyzeImage(source);
    expect(ours.brightness).toBeCloseTo(brightness, 6);
    expect(ours.contrast).toBeCloseTo(contrast, 6);
    expect(ours.saturation).toBeCloseTo(saturation, 6);
  });
});

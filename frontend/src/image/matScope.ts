// Ownership of the image library's objects (Mat, MatVector): they live in the
// library's own heap, so the garbage collector never frees them. Every object
// has one owner that frees it on every path: a MatScope for the intermediates of
// one computation, a MatSlot for a Mat that outlives it.
import type { CV, Mat } from './opencv';

/** What the library lets go of: Mats, their views, MatVectors. */
export interface LibraryObject {
  delete(): void;
  isDeleted(): boolean;
}

type MaybeObject = { isDeleted?: () => boolean; delete?: () => void } | null | undefined;

export function isLiveMat(value: unknown): value is Mat {
  const mat = value as MaybeObject;
  return !!mat && typeof mat.delete === 'function' && typeof mat.isDeleted === 'function' && !mat.isDeleted();
}

/** Frees a live Mat; anything else (null, plain objects, deleted Mats) is passed over. */
export function safeDeleteMat(value: unknown): void {
  const mat = value as MaybeObject;
  if (!mat || typeof mat.delete !== 'function') return;
  try {
    if (typeof mat.isDeleted === 'function' && !mat.isDeleted()) mat.delete();
  } catch (error) {
    console.warn('safeDeleteMat: Failed to delete Mat:', error);
  }
}

/**
 * The objects one computation makes. `own` takes one in, `free` lets it go at
 * once (a full-size intermediate as soon as the next step has its result),
 * `release` hands one out to the caller, `dispose` frees what is still owned.
 */
export class MatScope {
  readonly #owned: LibraryObject[] = [];

  own<T extends LibraryObject>(object: T): T {
    this.#owned.push(object);
    return object;
  }

  /** Hands an owned object out of the scope: the caller owns it now. */
  release<T extends LibraryObject>(object: T): T {
    const at = this.#owned.lastIndexOf(object);
    if (at >= 0) this.#owned.splice(at, 1);
    return object;
  }

  /** Frees an owned object now. */
  free(object: LibraryObject): void {
    safeDeleteMat(this.release(object));
  }

  /** Frees everything still owned, the latest first. */
  dispose(): void {
    while (this.#owned.length > 0) safeDeleteMat(this.#owned.pop()!);
  }
}

/** Runs `body` with a scope that is disposed when it returns or throws. */
export function withMats<T>(body: (mats: MatScope) => T): T {
  const mats = new MatScope();
  try {
    return body(mats);
  } finally {
    mats.dispose();
  }
}

/** A new Mat that `fill` writes into (an operation's output); freed if `fill` throws. */
export function newMat(cv: CV, fill: (out: Mat) => void): Mat {
  return withMats((mats) => {
    const out = mats.own(new cv.Mat());
    fill(out);
    return mats.release(out);
  });
}

/**
 * The one Mat a hook or a component keeps between renders: setting another,
 * clearing or disposing the slot frees the one held.
 */
export class MatSlot {
  #mat: Mat | null = null;

  /** The held Mat while it is alive. */
  get(): Mat | null {
    const mat = this.#mat;
    return mat && !mat.isDeleted() ? mat : null;
  }

  set(mat: Mat | null): void {
    const old = this.#mat;
    this.#mat = mat;
    if (old && old !== mat) safeDeleteMat(old);
  }

  clear(): void {
    this.set(null);
  }
}

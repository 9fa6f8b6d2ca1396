// Units of the millimetre model: frame sizes and mat widths come in inches,
// paper and photo areas in millimetres.
export const MM_PER_INCH = 25.4;

/** Rounds to the nearest integer, halves toward positive infinity. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

/** A finite number above 0: a usable length. */
export const isPositive = (value: number | null | undefined): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value > 0;

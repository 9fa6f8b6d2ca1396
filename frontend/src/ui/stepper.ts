// Arithmetic of the number field's stepper buttons.

type NumberLike = number | string | undefined | null;

function readNumber(value: NumberLike): number {
  if (value === undefined || value === null || value === '') return NaN;
  return typeof value === 'number' ? value : parseFloat(value);
}

/**
 * The value one step up (direction 1) or down (-1) from `value`, or null when
 * it would leave [min, max]. An unreadable or zero value counts as 0, an
 * unreadable or zero step as 1. There is no snapping to the step grid unless
 * `snap` asks for it: then a value off the grid (steps from min, else from 0)
 * goes to the grid's next value that way.
 */
export function stepNumber(value: NumberLike, step: NumberLike, min: NumberLike, max: NumberLike, direction: 1 | -1, snap = false): number | null {
  const current = readNumber(value) || 0;
  const size = readNumber(step) || 1;
  const low = readNumber(min);
  const high = readNumber(max);
  let next = current + direction * size;
  if (snap) {
    const base = Number.isNaN(low) ? 0 : low;
    const steps = (current - base) / size;
    if (Math.abs(steps - Math.round(steps)) > 1e-9) next = base + (direction > 0 ? Math.ceil(steps) : Math.floor(steps)) * size;
  }
  if (!Number.isNaN(low) && next < low) return null;
  if (!Number.isNaN(high) && next > high) return null;
  return next;
}

/** Splits a caller's classes into the frame's width and height and the text field's own. */
export function splitFieldClasses(className: string | undefined): { width: string; height: string; field: string[]; padding: string[] } {
  let width = '';
  let height = '';
  const field: string[] = [];
  const padding: string[] = [];
  for (const cls of (className ?? '').split(/\s+/).filter(Boolean)) {
    if (cls.startsWith('w-') || cls.startsWith('!w-')) {
      if (!width) width = cls;
    } else if (cls.startsWith('h-') || cls.startsWith('!h-')) {
      if (!height) height = cls;
    } else if (/^(p|px|py|pr)-/.test(cls)) {
      padding.push(cls);
    } else {
      field.push(cls);
    }
  }
  return { width: width || 'w-full', height: height || 'h-10', field, padding };
}

// Performance measures of the print road's steps ("print:<step>"), read by the
// print road benchmark. Measuring never changes an outcome: a timing API that
// is missing or throws only loses the measure.

export function stepClock(): number {
  try {
    return performance.now();
  } catch {
    return 0;
  }
}

/** Records the step from `start` until now; answers now, the next step's start. */
export function measureStep(step: string, start: number): number {
  const end = stepClock();
  try {
    performance.measure(`print:${step}`, { start, end });
  } catch {
    // no measure then
  }
  return end;
}

// The printer resolution query: 150 ms after a printer change, at most one per printer
// choice, and none for the same printer within 500 ms of an applied answer (the guard
// outlives the panel, so reopening the Print page does not ask again).
import { invoke } from '../shell';

export const RESOLUTION_QUERY_DELAY_MS = 150;
export const RESOLUTION_REPEAT_GUARD_MS = 500;

export interface ResolutionGuard {
  lastPrinter: string;
  ts: number;
}

// Shared by every Print panel for the life of the page.
export const dpiFetched: ResolutionGuard = { lastPrinter: '', ts: 0 };

export type ResolutionQuery = (printerName: string) => Promise<unknown>;

const askBackEnd: ResolutionQuery = (printerName) => invoke('get_printer_dpi_cross_platform', { printerName });

// Starts the query for a printer; the returned function cancels it (its timer, and
// drops a late answer). The guard is recorded only when an answer is applied, so a
// query whose answer was dropped does not hold back the next one.
export function startResolutionQuery(
  printerName: string,
  apply: (dpiX: number, dpiY: number) => void,
  guard: ResolutionGuard = dpiFetched,
  query: ResolutionQuery = askBackEnd,
): () => void {
  let cancelled = false;
  const timer = setTimeout(() => {
    if (!printerName) return;
    const sentAt = Date.now();
    if (guard.lastPrinter === printerName && sentAt - guard.ts < RESOLUTION_REPEAT_GUARD_MS) return;
    query(printerName).then(
      (answer) => {
        if (cancelled || !Array.isArray(answer) || answer.length !== 2) return;
        apply(answer[0] as number, answer[1] as number);
        guard.lastPrinter = printerName;
        guard.ts = sentAt;
      },
      () => {},
    );
  }, RESOLUTION_QUERY_DELAY_MS);
  return () => {
    cancelled = true;
    clearTimeout(timer);
  };
}

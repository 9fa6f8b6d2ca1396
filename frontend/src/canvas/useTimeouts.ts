// Timeouts that end with the component: whatever is still pending when it goes is cancelled.
import { useCallback, useEffect, useRef } from 'react';

export function useTimeouts() {
  const pending = useRef(new Set<number>());

  const later = useCallback((fn: () => void, ms: number): number => {
    const id = window.setTimeout(() => {
      pending.current.delete(id);
      fn();
    }, ms);
    pending.current.add(id);
    return id;
  }, []);

  const cancel = useCallback((id: number) => {
    window.clearTimeout(id);
    pending.current.delete(id);
  }, []);

  useEffect(() => {
    const ids = pending.current;
    return () => {
      for (const id of ids) window.clearTimeout(id);
      ids.clear();
    };
  }, []);

  return { later, cancel };
}

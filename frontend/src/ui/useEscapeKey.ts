import { useEffect, useRef } from 'react';

export interface EscapeKeyOptions {
  /** Whether the key stops here (the confirmations) or goes on to other listeners (the kit's dialogs). */
  stopPropagation?: boolean;
}

// While `active`, Escape anywhere in the document runs `handler`; by default the event
// stops there.
export function useEscapeKey(active: boolean, handler: () => void, { stopPropagation = true }: EscapeKeyOptions = {}): void {
  const handlerRef = useRef(handler);
  useEffect(() => {
    handlerRef.current = handler;
  });
  useEffect(() => {
    if (!active) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      if (stopPropagation) event.stopPropagation();
      handlerRef.current();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [active, stopPropagation]);
}

// The canvas's keys, wheel, panning and double-click. Keys are the window's while the
// canvas takes them; the wheel zooms only with Ctrl or Meta; a press pans a view that
// scrolls (else the photo is dragged); a double-click fits.
import { useEffect, useEffectEvent, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { zoomStep } from './geometry';
import { isEditableTarget, isInsideControl } from './imageSource';

export interface CanvasInputOptions {
  /** A photo is shown and no dialog of the canvas is open. */
  takesKeys: boolean;
  /** "r" may open the reset confirmation (the hook is idle, no enhancement runs). */
  mayReset: boolean;
  /** Screen pixels per millimetre now, the base of a step from "Fit". */
  scale: number;
  /** The view is larger than its box, so a press pans it. */
  scrollable: boolean;
  /** The scroll box is in the page (a photo is shown). */
  hasBox: boolean;
  setFitMode: (next: string | ((mode: string) => string)) => void;
  openReset: () => void;
}

export function useCanvasInput(options: CanvasInputOptions) {
  const { scrollable, hasBox, setFitMode } = options;
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [panning, setPanning] = useState(false);
  // Ends the pan under way: its listeners go and the page's selection is as it was.
  const endPan = useRef<(() => void) | null>(null);
  useEffect(() => () => endPan.current?.(), []);

  const onKey = useEffectEvent((event: KeyboardEvent) => {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (isEditableTarget(document.activeElement) || isEditableTarget(event.target)) return;
    if (!options.takesKeys) return;
    const { scale } = options;
    const k = event.key;
    if (k === 'r' || k === 'R') {
      event.preventDefault();
      if (options.mayReset) options.openReset();
    } else if (k === 'f' || k === 'F') {
      event.preventDefault();
      setFitMode('Fit');
    } else if (k === '0') {
      event.preventDefault();
      setFitMode('100%');
    } else if (k === '+' || k === '=') {
      event.preventDefault();
      setFitMode((m) => zoomStep(m, scale, true));
    } else if (k === '-' || k === '_') {
      event.preventDefault();
      setFitMode((m) => zoomStep(m, scale, false));
    }
  });
  useEffect(() => {
    const handler = (event: KeyboardEvent) => onKey(event);
    window.addEventListener('keydown', handler);
    return () => window.removeEventListener('keydown', handler);
  }, []);

  // Ctrl or Meta with the wheel zooms the canvas, never the page.
  const onWheel = useEffectEvent((event: WheelEvent) => {
    if (!event.ctrlKey && !event.metaKey) return;
    event.preventDefault();
    const movement = event.deltaY !== 0 ? event.deltaY : event.deltaX;
    if (movement === 0) return;
    const { scale } = options;
    setFitMode((m) => zoomStep(m, scale, movement < 0, event.shiftKey));
  });
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const handler = (event: WheelEvent) => onWheel(event);
    el.addEventListener('wheel', handler, { passive: false });
    return () => el.removeEventListener('wheel', handler);
  }, [hasBox]);

  const onMouseDown = (event: ReactMouseEvent<HTMLDivElement>) => {
    const box = scrollRef.current;
    if (!box || !scrollable || event.button !== 0 || isInsideControl(event.target)) return;
    if (!(event.target instanceof HTMLCanvasElement)) {
      event.preventDefault();
      event.stopPropagation();
    }
    endPan.current?.();
    const start = { x: event.clientX, y: event.clientY, left: box.scrollLeft, top: box.scrollTop };
    const bodyStyle = document.body.style;
    const previousSelect = bodyStyle.userSelect;
    bodyStyle.userSelect = 'none';
    setPanning(true);
    // The movement is the view's, not the photo's: it goes no further.
    const move = (e: MouseEvent) => {
      e.preventDefault();
      e.stopPropagation();
      box.scrollLeft = start.left + (start.x - e.clientX);
      box.scrollTop = start.top + (start.y - e.clientY);
    };
    const stop = () => {
      document.removeEventListener('mousemove', move, true);
      document.removeEventListener('mouseup', up, true);
      bodyStyle.userSelect = previousSelect;
      endPan.current = null;
    };
    const up = () => {
      stop();
      setPanning(false);
    };
    endPan.current = stop;
    document.addEventListener('mousemove', move, true);
    document.addEventListener('mouseup', up, true);
  };

  const onDoubleClick = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (isInsideControl(event.target)) return;
    setFitMode('Fit');
  };

  return { scrollRef, panning, onMouseDown, onDoubleClick };
}

// The room the canvas has for its stage: the measuring box's size, followed 10 ms after
// each resize of the window or the box while a photo is shown.
import { useEffect, useRef, useState } from 'react';
import type { Size } from '../model/rect';

// The window less the rail, the side panel and the toolbar, until the box is laid out.
const fallbackSize = (): Size => ({ width: window.innerWidth - 272, height: window.innerHeight - 70 });

export function useAvailableSize(active: boolean) {
  const measureRef = useRef<HTMLDivElement | null>(null);
  const [measured, setMeasured] = useState<Size | null>(null);

  useEffect(() => {
    if (!active) return;
    let timer: number | undefined;
    const measure = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => {
        const el = measureRef.current;
        if (el && el.clientWidth > 0 && el.clientHeight > 0) setMeasured({ width: el.clientWidth, height: el.clientHeight });
        else setMeasured(null);
      }, 10);
    };
    measure();
    window.addEventListener('resize', measure);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    if (observer && measureRef.current) observer.observe(measureRef.current);
    return () => {
      window.clearTimeout(timer);
      window.removeEventListener('resize', measure);
      observer?.disconnect();
    };
  }, [active]);

  return { measureRef, available: measured ?? fallbackSize() };
}

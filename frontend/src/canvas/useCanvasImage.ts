// The picture the canvas draws: the chosen source, decoded in the background. Each load
// carries a generation, and only the newest may be shown, whatever order loads finish in.
import { useEffect, useEffectEvent, useRef, useState } from 'react';
import { loadImageElement } from '../image/opencv';
import { canvasLog } from './canvasLog';

export interface ShownImage {
  image: HTMLImageElement;
  source: string;
}

export interface CanvasImageEvents {
  /** The source has loaded and is the image on show. */
  onLoad(image: HTMLImageElement): void;
  /** The source failed to load; the image on show (if any) stays. */
  onError(): void;
}

export function useCanvasImage(source: string | null, events: CanvasImageEvents): ShownImage | null {
  const [shown, setShown] = useState<ShownImage | null>(null);
  // The load under way, if any.
  const loading = useRef<{ source: string; generation: number } | null>(null);
  const generation = useRef(0);

  const loaded = useEffectEvent((image: HTMLImageElement, from: string) => {
    setShown({ image, source: from });
    events.onLoad(image);
  });
  const failed = useEffectEvent(() => events.onError());

  useEffect(() => {
    if (!source || shown?.source === source) {
      // Back to the image on show (or to none): a load of another source is dropped.
      if (loading.current) generation.current++;
      loading.current = null;
      return;
    }
    if (loading.current?.source === source) return;
    const mine = ++generation.current;
    loading.current = { source, generation: mine };
    loadImageElement(source).then(
      (image) => {
        if (generation.current !== mine) {
          canvasLog.staleLoad(mine, generation.current);
          return;
        }
        loading.current = null;
        loaded(image, source);
      },
      () => {
        if (generation.current !== mine) {
          canvasLog.staleLoadError();
          return;
        }
        canvasLog.loadFailed();
        loading.current = null;
        failed();
      },
    );
  }, [source, shown]);

  // Loads that end after the canvas has gone are dropped.
  useEffect(
    () => () => {
      generation.current++;
      loading.current = null;
    },
    [],
  );

  return shown;
}

// The canvas's image-processing hook: decodes the selected photo's preview
// once into a base Mat and renders adjustments from it for display.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { loadPreviewImage } from '../library/thumbnailCache';
import type { FrameSizeSelection, MatBoardSelection } from '../model/frame';
import type { Adjustments, AdjustmentsChangeOptions, PhotoItem } from '../model/photo';
import type { PrintSettings } from '../model/print';
import { applyImageAdjustments, computeAutoEnhance } from './algorithms';
import { DEFAULT_ADJUSTMENTS, adjustmentsEqual, isZeroAdjustments } from './editState';
import { MatSlot, withMats } from './matScope';
import {
  checkImageLibraryReady,
  createLogger,
  errorMessage,
  imageToMat,
  loadImageElement,
  loadImageLibrary,
  matToDataURL,
  type Mat,
} from './opencv';

export {
  DEFAULT_ADJUSTMENTS,
  adjustmentsEqual,
  applyGeometry,
  applyGeometryToPreview,
  cropRectToPixels,
  effectiveCrop,
  getTotalRotation,
  hasGeometryEdits,
  isZeroAdjustments,
} from './editState';

export type AdjustmentsChangeCallback = (adjustments: Adjustments, options?: AdjustmentsChangeOptions) => void;

export interface ImageProcessing {
  isImageLibraryReady: boolean;
  isProcessing: boolean;
  processedImageUrl: string | null;
  currentAdjustments: Adjustments;
  isAutoEnhanced: boolean;
  applyAdjustments: (adjustments: Adjustments) => void;
  autoEnhance: () => Promise<void>;
  restoreAutoEnhance: () => void;
}

export const PREVIEW_QUALITY = 0.92;
const logger = createLogger('ImageProcessing');

interface PreviewContext {
  printSettings?: PrintSettings | null;
  selectedFrameSize?: FrameSizeSelection | null;
  selectedMatBoard?: MatBoardSelection | null;
  selectedMatWidth?: number | null;
}

export interface ImageProcessingOptions extends PreviewContext {
  /** The photo shown, or none. */
  photo: PhotoItem | null | undefined;
  /** Told every adjustment rendered (see AdjustmentsChangeCallback). */
  onAdjustmentsChange?: AdjustmentsChangeCallback | null;
  /** Told the texts the operator should see. */
  onError?: ((message: string) => void) | null;
}

export function useImageProcessing(options: ImageProcessingOptions): ImageProcessing {
  const { photo, onAdjustmentsChange, printSettings, selectedFrameSize, selectedMatBoard, selectedMatWidth, onError } = options;
  // A library that has loaded already counts at once, so a photo is not loaded twice.
  const [isImageLibraryReady, setImageLibraryReady] = useState(checkImageLibraryReady);
  const [isProcessing, setIsProcessing] = useState(false);
  const [processedImageUrl, setProcessedImageUrlState] = useState<string | null>(null);
  const [currentAdjustments, setCurrentAdjustmentsState] = useState<Adjustments>(DEFAULT_ADJUSTMENTS);
  const [isAutoEnhanced, setIsAutoEnhanced] = useState(false);

  const baseUrlRef = useRef<string | null>(null);
  const [baseMat] = useState(() => new MatSlot());
  const generationRef = useRef(0);
  const lastKeyRef = useRef<string | null>(null);
  const disposedRef = useRef(false);
  const rebuildRef = useRef<{ url: string; promise: Promise<Mat | null> } | null>(null);
  const shownRef = useRef<{ url: string | null; adjustments: Adjustments }>({ url: null, adjustments: DEFAULT_ADJUSTMENTS });
  const onChangeRef = useRef(onAdjustmentsChange);
  const onErrorRef = useRef(onError);
  const contextRef = useRef<PreviewContext>({ printSettings, selectedFrameSize, selectedMatBoard, selectedMatWidth });
  const renderRef = useRef<(adjustments: Adjustments, options?: AdjustmentsChangeOptions) => boolean>(() => false);

  useLayoutEffect(() => {
    onChangeRef.current = onAdjustmentsChange;
    onErrorRef.current = onError;
    contextRef.current = { printSettings, selectedFrameSize, selectedMatBoard, selectedMatWidth };
  });

  const show = useCallback((url: string | null, adjustments: Adjustments) => {
    shownRef.current = { url, adjustments };
    setProcessedImageUrlState(url);
    setCurrentAdjustmentsState(adjustments);
  }, []);

  // Lifetime: on the way out, free the base Mat and let late answers find the hook gone.
  useEffect(() => {
    disposedRef.current = false;
    return () => {
      disposedRef.current = true;
      lastKeyRef.current = null;
      baseMat.clear();
    };
  }, [baseMat]);

  useEffect(() => {
    let active = true;
    loadImageLibrary().then(
      () => {
        if (active) setImageLibraryReady(true);
      },
      () => {},
    );
    return () => {
      active = false;
    };
  }, []);

  const photoId = photo?.id;
  const photoUrl = photo?.dataUrl;
  const photoRef = useRef(photo);
  useLayoutEffect(() => {
    photoRef.current = photo;
  });

  useEffect(() => {
    const current = photoRef.current;
    if (!current) {
      generationRef.current++;
      baseMat.clear();
      baseUrlRef.current = null;
      lastKeyRef.current = null;
      show(null, DEFAULT_ADJUSTMENTS);
      setIsAutoEnhanced(false);
      setIsProcessing(false);
      return;
    }
    const key = `${current.id}\n${current.dataUrl}\n${isImageLibraryReady}`;
    if (key === lastKeyRef.current) return;
    lastKeyRef.current = key;
    const generation = ++generationRef.current;
    const stale = () => disposedRef.current || generation !== generationRef.current;
    setIsProcessing(true);
    void (async () => {
      try {
        const answer = await loadPreviewImage({ photo: current, ...contextRef.current });
        if (stale()) return;
        if (!answer.success || !answer.imageUrl || !answer.image) throw new Error(answer.error || 'Failed to load image');
        const image = answer.image;
        baseMat.set(checkImageLibraryReady() ? imageToMat(image) : null);
        baseUrlRef.current = answer.imageUrl;
        show(answer.imageUrl, DEFAULT_ADJUSTMENTS);
        setIsAutoEnhanced(current.operationState?.autoEnhance ?? false);
        setIsProcessing(false);
      } catch (error) {
        if (stale()) return;
        const message = errorMessage(error) || 'Unknown error occurred';
        logger.error('Failed to load base image:', message);
        setIsProcessing(false);
        onErrorRef.current?.(`Failed to load image: ${message}. Please try selecting the photo again.`);
      }
    })();
  }, [photoId, photoUrl, isImageLibraryReady, show, baseMat]);

  // The base Mat, rebuilt from the base URL when missing. Concurrent callers share one rebuild.
  const ensureBaseMat = useCallback((): Promise<Mat | null> => {
    const held = baseMat.get();
    if (held) return Promise.resolve(held);
    const url = baseUrlRef.current;
    if (!url || !checkImageLibraryReady() || disposedRef.current) return Promise.resolve(null);
    const pending = rebuildRef.current;
    if (pending && pending.url === url) return pending.promise;
    const rebuild = (async (): Promise<Mat | null> => {
      try {
        const image = await loadImageElement(url);
        if (disposedRef.current || baseUrlRef.current !== url) return null;
        if (!baseMat.get()) baseMat.set(imageToMat(image));
        return baseMat.get();
      } catch (error) {
        logger.error('Failed to rebuild base Mat:', error);
        return null;
      }
    })();
    const entry = { url, promise: rebuild };
    rebuildRef.current = entry;
    void rebuild.finally(() => {
      if (rebuildRef.current === entry) rebuildRef.current = null;
    });
    return rebuild;
  }, [baseMat]);

  const renderAdjustments = useCallback(
    (adjustments: Adjustments, options?: AdjustmentsChangeOptions): boolean => {
      const baseUrl = baseUrlRef.current;
      if (!baseUrl || disposedRef.current) return false;
      if (isZeroAdjustments(adjustments)) {
        show(baseUrl, DEFAULT_ADJUSTMENTS);
        setIsProcessing(false);
        if (options?.autoEnhance !== undefined) setIsAutoEnhanced(options.autoEnhance);
        onChangeRef.current?.({ ...DEFAULT_ADJUSTMENTS }, options);
        return true;
      }
      const base = baseMat.get();
      if (!checkImageLibraryReady() || !base) {
        void ensureBaseMat().then((mat) => {
          if (disposedRef.current) return;
          if (mat) renderRef.current(adjustments, options);
          else setIsProcessing(false);
        });
        return false;
      }
      try {
        const url = withMats((mats) => matToDataURL(mats.own(applyImageAdjustments(base, adjustments)), 'image/jpeg', PREVIEW_QUALITY));
        if (!url || !url.startsWith('data:image')) throw new Error('Generated invalid image data');
        show(url, { ...adjustments });
        setIsProcessing(false);
        if (options?.autoEnhance !== undefined) setIsAutoEnhanced(options.autoEnhance);
        onChangeRef.current?.({ ...adjustments }, options);
        return true;
      } catch (error) {
        logger.error('applyAdjustments failed, keeping previous image:', error);
        setIsProcessing(false);
        return false;
      }
    },
    [baseMat, ensureBaseMat, show],
  );
  useLayoutEffect(() => {
    renderRef.current = renderAdjustments;
  });

  const applyAdjustments = useCallback(
    (adjustments: Adjustments) => {
      if (!baseUrlRef.current) return;
      const shown = shownRef.current;
      if (shown.url && adjustmentsEqual(adjustments, shown.adjustments)) return;
      setIsProcessing(true);
      renderAdjustments(adjustments);
    },
    [renderAdjustments],
  );

  const autoEnhance = useCallback(async () => {
    setIsProcessing(true);
    const base = await ensureBaseMat();
    if (disposedRef.current) return;
    if (!base) {
      setIsProcessing(false);
      onErrorRef.current?.(
        checkImageLibraryReady()
          ? 'No image is loaded for enhancement. Please select the photo again.'
          : 'Image Library is not ready. Please wait for initialization to complete.',
      );
      return;
    }
    try {
      const adjustments = computeAutoEnhance(base);
      if (!renderAdjustments(adjustments, { autoEnhance: true })) throw new Error('Failed to render enhanced image');
    } catch (error) {
      logger.error('Auto enhance failed:', error);
      setIsProcessing(false);
      onErrorRef.current?.('Auto enhancement failed. Please try again or use manual adjustments.');
    }
  }, [ensureBaseMat, renderAdjustments]);

  const restoreAutoEnhance = useCallback(() => {
    setIsProcessing(true);
    renderAdjustments(DEFAULT_ADJUSTMENTS, { autoEnhance: false });
  }, [renderAdjustments]);

  return {
    isImageLibraryReady,
    isProcessing,
    processedImageUrl,
    currentAdjustments,
    isAutoEnhanced,
    applyAdjustments,
    autoEnhance,
    restoreAutoEnhance,
  };
}

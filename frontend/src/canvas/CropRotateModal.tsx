import { Repeat2, RotateCcw, RotateCw } from 'lucide-react';
import { useEffect, useEffectEvent, useRef, useState } from 'react';
import ReactCrop, { type Crop, type PixelCrop } from 'react-image-crop';
import { hasGeometryEdits } from '../image/editState';
import { loadImageElement, releaseCanvas } from '../image/opencv';
import { thumbnailCache } from '../library/thumbnailCache';
import { normalizeAngle } from '../model/angles';
import type { FrameSizeSelection } from '../model/frame';
import type { CropRect, PhotoItem } from '../model/photo';
import { cn } from '../ui/cn';
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Tooltip } from '../ui/Tooltip';
import {
  angleFromSlider,
  applyRegion,
  ASPECT_PRESETS,
  cropRectFromRegion,
  defaultCrop,
  frameAspect,
  frameSizeKey,
  previewRegion,
  previewSize,
  sliderParts,
  storedCropToPercent,
  toggledKey,
  toPixelCrop,
  turnedSize,
} from './cropMath';

export interface CropRotateModalProps {
  photo: PhotoItem;
  isOpen: boolean;
  onClose: () => void;
  onCrop: (dataUrl: string, cropRect: CropRect) => void;
  selectedFrameSize: Pick<FrameSizeSelection, 'name' | 'width_inches' | 'height_inches'> | null | undefined;
  isLandscapeMode?: boolean;
}

const JPEG_QUALITY = 0.92;
const MAX_SHOWN = 400;

/** The image drawn turned clockwise by `angle` into its bounding box, white where it does not reach. */
export function rotateImageToCanvas(image: HTMLImageElement, angle: number): HTMLCanvasElement {
  const w = image.naturalWidth || image.width;
  const h = image.naturalHeight || image.height;
  const a = normalizeAngle(angle);
  const size = turnedSize(w, h, a);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('Cannot get canvas context');
  if (a === 0) {
    ctx.drawImage(image, 0, 0, w, h);
    return canvas;
  }
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, size.width, size.height);
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.translate(size.width / 2, size.height / 2);
  ctx.rotate((a * Math.PI) / 180);
  ctx.drawImage(image, -w / 2, -h / 2, w, h);
  return canvas;
}

/**
 * The photo as it was imported: its large preview, else its small thumbnail,
 * else a data URL that carries no crop or rotation. Never the cropped preview.
 */
async function loadOriginalPicture(photo: PhotoItem): Promise<HTMLImageElement> {
  let url: string | null = null;
  try {
    url = await thumbnailCache.ensureLargeThumbnail(photo);
  } catch {
    url = null;
  }
  if (!url && photo.thumbnail_path) url = await thumbnailCache.getThumbnailFromFile(photo.thumbnail_path);
  if (!url && photo.originalDataUrl?.startsWith('data:')) url = photo.originalDataUrl;
  if (!url && photo.dataUrl?.startsWith('data:') && !hasGeometryEdits(photo.operationState)) url = photo.dataUrl;
  if (!url) throw new Error('No image data available');
  return loadImageElement(url);
}

/**
 * The picture's size on screen, unrounded: the element's width and height attributes are whole pixels,
 * and a 1500×1000 picture shown at 400 × 266.67 would otherwise scale x and y by different factors.
 */
function displayedSize(img: HTMLImageElement | null): { width: number; height: number } {
  if (!img) return { width: 0, height: 0 };
  const box = img.getBoundingClientRect();
  return box.width > 0 && box.height > 0 ? { width: box.width, height: box.height } : { width: img.width, height: img.height };
}

function initialChoice(photo: PhotoItem, frame: CropRotateModalProps['selectedFrameSize'], isLandscapeMode: boolean) {
  const stored = photo.operationState?.cropRect;
  const landscape = typeof stored?.rotated === 'boolean' ? stored.rotated : isLandscapeMode;
  let aspect: number | null = null;
  let key = 'free';
  if (!stored && frame) {
    aspect = frameAspect(frame, landscape);
    if (aspect !== null) key = frameSizeKey(frame, landscape);
  }
  return {
    angle: normalizeAngle((photo.operationState?.rotation ?? 0) + (stored?.rotate ?? 0)),
    landscape,
    aspect,
    key,
    pending: stored ?? null,
  };
}

const CHIP = 'px-2.5 py-1 text-xs rounded transition-colors';
const chipLook = (selected: boolean) => (selected ? 'bg-theme-blue text-white' : 'bg-gray-100 text-gray-700 hover:bg-gray-200');

export function CropRotateModal({ photo, isOpen, onClose, onCrop, selectedFrameSize, isLandscapeMode = false }: CropRotateModalProps) {
  const [initial] = useState(() => initialChoice(photo, selectedFrameSize, isLandscapeMode));
  const [angle, setAngle] = useState(initial.angle);
  const [aspect, setAspect] = useState<number | null>(initial.aspect);
  const [selectedKey, setSelectedKey] = useState(initial.key);
  const [landscape, setLandscape] = useState(initial.landscape);
  const [crop, setCrop] = useState<Crop | null>(null);
  const [completedCrop, setCompletedCrop] = useState<PixelCrop | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [turnedUrl, setTurnedUrl] = useState<string | null>(null);

  const sourceRef = useRef<HTMLImageElement | null>(null);
  const turnedRef = useRef<HTMLCanvasElement | null>(null);
  const pendingRef = useRef<CropRect | null>(initial.pending);
  const shownRef = useRef<HTMLImageElement | null>(null);
  const previewRef = useRef<HTMLCanvasElement | null>(null);

  const turn = (a: number) => {
    const source = sourceRef.current;
    if (!source) return;
    const canvas = rotateImageToCanvas(source, a);
    releaseCanvas(turnedRef.current);
    turnedRef.current = canvas;
    setTurnedUrl(canvas.toDataURL('image/jpeg', JPEG_QUALITY));
    const pending = pendingRef.current;
    pendingRef.current = null;
    setCrop(storedCropToPercent(pending));
    setCompletedCrop(null);
  };

  const onSourceLoaded = useEffectEvent((image: HTMLImageElement) => {
    sourceRef.current = image;
    setLoading(false);
    turn(angle);
  });

  // Load the original picture once per opening; a late answer after closing is dropped.
  useEffect(() => {
    if (!isOpen) return;
    let disposed = false;
    loadOriginalPicture(photo)
      .then((image) => {
        if (!disposed) onSourceLoaded(image);
      })
      .catch((error: unknown) => {
        if (disposed) return;
        setLoadError(error instanceof Error && error.message ? error.message : 'Failed to load image');
        setLoading(false);
      });
    return () => {
      disposed = true;
    };
  }, [isOpen, photo]);
  useEffect(
    () => () => {
      releaseCanvas(turnedRef.current);
      turnedRef.current = null;
    },
    [],
  );

  const shownSize = () => displayedSize(shownRef.current);
  const pixelCrop = (): PixelCrop | null => {
    const s = shownSize();
    return toPixelCrop(crop, s.width, s.height) ?? completedCrop;
  };

  // Live preview of the cropped region.
  useEffect(() => {
    const canvas = previewRef.current;
    const turned = turnedRef.current;
    if (!canvas || !turned || !turnedUrl) return;
    const s = displayedSize(shownRef.current);
    const region = previewRegion(toPixelCrop(crop, s.width, s.height) ?? completedCrop, s, turned);
    const size = previewSize(region);
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(turned, region.x, region.y, region.width, region.height, 0, 0, size.width, size.height);
  }, [crop, completedCrop, turnedUrl]);

  const setAngleAndTurn = (a: number) => {
    const next = normalizeAngle(a);
    setAngle(next);
    if (next !== angle) turn(next);
  };

  const changeAspect = (next: number | null, key: string) => {
    setSelectedKey(key);
    setAspect(next);
    if (next === null || next === aspect) return;
    const s = shownSize();
    if (!(s.width > 0) || !(s.height > 0)) return;
    const c = defaultCrop(next, s.width, s.height);
    setCrop(c);
    setCompletedCrop(toPixelCrop(c, s.width, s.height));
  };

  const toggleOrientation = () => {
    const flipped = !landscape;
    setLandscape(flipped);
    const next = aspect !== null && aspect !== 0 ? 1 / aspect : aspect;
    changeAspect(next, toggledKey(selectedKey));
  };

  const onImageLoad = () => {
    const s = shownSize();
    if (!(s.width > 0) || !(s.height > 0)) return;
    if (crop) {
      setCompletedCrop(toPixelCrop(crop, s.width, s.height));
      return;
    }
    const c = defaultCrop(aspect, s.width, s.height);
    setCrop(c);
    setCompletedCrop(toPixelCrop(c, s.width, s.height));
  };

  const apply = () => {
    const turned = turnedRef.current;
    if (!turned) return;
    const region = applyRegion(pixelCrop(), shownSize(), turned);
    if (!region) return;
    const out = document.createElement('canvas');
    out.width = region.width;
    out.height = region.height;
    const ctx = out.getContext('2d');
    if (!ctx) return;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(turned, region.x, region.y, region.width, region.height, 0, 0, region.width, region.height);
    const dataUrl = out.toDataURL('image/jpeg', JPEG_QUALITY);
    releaseCanvas(out);
    onCrop(dataUrl, cropRectFromRegion(region, turned, angle));
    onClose();
  };

  const frameRatio = frameAspect(selectedFrameSize, landscape);
  const showFrameButton = !!selectedFrameSize && frameRatio !== null && frameSizeKey(selectedFrameSize, landscape) === 'custom';
  const { value: sliderValue } = sliderParts(angle);
  const ready = !!turnedUrl;

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent width="700px" autoHeight draggable onClose={onClose}>
        <DialogHeader>
          <DialogTitle>Crop &amp; Rotate</DialogTitle>
        </DialogHeader>
        <DialogBody className="p-6">
          <div className="flex flex-wrap items-center gap-2 mb-4">
            <button type="button" className={cn(CHIP, chipLook(selectedKey === 'free'))} onClick={() => changeAspect(null, 'free')}>
              Free
            </button>
            <div className="w-px h-6 bg-theme-border" />
            <button type="button" className={cn(CHIP, chipLook(selectedKey === '1:1'))} onClick={() => changeAspect(1, '1:1')}>
              1:1
            </button>
            {ASPECT_PRESETS.map((p) => {
              const label = landscape ? p.landscape : p.portrait;
              return (
                <button
                  key={p.portrait}
                  type="button"
                  className={cn(CHIP, chipLook(selectedKey === label))}
                  onClick={() => changeAspect(landscape ? p.h / p.w : p.w / p.h, label)}
                >
                  {label}
                </button>
              );
            })}
            {showFrameButton && (
              <Tooltip content="Match selected frame size">
                <button
                  type="button"
                  className={cn(CHIP, chipLook(selectedKey === 'custom'))}
                  onClick={() => changeAspect(frameRatio, 'custom')}
                >
                  {selectedFrameSize?.name}
                </button>
              </Tooltip>
            )}
            <div className="w-px h-6 bg-theme-border" />
            <Tooltip content="Toggle ratio orientation (portrait / landscape)">
              <button
                type="button"
                className={cn(CHIP, 'flex items-center gap-1', landscape ? 'bg-green-500 text-white' : 'bg-gray-100 text-gray-700 hover:bg-gray-200')}
                onClick={toggleOrientation}
              >
                <Repeat2 size={14} />
                {landscape ? 'Landscape' : 'Portrait'}
              </button>
            </Tooltip>
          </div>

          <div className="flex gap-4">
            <div className="flex-1 min-h-[300px] max-w-[400px] flex items-center justify-center">
              {turnedUrl ? (
                <ReactCrop
                  crop={crop ?? undefined}
                  onChange={(c) => setCrop(c)}
                  onComplete={(c) => setCompletedCrop(c)}
                  aspect={aspect ?? undefined}
                  minWidth={20}
                  minHeight={20}
                >
                  <img
                    ref={shownRef}
                    src={turnedUrl}
                    alt="Crop me"
                    onLoad={onImageLoad}
                    style={{ maxWidth: MAX_SHOWN, maxHeight: MAX_SHOWN, display: 'block' }}
                  />
                </ReactCrop>
              ) : (
                <div className="w-full h-64 bg-gray-100 rounded flex flex-col items-center justify-center text-gray-500 text-sm">
                  {loading ? (
                    <span>Loading image…</span>
                  ) : (
                    <>
                      <span>No image available</span>
                      <span className="mt-1 text-xs">{loadError ?? 'Please select a valid image'}</span>
                    </>
                  )}
                </div>
              )}
            </div>
            <div className="w-48 flex-shrink-0">
              <div className="border border-gray-200 bg-gray-50 rounded min-h-[200px] p-2 flex items-start justify-end">
                <canvas
                  ref={previewRef}
                  data-testid="crop-preview"
                  className={cn(!ready && 'hidden')}
                  style={{ maxHeight: 200, maxWidth: '100%', objectFit: 'contain' }}
                />
              </div>
            </div>
          </div>

          <div className="flex items-center gap-3 mt-4 pt-4 border-t border-gray-200 text-sm">
            <span className="text-gray-700">Rotate:</span>
            <Tooltip content="Rotate 90° counter-clockwise">
              <button
                type="button"
                aria-label="Rotate 90° counter-clockwise"
                className="p-1.5 rounded border border-theme-button hover:bg-theme-gray disabled:opacity-50"
                disabled={!ready}
                onClick={() => setAngleAndTurn(angle - 90)}
              >
                <RotateCcw size={16} />
              </button>
            </Tooltip>
            <Tooltip content="Rotate 90° clockwise">
              <button
                type="button"
                aria-label="Rotate 90° clockwise"
                className="p-1.5 rounded border border-theme-button hover:bg-theme-gray disabled:opacity-50"
                disabled={!ready}
                onClick={() => setAngleAndTurn(angle + 90)}
              >
                <RotateCw size={16} />
              </button>
            </Tooltip>
            <input
              type="range"
              aria-label="Fine angle"
              className="w-24"
              min={-45}
              max={45}
              step={1}
              value={sliderValue}
              disabled={!ready}
              onChange={(e) => setAngleAndTurn(angleFromSlider(angle, Number(e.target.value)))}
            />
            <span className="w-10 text-gray-700">{angle}°</span>
            {angle !== 0 && (
              <button type="button" className="text-xs text-theme-blue hover:underline" onClick={() => setAngleAndTurn(0)}>
                Reset
              </button>
            )}
          </div>
        </DialogBody>
        <DialogFooter className="border-t border-gray-200">
          <button type="button" className="px-4 py-2 text-sm rounded-md border border-gray-300 text-gray-700 hover:bg-gray-50" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            className="px-4 py-2 text-sm rounded-md bg-theme-blue text-white hover:bg-blue-600 disabled:opacity-50 disabled:cursor-not-allowed"
            disabled={(!crop && !completedCrop) || !ready}
            onClick={apply}
          >
            Apply
          </button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

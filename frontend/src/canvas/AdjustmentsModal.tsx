import { Check, RotateCcw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { FrameSizeSelection, MatBoardSelection } from '../model/frame';
import type { Adjustments, PhotoItem } from '../model/photo';
import type { PrintSettings } from '../model/print';
import { applyImageAdjustments } from '../image/algorithms';
import { MatSlot, withMats } from '../image/matScope';
import { checkImageLibraryReady, imageToMat, loadImageElement, matToDataURL, resizeToMaxSide } from '../image/opencv';
import { loadPreviewImage, thumbnailCache } from '../library/thumbnailCache';
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../ui/Dialog';

export interface AdjustmentsModalProps {
  photo: PhotoItem | null;
  isOpen: boolean;
  onClose: () => void;
  onApply: (adjustments: Adjustments) => void;
  printSettings?: Partial<PrintSettings>;
  selectedFrameSize?: FrameSizeSelection | null;
  selectedMatBoard?: MatBoardSelection | null;
  selectedMatWidth?: number | null;
}

const PREVIEW_MAX_SIDE = 1024;
const ZERO: Adjustments = { brightness: 0, contrast: 0, saturation: 0 };

function startingValues(photo: PhotoItem | null, settings: Partial<PrintSettings> | undefined): Adjustments {
  const stored = photo?.operationState?.adjustments;
  if (stored) return { ...stored };
  if (settings) {
    return { brightness: settings.brightness ?? 0, contrast: settings.contrast ?? 0, saturation: settings.saturation ?? 0 };
  }
  return { ...ZERO };
}

const SLIDERS: Array<{ key: keyof Adjustments; label: string }> = [
  { key: 'brightness', label: 'Brightness' },
  { key: 'contrast', label: 'Contrast' },
  { key: 'saturation', label: 'Saturation' },
];

export function AdjustmentsModal(props: AdjustmentsModalProps) {
  const { photo, isOpen, onClose, onApply, printSettings, selectedFrameSize, selectedMatBoard, selectedMatWidth } = props;
  const [adjustments, setAdjustments] = useState<Adjustments>(() => startingValues(photo, printSettings));
  const [preview, setPreview] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);
  const [loading, setLoading] = useState(false);
  const [wasOpen, setWasOpen] = useState(false);

  // The photo scaled to at most 1024 pixels: every rendering starts from it.
  const [previewMat] = useState(() => new MatSlot());
  const adjustmentsRef = useRef(adjustments);
  useEffect(() => {
    adjustmentsRef.current = adjustments;
  });

  // Opening: the starting values, the photo's own preview until it is prepared.
  if (isOpen !== wasOpen) {
    setWasOpen(isOpen);
    if (isOpen) {
      setAdjustments(startingValues(photo, printSettings));
      setPreview(photo?.dataUrl || null);
      setLoading(true);
    }
  }

  const fallback = () => photo?.dataUrl || null;

  const render = (values: Adjustments) => {
    const base = previewMat.get();
    if (!checkImageLibraryReady() || !base) {
      setPreview(fallback());
      return;
    }
    setApplying(true);
    try {
      if (values.brightness === 0 && values.contrast === 0 && values.saturation === 0) {
        try {
          setPreview(matToDataURL(base));
        } catch (error) {
          console.error('AdjustmentsModal: Error displaying original thumbnail:', error);
          setPreview(fallback());
        }
        return;
      }
      try {
        // The adjustment leaves its input as it is: no copy of the preview Mat is needed.
        setPreview(withMats((mats) => matToDataURL(mats.own(applyImageAdjustments(base, values)))));
      } catch (error) {
        console.error('AdjustmentsModal: Error during adjustment processing:', error);
        setPreview(fallback());
      }
    } catch (error) {
      console.error('AdjustmentsModal: Failed to apply adjustments:', error);
      setPreview(fallback());
    } finally {
      setApplying(false);
    }
  };
  const renderRef = useRef(render);
  useEffect(() => {
    renderRef.current = render;
  });

  // Preparing the photo: its decoded preview as a Mat and a copy of at most 1024 pixels.
  useEffect(() => {
    if (!isOpen || !photo) return;
    let disposed = false;
    previewMat.clear();
    const done = (url: string | null) => {
      if (disposed) return;
      setPreview(url);
      setLoading(false);
    };
    (async () => {
      const answer = await loadPreviewImage({ photo, printSettings, selectedFrameSize, selectedMatBoard, selectedMatWidth });
      if (disposed) return;
      if (!answer.success) {
        console.error('AdjustmentsModal: Image loading failed:', answer.error);
        done(photo.dataUrl || null);
        return;
      }
      let url = photo.dataUrl;
      if (!url && photo.thumbnail_path) url = (await thumbnailCache.getThumbnailFromFile(photo.thumbnail_path).catch(() => null)) ?? '';
      // The preview answer has the picture decoded already when it is the same one.
      const image = answer.image && answer.imageUrl === url ? answer.image : await loadImageElement(url);
      if (disposed) return;
      if (!checkImageLibraryReady()) {
        done(photo.dataUrl || null);
        return;
      }
      try {
        // The decoded photo is needed only to make the preview Mat.
        previewMat.set(withMats((mats) => resizeToMaxSide(mats.own(imageToMat(image)), PREVIEW_MAX_SIDE)));
        setLoading(false);
        renderRef.current(adjustmentsRef.current);
      } catch (error) {
        console.error('Failed to load image to Image Library:', error);
        done(photo.dataUrl || null);
      }
    })().catch((error: unknown) => {
      console.error('AdjustmentsModal: Failed to load image:', error);
      done(photo.dataUrl || null);
    });
    return () => {
      disposed = true;
    };
  }, [isOpen, photo, printSettings, selectedFrameSize, selectedMatBoard, selectedMatWidth, previewMat]);

  // The preview Mat goes with the dialog.
  useEffect(() => () => previewMat.clear(), [previewMat]);

  if (!isOpen || !photo) return null;

  const onSlider = (key: keyof Adjustments, value: string) => {
    const next = { ...adjustments, [key]: Math.trunc(Number(value)) || 0 };
    setAdjustments(next);
    render(next);
  };

  const onReset = () => {
    if (loading) return;
    setAdjustments({ ...ZERO });
    const base = previewMat.get();
    if (!base) {
      setPreview(fallback());
      return;
    }
    try {
      setPreview(matToDataURL(base));
    } catch (error) {
      console.error('Failed to reset preview:', error);
      setPreview(fallback());
    }
  };

  const onApplyClick = () => {
    onApply({ ...adjustments });
    onClose();
  };

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent width="800px" autoHeight draggable onClose={onClose}>
        <DialogHeader>
          <DialogTitle>Image Adjustments</DialogTitle>
        </DialogHeader>
        <DialogBody>
          <div className="flex">
            <div className="flex-1 p-4">
              <h4 className="text-sm font-medium text-gray-700 mb-2">Preview</h4>
              <div className="bg-gray-100 rounded-lg flex items-center justify-center min-h-[300px]">
                {preview ? (
                  <img src={preview} alt="Preview" className="max-w-[300px] max-h-[300px] object-contain" />
                ) : (
                  <span className="text-sm text-gray-500">{applying ? 'Applying adjustments...' : 'No preview available'}</span>
                )}
              </div>
            </div>
            <div className="flex-1 p-4 border-l border-gray-200">
              <h4 className="text-sm font-medium text-gray-700 mb-4">Adjustments</h4>
              <div className="space-y-6">
                {SLIDERS.map(({ key, label }) => (
                  <div key={key}>
                    <div className="flex justify-between text-sm mb-2">
                      <label htmlFor={`adjust-${key}`} className="text-gray-700">
                        {label}
                      </label>
                      <span className="text-gray-500">{adjustments[key]}</span>
                    </div>
                    <input
                      id={`adjust-${key}`}
                      type="range"
                      min={-100}
                      max={100}
                      step={1}
                      value={adjustments[key]}
                      className="w-full"
                      onChange={(e) => onSlider(key, e.target.value)}
                    />
                  </div>
                ))}
              </div>
            </div>
          </div>
        </DialogBody>
        <DialogFooter className="border-t border-gray-200">
          <button
            type="button"
            className="flex items-center gap-1.5 px-4 py-2 text-sm rounded-md border border-gray-300 text-gray-700 hover:bg-gray-50"
            onClick={onReset}
          >
            <RotateCcw size={14} />
            Reset
          </button>
          <button
            type="button"
            className="flex items-center gap-1.5 px-4 py-2 text-sm rounded-md bg-theme-blue text-white hover:bg-blue-600"
            onClick={onApplyClick}
          >
            <Check size={14} />
            Apply
          </button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

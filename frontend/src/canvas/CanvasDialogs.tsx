// The canvas's three dialogs: crop and rotate, adjustments (both only with a photo), and
// the reset confirmation.
import type { FrameSizeSelection, MatBoardSelection } from '../model/frame';
import type { Adjustments, CropRect, PhotoItem } from '../model/photo';
import type { PrintSettings } from '../model/print';
import { AdjustmentsModal } from './AdjustmentsModal';
import { CropRotateModal } from './CropRotateModal';
import { ResetPhotoDialog } from './ResetPhotoDialog';

export type CanvasDialog = 'crop' | 'adjust' | 'reset' | null;

export interface CanvasDialogsProps {
  open: CanvasDialog;
  onClose: () => void;
  photo: PhotoItem | null;
  printSettings: PrintSettings;
  selectedFrameSize: FrameSizeSelection | null;
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number | null;
  isLandscapeMode: boolean;
  onCrop: (dataUrl: string, cropRect: CropRect) => void;
  onAdjustmentsApply: (adjustments: Adjustments) => void;
  onResetConfirm: () => void;
}

export function CanvasDialogs(props: CanvasDialogsProps) {
  const { open, onClose, photo } = props;
  return (
    <>
      {photo && open === 'crop' && (
        <CropRotateModal
          photo={photo}
          isOpen
          onClose={onClose}
          onCrop={props.onCrop}
          selectedFrameSize={props.selectedFrameSize}
          isLandscapeMode={props.isLandscapeMode}
        />
      )}
      {photo && (
        <AdjustmentsModal
          photo={photo}
          isOpen={open === 'adjust'}
          onClose={onClose}
          onApply={props.onAdjustmentsApply}
          printSettings={props.printSettings}
          selectedFrameSize={props.selectedFrameSize}
          selectedMatBoard={props.selectedMatBoard}
          selectedMatWidth={props.selectedMatWidth}
        />
      )}
      <ResetPhotoDialog isOpen={open === 'reset'} onConfirm={props.onResetConfirm} onCancel={onClose} />
    </>
  );
}

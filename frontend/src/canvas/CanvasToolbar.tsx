import { Crop, RotateCcw, Settings, WandSparkles } from 'lucide-react';
import type { ReactNode } from 'react';
import type { PhotoItem } from '../model/photo';
import { cn } from '../ui/cn';
import { Select } from '../ui/Select';
import { Tooltip } from '../ui/Tooltip';
import { zoomOptions } from './geometry';

export interface CanvasToolbarProps {
  selectedPhoto: PhotoItem | null;
  canvasFitMode: string;
  onCanvasFitModeChange: (mode: string) => void;
  isProcessing: boolean;
  isEnhanceStarting: boolean;
  isAutoEnhanced: boolean;
  onCropClick: () => void;
  onAutoEnhanceClick: () => void;
  onAdjustmentsClick: () => void;
  onResetClick: () => void;
}

const BUTTON =
  'flex items-center gap-1.5 px-3 py-1.5 text-sm rounded border border-theme-button hover:bg-theme-gray disabled:opacity-50 disabled:cursor-not-allowed disabled:hover:bg-transparent';

const Separator = () => <div className="w-px h-6 bg-theme-border flex-shrink-0" />;

function withTip(tip: string | null, button: ReactNode) {
  return tip ? <Tooltip content={tip} position="bottom">{button}</Tooltip> : button;
}

export function CanvasToolbar(props: CanvasToolbarProps) {
  const { selectedPhoto, canvasFitMode, isProcessing, isEnhanceStarting, isAutoEnhanced } = props;
  const noPhoto = !selectedPhoto;
  const working = isProcessing || isEnhanceStarting;
  const editDisabled = noPhoto || working;

  let enhanceLabel = 'Auto Enhance';
  let enhanceTip = 'Intelligently enhance image for optimal print quality';
  let enhanceLook = 'border-theme-button hover:bg-theme-gray';
  if (noPhoto) {
    enhanceTip = 'No photo selected';
    enhanceLook = 'border-gray-300 text-gray-400 cursor-not-allowed';
  } else if (working) {
    enhanceLabel = 'Enhancing...';
    enhanceTip = 'Enhancing image...';
    enhanceLook = 'border-gray-300 text-gray-400 cursor-not-allowed';
  } else if (isAutoEnhanced) {
    enhanceLabel = 'Restore';
    enhanceTip = 'Restore original image';
    enhanceLook = 'border-orange-500 bg-orange-50 text-orange-700 hover:bg-orange-100';
  }

  const options = zoomOptions(canvasFitMode).map((o) => ({ value: o, label: o }));

  return (
    <div className="flex items-center gap-4 px-4 h-14 bg-white border-b border-theme-border flex-shrink-0">
      <Tooltip content="Zoom: Ctrl + scroll (Shift for finer steps), F = fit, double-click canvas = fit" position="bottom">
        {/* 88 px rather than 80: Linux's fallback sans (DejaVu) needs the room for "125%". */}
        <Select
          className="w-[88px]"
          options={options}
          value={canvasFitMode}
          onChange={props.onCanvasFitModeChange}
          placeholder="Select Zoom"
        />
      </Tooltip>
      <Separator />
      <div className="flex items-center gap-2">
        <button type="button" className={BUTTON} disabled={noPhoto || isProcessing} onClick={props.onCropClick}>
          <Crop size={14} />
          <span>Crop &amp; Rotate</span>
        </button>
        {withTip(
          enhanceTip,
          <button
            type="button"
            className={cn('flex items-center justify-center gap-1.5 px-3 py-1.5 text-sm rounded border min-w-[140px]', enhanceLook)}
            disabled={editDisabled}
            onClick={props.onAutoEnhanceClick}
          >
            <WandSparkles size={14} className={cn(working && !noPhoto && 'animate-pulse')} />
            <span className="inline-block min-w-[90px] text-center">{enhanceLabel}</span>
          </button>,
        )}
        {withTip(
          'Adjust brightness, contrast, and saturation',
          <button type="button" className={BUTTON} disabled={editDisabled} onClick={props.onAdjustmentsClick}>
            <Settings size={14} />
            <span>Adjustments</span>
          </button>,
        )}
      </div>
      <Separator />
      {withTip(
        'Reset photo to original state and clear all adjustments',
        <button
          type="button"
          className="flex items-center gap-1.5 px-3 py-1.5 text-sm rounded border border-orange-300 text-orange-700 hover:bg-orange-50 disabled:opacity-50 disabled:cursor-not-allowed disabled:hover:bg-transparent"
          disabled={editDisabled}
          onClick={props.onResetClick}
        >
          <RotateCcw size={14} />
          <span>Reset</span>
        </button>,
      )}
      <div className="flex-1" />
    </div>
  );
}

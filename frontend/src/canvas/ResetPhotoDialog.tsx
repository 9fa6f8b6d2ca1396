import { RotateCcw, X } from 'lucide-react';
import { useEscapeKey } from '../ui/useEscapeKey';

export interface ResetPhotoDialogProps {
  isOpen: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ResetPhotoDialog({ isOpen, onConfirm, onCancel }: ResetPhotoDialogProps) {
  useEscapeKey(isOpen, onCancel);
  if (!isOpen) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <div className="absolute inset-0 bg-black/50 backdrop-blur-sm" onClick={onCancel} />
      <div className="relative bg-white rounded-lg shadow-xl w-full max-w-md mx-4" role="dialog" aria-modal="true">
        <div className="flex items-center justify-between px-6 py-4 border-b border-gray-200">
          <div className="flex items-center gap-3">
            <RotateCcw size={24} className="text-orange-500" />
            <h3 className="text-lg font-semibold text-gray-900">Reset Photo</h3>
          </div>
          <button type="button" aria-label="Close" className="p-1 rounded-full text-gray-500 hover:bg-gray-100" onClick={onCancel}>
            <X size={20} />
          </button>
        </div>
        <div className="px-6 py-4 min-h-[80px]">
          <p className="text-gray-700">
            This will reset the photo to its original state and clear all adjustments, enhancements, and crop settings.
          </p>
          <p className="mt-2 text-sm text-gray-500">The photo will be reloaded from the original file. This action cannot be undone.</p>
        </div>
        <div className="flex justify-end gap-3 px-6 py-4 border-t border-gray-200">
          <button type="button" className="px-4 py-2 text-sm rounded-md bg-gray-100 text-gray-700 hover:bg-gray-200" onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className="px-4 py-2 text-sm rounded-md bg-orange-500 text-white hover:bg-orange-600" onClick={onConfirm}>
            Reset Photo
          </button>
        </div>
      </div>
    </div>
  );
}

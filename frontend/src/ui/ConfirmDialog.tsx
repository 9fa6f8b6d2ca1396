import { TriangleAlert, X } from 'lucide-react';
import { cn } from './cn';
import { useEscapeKey } from './useEscapeKey';

export type ConfirmType = 'warning' | 'danger' | 'info';

export interface ConfirmDialogProps {
  isOpen: boolean;
  title: string;
  message: string;
  confirmText?: string;
  cancelText?: string;
  onConfirm: () => void;
  onCancel: () => void;
  type?: ConfirmType;
  /** The answer is being carried out: the confirm button takes no second click. */
  isConfirming?: boolean;
}

const LOOKS: Record<string, { icon: string; button: string }> = {
  danger: { icon: 'text-red-500', button: 'bg-red-500 hover:bg-red-600 text-white' },
  info: { icon: 'text-blue-500', button: 'bg-blue-500 hover:bg-blue-600 text-white' },
  warning: { icon: 'text-yellow-500', button: 'bg-yellow-500 hover:bg-yellow-600 text-white' },
};

// A yes-or-no question. It never closes itself: every way out calls
// onCancel or onConfirm and the caller clears isOpen.
export function ConfirmDialog({
  isOpen,
  title,
  message,
  confirmText = 'Confirm',
  cancelText = 'Cancel',
  onConfirm,
  onCancel,
  type = 'warning',
  isConfirming = false,
}: ConfirmDialogProps) {
  useEscapeKey(isOpen, onCancel);
  if (!isOpen) return null;
  const look = LOOKS[type] ?? LOOKS.warning;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center">
      <div data-testid="confirm-backdrop" className="absolute inset-0 bg-black bg-opacity-50 backdrop-blur-sm" onClick={onCancel} />
      <div role="alertdialog" aria-modal="true" className="relative bg-white rounded-lg shadow-xl max-w-md w-full mx-4 transform transition-all">
        <div className="flex items-center justify-between p-4 border-b border-gray-200">
          <div className="flex items-center gap-3">
            <TriangleAlert size={24} className={look.icon} />
            <h3 className="text-lg font-semibold text-gray-900">{title}</h3>
          </div>
          <button
            type="button"
            aria-label="Close"
            onClick={onCancel}
            className="text-gray-400 hover:text-gray-600 hover:bg-gray-100 rounded-full p-1 transition-colors"
          >
            <X size={20} />
          </button>
        </div>
        <div className="p-6 min-h-[120px] flex items-center">
          <p className="text-gray-700 leading-relaxed">{message}</p>
        </div>
        <div className="flex justify-end gap-3 p-2 border-t border-gray-200">
          <button
            type="button"
            onClick={onCancel}
            className="px-4 py-2 text-gray-700 bg-gray-100 hover:bg-gray-200 rounded-lg font-medium transition-colors"
          >
            {cancelText}
          </button>
          <button
            type="button"
            onClick={onConfirm}
            disabled={isConfirming}
            className={cn('px-4 py-2 rounded-lg font-medium transition-colors', look.button)}
          >
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}

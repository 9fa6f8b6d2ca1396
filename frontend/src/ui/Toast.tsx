import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { CircleAlert, CircleCheckBig, CircleX, X, type LucideIcon } from 'lucide-react';
import { cn } from './cn';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface ToastItem {
  id: string;
  type: ToastType;
  title: string;
  message?: string;
}

export interface ToastApi {
  showToast(toast: Omit<ToastItem, 'id'>): void;
  showSuccess(title: string, message?: string): void;
  showError(title: string, message?: string): void;
  showWarning(title: string, message?: string): void;
  showInfo(title: string, message?: string): void;
  removeToast(id: string): void;
}

const ENTER_DELAY_MS = 10;
const VISIBLE_MS = 2000;
const LEAVE_MS = 300;

const ToastContext = createContext<ToastApi | null>(null);

function newToastId(): string {
  return Math.random().toString(36).slice(2, 11);
}

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<ToastItem[]>([]);

  const removeToast = useCallback((id: string) => {
    setToasts((list) => list.filter((t) => t.id !== id));
  }, []);

  const api = useMemo<ToastApi>(() => {
    const showToast = (toast: Omit<ToastItem, 'id'>) => {
      const item: ToastItem = { id: newToastId(), type: toast.type, title: toast.title, message: toast.message };
      setToasts((list) => [...list, item]);
    };
    return {
      showToast,
      showSuccess: (title, message) => showToast({ type: 'success', title, message }),
      showError: (title, message) => showToast({ type: 'error', title, message }),
      showWarning: (title, message) => showToast({ type: 'warning', title, message }),
      showInfo: (title, message) => showToast({ type: 'info', title, message }),
      removeToast,
    };
  }, [removeToast]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <ToastContainer toasts={toasts} onRemove={removeToast} />
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast must be used within a ToastProvider');
  return api;
}

export function ToastContainer({ toasts, onRemove }: { toasts: ToastItem[]; onRemove: (id: string) => void }) {
  if (toasts.length === 0) return null;
  return (
    <div className="fixed top-4 left-1/2 transform -translate-x-1/2 z-50 space-y-2">
      {toasts.map((toast) => (
        <Toast key={toast.id} toast={toast} onRemove={onRemove} />
      ))}
    </div>
  );
}

const LOOKS: Record<ToastType, { icon: LucideIcon; iconClass: string; boxClass: string }> = {
  success: { icon: CircleCheckBig, iconClass: 'text-green-500', boxClass: 'bg-green-50 border-green-200' },
  error: { icon: CircleX, iconClass: 'text-red-500', boxClass: 'bg-red-50 border-red-200' },
  warning: { icon: CircleAlert, iconClass: 'text-yellow-500', boxClass: 'bg-yellow-50 border-yellow-200' },
  info: { icon: CircleAlert, iconClass: 'text-blue-500', boxClass: 'bg-blue-50 border-blue-200' },
};
const OTHER_LOOK = { icon: CircleAlert, iconClass: 'text-gray-500', boxClass: 'bg-gray-50 border-gray-200' };

export function Toast({ toast, onRemove }: { toast: ToastItem; onRemove: (id: string) => void }) {
  const [entered, setEntered] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const removalTimers = useRef<number[]>([]);
  const onRemoveRef = useRef(onRemove);
  useEffect(() => {
    onRemoveRef.current = onRemove;
  });

  const dismiss = useCallback(() => {
    setLeaving(true);
    removalTimers.current.push(window.setTimeout(() => onRemoveRef.current(toast.id), LEAVE_MS));
  }, [toast.id]);

  useEffect(() => {
    const enter = window.setTimeout(() => setEntered(true), ENTER_DELAY_MS);
    const leave = window.setTimeout(dismiss, VISIBLE_MS);
    const removals = removalTimers.current;
    return () => {
      window.clearTimeout(enter);
      window.clearTimeout(leave);
      removals.forEach((t) => window.clearTimeout(t));
    };
  }, [dismiss]);

  const look = LOOKS[toast.type] ?? OTHER_LOOK;
  const Icon = look.icon;
  return (
    <div
      role="status"
      className={cn(
        'max-w-sm w-full border rounded-lg shadow-lg p-4 mb-3 cursor-default',
        'transform transition-all duration-300 ease-in-out',
        look.boxClass,
        entered && !leaving ? 'translate-y-0 opacity-100' : '-translate-y-full opacity-0',
      )}
    >
      <div className="flex items-start">
        <div className="flex-shrink-0">
          <Icon size={20} className={look.iconClass} />
        </div>
        <div className="ml-3 flex-1">
          <p className="text-sm font-medium text-gray-900">{toast.title}</p>
          {toast.message && <p className="mt-1 text-sm text-gray-600">{toast.message}</p>}
        </div>
        <div className="ml-4 flex-shrink-0 flex">
          <button
            type="button"
            aria-label="Close"
            onClick={dismiss}
            className="inline-flex text-gray-400 hover:text-gray-600 focus:outline-none focus:text-gray-600 transition-colors"
          >
            <X size={16} />
          </button>
        </div>
      </div>
    </div>
  );
}

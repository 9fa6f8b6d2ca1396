import {
  forwardRef,
  useEffect,
  useRef,
  useState,
  type CSSProperties,
  type HTMLAttributes,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
} from 'react';
import { X } from 'lucide-react';
import { cn } from './cn';
import { useEscapeKey } from './useEscapeKey';

// Modal dialogs: an overlay that dims the page, and a panel that can be dragged
// by its top edge and is brought back inside the window when the drag ends.

interface Point {
  x: number;
  y: number;
}

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  children?: ReactNode;
}

export function Dialog({ open, onOpenChange, children }: DialogProps) {
  useEscapeKey(open, () => onOpenChange(false), { stopPropagation: false });
  if (!open) return null;
  return (
    <>
      <DialogOverlay onClick={() => onOpenChange(false)} />
      {children}
    </>
  );
}

export const DialogOverlay = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(function DialogOverlay(
  { className, style, ...rest },
  ref,
) {
  return (
    <div
      ref={ref}
      data-testid="dialog-overlay"
      className={cn('fixed inset-0', className)}
      style={{ zIndex: 40, backgroundColor: 'rgba(0, 0, 0, 0.5)', ...style }}
      {...rest}
    />
  );
});
DialogOverlay.displayName = 'DialogOverlay';

export interface DialogContentProps extends Omit<HTMLAttributes<HTMLDivElement>, 'draggable'> {
  show?: boolean;
  onClose?: () => void;
  draggable?: boolean;
  initialPosition?: Point;
  width?: number | string;
  height?: number | string;
  autoHeight?: boolean;
}

function cssLength(value: number | string | undefined): string | undefined {
  if (value === undefined) return undefined;
  return typeof value === 'number' ? `${value}px` : value;
}

const HANDLE_SELECTOR = '[data-dialog-header], [data-draggable-header]';

/** Where a panel of the given size may rest: inside the window, pinned at 0 when larger. */
export function clampPanelPosition(position: Point, size: { width: number; height: number }, view: { width: number; height: number }): Point {
  return {
    x: Math.max(0, Math.min(position.x, view.width - size.width)),
    y: Math.max(0, Math.min(position.y, view.height - size.height)),
  };
}

export const DialogContent = forwardRef<HTMLDivElement, DialogContentProps>(function DialogContent(
  {
    show = true,
    onClose,
    draggable = true,
    initialPosition,
    width,
    height,
    autoHeight = false,
    className,
    children,
    style,
    ...rest
  },
  ref,
) {
  const [position, setPosition] = useState<Point | null>(initialPosition ?? null);
  const [dragging, setDragging] = useState(false);
  const [shownBefore, setShownBefore] = useState(show);
  const drag = useRef({ x: 0, y: 0, offsetX: 0, offsetY: 0 });
  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);

  // Each showing starts at the initial position (centred when there is none).
  if (show !== shownBefore) {
    setShownBefore(show);
    if (show) {
      setPosition(initialPosition ?? null);
      setDragging(false);
    }
  }

  useEffect(() => {
    if (!dragging) return;
    const body = document.body.style;
    body.cursor = 'grabbing';
    body.userSelect = 'none';
    const onMove = (event: MouseEvent) => {
      event.preventDefault();
      setPosition({ x: event.clientX - drag.current.offsetX, y: event.clientY - drag.current.offsetY });
    };
    const onUp = () => {
      setDragging(false);
      const panel = panelRef.current;
      if (!panel) return;
      const rect = panel.getBoundingClientRect();
      setPosition((p) =>
        p ? clampPanelPosition(p, rect, { width: window.innerWidth, height: window.innerHeight }) : p,
      );
    };
    document.addEventListener('mousemove', onMove);
    document.addEventListener('mouseup', onUp);
    return () => {
      document.removeEventListener('mousemove', onMove);
      document.removeEventListener('mouseup', onUp);
      body.cursor = '';
      body.userSelect = '';
    };
  }, [dragging]);

  const startDrag = (event: ReactMouseEvent<HTMLDivElement>) => {
    if (!draggable) return;
    const target = event.target as Element;
    const handle = target.closest(HANDLE_SELECTOR);
    if (!handle) return;
    const close = closeRef.current;
    if (close && close.contains(target)) return;
    if (close && handle.hasAttribute('data-draggable-header')) {
      const r = close.getBoundingClientRect();
      if (event.clientX >= r.left && event.clientX <= r.right && event.clientY >= r.top && event.clientY <= r.bottom) return;
    }
    const button = target.closest('button');
    if (button && !button.closest(HANDLE_SELECTOR)) return;
    const panel = panelRef.current;
    if (!panel) return;
    event.preventDefault();
    event.stopPropagation();
    const rect = panel.getBoundingClientRect();
    drag.current = { x: event.clientX, y: event.clientY, offsetX: event.clientX - rect.left, offsetY: event.clientY - rect.top };
    if (!position) setPosition({ x: rect.left, y: rect.top });
    setDragging(true);
  };

  if (!show) return null;

  const panelStyle: CSSProperties = {
    width: cssLength(width),
    height: cssLength(height),
    ...(autoHeight ? { maxHeight: 'calc(100vh - 40px)' } : {}),
    ...(position
      ? {
          position: 'absolute',
          left: position.x,
          top: position.y,
          transform: 'none',
          margin: 0,
          transition: dragging ? 'none' : 'all 0.2s ease-out',
          ...(autoHeight ? { alignSelf: 'flex-start' } : {}),
        }
      : {}),
    pointerEvents: 'auto',
    ...style,
  };

  return (
    <div
      ref={ref}
      className={cn('fixed inset-0 z-50', 'p-4 sm:p-0', !position && 'flex items-center justify-center', className)}
      style={{ pointerEvents: 'none' }}
    >
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        data-draggable={String(draggable)}
        className={cn(
          'w-full rounded-lg bg-white shadow-xl transform transition-all relative',
          width === undefined && 'max-w-lg',
          autoHeight && 'flex flex-col',
          draggable && 'dialog-draggable',
          className,
        )}
        style={panelStyle}
        onMouseDown={startDrag}
        {...rest}
      >
        {draggable && (
          <div
            data-draggable-header=""
            aria-hidden="true"
            className="absolute top-0 left-0 w-full cursor-grab active:cursor-grabbing select-none"
            style={{ minHeight: '4rem', zIndex: 5, cursor: dragging ? 'grabbing' : 'grab' }}
          />
        )}
        {onClose && (
          <button
            ref={closeRef}
            type="button"
            aria-label="Close"
            className="absolute right-4 top-4 rounded-full p-2 text-gray-500 hover:bg-gray-100 hover:text-gray-700 focus:outline-none focus:ring-2 focus:ring-indigo-500 z-[20]"
            onMouseDown={(event) => {
              event.stopPropagation();
              event.preventDefault();
            }}
            onClick={(event) => {
              event.stopPropagation();
              onClose();
            }}
          >
            <X size={24} strokeWidth={2} />
            <span className="sr-only">Close</span>
          </button>
        )}
        <div className="p-0 flex flex-col min-h-0">{children}</div>
      </div>
    </div>
  );
});
DialogContent.displayName = 'DialogContent';

export const DialogHeader = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(function DialogHeader(
  { className, ...rest },
  ref,
) {
  return (
    <div
      ref={ref}
      data-dialog-header=""
      className={cn(
        'flex flex-col gap-1.5 text-center sm:text-left relative z-[15]',
        'cursor-grab active:cursor-grabbing select-none pointer-events-auto',
        'px-6 pt-6 pb-4',
        className,
      )}
      {...rest}
    />
  );
});
DialogHeader.displayName = 'DialogHeader';

export const DialogFooter = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(function DialogFooter(
  { className, ...rest },
  ref,
) {
  return <div ref={ref} className={cn('flex flex-row justify-end gap-3', 'px-6 py-4', className)} {...rest} />;
});
DialogFooter.displayName = 'DialogFooter';

export const DialogTitle = forwardRef<HTMLHeadingElement, HTMLAttributes<HTMLHeadingElement>>(function DialogTitle(
  { className, ...rest },
  ref,
) {
  return <h3 ref={ref} className={cn('text-lg font-semibold leading-none tracking-tight', className)} {...rest} />;
});
DialogTitle.displayName = 'DialogTitle';

export const DialogDescription = forwardRef<HTMLParagraphElement, HTMLAttributes<HTMLParagraphElement>>(
  function DialogDescription({ className, ...rest }, ref) {
    return <p ref={ref} className={cn('text-sm text-gray-500', className)} {...rest} />;
  },
);
DialogDescription.displayName = 'DialogDescription';

export const DialogBody = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(function DialogBody(
  { className, ...rest },
  ref,
) {
  return <div ref={ref} data-testid="dialog-body" className={cn('flex-1 overflow-auto min-h-0 custom-scrollbar', className)} {...rest} />;
});
DialogBody.displayName = 'DialogBody';

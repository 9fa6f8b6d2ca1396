import { forwardRef, useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { cn } from './cn';

export type TooltipPosition = 'top' | 'bottom' | 'left' | 'right';

export interface TooltipProps {
  content: ReactNode;
  children?: ReactNode;
  position?: TooltipPosition;
  delay?: number;
  multiline?: boolean;
  maxWidth?: number;
  className?: string;
}

const GAP = 8;
const ARROW_COLOUR = '#111827';

interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

/** The point the box is placed from, 8 px beside the anchor. */
export function tooltipAnchorPoint(rect: Rect, position: TooltipPosition): { top: number; left: number } {
  const centreX = (rect.left + rect.right) / 2;
  const middleY = (rect.top + rect.bottom) / 2;
  switch (position) {
    case 'bottom':
      return { left: centreX, top: rect.bottom + GAP };
    case 'left':
      return { left: rect.left - GAP, top: middleY };
    case 'right':
      return { left: rect.right + GAP, top: middleY };
    default:
      return { left: centreX, top: rect.top - GAP };
  }
}

const BOX_SHIFT: Record<TooltipPosition, string> = {
  top: 'translate(-50%, -100%)',
  bottom: 'translate(-50%, 0)',
  left: 'translate(-100%, -50%)',
  right: 'translate(0, -50%)',
};

function arrowStyle(position: TooltipPosition): CSSProperties {
  const base: CSSProperties = { position: 'absolute', width: 0, height: 0, borderStyle: 'solid', borderWidth: 4, borderColor: 'transparent' };
  switch (position) {
    case 'bottom':
      return { ...base, bottom: '100%', left: '50%', transform: 'translateX(-50%)', borderBottomColor: ARROW_COLOUR };
    case 'left':
      return { ...base, left: '100%', top: '50%', transform: 'translateY(-50%)', borderLeftColor: ARROW_COLOUR };
    case 'right':
      return { ...base, right: '100%', top: '50%', transform: 'translateY(-50%)', borderRightColor: ARROW_COLOUR };
    default:
      return { ...base, top: '100%', left: '50%', transform: 'translateX(-50%)', borderTopColor: ARROW_COLOUR };
  }
}

// A delayed dark label beside its anchor, placed in the document body.
export const Tooltip = forwardRef<HTMLSpanElement, TooltipProps>(function Tooltip(
  { content, children, position = 'top', delay = 200, multiline = false, maxWidth = 280, className },
  ref,
) {
  const [visible, setVisible] = useState(false);
  const [point, setPoint] = useState({ top: 0, left: 0 });
  const anchorRef = useRef<HTMLSpanElement | null>(null);
  const timer = useRef<number | undefined>(undefined);

  const measure = () => {
    const anchor = anchorRef.current;
    if (anchor) setPoint(tooltipAnchorPoint(anchor.getBoundingClientRect(), position));
  };
  const measureRef = useRef(measure);
  useEffect(() => {
    measureRef.current = measure;
  });

  const show = () => {
    window.clearTimeout(timer.current);
    measure();
    timer.current = window.setTimeout(() => {
      timer.current = undefined;
      setVisible(true);
      measureRef.current();
    }, delay);
  };
  const hide = () => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    setVisible(false);
  };

  useEffect(() => () => window.clearTimeout(timer.current), []);

  useEffect(() => {
    if (!visible) return;
    const onChange = () => measureRef.current();
    window.addEventListener('scroll', onChange, true);
    window.addEventListener('resize', onChange);
    return () => {
      window.removeEventListener('scroll', onChange, true);
      window.removeEventListener('resize', onChange);
    };
  }, [visible]);

  return (
    <>
      <span
        ref={(node) => {
          anchorRef.current = node;
          if (typeof ref === 'function') ref(node);
          else if (ref) ref.current = node;
        }}
        className={cn('relative inline-block', className)}
        onMouseEnter={show}
        onMouseLeave={hide}
        onFocus={show}
        onBlur={hide}
      >
        {children}
      </span>
      {visible &&
        createPortal(
          <div
            role="tooltip"
            className={cn(
              'px-2 py-1.5 text-xs text-white bg-gray-900 rounded shadow-lg',
              multiline ? 'whitespace-normal text-left' : 'whitespace-nowrap',
            )}
            style={{
              position: 'fixed',
              top: point.top,
              left: point.left,
              transform: BOX_SHIFT[position],
              zIndex: 9999,
              pointerEvents: 'none',
              ...(multiline ? { maxWidth } : {}),
            }}
          >
            {content}
            <span style={arrowStyle(position)} />
          </div>,
          document.body,
        )}
    </>
  );
});
Tooltip.displayName = 'Tooltip';

import { DRAG_REGION_ATTRIBUTE } from '../shell';

export interface TitleBarProps {
  title: string;
  isMaximized: boolean;
  onMinimize: () => void;
  onToggleMaximize: () => void;
  onClose: () => void;
}

const BUTTON = 'flex h-8 w-8 items-center justify-center rounded cursor-pointer transition-colors';
const dragAttribute = { [DRAG_REGION_ATTRIBUTE]: '' };

// The window has no native frame: this bar moves it and holds its buttons.
export function TitleBar({ title, isMaximized, onMinimize, onToggleMaximize, onClose }: TitleBarProps) {
  return (
    <div
      className="window-drag-region flex h-10 flex-shrink-0 items-center justify-between border-b border-theme-border bg-white px-4"
      {...dragAttribute}
    >
      <h1 className="text-sm font-semibold text-theme-secondary">{title}</h1>
      <div className="window-no-drag flex items-center gap-1">
        <button type="button" title="Minimize" aria-label="Minimize" onClick={onMinimize} className={`${BUTTON} hover:bg-gray-100 hover:text-black`}>
          <svg width="12" height="12" viewBox="0 0 16 16" fill="none" aria-hidden="true">
            <path d="M3.5 7.5 H12.5" stroke="currentColor" strokeWidth="1" />
          </svg>
        </button>
        <button
          type="button"
          title={isMaximized ? 'Restore' : 'Maximize'}
          aria-label={isMaximized ? 'Restore' : 'Maximize'}
          onClick={onToggleMaximize}
          className={`${BUTTON} hover:bg-gray-100 hover:text-black`}
        >
          {isMaximized ? (
            <svg width="12" height="12" viewBox="0 0 16 16" fill="none" aria-hidden="true">
              <path d="M5.5 5.5 V3.5 H12.5 V10.5 H10.5" stroke="currentColor" strokeWidth="1" />
              <rect x="3.5" y="5.5" width="7" height="7" stroke="currentColor" strokeWidth="1" />
            </svg>
          ) : (
            <svg width="12" height="12" viewBox="0 0 16 16" fill="none" aria-hidden="true">
              <rect x="3.5" y="3.5" width="9" height="9" stroke="currentColor" strokeWidth="1" />
            </svg>
          )}
        </button>
        <button type="button" title="Close" aria-label="Close" onClick={onClose} className={`${BUTTON} group hover:bg-red-500`}>
          <svg
            width="14"
            height="14"
            viewBox="0 0 24 24"
            fill="none"
            stroke="currentColor"
            strokeWidth="2"
            strokeLinecap="round"
            strokeLinejoin="round"
            className="text-gray-600 group-hover:text-white"
            aria-hidden="true"
          >
            <path d="M18 6L6 18M6 6l12 12" />
          </svg>
        </button>
      </div>
    </div>
  );
}

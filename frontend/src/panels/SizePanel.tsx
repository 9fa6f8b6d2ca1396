import { useEffect, useState } from 'react';
import { Plus } from 'lucide-react';
import { DEFAULT_MAT_WIDTHS, type FrameSizeSelection, type MatBoardSelection } from '../model/frame';
import { invoke } from '../shell';
import { cn } from '../ui/cn';
import { Tooltip } from '../ui/Tooltip';
import { FrameSizeManager } from './FrameSizeManager';
import { MatBoardManager } from './MatBoardManager';
import {
  BUILTIN_FRAME_SIZES,
  BUILTIN_MAT_BOARDS,
  formatMatWidth,
  frameIconGeometry,
  frameSizeTooltip,
  mergeWithBuiltins,
  toFrameSizeSelection,
  toMatBoardSelection,
  widthForBoard,
} from './sizeRules';

export interface SizePanelProps {
  selectedFrameSize: FrameSizeSelection;
  onFrameSizeChange: (frameSize: FrameSizeSelection) => void;
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number;
  onMatBoardChange: (board: MatBoardSelection | null, width: number | null) => void;
}

const CHOICE = 'rounded-lg border transition-colors';
const choiceLook = (selected: boolean) =>
  selected ? 'border-theme-blue bg-blue-50' : 'border-theme-button bg-white hover:bg-theme-gray';

// The catalogue's entries after the built-in ones, loaded once per mount; the built-in
// entries alone when the catalogue cannot be read.
function useCatalogue<T extends { name: string }>(
  command: string,
  reduce: (row: T) => T,
  builtins: readonly T[],
  failureText: string,
) {
  const [state, setState] = useState<{ entries: T[]; loading: boolean; error: unknown }>({
    entries: [...builtins],
    loading: true,
    error: null,
  });
  useEffect(() => {
    let live = true;
    invoke<T[]>(command).then(
      (rows) => {
        if (!live) return;
        const reduced = (Array.isArray(rows) ? rows : []).map(reduce);
        setState({ entries: mergeWithBuiltins(builtins, reduced), loading: false, error: null });
      },
      (error: unknown) => {
        console.error(failureText, error);
        if (live) setState({ entries: [...builtins], loading: false, error });
      },
    );
    return () => {
      live = false;
    };
  }, [command, reduce, builtins, failureText]);
  return state;
}

export function FrameIcon({ frameSize, isSelected }: { frameSize: FrameSizeSelection; isSelected: boolean }) {
  const g = frameIconGeometry(frameSize);
  return (
    <svg className="mx-auto block h-[60px] w-full" viewBox="0 0 16.8 20" aria-hidden="true">
      <rect
        x={g.x}
        y={g.y}
        width={g.width}
        height={g.height}
        rx={g.radius}
        fill="none"
        strokeWidth={1.5}
        stroke={isSelected ? '#007aff' : '#d1d1d6'}
      />
      <rect
        x={g.x + 1.5}
        y={g.y + 1.5}
        width={g.innerWidth}
        height={g.innerHeight}
        rx={0.8 * g.radius}
        stroke="none"
        fill={isSelected ? '#f0f8ff' : '#f5f5f7'}
      />
    </svg>
  );
}

export function FrameSizeSelector({
  selectedFrameSize,
  onFrameSizeSelect,
}: {
  selectedFrameSize: FrameSizeSelection | null;
  onFrameSizeSelect: (frameSize: FrameSizeSelection) => void;
}) {
  const { entries, loading, error } = useCatalogue<FrameSizeSelection>(
    'get_all_frame_sizes',
    toFrameSizeSelection,
    BUILTIN_FRAME_SIZES,
    'Failed to load frame sizes:',
  );
  if (error) console.warn('Frame size loading error:', error);
  if (loading) return <div className="py-4 text-center text-sm text-gray-500">Loading frame sizes...</div>;
  return (
    <div className="grid grid-cols-2 gap-2" data-testid="frame-size-grid">
      {entries.map((size) => {
        const selected = size.name === selectedFrameSize?.name;
        return (
          <Tooltip key={size.name} content={frameSizeTooltip(size)} className="block">
            <button
              type="button"
              aria-pressed={selected}
              className={cn(CHOICE, 'w-full p-2', choiceLook(selected))}
              onClick={() => onFrameSizeSelect(size)}
            >
              <FrameIcon frameSize={size} isSelected={selected} />
              <span className="mt-1 block truncate text-xs font-medium">{size.name}</span>
            </button>
          </Tooltip>
        );
      })}
    </div>
  );
}

export function MatBoardSelector({
  selectedMatBoard,
  selectedMatWidth,
  onMatBoardSelect,
}: {
  selectedMatBoard: MatBoardSelection | null;
  selectedMatWidth: number | null;
  onMatBoardSelect: (board: MatBoardSelection | null, width: number | null) => void;
}) {
  const { entries, loading, error } = useCatalogue<MatBoardSelection>(
    'get_all_mat_boards',
    toMatBoardSelection,
    BUILTIN_MAT_BOARDS,
    'Failed to load mat boards:',
  );
  if (error) console.warn('Mat board loading error:', error);
  if (loading) return <div className="py-4 text-center text-sm text-gray-500">Loading mat boards...</div>;

  const chooseBoard = (board: MatBoardSelection) => {
    if (board.name === selectedMatBoard?.name) return;
    onMatBoardSelect(board, widthForBoard(board, selectedMatWidth));
  };

  return (
    <div>
      <div className="grid grid-cols-3 gap-2" data-testid="mat-board-grid">
        <Tooltip content="No mat board" className="block">
          <button
            type="button"
            aria-pressed={selectedMatBoard === null}
            className={cn(CHOICE, 'w-full p-1.5', choiceLook(selectedMatBoard === null))}
            onClick={() => onMatBoardSelect(null, null)}
          >
            <span className="relative block h-8 overflow-hidden rounded border border-gray-300 bg-white">
              <span className="absolute left-1/2 top-1/2 h-0.5 w-[150%] -translate-x-1/2 -translate-y-1/2 rotate-45 bg-gray-400" />
            </span>
            <span className="mt-1 block truncate text-xs font-medium">None</span>
          </button>
        </Tooltip>
        {entries.map((board) => {
          const selected = board.name === selectedMatBoard?.name;
          return (
            <Tooltip key={board.name} content={`${board.name} mat board`} className="block">
              <button
                type="button"
                aria-pressed={selected}
                className={cn(CHOICE, 'w-full p-1.5', choiceLook(selected))}
                onClick={() => chooseBoard(board)}
              >
                <span className="relative block h-8 rounded border border-gray-300" style={{ backgroundColor: board.color }}>
                  <span className="absolute inset-2 border border-gray-300 bg-white" />
                </span>
                <span className="mt-1 block truncate text-xs font-medium">{board.name}</span>
              </button>
            </Tooltip>
          );
        })}
      </div>
      <div className="my-3 border-t border-theme-border" />
      <h4 className="mb-2 text-xs font-medium text-theme-text">Mat Width</h4>
      <div className="grid grid-cols-4 gap-1" data-testid="mat-width-grid">
        {selectedMatBoard
          ? selectedMatBoard.available_widths.map((width) => {
              const selected = width === selectedMatWidth;
              const label = `${formatMatWidth(width)}"`;
              return (
                <Tooltip key={width} content={`${label} mat width`} className="block">
                  <button
                    type="button"
                    aria-pressed={selected}
                    className={cn(
                      'w-full rounded border px-1 py-1.5 text-xs transition-colors',
                      selected ? 'border-theme-blue bg-blue-50 text-theme-blue' : 'border-theme-button bg-white hover:bg-theme-gray',
                    )}
                    onClick={() => onMatBoardSelect(selectedMatBoard, width)}
                  >
                    {label}
                  </button>
                </Tooltip>
              );
            })
          : DEFAULT_MAT_WIDTHS.map((width) => (
              <Tooltip key={width} content="Select a Mat Board first" className="block">
                <button
                  type="button"
                  disabled
                  className="w-full cursor-not-allowed rounded border border-theme-button bg-white px-1 py-1.5 text-xs text-gray-400 opacity-50"
                >
                  {`${formatMatWidth(width)}"`}
                </button>
              </Tooltip>
            ))}
      </div>
    </div>
  );
}

function SectionHeader({ title, tooltip, onOpen }: { title: string; tooltip: string; onOpen: () => void }) {
  return (
    <div className="mb-3 flex items-center justify-between">
      <h3 className="text-sm font-semibold text-theme-text">{title}</h3>
      <Tooltip content={tooltip} position="right">
        <button type="button" aria-label={tooltip} className="rounded p-1 hover:bg-theme-gray" onClick={onOpen}>
          <Plus size={16} className="text-theme-blue" />
        </button>
      </Tooltip>
    </div>
  );
}

// The Size page: frame size, mat board and mat width, and the catalogue managers.
export function SizePanel({
  selectedFrameSize,
  onFrameSizeChange,
  selectedMatBoard,
  selectedMatWidth,
  onMatBoardChange,
}: SizePanelProps) {
  const [frameManagerOpen, setFrameManagerOpen] = useState(false);
  const [matManagerOpen, setMatManagerOpen] = useState(false);
  return (
    <div className="left-panel-scrollbar h-full overflow-y-auto p-3" data-panel="size">
      <SectionHeader title="Frame Size" tooltip="Manage Frame Sizes" onOpen={() => setFrameManagerOpen(true)} />
      <FrameSizeSelector selectedFrameSize={selectedFrameSize} onFrameSizeSelect={onFrameSizeChange} />
      <div className="my-4 border-t border-theme-border" />
      <SectionHeader title="Mat Board" tooltip="Manage Mat Boards" onOpen={() => setMatManagerOpen(true)} />
      <MatBoardSelector
        selectedMatBoard={selectedMatBoard}
        selectedMatWidth={selectedMatWidth}
        onMatBoardSelect={onMatBoardChange}
      />
      <FrameSizeManager isOpen={frameManagerOpen} onClose={() => setFrameManagerOpen(false)} />
      <MatBoardManager isOpen={matManagerOpen} onClose={() => setMatManagerOpen(false)} />
    </div>
  );
}

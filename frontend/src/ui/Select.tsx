import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { ChevronDown } from 'lucide-react';
import { CheckIcon } from '@heroicons/react/20/solid';
import { cn } from './cn';

export interface SelectOption {
  value: string;
  label: string;
  description?: string;
  disabled?: boolean;
}

export interface SelectProps {
  options: SelectOption[];
  value?: string;
  onChange: (value: string) => void;
  placeholder?: string;
  className?: string;
  height?: 'md' | 'auto';
}

interface ListPosition {
  top: number;
  left: number;
  width: number;
}

const isHeightClass = (cls: string) => cls.startsWith('h-') || cls.startsWith('!h-');

/** The highlight after an arrow key: wraps at both ends; from none, Down gives the first and Up the last. */
export function moveHighlight(index: number, count: number, key: 'ArrowDown' | 'ArrowUp'): number {
  if (count === 0) return -1;
  if (key === 'ArrowDown') return index < 0 || index >= count - 1 ? 0 : index + 1;
  return index <= 0 ? count - 1 : index - 1;
}

// A drop-down list whose options float above everything else, in the document body.
export function Select({ options, value, onChange, placeholder = 'Select an option', className, height = 'md' }: SelectProps) {
  const [open, setOpen] = useState(false);
  const [highlighted, setHighlighted] = useState(-1);
  const [position, setPosition] = useState<ListPosition>({ top: 0, left: 0, width: 0 });
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const classes = (className ?? '').split(/\s+/).filter(Boolean);
  const heightClass = classes.find(isHeightClass) ?? (height === 'md' ? 'h-10' : '');
  const outerClasses = classes.filter((c) => !isHeightClass(c)).join(' ');
  const selected = options.find((o) => o.value === value);

  const close = () => {
    setOpen(false);
    setHighlighted(-1);
  };
  const choose = (option: SelectOption) => {
    onChange(option.value);
    close();
  };

  // The list follows its button on every scroll anywhere and on resizes.
  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const rect = buttonRef.current?.getBoundingClientRect();
      if (rect) setPosition({ top: rect.bottom + 4, left: rect.left, width: rect.width });
    };
    measure();
    window.addEventListener('scroll', measure, true);
    window.addEventListener('resize', measure);
    return () => {
      window.removeEventListener('scroll', measure, true);
      window.removeEventListener('resize', measure);
    };
  }, [open]);

  // Keyboard while open.
  const keyState = useRef({ options, highlighted, choose });
  useEffect(() => {
    keyState.current = { options, highlighted, choose };
  });
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const { options: opts, highlighted: index, choose: pick } = keyState.current;
      if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
        event.preventDefault();
        setHighlighted(moveHighlight(index, opts.length, event.key));
      } else if (event.key === 'Enter') {
        event.preventDefault();
        const option = opts[index];
        if (option && !option.disabled) pick(option);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        setOpen(false);
        setHighlighted(-1);
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [open]);

  useEffect(() => {
    if (!open || highlighted < 0) return;
    const item = listRef.current?.children[highlighted] as HTMLElement | undefined;
    item?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [open, highlighted]);

  // A press outside both the component and the list closes it.
  useEffect(() => {
    const onMouseDown = (event: MouseEvent) => {
      const target = event.target as Node;
      if (rootRef.current?.contains(target) || listRef.current?.contains(target)) return;
      setOpen(false);
      setHighlighted(-1);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, []);

  return (
    <div ref={rootRef} className={cn('relative', outerClasses)}>
      <button
        ref={buttonRef}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={cn(
          'w-full px-2 text-left text-base rounded border border-gray-200 bg-white',
          'hover:bg-gray-50 focus:outline-none focus:ring-2 focus:ring-indigo-500 focus:border-indigo-500',
          'transition-colors flex items-center justify-between',
          'cursor-pointer',
          heightClass,
          'py-1.5',
          open && 'border-indigo-500 ring-2 ring-indigo-500',
        )}
      >
        {selected ? (
          <span className="min-w-0 flex-1 truncate text-gray-600">
            <span className="block truncate font-medium">{selected.label}</span>
            {selected.description && <span className="block truncate text-xs text-gray-500">{selected.description}</span>}
          </span>
        ) : (
          <span className="min-w-0 flex-1 truncate text-gray-500">{placeholder}</span>
        )}
        <ChevronDown size={16} className={cn('ml-1 flex-shrink-0 text-gray-400', open && 'rotate-180')} />
      </button>
      {open &&
        createPortal(
          <div
            ref={listRef}
            role="listbox"
            className="bg-white border border-gray-200 rounded shadow-lg max-h-60 overflow-auto"
            style={{ position: 'fixed', top: position.top, left: position.left, width: position.width, zIndex: 9999 }}
          >
            {options.map((option, index) => {
              const isSelected = option.value === value;
              const isHighlighted = index === highlighted && !option.disabled;
              return (
                <div
                  key={option.value}
                  role="option"
                  aria-selected={isSelected}
                  aria-disabled={option.disabled || undefined}
                  className={cn(
                    'px-2 py-2 text-sm flex items-center justify-between transition-colors',
                    option.disabled ? 'opacity-50 cursor-not-allowed text-gray-400' : 'cursor-pointer text-gray-900',
                    isSelected ? 'bg-indigo-50 text-indigo-900' : isHighlighted && 'bg-gray-100',
                  )}
                  onMouseEnter={() => setHighlighted(index)}
                  onMouseDown={(event) => {
                    if (option.disabled) return;
                    event.preventDefault();
                    event.stopPropagation();
                    choose(option);
                  }}
                >
                  <div className="min-w-0 flex-1">
                    <div className={cn('truncate', isSelected && 'font-medium')}>{option.label}</div>
                    {option.description && <div className="text-xs text-gray-500 mt-0.5">{option.description}</div>}
                  </div>
                  {isSelected && <CheckIcon className="ml-2 h-4 w-4 flex-shrink-0 text-indigo-600" />}
                </div>
              );
            })}
          </div>,
          document.body,
        )}
    </div>
  );
}

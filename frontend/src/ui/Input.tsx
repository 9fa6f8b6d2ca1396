import { forwardRef, type ChangeEvent, type InputHTMLAttributes } from 'react';
import { ChevronDownIcon, ChevronUpIcon } from '@heroicons/react/20/solid';
import { cn } from './cn';
import { splitFieldClasses, stepNumber } from './stepper';

export type InputProps = InputHTMLAttributes<HTMLInputElement> & {
  /** The stepper buttons take a value off the step grid to the grid's next value (see stepNumber). */
  snapToStep?: boolean;
};

const FIELD_CLASSES = cn(
  'flex-1 min-w-0 rounded-l-lg border-0 bg-white ring-offset-white',
  'placeholder:text-gray-400 focus:border-gray-400 focus:outline-none focus-visible:outline-none',
  'disabled:cursor-not-allowed disabled:opacity-50',
  '[appearance:textfield] [&::-webkit-outer-spin-button]:appearance-none [&::-webkit-inner-spin-button]:appearance-none',
);
const DEFAULT_PADDING = 'px-4 py-2 pr-8';
// A caller's text size replaces the default one (both classes would fight by stylesheet order).
const FONT_SIZE = /^text-(xs|sm|base|lg|xl|[2-9]xl|\[)/;
const STEP_BUTTON =
  'flex flex-1 w-8 items-center justify-center bg-white text-gray-600 hover:bg-gray-50 hover:text-gray-900 disabled:opacity-50';

// A change event as a stepper button hands it to onChange: the shape of a
// React change event of the field, carrying the stepped value.
function stepChangeEvent(value: string, name: string | undefined): ChangeEvent<HTMLInputElement> {
  const target = { value, name: name ?? '', type: 'number' };
  return {
    target,
    currentTarget: target,
    type: 'change',
    nativeEvent: new Event('input'),
    preventDefault: () => {},
    stopPropagation: () => {},
    persist: () => {},
    isDefaultPrevented: () => false,
    isPropagationStopped: () => false,
  } as unknown as ChangeEvent<HTMLInputElement>;
}

// A number field with its own stepper buttons.
export const Input = forwardRef<HTMLInputElement, InputProps>(function Input(
  { type, value, onChange, min, max, step, className, name, disabled, snapToStep = false, ...rest },
  ref,
) {
  const classes = splitFieldClasses(className);
  const fieldClass = cn(
    FIELD_CLASSES,
    !classes.field.some((c) => FONT_SIZE.test(c)) && 'text-base',
    classes.padding.length ? classes.padding.join(' ') : DEFAULT_PADDING,
    ...classes.field,
  );
  const shown = value ?? '';

  if (type !== 'number') {
    return (
      <input
        ref={ref}
        type={type}
        value={shown}
        onChange={onChange}
        name={name}
        disabled={disabled}
        className={cn('rounded-lg border border-gray-200', classes.width, classes.height, fieldClass)}
        {...rest}
      />
    );
  }

  const stepBy = (direction: 1 | -1) => {
    if (!onChange) return;
    const next = stepNumber(value as string | number | undefined, step, min, max, direction, snapToStep);
    if (next === null) return;
    onChange(stepChangeEvent(String(next), name));
  };

  return (
    <div className={cn('relative flex rounded-lg border border-gray-200', classes.width, classes.height)}>
      <input
        ref={ref}
        type="number"
        value={shown}
        onChange={onChange}
        min={min}
        max={max}
        step={step}
        name={name}
        disabled={disabled}
        className={fieldClass}
        {...rest}
      />
      <div className="flex flex-col border-l border-gray-200 rounded-r-lg overflow-hidden flex-shrink-0">
        <button type="button" tabIndex={-1} aria-label="Increase" className={STEP_BUTTON} disabled={disabled} onClick={() => stepBy(1)}>
          <ChevronUpIcon className="h-4 w-4" />
        </button>
        <button type="button" tabIndex={-1} aria-label="Decrease" className={STEP_BUTTON} disabled={disabled} onClick={() => stepBy(-1)}>
          <ChevronDownIcon className="h-4 w-4" />
        </button>
      </div>
    </div>
  );
});
Input.displayName = 'Input';

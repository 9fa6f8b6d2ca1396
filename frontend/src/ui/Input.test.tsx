import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { Input } from './Input';

describe('Input stepper', () => {
  it('hands the stepped value to onChange as a change event of the field', () => {
    const onChange = vi.fn();
    render(<Input type="number" name="width" value="0.2" step="0.1" onChange={onChange} />);
    fireEvent.click(screen.getByRole('button', { name: 'Increase' }));
    const event = onChange.mock.calls[0][0];
    expect(event.target).toEqual({ value: '0.30000000000000004', name: 'width', type: 'number' });
    expect(event.currentTarget).toBe(event.target);
    expect(event.type).toBe('change');
    expect(event.isDefaultPrevented()).toBe(false);
  });

  it('does nothing outside the bounds and puts padding classes on the field', () => {
    const onChange = vi.fn();
    const { container } = render(<Input type="number" value={50} min="50" max="1000" className="text-sm px-1 py-1.5 pr-1.5" onChange={onChange} />);
    fireEvent.click(screen.getByRole('button', { name: 'Decrease' }));
    expect(onChange).not.toHaveBeenCalled();
    const field = container.querySelector('input')!;
    const classes = field.className.split(' ');
    expect(classes).toEqual(expect.arrayContaining(['text-sm', 'px-1', 'py-1.5', 'pr-1.5']));
    expect(classes).not.toEqual(expect.arrayContaining(['px-4']));
    expect(classes).not.toEqual(expect.arrayContaining(['text-base']));
    expect(container.firstElementChild!.className).toContain('w-full h-10');
  });
});

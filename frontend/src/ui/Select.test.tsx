import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { moveHighlight, Select } from './Select';

describe('moveHighlight', () => {
  it.each([
    [-1, 'ArrowDown', 0],
    [-1, 'ArrowUp', 3],
    [3, 'ArrowDown', 0],
    [0, 'ArrowUp', 3],
    [1, 'ArrowDown', 2],
    [2, 'ArrowUp', 1],
  ] as const)('from %i, %s goes to %i of 4', (from, key, to) => {
    expect(moveHighlight(from, 4, key)).toBe(to);
  });
});

const options = [
  { value: '', label: 'Select Printer' },
  { value: 'Office', label: 'Office' },
  { value: 'Broken', label: 'Broken', disabled: true },
];

function open(value = 'Office') {
  const onChange = vi.fn();
  render(<Select options={options} value={value} onChange={onChange} placeholder="Select Printer" />);
  fireEvent.click(screen.getByRole('button'));
  return onChange;
}
const key = (k: string) => fireEvent.keyDown(document, { key: k });

describe('Select', () => {
  it('Enter with nothing highlighted chooses nothing and leaves the list open', () => {
    const onChange = open();
    key('Enter');
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.getByRole('listbox')).toBeTruthy();
  });

  it('Enter on a highlighted disabled option does nothing; on an enabled one chooses and closes', () => {
    const onChange = open();
    key('ArrowUp'); // the last: disabled
    key('Enter');
    expect(onChange).not.toHaveBeenCalled();
    key('ArrowUp');
    key('Enter');
    expect(onChange).toHaveBeenCalledWith('Office');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('a press on an option chooses it; on a disabled one the list stays', () => {
    const onChange = open();
    fireEvent.mouseDown(screen.getByRole('option', { name: 'Broken' }));
    expect(screen.getByRole('listbox')).toBeTruthy();
    fireEvent.mouseDown(screen.getByRole('option', { name: 'Select Printer' }));
    expect(onChange).toHaveBeenCalledWith('');
  });

  it('Escape and a press outside close the list', () => {
    open();
    key('Escape');
    expect(screen.queryByRole('listbox')).toBeNull();
    fireEvent.click(screen.getByRole('button'));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('a value matching no option shows the placeholder', () => {
    render(<Select options={options.slice(1)} value="Gone" onChange={vi.fn()} placeholder="Select Printer" />);
    expect(screen.getByRole('button').textContent).toBe('Select Printer');
  });
});

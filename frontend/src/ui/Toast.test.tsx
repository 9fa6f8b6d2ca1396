import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { ToastProvider, useToast, type ToastApi } from './Toast';

let api: ToastApi;
function Grab() {
  const toasts = useToast();
  useEffect(() => {
    api = toasts;
  });
  return null;
}

function setup() {
  render(
    <ToastProvider>
      <Grab />
    </ToastProvider>,
  );
}

const titles = () => screen.queryAllByRole('status').map((el) => el.querySelector('p')!.textContent);
const item = (title: string) => screen.getByText(title).closest('[role="status"]')!;
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('slide in at 10 ms, leave at 2,000 ms and are gone at 2,300 ms', () => {
    setup();
    act(() => api.showSuccess('Saved'));
    expect(item('Saved').className).toContain('-translate-y-full opacity-0');
    advance(10);
    expect(item('Saved').className).toContain('translate-y-0 opacity-100');
    advance(1989);
    expect(item('Saved').className).toContain('opacity-100');
    advance(1);
    expect(item('Saved').className).toContain('-translate-y-full opacity-0');
    advance(299);
    expect(titles()).toEqual(['Saved']);
    advance(1);
    expect(titles()).toEqual([]);
  });

  it('closed at 500 ms is removed at 800 ms', () => {
    setup();
    act(() => api.showError('Failed', 'Disk full'));
    advance(500);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    advance(299);
    expect(titles()).toEqual(['Failed']);
    advance(1);
    expect(titles()).toEqual([]);
  });

  it('stand in the order added and leave in that order', () => {
    setup();
    act(() => api.showInfo('First'));
    advance(400);
    act(() => api.showWarning('Second'));
    advance(400);
    act(() => api.showToast({ type: 'error', title: 'Third' }));
    expect(titles()).toEqual(['First', 'Second', 'Third']);
    advance(2300 - 800);
    expect(titles()).toEqual(['Second', 'Third']);
    advance(400);
    expect(titles()).toEqual(['Third']);
  });

  it.each([
    ['showSuccess', 'bg-green-50 border-green-200', 'text-green-500'],
    ['showError', 'bg-red-50 border-red-200', 'text-red-500'],
    ['showWarning', 'bg-yellow-50 border-yellow-200', 'text-yellow-500'],
    ['showInfo', 'bg-blue-50 border-blue-200', 'text-blue-500'],
  ] as const)('%s has its colours; without a message only the title line', (method, box, icon) => {
    setup();
    act(() => api[method]('Title only'));
    const el = item('Title only');
    expect(el.className).toContain(box);
    expect(el.querySelector('svg')!.getAttribute('class')).toContain(icon);
    expect(el.querySelectorAll('p')).toHaveLength(1);
  });

  it('useToast outside a provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useToast())).toThrow('useToast must be used within a ToastProvider');
  });
});

// Panning the canvas's scroll box, and what a pan leaves behind when the canvas goes mid-drag.
import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useCanvasInput } from './useCanvasInput';

function ScrollBox({ setFitMode }: { setFitMode: () => void }) {
  const { scrollRef, onMouseDown } = useCanvasInput({
    takesKeys: true,
    mayReset: true,
    scale: 1,
    scrollable: true,
    hasBox: true,
    setFitMode,
    openReset: () => {},
  });
  return (
    <div ref={scrollRef} data-testid="box" onMouseDown={onMouseDown}>
      <canvas data-testid="stage" />
    </div>
  );
}

// The box's scroll position, written through a spy (jsdom does not scroll).
function scrollSpy(box: HTMLElement) {
  const scrolled = vi.fn();
  for (const key of ['scrollLeft', 'scrollTop']) Object.defineProperty(box, key, { get: () => 0, set: (v: number) => scrolled(key, v) });
  return scrolled;
}

// Mouse and pointer listeners that the window or document holds, by their function.
function documentListeners() {
  const held = new Set<unknown>();
  for (const target of [window, document]) {
    const add = target.addEventListener.bind(target);
    const remove = target.removeEventListener.bind(target);
    vi.spyOn(target, 'addEventListener').mockImplementation((type, listener, options) => {
      if (/^(mouse|pointer)/.test(type)) held.add(listener);
      add(type, listener, options);
    });
    vi.spyOn(target, 'removeEventListener').mockImplementation((type, listener, options) => {
      held.delete(listener);
      remove(type, listener, options);
    });
  }
  return held;
}

const moveAndRelease = () => {
  for (const target of [window, document]) {
    fireEvent.mouseMove(target, { clientX: 10, clientY: 10 });
    fireEvent.pointerMove(target, { clientX: 10, clientY: 10 });
    fireEvent.pointerUp(target);
    fireEvent.mouseUp(target);
  }
};

afterEach(() => {
  vi.restoreAllMocks();
  document.body.style.userSelect = '';
});

describe('canvas panning', () => {
  it('a pan scrolls the box while the button is held and leaves nothing behind on release', () => {
    const held = documentListeners();
    render(<ScrollBox setFitMode={() => {}} />);
    const scrolled = scrollSpy(screen.getByTestId('box'));
    fireEvent.mouseDown(screen.getByTestId('stage'), { button: 0, clientX: 50, clientY: 50 });
    expect(held.size).toBeGreaterThan(0);
    expect(document.body.style.userSelect).toBe('none');
    fireEvent.mouseMove(document, { clientX: 30, clientY: 20 });
    expect(scrolled.mock.calls).toEqual([['scrollLeft', 20], ['scrollTop', 30]]);
    fireEvent.mouseUp(document);
    expect(held.size).toBe(0);
    expect(document.body.style.userSelect).toBe('');
  });

  it('a canvas that goes mid-drag takes its pan listeners with it', () => {
    const held = documentListeners();
    const setFitMode = vi.fn();
    const { unmount } = render(<ScrollBox setFitMode={setFitMode} />);
    const scrolled = scrollSpy(screen.getByTestId('box'));
    fireEvent.mouseDown(screen.getByTestId('stage'), { button: 0, clientX: 50, clientY: 50 });
    // A second press (its release missed) replaces the first pan rather than adding to it.
    fireEvent.mouseDown(screen.getByTestId('stage'), { button: 0, clientX: 50, clientY: 50 });
    unmount();
    expect(held.size).toBe(0);
    expect(document.body.style.userSelect).toBe('');
    moveAndRelease();
    expect(scrolled).not.toHaveBeenCalled();
    expect(setFitMode).not.toHaveBeenCalled();
  });
});

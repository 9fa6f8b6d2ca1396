import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';

// The image library and the page are stand-ins: the library settles when the
// test says, and the page can be made to throw while rendering.
interface Settle {
  resolve: () => void;
  reject: (error: unknown) => void;
}
const library = vi.hoisted(() => ({ settle: { resolve: () => {}, reject: () => {} } as Settle, pageThrows: { value: false } }));
vi.mock('./image/opencv', () => ({
  loadImageLibrary: () =>
    new Promise<void>((resolve, reject) => {
      library.settle = { resolve, reject };
    }),
}));
vi.mock('./home/HomePage', () => ({
  HomePage: () => {
    if (library.pageThrows.value) throw new Error('Canvas exploded');
    return <div>home page</div>;
  },
}));

let bridge: FakeBridge;

async function mountApp(twice = false) {
  vi.resetModules();
  const { App } = await import('./App');
  return render(twice ? <StrictMode><App /></StrictMode> : <App />);
}

const flush = () => act(async () => {});
const advance = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
const completions = () => bridge.callsOf('set_complete');

describe('App start-up', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    library.pageThrows.value = false;
    bridge = installFakeBridge().defer('init_photo_database').on('get_current_platform', 'windows');
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('library first, database later: the page shows when the database answers; ready 300 ms after', async () => {
    await mountApp();
    await flush();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['get_debug_info', 'init_photo_database']);
    library.settle.resolve();
    await flush();
    expect(screen.queryByText('home page')).toBeNull();
    bridge.pending('init_photo_database')[0].resolve(null);
    await flush();
    expect(screen.getByText('home page')).toBeTruthy();
    await advance(299);
    expect(completions()).toEqual([]);
    await advance(1);
    expect(completions()).toEqual([{ cmd: 'set_complete', args: { task: 'frontend' } }]);
    await flush();
    expect(bridge.callsOf('get_current_platform')).toHaveLength(1);
    expect(bridge.callsOf('set_window_corner_radius')).toHaveLength(0);
  });

  it.each([
    ['database fails', 'fail', 'load', 5000],
    ['both fail', 'fail', 'fail', 5000],
    ['library fails', 'ok', 'fail', 300],
  ])('%s (database %s, library %s): the page still starts; ready after %i ms', async (_, db, lib, delay) => {
    await mountApp();
    await flush();
    const init = bridge.pending('init_photo_database')[0];
    if (db === 'fail') init.reject('Failed to initialize photo database: disk');
    else init.resolve(null);
    if (lib === 'fail') library.settle.reject(new Error('Image Library loading timeout'));
    else library.settle.resolve();
    await flush();
    expect(screen.getByText('home page')).toBeTruthy();
    await advance(delay - 1);
    expect(completions()).toHaveLength(0);
    await advance(1);
    expect(completions()).toHaveLength(1);
    if (db === 'fail') expect(console.error).toHaveBeenCalledWith('App: Failed to initialize photo database:', 'Failed to initialize photo database: disk');
    if (lib === 'fail') expect(console.error).toHaveBeenCalledWith('Failed to initialize Image Library:', expect.any(Error));
  });

  it('a failed debug report still opens the database', async () => {
    bridge.on('get_debug_info', () => {
      throw 'no folders';
    });
    await mountApp();
    await flush();
    expect(console.warn).toHaveBeenCalledWith('App: Failed to get debug info:', 'no folders');
    expect(bridge.callsOf('init_photo_database')).toHaveLength(1);
  });

  it('mounted twice in one page load: one database start-up, one readiness report', async () => {
    await mountApp(true);
    await flush();
    library.settle.resolve();
    bridge.pending('init_photo_database')[0].resolve(null);
    await flush();
    await advance(5000);
    expect(bridge.callsOf('get_debug_info')).toHaveLength(1);
    expect(bridge.callsOf('init_photo_database')).toHaveLength(1);
    expect(completions()).toHaveLength(1);
  });

  it('blocks the context menu everywhere and text selection outside editable fields', async () => {
    await mountApp();
    const element = (tag: string, editable?: string, text?: string) => {
      const e = document.createElement(tag);
      if (editable) e.setAttribute('contenteditable', editable);
      if (text) e.append(text);
      return e;
    };
    const [input, textarea, editable, fixed] = [element('input'), element('textarea'), element('div', 'true'), element('p', 'false', 'fixed')];
    editable.append(element('b', undefined, 'rich'));
    const fields = element('div');
    fields.append(input, textarea, editable, fixed);
    document.body.append(fields);
    const prevented = (type: string, target: EventTarget) => {
      const event = new Event(type, { bubbles: true, cancelable: true });
      target.dispatchEvent(event);
      return event.defaultPrevented;
    };
    for (const target of [document.body, fixed.firstChild!]) expect(prevented('selectstart', target)).toBe(true);
    for (const target of [input, textarea, editable.firstChild!.firstChild!]) expect(prevented('selectstart', target)).toBe(false);
    for (const target of [document.body, input]) expect(prevented('contextmenu', target)).toBe(true);
    fields.remove();
  });

  it('a rendering error shows the error screen; "Try again" rebuilds; "Exit" closes the window itself', async () => {
    library.pageThrows.value = true;
    await mountApp();
    await flush();
    library.settle.resolve();
    bridge.pending('init_photo_database')[0].resolve(null);
    await flush();
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText('Canvas exploded')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('ErrorBoundary caught an error:', expect.any(Error), expect.anything());

    const close = vi.spyOn(window, 'close').mockImplementation(() => {});
    fireEvent.click(screen.getByRole('button', { name: 'Exit' }));
    await flush();
    expect(close).toHaveBeenCalled();
    expect(bridge.callsOf('close_window')).toHaveLength(0);

    library.pageThrows.value = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('home page')).toBeTruthy();
  });
});

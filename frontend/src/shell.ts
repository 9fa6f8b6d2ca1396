// Client of the desktop shell's script interface. The shell injects its
// internal bridge into the app's own top-level pages only; see docs/bridge.md.

export type EventTarget = { kind: 'Any' } | { kind: 'Window'; label: string };

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

export interface DragDropPayload {
  paths: string[];
  position: { x: number; y: number };
}

export interface PhysicalSize {
  width: number;
  height: number;
}

// Events the shell itself sends to a window's page.
export const ShellEvents = {
  resized: 'korvale://resize', // PhysicalSize, to the resized window only
  dragEnter: 'korvale://drag-enter', // DragDropPayload
  dragOver: 'korvale://drag-over', // { position }
  dragDrop: 'korvale://drag-drop', // DragDropPayload
  dragLeave: 'korvale://drag-leave', // null
} as const;

// Elements carrying this attribute move the window when pressed with the left
// button, and toggle maximise on a double click.
export const DRAG_REGION_ATTRIBUTE = 'data-korvale-drag-region';

interface Internals {
  readonly label: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(
    event: string,
    handler: (event: ShellEvent<unknown>) => void,
    options?: { target?: EventTarget },
  ): Promise<() => void>;
}

function internals(): Internals {
  const found = (window as unknown as { __KORVALE_INTERNALS__?: Internals }).__KORVALE_INTERNALS__;
  if (!found) throw new Error('The desktop shell is not available');
  return found;
}

export function isShellAvailable(): boolean {
  return typeof window !== 'undefined' && '__KORVALE_INTERNALS__' in window;
}

// Calls a command. Resolves with its JSON value; rejects with its error text (a string).
export function invoke<T>(cmd: string, args: Record<string, unknown> | ArrayBuffer | Uint8Array = {}): Promise<T> {
  try {
    return internals().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

// Subscribes to an event from any source; resolves with the release function.
export function listen<T>(event: string, handler: EventCallback<T>, target?: EventTarget): Promise<UnlistenFn> {
  try {
    return internals().listen(event, handler as EventCallback<unknown>, target ? { target } : undefined);
  } catch (e) {
    return Promise.reject(e);
  }
}

export interface CurrentWindow {
  readonly label: string;
  isMaximized(): Promise<boolean>;
  onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn>;
}

export function getCurrentWindow(): CurrentWindow {
  const label = internals().label;
  return {
    label,
    isMaximized: () => invoke<boolean>('plugin:window|is_maximized', { label }),
    onResized: (handler) => listen<PhysicalSize>(ShellEvents.resized, handler, { kind: 'Window', label }),
  };
}

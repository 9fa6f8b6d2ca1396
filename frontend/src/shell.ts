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
  invokeTransfer(cmd: string, args?: unknown): Promise<Transfer>;
  invokeUpload?(cmd: string, args: unknown, arg: string, body: Blob): Promise<unknown>;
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

// Bytes a command answered, kept by the shell for one load of `url` by this page.
export interface Transfer {
  url: string;
  /** The first bytes (up to 16), to tell the kind without loading them. */
  head: number[];
}

// Calls a command that answers base64 (a file's contents) and resolves with where to load
// the bytes from, which the shell hands over without making them text; rejects as `invoke`.
export function invokeTransfer(cmd: string, args: Record<string, unknown> = {}): Promise<Transfer> {
  try {
    return internals().invokeTransfer(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

// A Blob's bytes as a data URL.
export function readAsDataUrl(body: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '');
    reader.onerror = () => reject(reader.error ?? new Error('Failed to read file'));
    reader.readAsDataURL(body);
  });
}

const base64Of = async (body: Blob) => {
  const url = await readAsDataUrl(body);
  return url.slice(url.indexOf(',') + 1);
};

// Calls a command with `body`'s bytes as the base64 text of `args[arg]`. The shell takes
// the bytes as they are and makes the text itself; without that, the text is made here.
// Resolves and rejects as `invoke`.
export async function invokeUpload<T>(cmd: string, args: Record<string, unknown>, arg: string, body: Blob): Promise<T> {
  const shell = internals();
  if (typeof shell.invokeUpload === 'function') return (await shell.invokeUpload(cmd, args, arg, body)) as T;
  return (await shell.invoke(cmd, { ...args, [arg]: await base64Of(body) })) as T;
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

// The shell's public global object. This shell never installs it (only the
// internal bridge), so the two wrappers below always take their fallbacks.
const PUBLIC_GLOBAL = '__KORVALE__';

function hasPublicGlobal(): boolean {
  return typeof window !== 'undefined' && PUBLIC_GLOBAL in window;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// Calls a command through the shell's public global object; fails at once
// without sending anything when that object is absent.
export async function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!hasPublicGlobal()) {
    throw new Error('The desktop shell is not available');
  }
  try {
    return await invoke<T>(command, args);
  } catch (error) {
    console.error(`Failed to invoke ${command}:`, error);
    throw error;
  }
}

// Opens an address outside the app: through the shell when it offers that,
// otherwise in a new browsing context (which the shell hands to the system browser).
export async function openExternalUrl(url: string): Promise<void> {
  if (hasPublicGlobal()) {
    try {
      await invokeCommand('open_external_url', { url });
      return;
    } catch (error) {
      console.error('Failed to open URL through the shell:', errorText(error));
    }
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

export type OperatingSystem = 'windows' | 'macos' | 'linux' | 'unknown';

export const platformUtils = {
  getOS(): OperatingSystem {
    if (typeof window === 'undefined') return 'unknown';
    const agent = window.navigator.userAgent.toLowerCase();
    if (agent.includes('win')) return 'windows';
    if (agent.includes('mac')) return 'macos';
    if (agent.includes('linux')) return 'linux';
    return 'unknown';
  },
  isWindows(): boolean {
    return platformUtils.getOS() === 'windows';
  },
};

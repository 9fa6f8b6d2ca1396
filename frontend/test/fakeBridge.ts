// The shared fake bridge (test/fake-bridge.js) installed on jsdom's window, with its types.
import './fake-bridge.js';

export interface Call {
  cmd: string;
  args: unknown;
}

export interface PendingCall extends Call {
  /** Position of the call in `calls`. */
  index: number;
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  readonly calls: Call[];
  /** Answers by command when no handler is set: a value, or {error} for a failure. */
  readonly answers: Record<string, unknown>;
  /** Calls of one command, in order. */
  callsOf(cmd: string): Call[];
  /** Answers `cmd` with the handler's value (a thrown error or rejected promise is a failure). */
  on(cmd: string, handler: Handler | unknown): FakeBridge;
  /** Holds every later call of `cmd` until the test settles it through `pending`. */
  defer(cmd: string): FakeBridge;
  /** Calls held by `defer`, oldest first; a settled call leaves the list. */
  pending(cmd?: string): PendingCall[];
  settle(index: number, value?: unknown): void;
  fail(index: number, error: unknown): void;
  /** Sends an event to every listener of its name. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** Removes the bridge from the window. */
  uninstall(): void;
}

type Install = (target: Window, label: string) => FakeBridge;

export function installFakeBridge(label = 'main'): FakeBridge {
  return (globalThis as unknown as { __installFakeBridge: Install }).__installFakeBridge(window, label);
}

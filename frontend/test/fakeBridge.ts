// A stand-in for the desktop shell's internal bridge, for tests in jsdom.
// Records every call; a command answers from its handler, or, when deferred,
// waits until the test settles it (in any order the test wants).
import type { ShellEvent } from '../src/shell';

export interface Call {
  cmd: string;
  args: unknown;
}

export interface PendingCall extends Call {
  resolve(value?: unknown): void;
  reject(error: unknown): void;
}

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  readonly calls: Call[];
  /** Calls of one command, in order. */
  callsOf(cmd: string): Call[];
  /** Answers `cmd` with the handler's value (a thrown error or rejected promise is a failure). */
  on(cmd: string, handler: Handler | unknown): FakeBridge;
  /** Holds every later call of `cmd` until the test settles it through `pending`. */
  defer(cmd: string): FakeBridge;
  /** Calls held by `defer`, oldest first; a settled call leaves the list. */
  pending(cmd?: string): PendingCall[];
  /** Sends an event to every listener of its name. */
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  /** Removes the bridge from the window. */
  uninstall(): void;
}

export function installFakeBridge(label = 'main'): FakeBridge {
  const calls: Call[] = [];
  const handlers = new Map<string, Handler>();
  const deferred = new Set<string>();
  const held: PendingCall[] = [];
  const listeners = new Map<string, Map<number, (e: ShellEvent<unknown>) => void>>();
  let nextId = 1;

  const internals = {
    label,
    invoke(cmd: string, args: unknown = {}): Promise<unknown> {
      // What crosses the bridge is JSON: undefined keys vanish as they do in the shell.
      const sent = args instanceof ArrayBuffer || ArrayBuffer.isView(args) ? args : JSON.parse(JSON.stringify(args ?? {}));
      const call: Call = { cmd, args: sent };
      calls.push(call);
      if (deferred.has(cmd)) {
        return new Promise((resolve, reject) => {
          const entry: PendingCall = {
            ...call,
            resolve: (v) => {
              held.splice(held.indexOf(entry), 1);
              resolve(v ?? null);
            },
            reject: (e) => {
              held.splice(held.indexOf(entry), 1);
              reject(e);
            },
          };
          held.push(entry);
        });
      }
      const handler = handlers.get(cmd);
      if (!handler) return Promise.resolve(null);
      try {
        return Promise.resolve(handler(sent as Record<string, unknown>)).then((v) => v ?? null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event: string, handler: (e: ShellEvent<unknown>) => void): Promise<() => void> {
      const id = nextId++;
      let forEvent = listeners.get(event);
      if (!forEvent) listeners.set(event, (forEvent = new Map()));
      forEvent.set(id, handler);
      calls.push({ cmd: 'plugin:event|listen', args: { event } });
      return Promise.resolve(() => {
        listeners.get(event)?.delete(id);
      });
    },
  };
  Object.defineProperty(window, '__KORVALE_INTERNALS__', { value: internals, configurable: true });

  const bridge: FakeBridge = {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    on(cmd, handler) {
      handlers.set(cmd, typeof handler === 'function' ? (handler as Handler) : () => handler);
      return bridge;
    },
    defer(cmd) {
      deferred.add(cmd);
      return bridge;
    },
    pending: (cmd) => held.filter((c) => cmd === undefined || c.cmd === cmd),
    emit(event, payload) {
      for (const h of [...(listeners.get(event)?.values() ?? [])]) h({ event, id: nextId++, payload });
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    uninstall() {
      delete (window as unknown as Record<string, unknown>).__KORVALE_INTERNALS__;
    },
  };
  return bridge;
}

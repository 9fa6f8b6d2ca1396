// A stand-in for the desktop shell's internal bridge, shared by the component tests
// (Vitest in jsdom, through test/fakeBridge.ts) and the browser tests (injected
// before the page loads, see e2e/harness.mjs). It records every call. A command
// answers from its handler (`on`), else from `answers` (a value, or {error} for a
// failure), else null; a deferred command waits until the test settles it, in any
// order the test wants. Kept a plain script so that both can load it.
(() => {
  const isBuffer = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  // What crosses the bridge is JSON: undefined keys vanish as they do in the shell.
  const copy = (v) => (v === undefined || isBuffer(v) ? v : JSON.parse(JSON.stringify(v)));
  const isFailure = (a) => !!a && typeof a === 'object' && 'error' in a && Object.keys(a).length === 1;

  globalThis.__installFakeBridge = (target, label = 'main') => {
    const calls = [];
    const answers = {};
    const handlers = new Map();
    const deferred = new Set();
    const held = [];
    const listeners = new Map();
    let nextId = 1;

    const answer = (cmd, sent) => {
      const handler = handlers.get(cmd);
      if (handler) {
        try {
          return Promise.resolve(handler(sent)).then((v) => v ?? null);
        } catch (e) {
          return Promise.reject(e);
        }
      }
      if (!(cmd in answers)) return Promise.resolve(null);
      const value = answers[cmd];
      return isFailure(value) ? Promise.reject(value.error) : Promise.resolve(copy(value) ?? null);
    };

    const internals = {
      label,
      invoke(cmd, args = {}) {
        const sent = copy(args ?? {});
        const index = calls.push({ cmd, args: sent }) - 1;
        if (!deferred.has(cmd)) return answer(cmd, sent);
        return new Promise((resolve, reject) => {
          const settle = (done) => (value) => {
            held.splice(held.indexOf(entry), 1);
            done(value);
          };
          const entry = { index, cmd, args: sent, resolve: settle((v) => resolve(v ?? null)), reject: settle(reject) };
          held.push(entry);
        });
      },
      // The command's base64 answer where the page can load it, as the shell hands it over.
      invokeTransfer(cmd, args = {}) {
        return internals.invoke(cmd, args).then((answer) => {
          if (typeof answer !== 'string') throw `Command ${cmd} answered no bytes`;
          const head = Array.from(atob(answer.slice(0, 24)).slice(0, 16), (c) => c.charCodeAt(0));
          return { url: `data:application/octet-stream;base64,${answer}`, head };
        });
      },
      listen(event, handler) {
        const id = nextId++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        calls.push({ cmd: 'plugin:event|listen', args: { event } });
        return Promise.resolve(() => {
          listeners.get(event)?.delete(id);
        });
      },
    };
    Object.defineProperty(target, '__KORVALE_INTERNALS__', { value: internals, configurable: true });

    const bridge = {
      calls,
      answers,
      callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
      on(cmd, handler) {
        handlers.set(cmd, typeof handler === 'function' ? handler : () => handler);
        return bridge;
      },
      defer(cmd) {
        deferred.add(cmd);
        return bridge;
      },
      pending: (cmd) => held.filter((h) => cmd === undefined || h.cmd === cmd),
      settle: (index, value) => held.find((h) => h.index === index)?.resolve(value),
      fail: (index, error) => held.find((h) => h.index === index)?.reject(error),
      emit(event, payload) {
        for (const h of [...(listeners.get(event)?.values() ?? [])]) h({ event, id: nextId++, payload });
      },
      listenerCount: (event) => listeners.get(event)?.size ?? 0,
      uninstall() {
        delete target.__KORVALE_INTERNALS__;
      },
    };
    return bridge;
  };
})();

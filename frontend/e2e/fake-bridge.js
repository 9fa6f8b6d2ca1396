// Injected before the page loads (page.addInitScript): a stand-in for the desktop
// shell's bridge. Answers come from window.__fakeBridge.answers (a value, or a
// {error} object for a failure); commands named in `deferred` wait until the test
// settles them with settle(index, value) / fail(index, error). Every call is
// recorded in `calls`.
(() => {
  const state = {
    calls: [],
    answers: {},
    deferred: new Set(),
    held: [],
    listeners: new Map(),
    nextId: 1,
  };
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const internals = {
    label: 'main',
    invoke(cmd, args = {}) {
      const sent = copy(args ?? {});
      const index = state.calls.push({ cmd, args: sent }) - 1;
      if (state.deferred.has(cmd)) {
        return new Promise((resolve, reject) => state.held.push({ index, cmd, args: sent, resolve, reject }));
      }
      if (!(cmd in state.answers)) return Promise.resolve(null);
      const answer = state.answers[cmd];
      if (answer && typeof answer === 'object' && 'error' in answer && Object.keys(answer).length === 1) {
        return Promise.reject(answer.error);
      }
      return Promise.resolve(copy(answer) ?? null);
    },
    listen(event, handler) {
      const id = state.nextId++;
      if (!state.listeners.has(event)) state.listeners.set(event, new Map());
      state.listeners.get(event).set(id, handler);
      return Promise.resolve(() => state.listeners.get(event)?.delete(id));
    },
  };
  Object.defineProperty(window, '__KORVALE_INTERNALS__', { value: internals });
  window.__fakeBridge = {
    calls: state.calls,
    answers: state.answers,
    defer: (cmd) => state.deferred.add(cmd),
    pending: (cmd) => state.held.filter((h) => !cmd || h.cmd === cmd).map(({ index, cmd: c, args }) => ({ index, cmd: c, args })),
    settle(index, value) {
      const i = state.held.findIndex((h) => h.index === index);
      if (i >= 0) state.held.splice(i, 1)[0].resolve(value ?? null);
    },
    fail(index, error) {
      const i = state.held.findIndex((h) => h.index === index);
      if (i >= 0) state.held.splice(i, 1)[0].reject(error);
    },
    emit(event, payload) {
      for (const h of [...(state.listeners.get(event)?.values() ?? [])]) h({ event, id: state.nextId++, payload });
    },
  };
})();

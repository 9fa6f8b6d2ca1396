// The page side of the shell's bridge, run at document start in the app's own
// top-level pages. It keeps the invoke key in this closure and installs one
// frozen, non-enumerable internal object; no public global object.
(function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__KORVALE_INTERNALS__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.korvale;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var KEY = __KORVALE_KEY__;
  var LABEL = __KORVALE_LABEL__;
  var DRAG_ATTRIBUTE = 'data-korvale-drag-region';
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var hasOwn = Object.prototype.hasOwnProperty;
  var NativePromise = Promise;
  var NativeMap = Map;
  var nativeFetch = window.fetch.bind(window);
  var UPLOAD_PATH = '/.upload';
  var UPLOAD_KEY_HEADER = 'X-Korvale-Key';

  function send(message) {
    var text;
    try {
      text = stringify(message);
    } catch (e) {
      return NativePromise.reject(e);
    }
    return post(text).then(function (answer) {
      var reply = parse(answer);
      if (hasOwn.call(reply, 'ok')) return reply.ok;
      throw reply.err;
    });
  }

  function invoke(cmd, args) {
    var message = { key: KEY, cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) message.bytes = true;
    else message.args = args === undefined || args === null ? {} : args;
    return send(message);
  }

  // A command that answers base64 (file contents): the shell keeps the bytes for one
  // fetch by this page and answers {url, head} (their address and first bytes).
  function invokeTransfer(cmd, args) {
    var message = { key: KEY, cmd: String(cmd), args: args === undefined || args === null ? {} : args, transfer: true };
    return send(message);
  }

  // The bytes of a Blob or buffer as one buffer: the engine's native side cannot read a Blob body.
  function bufferOf(body) {
    if (body instanceof ArrayBuffer || ArrayBuffer.isView(body)) return NativePromise.resolve(body);
    if (body && typeof body.arrayBuffer === 'function') return NativePromise.resolve(body.arrayBuffer());
    return NativePromise.reject(new TypeError('invokeUpload: body must be a Blob or buffer'));
  }

  // Posts bytes to the shell, which keeps them for this page under a one-time token, then
  // calls the command with their base64 put into args[arg] by the shell. Rejects with the
  // shell's text when it refuses the bytes.
  function invokeUpload(cmd, args, arg, body) {
    return bufferOf(body).then(function (buffer) {
      var headers = {};
      headers[UPLOAD_KEY_HEADER] = KEY;
      return nativeFetch(UPLOAD_PATH, { method: 'POST', headers: headers, body: buffer, cache: 'no-store' });
    }).then(
      function (response) {
        return response.text().then(function (text) {
          if (!response.ok) throw text || 'Upload failed: ' + response.status;
          return send({
            key: KEY,
            cmd: String(cmd),
            args: args === undefined || args === null ? {} : args,
            upload: { arg: String(arg), token: text },
          });
        });
      },
      function (e) {
        throw 'Upload failed: ' + (e && e.message ? e.message : String(e));
      },
    );
  }

  // event name -> Map(handler id -> { fn, eventId })
  var listeners = Object.create(null);
  var nextHandler = 1;

  function listen(event, handler, options) {
    if (typeof handler !== 'function') return NativePromise.reject(new TypeError('listen: handler must be a function'));
    var name = String(event);
    var target = options && options.target ? options.target : { kind: 'Any' };
    var id = nextHandler++;
    return invoke('plugin:event|listen', { event: name, target: target, handler: id }).then(function (eventId) {
      var set = listeners[name] || (listeners[name] = new NativeMap());
      set.set(id, { fn: handler, eventId: eventId });
      var active = true;
      return function unlisten() {
        if (!active) return;
        active = false;
        set.delete(id);
        invoke('plugin:event|unlisten', { event: name, eventId: eventId }).catch(function () {});
      };
    });
  }

  // Called by the shell with each event for this page.
  function emit(event, payload) {
    var set = listeners[event];
    if (!set) return;
    set.forEach(function (entry) {
      try {
        entry.fn({ event: event, id: entry.eventId, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  // Title-bar drag: a left press on the marked element itself moves the
  // window; a double click toggles maximise.
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !e.isTrusted) return;
    var t = e.target;
    if (!t || t.nodeType !== 1 || !t.hasAttribute(DRAG_ATTRIBUTE)) return;
    e.preventDefault();
    send({ key: KEY, op: e.detail === 2 ? 'toggle_maximize' : 'start_drag' }).catch(function () {});
  }, true);

  Object.defineProperty(window, '__KORVALE_INTERNALS__', {
    value: Object.freeze({
      label: LABEL,
      invoke: invoke,
      invokeTransfer: invokeTransfer,
      invokeUpload: invokeUpload,
      listen: listen,
      emit: emit,
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();

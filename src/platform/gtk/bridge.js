// The page side of the shell's bridge, run at document start in the app's own
// top-level pages. It keeps the invoke key in this closure and installs one
// frozen, non-enumerable internal object; no public global object.
//
// Page scripts run later and can replace any builtin or prototype member. So the
// builtins that handle the key are taken now and called without looking up `call`, and
// what holds the key (the messages, the upload's headers and fetch options) are objects
// without a prototype, out of reach of setters, getters and toJSON on Object.prototype.
// The headers are a plain record: fetch looks up Symbol.iterator on a Headers object.
(function () {
  'use strict';
  var uncurry = Function.prototype.bind.bind(Function.prototype.call); // uncurry(f)(self, ...args)
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  if (window.top !== window || hasOwn(window, '__KORVALE_INTERNALS__')) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.korvale;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var KEY = __KORVALE_KEY__;
  var LABEL = __KORVALE_LABEL__;
  var DRAG_ATTRIBUTE = 'data-korvale-drag-region';
  var UPLOAD_URL = 'korvale://localhost/.upload'; // absolute: a <base> of the page does not move it
  var UPLOAD_KEY_HEADER = 'X-Korvale-Key';
  var create = Object.create;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var NativeTypeError = TypeError;
  var NativeMap = Map;
  var then = uncurry(Promise.prototype.then);
  var resolved = Promise.resolve.bind(Promise);
  var rejected = Promise.reject.bind(Promise);
  var isView = ArrayBuffer.isView;
  var bufferLength = uncurry(Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get);
  var blobSize = uncurry(Object.getOwnPropertyDescriptor(Blob.prototype, 'size').get);
  var blobBytes = uncurry(Blob.prototype.arrayBuffer);
  var responseStatus = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'status').get);
  var responseText = uncurry(Response.prototype.text);
  var nativeFetch = window.fetch.bind(window);
  function ignore() {}

  // An ArrayBuffer or a view of one, told by the engine's own checks.
  function isBytes(value) {
    if (isView(value)) return true;
    try {
      bufferLength(value);
      return true;
    } catch (e) {
      return false;
    }
  }

  function isBlob(value) {
    try {
      blobSize(value);
      return true;
    } catch (e) {
      return false;
    }
  }

  // A message with the key: the caller adds the rest.
  function keyed() {
    var message = create(null);
    message.key = KEY;
    return message;
  }

  function answerOf(answer) {
    var reply = parse(answer);
    if (hasOwn(reply, 'ok')) return reply.ok;
    throw reply.err;
  }

  function send(message) {
    var text;
    try {
      text = stringify(message);
    } catch (e) {
      return rejected(e);
    }
    return then(post(text), answerOf);
  }

  function argsOf(args) {
    return args === undefined || args === null ? {} : args;
  }

  function invoke(cmd, args) {
    var message = keyed();
    message.cmd = toText(cmd);
    if (isBytes(args)) message.bytes = true;
    else message.args = argsOf(args);
    return send(message);
  }

  // A command that answers base64 (file contents): the shell keeps the bytes for one
  // fetch by this page and answers {url, head} (their address and first bytes).
  function invokeTransfer(cmd, args) {
    var message = keyed();
    message.cmd = toText(cmd);
    message.args = argsOf(args);
    message.transfer = true;
    return send(message);
  }

  // The bytes of a Blob or buffer as one buffer: the engine's native side cannot read a Blob body.
  function bytesOf(body) {
    if (isBytes(body)) return resolved(body);
    if (isBlob(body)) return blobBytes(body);
    return rejected(new NativeTypeError('invokeUpload: body must be a Blob or buffer'));
  }

  // Only a buffer goes out with the key, whatever a replaced builtin handed over.
  function postBytes(buffer) {
    if (!isBytes(buffer)) throw new NativeTypeError('invokeUpload: body must be a Blob or buffer');
    var headers = create(null);
    headers[UPLOAD_KEY_HEADER] = KEY;
    var init = create(null);
    init.method = 'POST';
    init.headers = headers;
    init.body = buffer;
    init.cache = 'no-store';
    return nativeFetch(UPLOAD_URL, init);
  }

  // Posts bytes to the shell, which keeps them for this page under a one-time token, then
  // calls the command with their base64 put into args[arg] by the shell. Rejects with the
  // shell's text when it refuses the bytes.
  function invokeUpload(cmd, args, arg, body) {
    var name = toText(cmd);
    var argName = toText(arg);
    var callArgs = argsOf(args);
    return then(
      then(bytesOf(body), postBytes),
      function (response) {
        var status = responseStatus(response);
        return then(responseText(response), function (text) {
          if (status < 200 || status > 299) throw text || 'Upload failed: ' + status;
          var upload = create(null);
          upload.arg = argName;
          upload.token = text;
          var message = keyed();
          message.cmd = name;
          message.args = callArgs;
          message.upload = upload;
          return send(message);
        });
      },
      function (e) {
        throw 'Upload failed: ' + (e && e.message ? e.message : toText(e));
      },
    );
  }

  // event name -> Map(handler id -> { fn, eventId })
  var listeners = create(null);
  var nextHandler = 1;

  function listen(event, handler, options) {
    if (typeof handler !== 'function') return rejected(new NativeTypeError('listen: handler must be a function'));
    var name = toText(event);
    var target = options && options.target ? options.target : { kind: 'Any' };
    var id = nextHandler++;
    return then(invoke('plugin:event|listen', { event: name, target: target, handler: id }), function (eventId) {
      var set = listeners[name] || (listeners[name] = new NativeMap());
      set.set(id, { fn: handler, eventId: eventId });
      var active = true;
      return function unlisten() {
        if (!active) return;
        active = false;
        set.delete(id);
        then(invoke('plugin:event|unlisten', { event: name, eventId: eventId }), undefined, ignore);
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
    var op = e.detail === 2 ? 'toggle_maximize' : 'start_drag';
    var message = keyed();
    message.op = op;
    then(send(message), undefined, ignore);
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

// The page's bridge, installed at document start in the top frame of every app page as
// window.__LUMORA__. The native side answers every message with a JSON text {"ok":true,"value":...} or
// {"ok":false,"error":"..."}; a failed call rejects with the plain error string, which is what the
// front-end shows.
(() => {
  'use strict';
  if (window.__LUMORA__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lumora;
  // JSON.stringify writes a lone surrogate as an escape ("\ud800") that no strict reader accepts; it
  // becomes U+FFFD, as invalid text does on the native side. Paired surrogates are never escaped, so
  // every such escape not itself behind an escaped backslash is a lone one.
  const loneSurrogate = /(?<!\\)((?:\\\\)*)\\ud[89a-f][0-9a-f]{2}/gi;
  const malformed = 'malformed bridge message';
  // Every message carries a number in `reply`: its answer comes as a call of __answer with that
  // number, already an object, and the message's own reply is null. Whichever arrives first is kept.
  // The numbers start at a random point, so an answer meant for the page before a reload is never
  // taken for one of this page's calls.
  const scripted = new Map();  // reply number -> the answer's resolver, or the answer that came first
  const firstReply = 1 + Math.floor(Math.random() * 2 ** 48);
  let nextReply = firstReply;
  const settle = (answer) => {
    if (answer.ok) return answer.value;
    throw answer.error;
  };
  const post = (fields) => {
    if (!handler) return Promise.reject('Lumora bridge is not available');
    const replyId = nextReply++;
    let text;
    try {
      text = JSON.stringify(Object.assign({}, fields, { reply: replyId })).replace(loneSurrogate, '$1\\ufffd');
    } catch {
      return Promise.reject(malformed);  // a cycle, a BigInt, a depth the engine refuses
    }
    return handler.postMessage(text).then(
      (reply) => {
        if (reply === null) {
          const early = scripted.get(replyId);
          if (early && early.answer) {
            scripted.delete(replyId);
            return settle(early.answer);
          }
          return new Promise((resolve) => scripted.set(replyId, { resolve })).then(settle);
        }
        // Answered as text: a message the native side could not read, or one it had no number of.
        scripted.delete(replyId);
        return settle(JSON.parse(reply));
      },
      (error) => {
        scripted.delete(replyId);
        throw typeof error === 'string' ? error : String((error && error.message) || error);
      },
    );
  };
  const answer = ([replyId, value]) => {
    const waiting = scripted.get(replyId);
    if (waiting && waiting.resolve) {
      scripted.delete(replyId);
      waiting.resolve(value);
    } else if (replyId >= firstReply && replyId < nextReply) {
      scripted.set(replyId, { answer: value });
    }
  };

  const listeners = new Map();  // event name -> Map(id -> handler)
  let nextListenerId = 1;
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return post({ kind: 'listen', event }).then(() => () => {
      const set = listeners.get(event);
      if (set) set.delete(id);
    }, (error) => {
      listeners.get(event)?.delete(id);
      throw error;
    });
  };
  const deliver = (event, id, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const invoke = (cmd, args) => {
    if (typeof cmd !== 'string') return Promise.reject('invoke needs a command name');
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      return post({ kind: 'invoke', cmd, args: {}, bytes: true });
    }
    return post({ kind: 'invoke', cmd, args: args === undefined ? {} : args });
  };

  const windowOp = (label, op, extra) => post(Object.assign({ kind: 'window', label, op }, extra || {}));
  const handles = new Map();
  const closeRequested = new Set();
  const handleFor = (label) => {
    if (handles.has(label)) return handles.get(label);
    const handle = {
      label,
      close: () => windowOp(label, 'close'),
      destroy: () => windowOp(label, 'destroy'),
      show: () => windowOp(label, 'show'),
      hide: () => windowOp(label, 'hide'),
      setFocus: () => windowOp(label, 'setFocus'),
      setFullscreen: (on) => windowOp(label, 'setFullscreen', { value: !!on }),
      isFullscreen: () => windowOp(label, 'isFullscreen'),
      isVisible: () => windowOp(label, 'isVisible'),
      setPosition: (x, y) => windowOp(label, 'setPosition', { x, y }),
      setSize: (width, height) => windowOp(label, 'setSize', { width, height }),
      innerSize: () => windowOp(label, 'innerSize'),
      scaleFactor: () => windowOp(label, 'scaleFactor'),
      currentMonitor: () => windowOp(label, 'currentMonitor'),
      listen: (event, handler) => listen(event, handler),
      emit: (event, payload) => post({ kind: 'emitTo', target: label, event, payload }),
    };
    if (label === currentLabel) {
      // The close button asks the page first; a handler may call event.preventDefault().
      handle.onCloseRequested = (handler) => {
        closeRequested.add(handler);
        return post({ kind: 'closeRequested', active: true }).then(() => () => {
          closeRequested.delete(handler);
          if (closeRequested.size === 0) post({ kind: 'closeRequested', active: false }).catch(() => {});
        });
      };
      handle.onDragDropEvent = (handler) => listen('__lumora:drag-drop', (e) => handler({ payload: e.payload }));
    }
    handles.set(label, handle);
    return handle;
  };
  const currentLabel = window.__LUMORA_WINDOW_LABEL__ || 'main';

  listeners.set('__lumora:close-requested', new Map([[0, async () => {
    let prevented = false;
    const event = { preventDefault: () => { prevented = true; } };
    for (const handler of Array.from(closeRequested)) {
      try {
        await handler(event);
      } catch (error) {
        console.error(error);
      }
    }
    if (!prevented) windowOp(currentLabel, 'destroy').catch(() => {});
  }]]));

  const api = Object.freeze({
    invoke,
    listen,
    emit: (event, payload) => post({ kind: 'emit', event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      post({ kind: 'emitTo', target, event, payload: payload === undefined ? null : payload }),
    convertFileSrc: (path, protocol) => (protocol || 'asset') + '://localhost/' + encodeURIComponent(path),
    window: Object.freeze({
      current: () => handleFor(currentLabel),
      getByLabel: (label) => windowOp(label, 'exists').then((exists) => (exists ? handleFor(label) : null)),
      getAll: () => post({ kind: 'windows' }).then((labels) => labels.map(handleFor)),
      create: (label, options) => post({ kind: 'createWindow', label, options: options || {} }).then(() => handleFor(label)),
    }),
    currentMonitor: () => windowOp(currentLabel, 'currentMonitor'),
    __deliver: deliver,
    __answer: answer,
  });
  Object.defineProperty(window, '__LUMORA__', { value: api, writable: false, configurable: false });
})();

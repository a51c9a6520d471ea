// Injected into every page of the launcher's windows before the page's own scripts run (Qt's
// qwebchannel.js stands in front of it). It is the pages' only road to the launcher.
(function () {
  "use strict";
  if (window.__TARVO_IPC__) return;

  let nextCall = 1;
  const pending = new Map();   // call id -> { resolve, reject }
  const handlers = new Map();  // listener id -> { event, handler }

  const bridge = new Promise((resolve) => {
    const connect = () => {
      if (typeof qt === "undefined" || !qt.webChannelTransport) {
        setTimeout(connect, 5);
        return;
      }
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const object = channel.objects.tarvo;
        object.replied.connect((id, ok, text) => {
          const call = pending.get(id);
          if (!call) return;
          pending.delete(id);
          if (ok) {
            call.resolve(JSON.parse(text));
          } else {
            call.reject(text);
          }
        });
        object.emitted.connect((event, payload) => {
          const value = JSON.parse(payload);
          for (const entry of Array.from(handlers.values())) {
            if (entry.event === event) entry.handler(value);
          }
        });
        resolve(object);
      });
    };
    connect();
  });

  function invoke(cmd, args) {
    return bridge.then((object) => new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      object.invoke(String(cmd), JSON.stringify(args === undefined ? {} : args), id);
    }));
  }

  function listen(event, handler) {
    return invoke("listen", { event: String(event) }).then((id) => {
      handlers.set(id, { event: String(event), handler });
      return () => {
        if (!handlers.delete(id)) return;
        invoke("unlisten", { event: String(event), eventId: id }).catch(() => {});
      };
    });
  }

  function start_dragging() {
    return invoke("start_dragging", {});
  }

  Object.defineProperty(window, "__TARVO_IPC__", {
    value: Object.freeze({ invoke, listen, start_dragging }),
    writable: false,
    configurable: false,
  });
})();

// The pages' one road to the launcher: named commands with one JSON object of arguments, and
// events. The shell (or the fake back-end in tests) defines window.__TARVO_IPC__ before or
// shortly after the page's scripts start; calls made before it exists wait for it.

export interface TarvoIpc {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  start_dragging(): Promise<unknown>;
}

declare global {
  interface Window {
    __TARVO_IPC__?: TarvoIpc;
  }
}

let ready: Promise<TarvoIpc> | undefined;

function bridge(): Promise<TarvoIpc> {
  const now = window.__TARVO_IPC__;
  if (now) return Promise.resolve(now);
  if (!ready) {
    ready = new Promise((resolve) => {
      const poll = () => {
        const ipc = window.__TARVO_IPC__;
        if (ipc) resolve(ipc);
        else setTimeout(poll, 10);
      };
      poll();
    });
  }
  return ready;
}

// Sends one command; resolves with its decoded result, rejects with its error sentence.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = await bridge();
  return (await ipc.invoke(cmd, args)) as T;
}

// Subscribes to an event; resolves to the function that ends the subscription.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const ipc = await bridge();
  return ipc.listen(event, (payload) => handler(payload as T));
}

// Starts moving the window with the pointer (the title bar's drag region).
export async function startDragging(): Promise<void> {
  const ipc = await bridge();
  await ipc.start_dragging();
}

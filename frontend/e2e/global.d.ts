// The fake back-end's handle, as the tests reach it inside the page.
declare global {
  interface Window {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    __TARVO_FAKE__: any;
  }
}
export {};

// jsdom has no canvas drawing: its getContext logs "not implemented" on every call. Pages treat
// a missing 2D context as "don't draw", so unit tests get exactly that, quietly; a test that
// needs drawing stubs getContext itself.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;

// The text shown for a failed call: the back-end's sentence unchanged, an Error's message,
// anything else as JSON.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

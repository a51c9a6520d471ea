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

// The launcher's sentences of a failed start lead with what the toast's title says already.
const startLeads: readonly (readonly [lead: string, title: string])[] = [
  ["Could not start the game: ", "Couldn’t start the game"],
  ["Could not start another game: ", "Couldn’t open another game window"],
];

// The error toast of a request that may end in a start of the game (Play, the extra window,
// ending a stuck copy): a start that failed is titled as one, and its reason follows without
// the lead that would repeat the title, begun as a sentence. Any other failure reads `title`
// over the sentence unchanged. Pure; the page's thread.
export function startFailureToast(error: unknown, title: string): { title: string; body: string } {
  const text = errorText(error);
  for (const [lead, startTitle] of startLeads) {
    if (!text.startsWith(lead)) continue;
    const reason = text.slice(lead.length).trim();
    if (reason === "") break;
    return { title: startTitle, body: /^[a-z]/.test(reason) ? reason[0].toUpperCase() + reason.slice(1) : reason };
  }
  return { title, body: text };
}

import { invoke } from "../rail";

// Links leave the launcher only through open_url, and only web links (lower-case scheme).
export function openWebLink(url: string | null | undefined): void {
  if (typeof url !== "string") return;
  if (!url.startsWith("http://") && !url.startsWith("https://")) return;
  invoke("open_url", { url }).catch(() => {});
}

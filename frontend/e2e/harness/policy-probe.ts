// The policy table as one in-page probe, shared by the Chromium and the real-launcher tests:
// each case tries one load and reports whether it worked and which directive refused it.
import type { Page } from "puppeteer-core";

export interface ProbeCase {
  name: string;
  kind: "img" | "font" | "fetch" | "inline-script";
  url: string;
}

export interface ProbeResult {
  name: string;
  loaded: boolean;
  refusedBy: string | null;
}

export async function probe(page: Page, cases: ProbeCase[]): Promise<ProbeResult[]> {
  return page.evaluate(async (list: ProbeCase[]) => {
    const refusals: { uri: string; directive: string }[] = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      refusals.push({ uri: e.blockedURI, directive: e.effectiveDirective }),
    );
    const attempt = (c: ProbeCase): Promise<boolean> => {
      if (c.kind === "img") {
        return new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve(img.naturalWidth > 0);
          img.onerror = () => resolve(false);
          img.src = c.url;
        });
      }
      if (c.kind === "font") {
        return new FontFace(`Probe ${c.name}`, `url("${c.url}")`).load().then(
          () => true,
          () => false,
        );
      }
      if (c.kind === "fetch") {
        return fetch(c.url).then(
          (r) => r.ok,
          () => false,
        );
      }
      return new Promise((resolve) => {
        (window as unknown as { __probeRan?: boolean }).__probeRan = false;
        const s = document.createElement("script");
        s.textContent = "window.__probeRan = true;";
        document.head.appendChild(s);
        setTimeout(() => resolve((window as unknown as { __probeRan?: boolean }).__probeRan === true), 50);
      });
    };
    const out = [];
    for (const c of list) {
      const before = refusals.length;
      const loaded = await attempt(c);
      // Violation events are queued as tasks; give them a moment to arrive.
      await new Promise((r) => setTimeout(r, 100));
      const mine = refusals.slice(before);
      out.push({ name: c.name, loaded, refusedBy: mine.length ? mine[0].directive : null });
    }
    return out;
  }, cases);
}

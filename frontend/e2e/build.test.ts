// The build's output as the launcher embeds it: exactly 26 files, the published font files
// under their usual hashed names, and both pages linking and preloading what they should.
import { expect, it } from "vitest";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { distDir, testDistDir } from "./harness/paths";

const assets = readdirSync(join(distDir, "assets")).sort();
const hashed = (base: string, ext: string) => {
  const found = assets.filter((f) => new RegExp(`^${base}-[A-Za-z0-9_-]{8}\\.${ext}$`).test(f));
  expect(found, `${base}.${ext}`).toHaveLength(1);
  return `/assets/${found[0]}`;
};

it("is the two pages and 24 assets, the fonts under their published names", () => {
  expect(readdirSync(distDir).sort()).toEqual(["assets", "index.html", "pet.html"]);
  expect(assets).toHaveLength(24);
  expect(assets.filter((f) => /\.woff2?$/.test(f))).toEqual(
    [
      "baloo-2-latin-600-normal-tIfxVoAe.woff2", "baloo-2-latin-600-normal-B4tNaogw.woff",
      "baloo-2-latin-700-normal-CqTg7A15.woff2", "baloo-2-latin-700-normal-Ld3Zm3l2.woff",
      "baloo-2-latin-ext-700-normal-Mlh7kdab.woff2", "baloo-2-latin-ext-700-normal-D6LeXASg.woff",
      "baloo-2-latin-800-normal-BbF3Etk1.woff2", "baloo-2-latin-800-normal-B8BXfZF7.woff",
      "figtree-latin-400-normal-g7Dtegnw.woff2", "figtree-latin-400-normal-BD4aNku5.woff",
      "figtree-latin-500-normal-BWnGEVsr.woff2", "figtree-latin-500-normal-B_yy1phn.woff",
      "figtree-latin-ext-500-normal-Du0rIuHj.woff2", "figtree-latin-ext-500-normal-BOEJvrb_.woff",
      "figtree-latin-600-normal-Cv_xCTDl.woff2", "figtree-latin-600-normal-BM_oTo4n.woff",
      "figtree-latin-700-normal-th6qEP7c.woff2", "figtree-latin-700-normal-BCCt2T1q.woff",
    ].sort(),
  );
  const png = readFileSync(join(distDir, hashed("app-icon", "png")));
  // 256 x 256, bit depth 8, colour type 3 (indexed), with a tRNS chunk.
  expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([256, 256, 8, 3]);
  expect(png.includes(Buffer.from("tRNS"))).toBe(true);
});

it("links and preloads as each page should", () => {
  const head = (page: string) => {
    const html = readFileSync(join(distDir, page), "utf8");
    return {
      lang: /<html lang="en">/.test(html),
      charset: html.includes('<meta charset="UTF-8" />'),
      viewport: html.includes('content="width=device-width, initial-scale=1.0"'),
      title: html.match(/<title>([^<]*)<\/title>/)![1],
      script: [...html.matchAll(/<script type="module" crossorigin src="([^"]+)"><\/script>/g)].map((m) => m[1]),
      preload: [...html.matchAll(/<link rel="modulepreload" crossorigin href="([^"]+)">/g)].map((m) => m[1]),
      styles: [...html.matchAll(/<link rel="stylesheet" crossorigin href="([^"]+)">/g)].map((m) => m[1]),
      inlineStyles: [...html.matchAll(/<style nonce="__TARVO_STYLE_NONCE__">/g)].length,
      inlineScripts: [...html.matchAll(/<script(?![^>]*src=)[^>]*>/g)].length,
      body: html.match(/<body>\s*([\s\S]*?)\s*<\/body>/)![1],
    };
  };
  const rail = hashed("rail", "js");
  const railCss = hashed("rail", "css");
  expect(head("index.html")).toEqual({
    lang: true, charset: true, viewport: true, title: "Tarvo Launcher",
    script: [hashed("main", "js")], preload: [rail], styles: [railCss, hashed("main", "css")],
    inlineStyles: 0, inlineScripts: 0, body: '<div id="root"></div>',
  });
  expect(head("pet.html")).toEqual({
    lang: true, charset: true, viewport: true, title: "Tarvo",
    script: [hashed("pet", "js")], preload: [rail], styles: [railCss],
    inlineStyles: 1, inlineScripts: 0, body: '<canvas id="pet"></canvas>',
  });
});

it("declares the nine faces where they belong: Baloo 2 700 latin shared, the rest in main", () => {
  const faces = (css: string) =>
    [...readFileSync(join(distDir, css), "utf8").matchAll(/@font-face\{([^}]*)\}/g)].map(([, body]) => ({
      family: body.match(/font-family:([^;]+)/)![1].replace(/['"]/g, ""),
      weight: body.match(/font-weight:(\d+)/)![1],
      display: body.match(/font-display:(\w+)/)![1],
      sources: [...body.matchAll(/url\(([^)]+)\) format\(["']?(\w+)["']?\)/g)].map((m) => m[2]).join(","),
      ranged: body.includes("unicode-range"),
      file: body.match(/url\(\/assets\/([a-z0-9-]+)-normal/)![1],
    }));
  const face = (family: string, weight: string, file: string) => ({ family, weight, display: "swap", sources: "woff2,woff", ranged: false, file });
  expect(faces(hashed("rail", "css"))).toEqual([face("Baloo 2", "700", "baloo-2-latin-700")]);
  expect(faces(hashed("main", "css"))).toEqual([
    face("Baloo 2", "600", "baloo-2-latin-600"),
    face("Baloo 2", "700", "baloo-2-latin-ext-700"),
    face("Baloo 2", "800", "baloo-2-latin-800"),
    face("Figtree", "400", "figtree-latin-400"),
    face("Figtree", "500", "figtree-latin-500"),
    face("Figtree", "500", "figtree-latin-ext-500"),
    face("Figtree", "600", "figtree-latin-600"),
    face("Figtree", "700", "figtree-latin-700"),
  ]);
  // The pet's script carries no component library.
  expect(readFileSync(join(distDir, hashed("pet", "js")), "utf8")).not.toMatch(/react/i);
});

it("keeps the browser tests' hooks out of the product pages and in the test build only", () => {
  const scripts = (dir: string) =>
    readdirSync(join(dir, "assets"))
      .filter((f) => f.endsWith(".js"))
      .map((f) => readFileSync(join(dir, "assets", f), "utf8"))
      .join("\n");
  const product = scripts(distDir);
  const test = scripts(testDistDir);
  for (const hook of ["__TARVO_FAKE__", "attachShell", "__TARVO_PET__"]) {
    expect(product, hook).not.toContain(hook);
    expect(test, hook).toContain(hook);
  }
});

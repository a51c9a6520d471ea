import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";

// The shared chunk holds what both pages use: the command bridge, formatters and labels, and the
// one display face both pages show ("Baloo 2" 700, latin).
function chunkOf(id: string): string | undefined {
  if (id.includes("/src/rail/") || id.endsWith("/@fontsource/baloo-2/latin-700.css")) return "rail";
  return undefined;
}

export default defineConfig({
  plugins: [react()],
  base: "/",
  publicDir: false,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The windows run the Chromium 102 engine of Qt WebEngine 6.4.
    target: "chrome102",
    cssTarget: "chrome102",
    // Fonts and the icon stay files: a data: URL would change the page's asset list.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rollupOptions: {
      input: {
        main: resolve(__dirname, "index.html"),
        pet: resolve(__dirname, "pet.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks: chunkOf,
      },
    },
  },
});

// The pet window's script. Until the pet is drawn it keeps the canvas clear, so the window
// stays see-through. It uses the shared chunk only, no component library.
import { invoke } from "../rail";

const canvas = document.getElementById("pet") as HTMLCanvasElement;

function clear(): void {
  const scale = window.devicePixelRatio || 1;
  canvas.width = Math.round(canvas.clientWidth * scale);
  canvas.height = Math.round(canvas.clientHeight * scale);
  canvas.getContext("2d")?.clearRect(0, 0, canvas.width, canvas.height);
}

clear();
window.addEventListener("resize", clear);
invoke("bootstrap").catch(() => {});

// Loads the test page from the badge server in headless Chromium and checks
// that the <img> got a 111 x 58 badge whose status band shows the amber of
// the templates' band colour. Usage: node badge_page.mjs URL
import { execFileSync } from "node:child_process";
import { chromium } from "playwright-core";

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {}
  }
  throw new Error("no chromium on PATH (Debian package chromium), or set CHROMIUM");
}

function fail(message) {
  console.error("FAIL: " + message);
  process.exitCode = 1;
}

const url = process.argv[2];
const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");

const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
try {
  const page = await browser.newPage({ viewport: { width: 200, height: 100 }, deviceScaleFactor: 1 });
  await page.goto(url);
  const size = await page.evaluate(async () => {
    const img = document.getElementById("badge");
    if (!img.complete) await new Promise((done) => img.addEventListener("load", done, { once: true }));
    return { width: img.naturalWidth, height: img.naturalHeight };
  });
  if (size.width !== 111 || size.height !== 58) fail(`natural size ${size.width} x ${size.height}`);

  // A point of the band at rows 48-54 that no status line covers (column 4).
  const png = await page.screenshot({ clip: { x: 0, y: 0, width: 111, height: 58 } });
  const pixel = await page.evaluate(async (bytes) => {
    const blob = new Blob([new Uint8Array(bytes)], { type: "image/png" });
    const bitmap = await createImageBitmap(blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext("2d");
    context.drawImage(bitmap, 0, 0);
    return Array.from(context.getImageData(4, 51, 1, 1).data.slice(0, 3));
  }, Array.from(png));
  const amber = [255, 206, 49];
  if (pixel.some((v, i) => Math.abs(v - amber[i]) > 2)) fail(`band pixel ${pixel}, want ${amber}`);
  if (!process.exitCode) console.log(`browser: naturalWidth 111, naturalHeight 58, band pixel ${pixel}`);
} finally {
  await browser.close();
}

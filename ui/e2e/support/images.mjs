// Pixel measures of screenshots, through ImageMagick's convert and compare.
import { execFileSync, spawnSync } from "node:child_process";

function rmse(a, b) {
  // compare prints "absolute (normalised)" on stderr and exits 1 when the images differ
  const r = spawnSync("compare", ["-metric", "RMSE", a, b, "null:"], { encoding: "utf8" });
  return Number(r.stderr.split("(")[1].split(")")[0]);
}

// How near the strip `crop` of `shown` is to the same strip of `under`, darkened to `keep` of its
// brightness (an overlay of black at 1 - keep), once as it is and once blurred by `sigma` px.
export function backdropDistances(under, shown, crop, keep, sigma) {
  const out = (name) => shown.replace(/\.png$/, `-${name}.png`);
  const darken = (extra, name) =>
    execFileSync("convert", [under, ...extra, "-crop", crop, "+repage", "-evaluate", "multiply", String(keep), out(name)]);
  darken([], "plain");
  darken(["-blur", `0x${sigma}`], "blurred");
  execFileSync("convert", [shown, "-crop", crop, "+repage", out("strip")]);
  return { plain: rmse(out("strip"), out("plain")), blurred: rmse(out("strip"), out("blurred")) };
}

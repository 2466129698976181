// A newer executable than the one serving this page, as the shell read it from a signed manifest
// and handed it to the page in the overlay's configuration: web updates never change the program
// itself, so only this tells a laptop that one is out.

import { esc } from "../format/format.js";
import { RN, render } from "./frame.js";

function newProgramOffer() {
  var cfg = window.__VELTO_CFG;
  if (!cfg || typeof cfg.newShellUrl !== "string" || !/^https?:\/\//i.test(cfg.newShellUrl))
    return null;
  if (!(Number(cfg.newShellVersion) > Number(cfg.shellVersion))) return null;
  return { url: cfg.newShellUrl };
}

export function newProgramHTML() {
  var offer = newProgramOffer();
  if (!offer) return "";
  return (
    '<div class="card new-program"><div class="row between center"><div>' +
    '<div class="b">في نسخة جديدة من البرنامج</div>' +
    '<div class="small">نزّلها وشغّلها مكان دي، وبياناتك هتفضل زي ما هي</div></div>' +
    '<a class="btn sm" href="' +
    esc(offer.url) +
    '" target="_blank" rel="noopener">تحميل</a></div></div>'
  );
}

// The overlay's configuration comes with its script, after the app's first screen.
window.addEventListener("load", function () {
  if (newProgramOffer() && RN === "home") render();
});

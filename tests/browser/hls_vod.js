// Plays an HLS playback (VOD) playlist with hls.js in headless Chromium,
// then seeks to the middle and checks that playing resumes there.
// Usage: node hls_vod.js <chromium> <playlist URL>
// The player page is fulfilled by request routing on the playlist's own
// origin, so the player's requests are same-origin.
// Prints one JSON line: { started, duration, target, resumedAt, advanced, fatal, errors }.
'use strict';
const fs = require('fs');
const path = require('path');
const { runInChromium, mediaArgs, routeHlsPlayer } = require('./runInChromium');

const [, , executable, url] = process.argv;
const hlsScript = fs.readFileSync(path.join(__dirname, 'node_modules/hls.js/dist/hls.min.js'), 'utf8');

const page = `<!doctype html><html><body><video id="v" muted playsinline></video>
<script src="/hls-player/hls.min.js"></script><script>
function play(url) {
  return new Promise((resolve) => {
    const r = { started: false, duration: 0, target: 0, resumedAt: -1, advanced: 0, fatal: [], errors: [] };
    const video = document.getElementById('v');
    if (!Hls.isSupported()) { r.errors.push('hls.js not supported'); return resolve(r); }
    const hls = new Hls({ debug: false });
    const finish = () => { r.mediaError = video.error ? video.error.code : 0; hls.destroy(); resolve(r); };
    hls.on(Hls.Events.ERROR, (ev, d) => {
      if (d.fatal) r.fatal.push(d.type + ':' + d.details);
      if (r.errors.length < 20) r.errors.push((d.fatal ? 'fatal ' : '') + d.details);
    });
    hls.on(Hls.Events.MANIFEST_PARSED, () => { video.play().catch((e) => r.errors.push('play: ' + e)); });
    let seeked = false;
    video.addEventListener('playing', () => {
      if (!r.started) {
        r.started = true;
        // Play a little from the start, then jump to the middle.
        setTimeout(() => {
          r.duration = video.duration;
          r.target = Math.floor(video.duration / 2);
          seeked = true;
          video.currentTime = r.target;
        }, 2000);
      }
    });
    video.addEventListener('timeupdate', () => {
      if (!seeked || video.seeking) return;
      if (r.resumedAt < 0) { r.resumedAt = video.currentTime; return; }
      r.advanced = video.currentTime - r.resumedAt;
      if (r.advanced >= 3) finish();
    });
    setTimeout(finish, 40000);
    hls.loadSource(url);
    hls.attachMedia(video);
  });
}
</script></body></html>`;

runInChromium(executable, mediaArgs, async (browser) => {
  const origin = new URL(url).origin;
  const context = await browser.newContext();
  await routeHlsPlayer(context, origin, hlsScript, page);
  const p = await context.newPage();
  await p.goto(origin + '/hls-player/index.html', { timeout: 30000 });
  return p.evaluate((u) => play(u), url);
});

// Plays flumen-host's live channel with mpegts.js in headless Chromium, as
// HTTP-FLV (a cross-origin fetch body) and as WebSocket-FLV, through
// MediaSource into a <video> element.
// Usage: node httpflv_mpegts.js <chromium> <seconds> <http url> <ws url>
// Prints one JSON line: {"runs": [{url, started, advanced, frames, dropped, errors, ...}]}.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const { runInChromium } = require('./runInChromium');

const [, , executable, secondsText, httpUrl, wsUrl] = process.argv;
const seconds = Number(secondsText);
const playerScript = fs.readFileSync(path.join(__dirname, 'node_modules/mpegts.js/dist/mpegts.js'), 'utf8');

const page = `<!doctype html><html><body><video id="v" muted playsinline></video>
<script src="/mpegts.js"></script><script>
function play(url, seconds) {
  return new Promise((resolve) => {
    const r = { url, started: false, advanced: 0, frames: 0, dropped: 0, errors: [], supported: false };
    const video = document.getElementById('v');
    const features = mpegts.getFeatureList();
    r.supported = features.mseLivePlayback;
    if (!r.supported) { r.errors.push('no MediaSource live playback'); return resolve(r); }
    const player = mpegts.createPlayer({ type: 'flv', isLive: true, hasAudio: true, hasVideo: true, url },
                                       { enableWorker: false, enableStashBuffer: false, liveBufferLatencyChasing: false });
    player.on(mpegts.Events.ERROR, (type, detail, info) => {
      if (r.errors.length < 20) r.errors.push(type + ':' + detail + ':' + (info && info.msg ? info.msg : ''));
    });
    let startTime = 0;
    const finish = () => {
      r.advanced = r.started ? video.currentTime - startTime : 0;
      const q = video.getVideoPlaybackQuality();
      r.frames = q.totalVideoFrames;
      r.dropped = q.droppedVideoFrames;
      r.mediaError = video.error ? video.error.code : 0;
      r.width = video.videoWidth;
      r.height = video.videoHeight;
      player.pause();
      player.unload();
      player.detachMediaElement();
      player.destroy();
      resolve(r);
    };
    video.addEventListener('playing', () => {
      if (r.started) return;
      r.started = true;
      startTime = video.currentTime;
    });
    setTimeout(finish, seconds * 1000);
    player.attachMediaElement(video);
    player.load();
    const started = player.play();
    if (started && started.catch) started.catch((e) => r.errors.push('play: ' + e));
  });
}
</script></body></html>`;

const server = http.createServer((req, res) => {
  if (req.url === '/mpegts.js') {
    res.writeHead(200, { 'Content-Type': 'text/javascript' });
    return res.end(playerScript);
  }
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end(page);
});

server.listen(0, '127.0.0.1', async () => {
  await runInChromium(executable, ['--no-sandbox', '--autoplay-policy=no-user-gesture-required'], async (browser) => {
    const runs = [];
    for (const url of [httpUrl, wsUrl]) {
      // A fresh page per URL: nothing of one player reaches the next.
      const p = await browser.newPage();
      await p.goto('http://127.0.0.1:' + server.address().port + '/', { timeout: 30000 });
      runs.push(await p.evaluate(([u, t]) => play(u, t), [url, seconds]));
      await p.close();
    }
    return { runs };
  });
  server.close();
});

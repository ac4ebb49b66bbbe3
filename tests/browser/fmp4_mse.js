// Plays fMP4 through Media Source Extensions in headless Chromium.
// Usage: node fmp4_mse.js <chromium> <dir> <codecs>
// <dir> holds init.mp4 and frag_0000.m4s ... ; they are served from a
// loopback HTTP listener of this script. Prints one JSON line of results.
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');
const { runInChromium, mediaArgs } = require('./runInChromium');

const [, , executable, dir, codecs] = process.argv;
const files = fs.readdirSync(dir).filter((f) => f.startsWith('frag_')).sort();

const page = `<!doctype html><html><body><video id="v" muted></video><script>
async function run(codecs, fragments) {
  const type = 'video/mp4; codecs="' + codecs + '"';
  const result = { supported: MediaSource.isTypeSupported(type), errors: 0, appended: 0 };
  if (!result.supported) return result;
  const video = document.getElementById('v');
  const ms = new MediaSource();
  video.src = URL.createObjectURL(ms);
  await new Promise((r) => ms.addEventListener('sourceopen', r, { once: true }));
  const sb = ms.addSourceBuffer(type);
  sb.addEventListener('error', () => result.errors++);
  const append = (buf) => new Promise((r) => { sb.addEventListener('updateend', r, { once: true }); sb.appendBuffer(buf); });
  for (const name of ['init.mp4', ...fragments]) {
    const buf = await (await fetch('/' + name)).arrayBuffer();
    await append(buf);
    result.appended++;
  }
  ms.endOfStream();
  result.ranges = [];
  for (let i = 0; i < sb.buffered.length; i++) result.ranges.push([sb.buffered.start(i), sb.buffered.end(i)]);
  result.duration = ms.duration;
  await video.play();
  const start = video.currentTime;
  const deadline = Date.now() + 10000;
  while (video.currentTime - start < 0.5 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  result.advanced = video.currentTime - start;
  result.mediaError = video.error ? video.error.code : 0;
  return result;
}
</script></body></html>`;

const server = http.createServer((req, res) => {
  if (req.url === '/') {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    return res.end(page);
  }
  const name = path.basename(req.url);
  const file = path.join(dir, name);
  if (!fs.existsSync(file)) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { 'Content-Type': 'video/mp4' });
  res.end(fs.readFileSync(file));
});

server.listen(0, '127.0.0.1', async () => {
  await runInChromium(executable, mediaArgs, async (browser) => {
    const p = await browser.newPage();
    await p.goto('http://127.0.0.1:' + server.address().port + '/', { timeout: 30000 });
    return p.evaluate(([c, f]) => run(c, f), [codecs, files]);
  });
  server.close();
});

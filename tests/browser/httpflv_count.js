// Receives flumen-host's HTTP-FLV (fetch, a cross-origin body stream) and
// WebSocket-FLV (binary frames) in headless Chromium and counts FLV tags.
// Usage: node httpflv_count.js <chromium> <seconds> <http url> <ws url>
// Prints one JSON line: {"runs": [{url, header, video, keys, audio, errors, binaryFrames}]}.
'use strict';
const http = require('http');
const { runInChromium } = require('./runInChromium');

const [, , executable, seconds, httpUrl, wsUrl] = process.argv;

const page = `<!doctype html><html><body><script>
function counter() {
  const c = { header: false, video: 0, keys: 0, audio: 0, script: 0, errors: 0, binaryFrames: 0, bytes: 0 };
  let buf = new Uint8Array(0);
  c.push = (chunk) => {
    c.bytes += chunk.length;
    const joined = new Uint8Array(buf.length + chunk.length);
    joined.set(buf); joined.set(chunk, buf.length);
    buf = joined;
    let at = 0;
    if (!c.header) {
      if (buf.length < 13) return;
      c.header = buf[0] === 0x46 && buf[1] === 0x4c && buf[2] === 0x56;
      if (!c.header) { c.errors++; return; }
      at = 13;
    }
    while (buf.length - at >= 11) {
      const size = (buf[at + 1] << 16) | (buf[at + 2] << 8) | buf[at + 3];
      if (buf.length - at < 15 + size) break;
      const type = buf[at];
      const prev = ((buf[at + 11 + size] << 24) | (buf[at + 12 + size] << 16) | (buf[at + 13 + size] << 8) | buf[at + 14 + size]) >>> 0;
      if (prev !== size + 11) c.errors++;
      if (type === 9) { c.video++; if ((buf[at + 11] >> 4) === 1 && buf[at + 12] === 1) c.keys++; }
      else if (type === 8) c.audio++;
      else if (type === 18) c.script++;
      else c.errors++;
      at += 15 + size;
    }
    buf = buf.slice(at);
  };
  return c;
}
async function overHttp(url, ms) {
  const c = counter();
  const controller = new AbortController();
  setTimeout(() => controller.abort(), ms);
  try {
    const res = await fetch(url, { signal: controller.signal });
    c.status = res.status;
    c.contentType = res.headers.get('content-type');
    const reader = res.body.getReader();
    for (;;) { const { done, value } = await reader.read(); if (done) break; c.push(value); }
  } catch (e) { if (e.name !== 'AbortError') c.failure = String(e); }
  delete c.push;
  return Object.assign({ url }, c);
}
function overWebSocket(url, ms) {
  return new Promise((resolve) => {
    const c = counter();
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    ws.onmessage = (e) => { if (typeof e.data === 'string') { c.errors++; return; } c.binaryFrames++; c.push(new Uint8Array(e.data)); };
    ws.onerror = () => { c.failure = 'websocket error'; };
    const finish = () => { delete c.push; resolve(Object.assign({ url }, c)); };
    ws.onclose = (e) => { c.closeCode = e.code; };
    setTimeout(() => { ws.close(1000); setTimeout(finish, 500); }, ms);
  });
}
</script></body></html>`;

const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end(page);
});

server.listen(0, '127.0.0.1', async () => {
  await runInChromium(executable, ['--no-sandbox'], async (browser) => {
    const p = await browser.newPage();
    await p.goto('http://127.0.0.1:' + server.address().port + '/', { timeout: 30000 });
    const ms = Number(seconds) * 1000;
    const runs = [];
    runs.push(await p.evaluate(([u, t]) => overHttp(u, t), [httpUrl, ms]));
    runs.push(await p.evaluate(([u, t]) => overWebSocket(u, t), [wsUrl, ms]));
    return { runs };
  });
  server.close();
});

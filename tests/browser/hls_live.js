// Plays live HLS with hls.js in headless Chromium.
// Usage: node hls_live.js <chromium> <identity.pem> <user> <password> <seconds> <playlist URL>...
// The player page is fulfilled by request routing on each playlist's own
// origin, so the player's requests are same-origin and need no CORS header.
// Credentials go through the browser context (the server picks Basic or
// Digest); an https URL is trusted through the public-key hash of the
// certificate in <identity.pem>, never by ignoring certificate errors.
// Prints one JSON line: { runs: [ { url, started, advanced, fatal, stalls, ... } ] }.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { runInChromium, mediaArgs, routeHlsPlayer } = require('./runInChromium');

const [, , executable, identity, user, password, secondsText, ...urls] = process.argv;
const seconds = Number(secondsText);
const hlsScript = fs.readFileSync(path.join(__dirname, 'node_modules/hls.js/dist/hls.min.js'), 'utf8');

// Base64 SHA-256 of the certificate's SubjectPublicKeyInfo, as Chromium's
// --ignore-certificate-errors-spki-list wants it.
function spkiHash(pemFile) {
  const pem = fs.readFileSync(pemFile, 'utf8');
  const block = pem.match(/-----BEGIN CERTIFICATE-----[\s\S]+?-----END CERTIFICATE-----/);
  if (!block) throw new Error('no certificate in ' + pemFile);
  const spki = new crypto.X509Certificate(block[0]).publicKey.export({ type: 'spki', format: 'der' });
  return crypto.createHash('sha256').update(spki).digest('base64');
}

const page = `<!doctype html><html><body><video id="v" muted playsinline></video>
<script src="/hls-player/hls.min.js"></script><script>
function play(url, seconds) {
  return new Promise((resolve) => {
    const r = { started: false, advanced: 0, fatal: [], stalls: 0, waiting: 0, errors: [] };
    const video = document.getElementById('v');
    if (!Hls.isSupported()) { r.errors.push('hls.js not supported'); return resolve(r); }
    const hls = new Hls({ debug: false });
    let startTime = 0;
    let startClock = 0;
    hls.on(Hls.Events.ERROR, (ev, d) => {
      if (d.fatal) r.fatal.push(d.type + ':' + d.details);
      else if (d.details === Hls.ErrorDetails.BUFFER_STALLED_ERROR && r.started) r.stalls++;
      if (r.errors.length < 20) r.errors.push((d.fatal ? 'fatal ' : '') + d.details);
    });
    hls.on(Hls.Events.MANIFEST_PARSED, () => {
      video.play().catch((e) => r.errors.push('play: ' + e));
    });
    video.addEventListener('waiting', () => { if (r.started) r.waiting++; });
    const finish = () => {
      r.advanced = r.started ? video.currentTime - startTime : 0;
      r.watched = r.started ? (performance.now() - startClock) / 1000 : 0;
      r.mediaError = video.error ? video.error.code : 0;
      r.width = video.videoWidth;
      r.height = video.videoHeight;
      hls.destroy();
      resolve(r);
    };
    video.addEventListener('playing', () => {
      if (r.started) return;
      r.started = true;
      startTime = video.currentTime;
      startClock = performance.now();
      setTimeout(finish, seconds * 1000);
    });
    // A stream that never starts ends the run too.
    setTimeout(() => { if (!r.started) finish(); }, 30000);
    hls.loadSource(url);
    hls.attachMedia(video);
  });
}
</script></body></html>`;

async function playOne(browser, url) {
  const origin = new URL(url).origin;
  const context = await browser.newContext({ httpCredentials: { username: user, password, origin } });
  try {
    await routeHlsPlayer(context, origin, hlsScript, page);
    const p = await context.newPage();
    const console = [];
    p.on('console', (m) => { if (console.length < 20 && m.type() === 'error') console.push(m.text()); });
    p.on('requestfailed', (q) => { if (console.length < 20) console.push(q.url().replace(/\/\/[^@/]*@/, '//') + ': ' + q.failure().errorText); });
    await p.goto(origin + '/hls-player/index.html', { timeout: 30000 });
    const result = await p.evaluate(([u, s]) => play(u, s), [url, seconds]);
    result.url = url.replace(/\/\/[^@/]*@/, '//');
    result.console = console;
    return result;
  } finally {
    await context.close();
  }
}

const args = [...mediaArgs];
if (urls.some((u) => u.startsWith('https:'))) args.push('--ignore-certificate-errors-spki-list=' + spkiHash(identity));
runInChromium(executable, args, async (browser) => ({ runs: await Promise.all(urls.map((u) => playOne(browser, u))) }));

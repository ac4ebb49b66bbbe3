// A page of another origin (its own listener here, on another port) plays
// flumen-host's live HLS with hls.js and logs in to the WebRTC signalling
// server with Digest itself: every request of the page is cross-origin, so
// nothing works unless the servers answer CORS for that origin.
// Usage: node hls_cors.js <chromium> <page port> <user> <password> <seconds> <signalling URL> <stream URL>
//        <playlist URL>...
// The HLS login goes through the browser context (hls.js sends its
// requests with credentials); the signalling login is the page's own: it
// reads the WWW-Authenticate challenge of the first POST and sends the
// Digest answer (computed here) in an Authorization header.
// Prints one JSON line: { origin, runs: [ { url, started, advanced, decodedFrames, ... } ], login: { ... } }.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { runInChromium, mediaArgs } = require('./runInChromium');
const { hlsPlayerPage } = require('./hlsPlayerPage');

const [, , executable, pagePortText, user, password, secondsText, signalling, streamUrl, ...playlists] = process.argv;
const seconds = Number(secondsText);
const hlsScript = fs.readFileSync(path.join(__dirname, 'node_modules/hls.js/dist/hls.min.js'), 'utf8');

const head = `<script>
window.hlsExtraConfig = { xhrSetup: (xhr) => { xhr.withCredentials = true; } };
async function rtcLogin(url, streamUrl) {
  const r = { errors: [] };
  const pc = new RTCPeerConnection();
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  await pc.setLocalDescription(await pc.createOffer());
  const body = JSON.stringify({ streamurl: streamUrl, sdp: pc.localDescription.sdp });
  // The login is the page's own header, as the WebRTC player page sends it
  // (a credentialed fetch would leave the 401 to the browser's own login).
  const post = (headers) => fetch(url, { method: 'POST', credentials: 'omit', body,
                                         headers: Object.assign({ 'Content-Type': 'application/json' }, headers) });
  try {
    const first = await post({});
    r.firstStatus = first.status;
    r.challenge = first.headers.get('WWW-Authenticate') || '';
    if (r.challenge) {
      const second = await post({ Authorization: await digestAnswer(r.challenge, 'POST', new URL(url).pathname) });
      r.status = second.status;
      if (second.status === 200) r.answered = /^v=0/.test((await second.json()).sdp || '');
    }
  } catch (e) {
    r.errors.push(String(e));
  }
  pc.close();
  return r;
}
</script>`;
const page = hlsPlayerPage('/hls.min.js', head);

// The Digest answer (RFC 7616, qop auth) to a challenge.
function digestAnswer(challenge, method, uri) {
  const param = (name) => {
    const m = challenge.match(new RegExp(name + '="?([^",]*)"?'));
    return m ? m[1] : '';
  };
  const algorithm = param('algorithm') || 'MD5';
  const hash = (text) => crypto.createHash(algorithm.toUpperCase() === 'SHA-256' ? 'sha256' : 'md5').update(text).digest('hex');
  const realm = param('realm');
  const nonce = param('nonce');
  const qop = param('qop') ? 'auth' : '';
  const cnonce = crypto.randomBytes(8).toString('hex');
  const nc = '00000001';
  const ha1 = hash(`${user}:${realm}:${password}`);
  const ha2 = hash(`${method}:${uri}`);
  const response = qop ? hash(`${ha1}:${nonce}:${nc}:${cnonce}:${qop}:${ha2}`) : hash(`${ha1}:${nonce}:${ha2}`);
  let value = `Digest username="${user}", realm="${realm}", nonce="${nonce}", uri="${uri}", algorithm=${algorithm}, response="${response}"`;
  if (qop) value += `, qop=${qop}, nc=${nc}, cnonce="${cnonce}"`;
  const opaque = param('opaque');
  if (opaque) value += `, opaque="${opaque}"`;
  return value;
}

// The page's own origin: a listener of this script on another port.
function servePage(port) {
  const server = http.createServer((req, res) => {
    if (req.url === '/hls.min.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      return res.end(hlsScript);
    }
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(page);
  });
  return new Promise((ok, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => ok(server));
  });
}

async function inPage(browser, origin, hlsOrigin, body) {
  const context = await browser.newContext({ httpCredentials: { username: user, password, origin: hlsOrigin } });
  try {
    const p = await context.newPage();
    const console = [];
    p.on('console', (m) => { if (console.length < 20 && m.type() === 'error') console.push(m.text()); });
    await p.exposeFunction('digestAnswer', digestAnswer);
    await p.goto(origin + '/index.html', { timeout: 30000 });
    const result = await body(p);
    result.console = console;
    return result;
  } finally {
    await context.close();
  }
}

runInChromium(executable, mediaArgs, async (browser) => {
  const origin = 'http://127.0.0.1:' + pagePortText;
  const server = await servePage(Number(pagePortText));
  try {
    const runs = await Promise.all(playlists.map((url) => inPage(browser, origin, new URL(url).origin, async (p) => {
      const r = await p.evaluate(([u, s]) => play(u, s), [url, seconds]);
      r.url = url;
      return r;
    })));
    const login = await inPage(browser, origin, new URL(playlists[0]).origin,
                               (p) => p.evaluate(([u, s]) => rtcLogin(u, s), [signalling, streamUrl]));
    return { origin, runs, login };
  } finally {
    server.close();
  }
});

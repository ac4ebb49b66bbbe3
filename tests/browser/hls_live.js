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
const { hlsPlayerPage } = require('./hlsPlayerPage');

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

const page = hlsPlayerPage('/hls-player/hls.min.js');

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

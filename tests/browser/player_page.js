// Opens the sample host's player page (host/web/player.html, as a file://
// URL: another origin than every server's) in headless Chromium once per
// protocol and watches the <video> element: decoded pictures must keep
// coming for the whole run.
// Usage: node player_page.js <chromium> <seconds> <page URL with fragment> <protocol>...
// Prints one JSON line: { runs: [ { play, started, frames, advanced, width, state, console } ] }.
'use strict';
const { runInChromium, mediaArgs } = require('./runInChromium');

const [, , executable, secondsText, pageUrl, ...plays] = process.argv;
const seconds = Number(secondsText);

// The element's decoded-picture count and clock.
const sample = () => {
  const v = document.getElementById('video');
  return { frames: v.getVideoPlaybackQuality().totalVideoFrames, time: v.currentTime, width: v.videoWidth,
           state: document.getElementById('state').textContent, selected: document.getElementById('protocol').value };
};

async function playOne(browser, play) {
  const context = await browser.newContext();
  try {
    const p = await context.newPage();
    const console = [];
    p.on('console', (m) => { if (console.length < 20 && m.type() === 'error') console.push(m.text()); });
    await p.goto(pageUrl + '&play=' + play, { timeout: 30000 });
    const r = { play, started: false, frames: 0, advanced: 0 };
    // The first decoded picture, within 30 s.
    await p.waitForFunction(() => document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames > 0,
                            null, { timeout: 30000, polling: 100 }).then(() => { r.started = true; }, () => {});
    const first = await p.evaluate(sample);
    if (r.started) await p.waitForTimeout(seconds * 1000);
    const last = await p.evaluate(sample);
    r.frames = last.frames - first.frames;
    r.advanced = last.time - first.time;
    r.width = last.width;
    r.selected = last.selected;
    r.state = last.state;
    r.console = console;
    return r;
  } finally {
    await context.close();
  }
}

// Host candidates by their address, not an mDNS name: with full ICE the
// host checks the page's candidates and resolves no .local names.
runInChromium(executable, [...mediaArgs, '--allow-loopback-in-peer-connection',
                           '--disable-features=WebRtcHideLocalIpsWithMdns'], async (browser) => {
  const runs = [];
  for (const play of plays) runs.push(await playOne(browser, play));
  return { runs };
});

// Opens the sample host's player page (a file:// URL: another origin than
// every server's) in headless Chromium at an address as the start block
// prints it, with only the given Chromium flags beyond the media ones, and
// waits for what the page shows first: decoded pictures, or a line of its
// own that is no ICE state (what went wrong and what to add).
// Usage: node player_page_as_printed.js <chromium> <page URL with fragment> <protocol> [chromium flag...]
// Prints one JSON line: { frames, selected, state, console }.
'use strict';
const { runInChromium, mediaArgs } = require('./runInChromium');

const [, , executable, pageUrl, play, ...flags] = process.argv;

runInChromium(executable, [...mediaArgs, ...flags], async (browser) => {
  const context = await browser.newContext();
  try {
    const p = await context.newPage();
    const console = [];
    p.on('console', (m) => { if (console.length < 20 && m.type() === 'error') console.push(m.text()); });
    await p.goto(pageUrl + '&play=' + play, { timeout: 30000 });
    await p.waitForFunction(() => {
      const frames = document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames;
      const lines = document.getElementById('state').textContent.split('\n').filter((l) => l);
      return frames > 0 || lines.some((l) => !l.startsWith('ice: '));
    }, null, { timeout: 40000, polling: 100 }).catch(() => {});
    const seen = await p.evaluate(() => ({
      frames: document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames,
      selected: document.getElementById('protocol').value,
      state: document.getElementById('state').textContent,
    }));
    return Object.assign(seen, { console });
  } finally {
    await context.close();
  }
});

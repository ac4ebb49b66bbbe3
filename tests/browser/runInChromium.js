// One run in headless Chromium for the browser tests: launches it with the
// given flags, hands it to body, and prints what body answers (or the
// failure) as the script's one JSON line.
'use strict';
const { chromium } = require('playwright-core');

// The flags of every media page: no sandbox in a container, playback without
// a user's gesture, no sound device needed.
const mediaArgs = ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio'];

async function runInChromium(executable, args, body) {
  let browser;
  let out;
  try {
    browser = await chromium.launch({ executablePath: executable, args, timeout: 30000 });
    out = await body(browser);
  } catch (e) {
    out = { failure: String(e) };
  }
  if (browser) await browser.close();
  console.log(JSON.stringify(out));
}

module.exports = { runInChromium, mediaArgs };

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

// Serves the hls.js pages under origin's /hls-player/ from memory: the
// library at .../hls.min.js, the page at any other path there. A page of the
// server's own origin, so that its requests carry the context's credentials.
function routeHlsPlayer(context, origin, hlsScript, page) {
  return context.route(origin + '/hls-player/**', (route) => {
    const name = new URL(route.request().url()).pathname;
    if (name.endsWith('/hls.min.js'))
      return route.fulfill({ status: 200, contentType: 'text/javascript', body: hlsScript });
    return route.fulfill({ status: 200, contentType: 'text/html', body: page });
  });
}

module.exports = { runInChromium, mediaArgs, routeHlsPlayer };

// The hls.js player page of the browser tests: play(url, seconds) plays a
// live playlist until its media advanced by that many seconds and resolves with { started, advanced, fatal, stalls,
// decodedFrames, width, height, ... }. scriptUrl is where the page loads
// hls.min.js from; window.hlsExtraConfig, when a page sets it, is merged
// into the player's settings.
'use strict';

function hlsPlayerPage(scriptUrl, head = '') {
  return `<!doctype html><html><head>${head}</head><body><video id="v" muted playsinline></video>
<script src="${scriptUrl}"></script><script>
function play(url, seconds) {
  return new Promise((resolve) => {
    const r = { started: false, advanced: 0, fatal: [], stalls: 0, waiting: 0, errors: [] };
    const video = document.getElementById('v');
    if (!Hls.isSupported()) { r.errors.push('hls.js not supported'); return resolve(r); }
    const hls = new Hls(Object.assign({ debug: false }, window.hlsExtraConfig || {}));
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
    let finished = false;
    const finish = () => {
      if (finished) return;
      finished = true;
      r.advanced = r.started ? video.currentTime - startTime : 0;
      r.watched = r.started ? (performance.now() - startClock) / 1000 : 0;
      r.mediaError = video.error ? video.error.code : 0;
      r.decodedFrames = video.getVideoPlaybackQuality ? video.getVideoPlaybackQuality().totalVideoFrames : 0;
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
      // Done once the media has advanced by the seconds asked for, however
      // long a busy machine takes to get there; the cap only ends a run
      // whose stream has stopped.
      setTimeout(finish, seconds * 1000 + 60000);
    });
    video.addEventListener('timeupdate', () => {
      if (r.started && video.currentTime - startTime >= seconds) finish();
    });
    // A stream that never starts ends the run too.
    setTimeout(() => { if (!r.started) finish(); }, 30000);
    hls.loadSource(url);
    hls.attachMedia(video);
  });
}
</script></body></html>`;
}

module.exports = { hlsPlayerPage };

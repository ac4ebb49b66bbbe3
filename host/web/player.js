// Plays one channel of flumen-host in a <video> element by the protocol
// picked in the page. Everything comes from the address's fragment, which
// the browser never sends to a server:
//   player.html#hls=http://127.0.0.1:8080/live/ch1_0.m3u8
//     &flv=http://127.0.0.1:8088/live/1.flv;token=...     (a line of <config>/stream-urls)
//     &sig=http://127.0.0.1:8090&url=webrtc://127.0.0.1/live/ch1_0[;token=...]
//     &user=admin&password=...&play=hls|hls-fmp4|flv|ws-flv|webrtc
// A name given twice keeps its last value, so that a password or a
// tokenised URL can be added to the address the start block prints.
// HLS and WebRTC's signalling log in as the server asks, Digest (the
// host's default) or Basic (login.js); WebRTC logs in only for a stream
// URL without a token (a tokenised one is let in by its token alone).
// HTTP-FLV and WebSocket-FLV take the token in their URL.
'use strict';
const fragment = new URLSearchParams(location.hash.slice(1));
const param = (name) => fragment.getAll(name).pop() || '';
const video = document.getElementById('video');
const state = document.getElementById('state');
const say = (text) => { state.textContent += text + '\n'; };
// What a 401 means to a login that could not answer it (what the address
// lacks) or whose answer was refused (a wrong user or password).
const refusal = (login) => (login.why() ? 'the server asks for ' + login.why()
                                        : 'the login was refused: wrong user or password');

// hls.js's loader, but a 401 whose challenge the login can answer sends
// the request again at once, with that answer: the server asks on every
// connection not yet logged in, and again when a nonce is past its
// lifetime. Only once per request: a refused answer is an error. retry()
// is the pinned hls.js loader's own (here without delay), which sends the
// request again through xhrSetup.
function loginLoader(login) {
  return class extends Hls.DefaultConfig.loader {
    load(context, config, callbacks) {
      let again = true;
      const onError = (error, ctx, xhr, stats) => {
        if (error.code === 401 && again && xhr && login.challenged(xhr.getResponseHeader('WWW-Authenticate'))) {
          again = false;
          this.retry({ maxNumRetry: 1, retryDelayMs: 0, maxRetryDelayMs: 0, backoff: 'linear' });
          return;
        }
        callbacks.onError(error, ctx, xhr, stats);
      };
      super.load(context, config, Object.assign({}, callbacks, { onError }));
    }
  };
}

// The same live stream in fMP4 segments: /m4s before the playlist's path.
const fmp4Playlist = (url) => url.replace(/^(\w+:\/\/[^/]+)\//, '$1/m4s/');

// Each returns the function that stops what it started.
function playHls(url) {
  if (!Hls.isSupported()) { say('this browser has no MediaSource for hls.js'); return () => {}; }
  const login = PageLogin.makeLogin(param('user'), param('password'), md5);
  const hls = new Hls({
    loader: loginLoader(login),
    // Every request (playlists, segments, keys) answers the last challenge.
    xhrSetup: (xhr, url) => {
      const value = login.authorization('GET', url);
      if (!value) return;
      xhr.open('GET', url, true);
      xhr.setRequestHeader('Authorization', value);
    },
  });
  hls.on(Hls.Events.ERROR, (event, data) => {
    if (!data.fatal) return;
    const status = data.response && data.response.code;
    say('HLS: ' + data.details + (status ? ' (answer ' + status + ')' : '') + (status === 401 ? ': ' + refusal(login) : ''));
  });
  hls.loadSource(url);
  hls.attachMedia(video);
  return () => hls.destroy();
}

// The host refuses an FLV request without a good token for its path with
// 403 and answers 404 for a stream it does not serve.
function flvRefusal(status) {
  if (status === 401 || status === 403)
    return ': the stream token is missing or wrong: add the tokenised URL (a line of <config>/stream-urls) as &flv=';
  if (status === 404) return ': the host serves no such stream';
  return '';
}

function playFlv(url) {
  if (!mpegts.getFeatureList().mseLivePlayback) { say('this browser has no MediaSource for mpegts.js'); return () => {}; }
  const player = mpegts.createPlayer({ type: 'flv', isLive: true, hasAudio: true, hasVideo: true, url },
                                     { enableWorker: false, enableStashBuffer: false });
  player.on(mpegts.Events.ERROR, (type, detail, info) => {
    const status = info && info.code;
    say('FLV: ' + type + ' ' + detail + (status ? ' (answer ' + status + ')' : '') + flvRefusal(status));
  });
  player.attachMediaElement(video);
  player.load();
  const started = player.play();
  if (started && started.catch) started.catch((e) => say('play: ' + e));
  return () => { player.unload(); player.detachMediaElement(); player.destroy(); };
}

// A signalling POST; with a login, a 401 whose challenge it can answer
// sends the POST again at once with that answer (each connection of the
// server not yet logged in asks, and again when a nonce is past its
// lifetime), once: a refused answer is an error. login null: none given
// (a tokenised stream URL).
async function post(sig, body, login) {
  const address = sig.replace(/\/$/, '') + '/webrtc/play/';
  const send = () => {
    const headers = { 'Content-Type': 'application/json' };
    const value = login ? login.authorization('POST', address) : '';
    if (value) headers.Authorization = value;
    return fetch(address, { method: 'POST', headers, body: JSON.stringify(body) });
  };
  let reply = await send();
  if (reply.status === 401 && login && login.challenged(reply.headers.get('WWW-Authenticate'))) reply = await send();
  if (reply.status === 401) throw new Error('signalling answered 401: ' + (login ? refusal(login) : 'the stream token was refused'));
  if (reply.status !== 200) throw new Error('signalling answered ' + reply.status);
  return reply.json();
}

// A candidate whose address is an mDNS name ("<uuid>.local").
const isMdnsCandidate = (c) => /^\S+\.local$/i.test((c.candidate || '').split(' ')[4] || '');
const mdnsHint = 'WebRTC: the browser gave only mDNS (.local) candidates, which the host cannot use: start ' +
                 'Chromium with --disable-features=WebRtcHideLocalIpsWithMdns, or the host without --stun-server (ICE-lite)';
const failedHint = 'WebRTC: no candidate pair worked: the host\'s --rtc-address must be an address this browser ' +
                   'reaches over UDP';

async function negotiate(pc, sig, url) {
  const gathered = [];
  let gatheringDone;
  const gatheredAll = new Promise((ok) => { gatheringDone = ok; });
  pc.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate) gathered.push(e.candidate); else gatheringDone(); };
  pc.addTransceiver('video', { direction: 'recvonly' });
  pc.addTransceiver('audio', { direction: 'recvonly' });
  const stream = new MediaStream();
  pc.ontrack = (e) => { stream.addTrack(e.track); video.srcObject = stream; };
  pc.oniceconnectionstatechange = () => {
    say('ice: ' + pc.iceConnectionState);
    if (pc.iceConnectionState === 'failed') say(failedHint);
  };
  await pc.setLocalDescription(await pc.createOffer());
  const login = url.includes(';token=') ? null : PageLogin.makeLogin(param('user'), param('password'), md5);
  const answer = await post(sig, { streamurl: url, sdp: pc.localDescription.sdp }, login);
  await pc.setRemoteDescription({ type: 'answer', sdp: answer.sdp });
  if (/a=ice-lite/.test(answer.sdp)) return;
  // Full ICE (--stun-server): our candidates one by one, each reply with
  // the server's. The server takes them by the session id; they carry the
  // login's answer all the same, and a 401 to one is answered as above.
  await Promise.race([gatheredAll, new Promise((ok) => setTimeout(ok, 5000))]);
  // Chromium names its host candidates by mDNS unless told otherwise; the
  // host resolves no such name and drops them, so no pair can form.
  if (gathered.length && gathered.every(isMdnsCandidate)) say(mdnsHint);
  for (const c of gathered) {
    const more = await post(sig, { sessionid: answer.sessionid, candidate: c.candidate, sdpMid: c.sdpMid,
                                   sdpMLineIndex: c.sdpMLineIndex, mediatype: '' }, login);
    for (let n = 1; n <= (more.candidatesize || 0); ++n)
      await pc.addIceCandidate({ candidate: more.candidate['candidate' + n], sdpMid: more.sdpMid,
                                 sdpMLineIndex: more.sdpMLineIndex });
  }
}

function playWebRtc(sig, url) {
  const pc = new RTCPeerConnection();
  negotiate(pc, sig, url).catch((e) => say('WebRTC: ' + e.message));
  return () => { pc.close(); video.srcObject = null; };
}

const protocols = [
  { name: 'hls', label: 'HLS (MPEG-TS)', ready: () => param('hls'), play: () => playHls(param('hls')) },
  { name: 'hls-fmp4', label: 'HLS (fMP4)', ready: () => param('hls'), play: () => playHls(fmp4Playlist(param('hls'))) },
  { name: 'flv', label: 'HTTP-FLV', ready: () => param('flv'), play: () => playFlv(param('flv')) },
  { name: 'ws-flv', label: 'WebSocket-FLV', ready: () => param('flv'), play: () => playFlv(param('flv').replace(/^http/, 'ws')) },
  { name: 'webrtc', label: 'WebRTC', ready: () => param('sig') && param('url'), play: () => playWebRtc(param('sig'), param('url')) },
].filter((p) => p.ready());

const select = document.getElementById('protocol');
for (const p of protocols) select.add(new Option(p.label, p.name));
let stop = () => {};
function start() {
  stop();
  video.removeAttribute('src');
  state.textContent = '';
  const p = protocols.find((q) => q.name === select.value);
  if (p) stop = p.play();
}
select.addEventListener('change', start);
if (!protocols.length) say('give #hls=, #flv= or #sig=...&url= in the address (see player.js)');
if (protocols.some((p) => p.name === param('play'))) select.value = param('play');
start();

// Decoded pictures so far: they keep rising while the stream plays.
setInterval(() => {
  const q = video.getVideoPlaybackQuality();
  document.getElementById('quality').textContent = 'frames ' + q.totalVideoFrames + ', dropped ' +
    q.droppedVideoFrames + ', ' + video.videoWidth + 'x' + video.videoHeight + ', at ' + video.currentTime.toFixed(1) + ' s';
}, 1000);

// Plays a channel of flumen-host over WebRTC in headless Chromium: the page
// offers (recvonly video and audio, or a fake microphone for talk, and a
// data channel beside them for datachannel), POSTs
// the offer to the signalling server and reports getStats().
// Usage: node webrtc_play.js <chromium> <signalling origin> <user> <password> <seconds> <play|talk|datachannel> <stream URL>
// The page is fulfilled by request routing on the signalling origin, so its
// fetch is same-origin; the login goes through the browser context (the
// server asks with Digest or Basic).
// A full-ICE answer (no "a=ice-lite") gets the page's candidates in
// candidate POSTs, one after the other, and each reply's candidates go to
// addIceCandidate ("serverCandidates" counts them).
// Prints one JSON line: { framesDecoded, videoPackets, audioPackets, ... } or { failure }.
'use strict';
const { runInChromium, mediaArgs } = require('./runInChromium');

const [, , executable, origin, user, password, secondsText, mode, streamUrl] = process.argv;
const seconds = Number(secondsText);

const page = `<!doctype html><html><body><video id="v" autoplay muted playsinline></video><script>
async function run(streamUrl, mode, seconds) {
  const r = { framesDecoded: 0, videoPackets: 0, audioPackets: 0, errors: [] };
  const pc = new RTCPeerConnection();
  const gathered = [];
  let gatheringDone;
  const gatheredAll = new Promise((ok) => { gatheringDone = ok; });
  pc.onicecandidate = (e) => { if (e.candidate && e.candidate.candidate) gathered.push(e.candidate); else gatheringDone(); };
  pc.addTransceiver('video', { direction: 'recvonly' });
  if (mode === 'talk') {
    const mic = await navigator.mediaDevices.getUserMedia({ audio: true });
    pc.addTransceiver(mic.getAudioTracks()[0], { direction: 'sendrecv' });
  } else {
    pc.addTransceiver('audio', { direction: 'recvonly' });
  }
  if (mode === 'datachannel') r.dataChannel = pc.createDataChannel('chat').readyState;
  pc.ontrack = (e) => { if (e.track.kind === 'video') document.getElementById('v').srcObject = new MediaStream([e.track]); };
  await pc.setLocalDescription(await pc.createOffer());
  const path = mode === 'talk' ? '/webrtc/talk/' : '/webrtc/play/';
  const reply = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                    body: JSON.stringify({ streamurl: streamUrl, sdp: pc.localDescription.sdp }) });
  r.status = reply.status;
  if (reply.status !== 200) return r;
  const body = await reply.json();
  r.answerCodecs = (body.sdp.match(/a=rtpmap:\\d+ [^\\r\\n]+/g) || []);
  r.mlines = (body.sdp.match(/m=\\S+ \\d+/g) || []);
  await pc.setRemoteDescription({ type: 'answer', sdp: body.sdp });
  if (!/a=ice-lite/.test(body.sdp)) {
    r.serverCandidates = 0;
    r.candidateStatus = [];
    await Promise.race([gatheredAll, new Promise((ok) => setTimeout(ok, 5000))]);
    for (const c of gathered) {
      const sent = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                       body: JSON.stringify({ sessionid: body.sessionid, candidate: c.candidate, sdpMid: c.sdpMid,
                                                              sdpMLineIndex: c.sdpMLineIndex, mediatype: '' }) });
      r.candidateStatus.push(sent.status);
      if (sent.status !== 200) break;
      const answer = await sent.json();
      for (let n = 1; n <= (answer.candidatesize || 0); ++n) {
        await pc.addIceCandidate({ candidate: answer.candidate['candidate' + n], sdpMid: answer.sdpMid,
                                   sdpMLineIndex: answer.sdpMLineIndex });
        r.serverCandidates += 1;
      }
    }
  }
  const end = performance.now() + seconds * 1000;
  while (performance.now() < end) {
    await new Promise((ok) => setTimeout(ok, 250));
    const stats = await pc.getStats();
    stats.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') { r.framesDecoded = s.framesDecoded || 0; r.videoPackets = s.packetsReceived || 0; }
      if (s.type === 'inbound-rtp' && s.kind === 'audio') r.audioPackets = s.packetsReceived || 0;
      if (s.type === 'outbound-rtp' && s.kind === 'audio') r.audioSent = s.packetsSent || 0;
    });
    r.ice = pc.iceConnectionState;
    if (window.debugPairs) {
      r.pairs = [];
      stats.forEach((s) => { if (s.type === 'candidate-pair') r.pairs.push([s.state, s.requestsSent, s.responsesReceived, s.nominated, stats.get(s.localCandidateId) && stats.get(s.localCandidateId).address, stats.get(s.localCandidateId) && stats.get(s.localCandidateId).port]); });
    }
    if (r.framesDecoded > 50 && r.audioPackets > 0 && (mode !== 'talk' || r.audioSent > 100)) break;
  }
  pc.close();
  return r;
}
</script></body></html>`;

const args = [...mediaArgs, '--allow-loopback-in-peer-connection', '--use-fake-ui-for-media-stream',
              '--use-fake-device-for-media-stream',
              // Plain host addresses in the candidates, not mDNS names (a full-ICE
              // server cannot resolve those).
              '--disable-features=WebRtcHideLocalIpsWithMdns'];
runInChromium(executable, args, async (browser) => {
  const context = await browser.newContext({ httpCredentials: { username: user, password, origin } });
  await context.route(origin + '/webrtc-player/**', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: page }));
  const p = await context.newPage();
  const errors = [];
  p.on('console', (m) => { if (errors.length < 20 && m.type() === 'error') errors.push(m.text()); });
  await p.goto(origin + '/webrtc-player/index.html', { timeout: 30000 });
  if (process.env.DEBUG_PAIRS) await p.evaluate(() => { window.debugPairs = true; });
  const out = await p.evaluate(([u, m, s]) => run(u, m, s), [streamUrl, mode, seconds]);
  out.console = errors;
  return out;
});

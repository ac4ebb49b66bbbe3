// The player page's login (host/web/login.js) with the MD5 the page loads
// (js-md5's lite build from host/web/node_modules): the Digest answers of
// RFC 2617 and RFC 7616, the qop-less answer flumen-host's HLS server asks
// for, nc counting, Basic, and challenges it cannot answer.
// Run: node --test page_login.test.js
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const path = require('node:path');

const web = path.join(__dirname, '..', '..', 'host', 'web');
const md5 = require(path.join(web, 'node_modules', 'js-md5', 'build', 'md5-lite.js'));
const { makeLogin, parseChallenges } = require(path.join(web, 'login.js'));

const nodeMd5 = (text) => crypto.createHash('md5').update(text, 'utf8').digest('hex');
// The parameters of an Authorization value.
const paramsOf = (value) => parseChallenges(value)[0].params;

test('MD5 of known texts, in UTF-8', () => {
  const cases = [
    ['', 'd41d8cd98f00b204e9800998ecf8427e'],
    ['abc', '900150983cd24fb0d6963f7d28e17f72'],
    ['The quick brown fox jumps over the lazy dog', '9e107d9d372bb6826bd81d3542a419d6'],
    ['12345678901234567890123456789012345678901234567890123456789012345678901234567890',
     '57edf4a22be3c955ac49da2e2107b67a'],
    ['pässwörd ✓', nodeMd5('pässwörd ✓')],
  ];
  for (const [text, hex] of cases) assert.strictEqual(md5(text), hex, JSON.stringify(text));
});

test('Digest answers of the RFC examples', () => {
  const cases = [
    { name: 'RFC 2617 3.5', password: 'Circle Of Life', cnonce: '0a4f113b',
      header: 'Digest realm="testrealm@host.com", qop="auth,auth-int", ' +
              'nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41"',
      response: '6629fae49393a05397450978507c4ef1', opaque: '5ccc069c403ebaf9f0171e9517f40e41' },
    // Two challenges in one value (two header lines joined): SHA-256 first,
    // which the page does not answer, then MD5.
    { name: 'RFC 7616 3.9.1', password: 'Circle of Life', cnonce: 'f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ',
      header: 'Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=SHA-256, ' +
              'nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS", ' +
              'Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=MD5, ' +
              'nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS"',
      response: '8ca523f5e9506fed4657c9700eebdbec', opaque: 'FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS' },
  ];
  for (const c of cases) {
    const login = makeLogin('Mufasa', c.password, md5, () => c.cnonce);
    assert.ok(login.challenged(c.header), c.name);
    const p = paramsOf(login.authorization('GET', 'http://www.example.org/dir/index.html#part'));
    assert.strictEqual(p.response, c.response, c.name);
    assert.strictEqual(p.uri, '/dir/index.html', c.name);
    assert.strictEqual(p.qop, 'auth', c.name);
    assert.strictEqual(p.nc, '00000001', c.name);
    assert.strictEqual(p.cnonce, c.cnonce, c.name);
    assert.strictEqual(p.opaque, c.opaque, c.name);
  }
});

// What flumen-host's HLS server sends by default: MD5 named by no
// algorithm, no qop, so the answer is MD5(HA1:nonce:HA2) without nc.
test('Digest without qop, over the request line\'s path and query', () => {
  const realm = 'Login to Test "Camera" \\ 1';
  const login = makeLogin('admin', 'pä"ss\\word', md5);
  assert.ok(login.challenged('Digest realm="Login to Test \\"Camera\\" \\\\ 1", nonce="0123abcd"'));
  const value = login.authorization('GET', 'http://127.0.0.1:8080/m4s/live/ch1_0.m3u8?a=1&b=%20#x');
  const p = paramsOf(value);
  const uri = '/m4s/live/ch1_0.m3u8?a=1&b=%20';
  const ha1 = nodeMd5('admin:' + realm + ':pä"ss\\word');
  assert.strictEqual(p.realm, realm);
  assert.strictEqual(p.uri, uri);
  assert.strictEqual(p.response, nodeMd5(ha1 + ':0123abcd:' + nodeMd5('GET:' + uri)));
  for (const absent of ['qop', 'nc', 'cnonce', 'algorithm', 'opaque']) assert.strictEqual(p[absent], undefined, absent);
  assert.ok(!value.includes('word'), 'the password is in the header');
});

test('nc counts up per request and starts over with a new nonce', () => {
  let drawn = 0;
  const login = makeLogin('admin', 'pw', md5, () => 'c' + ++drawn);
  const challenge = (nonce, stale) => 'Digest realm="r", nonce="' + nonce + '", qop="auth"' + (stale ? ', stale=TRUE' : '');
  const ncOf = () => paramsOf(login.authorization('GET', 'http://h/a.ts')).nc;
  assert.ok(login.challenged(challenge('n1')));
  assert.deepStrictEqual([ncOf(), ncOf(), ncOf()], ['00000001', '00000002', '00000003']);
  // The same nonce again (another connection's 401): the count goes on.
  assert.ok(login.challenged(challenge('n1')));
  assert.strictEqual(ncOf(), '00000004');
  assert.ok(login.challenged(challenge('n2', true)));
  assert.strictEqual(ncOf(), '00000001');
  const p = paramsOf(login.authorization('GET', 'http://h/a.ts'));
  assert.strictEqual(p.nonce, 'n2');
  assert.strictEqual(p.cnonce, 'c6');
  assert.strictEqual(p.response, nodeMd5([nodeMd5('admin:r:pw'), 'n2', '00000002', 'c6', 'auth', nodeMd5('GET:/a.ts')].join(':')));
});

test('the random client nonce differs from request to request', () => {
  const login = makeLogin('admin', 'pw', md5);
  assert.ok(login.challenged('Digest realm="r", nonce="n", qop="auth"'));
  const a = paramsOf(login.authorization('GET', 'http://h/a')).cnonce;
  const b = paramsOf(login.authorization('GET', 'http://h/a')).cnonce;
  assert.match(a, /^[0-9a-f]{32}$/);
  assert.notStrictEqual(a, b);
});

test('Basic when the server asks for it, Digest when it offers both', () => {
  const login = makeLogin('admin', 'pässword', md5);
  assert.strictEqual(login.authorization('GET', 'http://h/a'), '', 'an answer before any challenge');
  assert.ok(login.challenged('Basic realm="Lumatik3.0"'));
  assert.strictEqual(login.authorization('GET', 'http://h/a'), 'Basic ' + Buffer.from('admin:pässword').toString('base64'));
  assert.ok(login.challenged('Basic realm="x", Digest realm="r", nonce="n"'));
  assert.match(login.authorization('GET', 'http://h/a'), /^Digest /);
});

test('challenges the page cannot answer leave it unanswered and say why', () => {
  const cases = [
    ['Digest realm="r", nonce="n", algorithm=SHA-256, qop="auth"', /digest SHA-256/],
    ['Digest realm="r", nonce="n", qop="auth-int"', /digest/],
    ['Digest realm="r"', /digest/],
    ['Bearer abc==', /bearer/],
    ['', /no challenge/],
    ['"', /no challenge/],
    ['x'.repeat(100000), /x/],
    ['Digest realm="r", nonce="n"', /no user=/, ''],
  ];
  for (const [header, why, user = 'admin'] of cases) {
    const login = makeLogin(user, 'pw', md5);
    assert.strictEqual(login.challenged(header), false, header.slice(0, 40));
    assert.match(login.why(), why);
    assert.strictEqual(login.authorization('GET', 'http://h/a'), '');
  }
});

test('a missing password is told from a wrong one', () => {
  for (const header of ['Digest realm="r", nonce="n", qop="auth"', 'Basic realm="r"']) {
    const none = makeLogin('admin', '', md5);
    assert.strictEqual(none.challenged(header), false, header);
    assert.match(none.why(), /a password, and the address gives none \(add &password=PW\)/);
    assert.strictEqual(none.authorization('GET', 'http://h/a'), '');
    const nobody = makeLogin('', '', md5);
    assert.strictEqual(nobody.challenged(header), false, header);
    assert.match(nobody.why(), /no user= \(add &user=NAME&password=PW\)/);
    // A wrong password answers the challenge; only the server can refuse it.
    const wrong = makeLogin('admin', 'wrong', md5);
    assert.ok(wrong.challenged(header), header);
    assert.strictEqual(wrong.why(), '');
  }
});

test('the challenge reader: quoting, case, token68, junk', () => {
  const parsed = parseChallenges('Newauth realm="apps", type=1, title="Login to \\"apps\\"", BASIC REALM="simple", ' +
                                 'Other abc==, Digest Nonce = "n,1" ,, realm=r');
  assert.deepStrictEqual(parsed.map((c) => c.scheme), ['newauth', 'basic', 'other', 'digest']);
  assert.strictEqual(parsed[0].params.title, 'Login to "apps"');
  assert.strictEqual(parsed[1].params.realm, 'simple');
  assert.strictEqual(parsed[2].token68, 'abc==');
  assert.strictEqual(parsed[3].params.nonce, 'n,1');
  assert.strictEqual(parsed[3].params.realm, 'r');
  const many = parseChallenges('Digest ' + Array.from({ length: 100 }, (_, i) => 'p' + i + '=1').join(', '));
  assert.strictEqual(Object.keys(many[0].params).length, 32);
});
